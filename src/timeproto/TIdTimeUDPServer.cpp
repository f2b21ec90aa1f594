// The RFC 868 time service over UDP.
#include "timeproto/TIdTimeUDPServer.h"

#include "common/Error.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace {

// Datagrams read (and answered) with one system call each way.
constexpr int kBatch = 64;
// Batches in one wake-up before the thread looks at the other sockets again.
constexpr int kBatchesPerWake = 8;
// How long an answer may wait for room in the socket's send buffer.
constexpr int kSendRoomWaitMs = 100;

PeerAddress ToPeer(const sockaddr_storage& address) {
    PeerAddress peer;
    peer.family = static_cast<std::uint8_t>(address.ss_family);
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(peer.bytes.data(), &v4.sin_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(peer.bytes.data(), &v6.sin6_addr, 16);
    }
    return peer;
}

// Sends every message, waiting a little for room when the send buffer is full; a message the
// system refuses (an unreachable sender) is skipped. Marks each message that went out.
void SendAll(int fd, mmsghdr* messages, int count, bool* sent) {
    int next = 0;
    int waitsLeft = 1;
    while (next < count) {
        const int n =
            sendmmsg(fd, messages + next, static_cast<unsigned>(count - next), MSG_DONTWAIT);
        if (n > 0) {
            for (int i = 0; i < n; ++i)
                sent[next + i] = true;
            next += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == ENOBUFS) && waitsLeft-- > 0) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kSendRoomWaitMs);
            continue;
        }
        sent[next++] = false; // this one cannot be sent; go on with the rest
    }
}

// A handler's error is the handler's: the service goes on, as with an answer that failed.
template <class Call> void Guarded(Call&& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

// Makes control hold one control message of the level and type carrying info.
template <class Info>
void SetControl(AnswerControl& control, int level, int type, const Info& info) {
    static_assert(CMSG_SPACE(sizeof info) <= sizeof control.bytes);
    auto* message = reinterpret_cast<cmsghdr*>(control.bytes);
    message->cmsg_level = level;
    message->cmsg_type = type;
    message->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
    control.length = CMSG_SPACE(sizeof info);
}

} // namespace

bool IsServerOnlyPort(std::uint16_t port) {
    switch (port) {
    case 0:   // no sender of its own
    case 7:   // echo
    case 11:  // active users
    case 13:  // daytime
    case 17:  // quote of the day
    case 19:  // character generator
    case 37:  // time
    case 53:  // domain names
    case 69:  // trivial file transfer
    case 123: // NTP
        return true;
    default:
        return false;
    }
}

bool PrepareAnswer(const msghdr& request, std::size_t length, AnswerControl& control) {
    control.length = 0;
    // Rule 1: a datagram longer than the receive buffer is not answered.
    if (length > TIdCustomTimeUDPServer::kBufferSize)
        return false;
    // Rule 2: the sender is an IPv4 or IPv6 address and port.
    sockaddr_storage sender{};
    if (request.msg_name == nullptr || request.msg_namelen < sizeof sender.ss_family)
        return false;
    std::memcpy(&sender, request.msg_name,
                std::min<std::size_t>(request.msg_namelen, sizeof sender));
    std::uint16_t port = 0;
    if (sender.ss_family == AF_INET && request.msg_namelen >= sizeof(sockaddr_in))
        port = ntohs(reinterpret_cast<const sockaddr_in&>(sender).sin_port);
    else if (sender.ss_family == AF_INET6 && request.msg_namelen >= sizeof(sockaddr_in6))
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(sender).sin6_port);
    else
        return false;
    // Rule 3: never to a port that only servers send from (no answering loops).
    if (IsServerOnlyPort(port))
        return false;

    // The answer leaves from the local address the request was sent to, as the packet
    // information says; without it the system picks the address.
    if (request.msg_control == nullptr)
        return true;
    const auto* begin = static_cast<const unsigned char*>(request.msg_control);
    const std::size_t size = request.msg_controllen;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&request); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&request), const_cast<cmsghdr*>(c))) {
        const std::size_t offset =
            static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(c) - begin);
        if (c->cmsg_len < sizeof(cmsghdr) || c->cmsg_len > size - offset)
            break; // malformed: not read beyond what was received
        const unsigned char* data = CMSG_DATA(c);
        if (sender.ss_family == AF_INET && c->cmsg_level == IPPROTO_IP &&
            c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo received;
            std::memcpy(&received, data, sizeof received);
            // ipi_spec_dst is the local address of the request: for one sent to a broadcast
            // address, the receiving interface's own. No interface index: the routes decide.
            in_pktinfo answer{};
            answer.ipi_spec_dst = received.ipi_spec_dst;
            SetControl(control, IPPROTO_IP, IP_PKTINFO, answer);
            return true;
        }
        if (sender.ss_family == AF_INET6 && c->cmsg_level == IPPROTO_IPV6 &&
            c->cmsg_type == IPV6_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo received;
            std::memcpy(&received, data, sizeof received);
            const in6_addr& to = received.ipi6_addr;
            // A group address (or an IPv4 group or broadcast address, mapped) is no source:
            // the system picks one.
            std::uint32_t v4 = 0;
            std::memcpy(&v4, to.s6_addr + 12, sizeof v4);
            if (IN6_IS_ADDR_MULTICAST(&to) ||
                (IN6_IS_ADDR_V4MAPPED(&to) &&
                 (IN_MULTICAST(ntohl(v4)) || ntohl(v4) == INADDR_BROADCAST)))
                return true;
            in6_pktinfo answer{};
            answer.ipi6_addr = to;
            SetControl(control, IPPROTO_IPV6, IPV6_PKTINFO, answer);
            return true;
        }
    }
    return true;
}

std::string PeerAddressText(const PeerAddress& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.family == AF_INET6) {
        in6_addr a;
        std::memcpy(&a, peer.bytes.data(), 16);
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, peer.bytes.data() + 12, text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    } else if (peer.family == AF_INET) {
        inet_ntop(AF_INET, peer.bytes.data(), text, sizeof text);
    }
    return text;
}

TIdCustomTimeUDPServer::TIdCustomTimeUDPServer(TimeServiceThread& thread, const Clock& clock,
                                               const Zone& zone)
    : TimeServiceBase(ServiceTransport::Udp, thread, clock, zone,
                      [this](int fd) { return ServeDatagrams(fd); }),
      FReports(
          [this](const PeerAddress& peer) {
              const std::string text = PeerAddressText(peer);
              if (OnUDPRead)
                  Guarded([&] { OnUDPRead(*this, text); });
          },
          [this](std::uint64_t count) {
              if (OnUDPReadMore)
                  Guarded([&] { OnUDPReadMore(*this, count); });
          }) {}

TIdCustomTimeUDPServer::~TIdCustomTimeUDPServer() {
    // Reports still waiting are dropped (with the queue): their receivers may be gone already.
    Shutdown();
}

TimeServiceThread::Served TIdCustomTimeUDPServer::ServeDatagrams(int fd) {
    mmsghdr in[kBatch];
    mmsghdr out[kBatch];
    sockaddr_storage senders[kBatch];
    alignas(cmsghdr) unsigned char requestControl[kBatch][kRequestControlSize];
    AnswerControl answerControl[kBatch];
    bool sent[kBatch];
    PeerAddress answered[kBatch];
    // The content is never looked at: one byte of room, and MSG_TRUNC reports the real length.
    unsigned char scratch[1];
    iovec scratchVec{scratch, sizeof scratch};

    for (int round = 0; round < kBatchesPerWake; ++round) {
        for (int i = 0; i < kBatch; ++i) {
            in[i] = {};
            in[i].msg_hdr.msg_name = &senders[i];
            in[i].msg_hdr.msg_namelen = sizeof senders[i];
            in[i].msg_hdr.msg_iov = &scratchVec;
            in[i].msg_hdr.msg_iovlen = 1;
            in[i].msg_hdr.msg_control = requestControl[i];
            in[i].msg_hdr.msg_controllen = kRequestControlSize;
        }
        const int received = recvmmsg(fd, in, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (received <= 0)
            return TimeServiceThread::Served::Done;

        std::array<unsigned char, 4> answer;
        try {
            answer = ServedTimeBytes(); // one reading for the batch (microseconds apart)
        } catch (const KelvorError&) {
            continue; // the zone cannot be read: these get no answer
        }
        iovec answerVec{answer.data(), answer.size()};
        int count = 0;
        for (int i = 0; i < received; ++i) {
            AnswerControl& control = answerControl[count];
            if (!PrepareAnswer(in[i].msg_hdr, in[i].msg_len, control))
                continue;
            out[count] = {};
            out[count].msg_hdr.msg_name = &senders[i];
            out[count].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
            out[count].msg_hdr.msg_iov = &answerVec;
            out[count].msg_hdr.msg_iovlen = 1;
            if (control.length != 0) {
                out[count].msg_hdr.msg_control = control.bytes;
                out[count].msg_hdr.msg_controllen = control.length;
            }
            ++count;
        }
        SendAll(fd, out, count, sent);
        int reported = 0;
        for (int i = 0; i < count; ++i)
            if (sent[i])
                answered[reported++] =
                    ToPeer(*static_cast<const sockaddr_storage*>(out[i].msg_hdr.msg_name));
        // Counted before the reports are queued: a report never comes before its count.
        FAnswered.fetch_add(static_cast<std::size_t>(reported), std::memory_order_release);
        FReports.Push(answered, static_cast<std::size_t>(reported), MaxPendingReports);
        if (received < kBatch)
            return TimeServiceThread::Served::Done;
    }
    return TimeServiceThread::Served::Done;
}

void TIdCustomTimeUDPServer::Deactivated() {
    // Nothing is added any more: report one slice's worth, then the rest as one count.
    FReports.Flush();
}
