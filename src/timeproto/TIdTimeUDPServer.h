#pragma once
// The RFC 868 time service over UDP: every datagram received (an empty one too) is answered
// at once, on the service thread, with one 4-byte datagram to the sender's address and port.
//
// Each answer is then reported to the thread that created the component (the UI thread)
// through OnUDPRead, by way of a bounded report queue (ReportQueue): answers never wait for
// the UI thread. When the queue is full, the further answers are only counted and reported
// together through OnUDPReadMore, so under a flood every answer is still reported exactly
// once and memory stays flat.

#include "timeproto/ReportQueue.h"
#include "timeproto/TimeServiceBase.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A sender's address as it came off the wire (IPv4 or IPv6).
struct PeerAddress {
    std::uint8_t family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
};

// Dotted IPv4 ("192.0.2.7"), an IPv4-mapped IPv6 address included, or IPv6 text ("::1").
std::string PeerAddressText(const PeerAddress& peer);

// Source ports that only servers send from: the ports of services that answer any datagram
// (echo, daytime, chargen, time, NTP and the like) and port 0. A datagram from one of them is
// never answered, since a forged one would set two services answering each other for good.
bool IsServerOnlyPort(std::uint16_t port);

// The control data of one answer: the local address it leaves from.
struct AnswerControl {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in6_pktinfo))];
    std::size_t length = 0; // 0: none, the system picks the address
};

// Whether a received datagram is answered: request as recvmsg filled it (the sender in
// msg_name, the packet information in msg_control), length its real length. When it is,
// control gets the answer's control data: it leaves from the address the request was sent to.
bool PrepareAnswer(const msghdr& request, std::size_t length, AnswerControl& control);

class TIdCustomTimeUDPServer : public TimeServiceBase {
public:
    using TUDPReadEvent =
        std::function<void(TIdCustomTimeUDPServer& Sender, const std::string& PeerIP)>;
    using TUDPReadMoreEvent =
        std::function<void(TIdCustomTimeUDPServer& Sender, std::uint64_t Count)>;

    // Datagrams longer than this are not answered.
    static constexpr std::size_t kBufferSize = 8192;
    // Room for the control data that comes with a datagram (its packet information).
    static constexpr std::size_t kRequestControlSize = 64;
    static constexpr std::size_t kDefaultMaxPendingReports = 10000;

    TIdCustomTimeUDPServer(TimeServiceThread& thread, const Clock& clock, const Zone& zone);
    ~TIdCustomTimeUDPServer() override;

    // Called on the UI thread for each answer, with the sender's address as text.
    TUDPReadEvent OnUDPRead;
    // Called on the UI thread with the number of answers that found the queue full.
    TUDPReadMoreEvent OnUDPReadMore;
    // The queue's bound; change it while the service is not active.
    std::size_t MaxPendingReports = kDefaultMaxPendingReports;

    // Figures since the component was created, safe from any thread. An answer is counted
    // as its report is queued.
    std::uint64_t Answered() const { return FAnswered.load(std::memory_order_acquire); }
    std::size_t PeakPendingReports() const { return FReports.Peak(); }

    // Runs the reports that are waiting now (the wake-up does this by itself).
    void DeliverReports() { FReports.Deliver(); }

protected:
    // Reports what is still waiting: as many as fit in one slice, the rest together.
    void Deactivated() override;

private:
    TimeServiceThread::Served ServeDatagrams(int fd);

    ReportQueue<PeerAddress> FReports;
    std::atomic<std::uint64_t> FAnswered{0};
};

class TIdTimeUDPServer : public TIdCustomTimeUDPServer {
public:
    using TIdCustomTimeUDPServer::TIdCustomTimeUDPServer;
};
