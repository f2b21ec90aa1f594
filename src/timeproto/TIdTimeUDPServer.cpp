// The RFC 868 time service over UDP.
#include "timeproto/TIdTimeUDPServer.h"

#include "common/Error.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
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
        const int n = sendmmsg(fd, messages + next, static_cast<unsigned>(count - next),
                               MSG_DONTWAIT);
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
template <class Call>
void Guarded(Call&& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

} // namespace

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
                      [this](int fd) { ServeDatagrams(fd); }),
      FWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FWakeNotifier(FWake, QSocketNotifier::Read) {
    if (FWake < 0)
        throw KelvorError(std::string("Cannot create an event descriptor: ") +
                          std::strerror(errno));
    QObject::connect(&FWakeNotifier, &QSocketNotifier::activated, &FContext, [this] {
        std::uint64_t ignored;
        [[maybe_unused]] const auto n = read(FWake, &ignored, sizeof ignored);
        DeliverReports();
    });
}

TIdCustomTimeUDPServer::~TIdCustomTimeUDPServer() {
    // Reports still waiting are dropped: their receivers may be gone already.
    Shutdown();
    FWakeNotifier.setEnabled(false);
    close(FWake);
}

std::size_t TIdCustomTimeUDPServer::PeakPendingReports() const {
    std::lock_guard lock(FQueueLock);
    return FPeakQueue;
}

void TIdCustomTimeUDPServer::ServeDatagrams(int fd) {
    mmsghdr in[kBatch];
    mmsghdr out[kBatch];
    sockaddr_storage senders[kBatch];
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
        }
        const int received = recvmmsg(fd, in, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (received <= 0)
            return;

        std::array<unsigned char, 4> answer;
        try {
            answer = ServedTimeBytes(); // one reading for the batch (microseconds apart)
        } catch (const KelvorError&) {
            continue; // the zone cannot be read: these get no answer
        }
        iovec answerVec{answer.data(), answer.size()};
        int count = 0;
        for (int i = 0; i < received; ++i) {
            if (in[i].msg_len > kBufferSize)
                continue;
            out[count] = {};
            out[count].msg_hdr.msg_name = &senders[i];
            out[count].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
            out[count].msg_hdr.msg_iov = &answerVec;
            out[count].msg_hdr.msg_iovlen = 1;
            ++count;
        }
        SendAll(fd, out, count, sent);
        int reported = 0;
        for (int i = 0; i < count; ++i)
            if (sent[i])
                answered[reported++] =
                    ToPeer(*static_cast<const sockaddr_storage*>(out[i].msg_hdr.msg_name));
        Queue(answered, static_cast<std::size_t>(reported));
        if (received < kBatch)
            return;
    }
}

void TIdCustomTimeUDPServer::Queue(const PeerAddress* peers, std::size_t count) {
    if (count == 0)
        return;
    bool post = false;
    {
        std::lock_guard lock(FQueueLock);
        post = !std::exchange(FRoundPending, true);
        const std::size_t room =
            MaxPendingReports > FQueue.size() ? MaxPendingReports - FQueue.size() : 0;
        const std::size_t fits = std::min(room, count);
        FQueue.insert(FQueue.end(), peers, peers + fits);
        FQueueMore += count - fits;
        FPeakQueue = std::max(FPeakQueue, FQueue.size());
    }
    FAnswered.fetch_add(count, std::memory_order_release); // counted once queued
    if (post) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = write(FWake, &one, sizeof one);
    }
}

void TIdCustomTimeUDPServer::DeliverReports() {
    if (Report(std::chrono::steady_clock::now() + kReportSlice))
        PauseReports();
    else // a slice is up: let other events run, then go on
        QMetaObject::invokeMethod(&FContext, [this] { DeliverReports(); }, Qt::QueuedConnection);
}

void TIdCustomTimeUDPServer::PauseReports() {
    QTimer::singleShot(kReportPause, &FContext, [this] {
        {
            std::lock_guard lock(FQueueLock);
            if (FQueue.empty() && FQueueMore == 0) {
                FRoundPending = false;
                return;
            }
        }
        DeliverReports();
    });
}

bool TIdCustomTimeUDPServer::Report(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (FTakenNext == FTaken.size()) {
            if (FTakenMore != 0) {
                const std::uint64_t more = std::exchange(FTakenMore, 0);
                if (OnUDPReadMore)
                    Guarded([&] { OnUDPReadMore(*this, more); });
            }
            FTaken.clear();
            FTakenNext = 0;
            std::lock_guard lock(FQueueLock);
            FTaken.swap(FQueue);
            FTakenMore = std::exchange(FQueueMore, 0);
            if (FTaken.empty() && FTakenMore == 0)
                return true;
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const std::string peer = PeerAddressText(FTaken[FTakenNext++]);
        if (OnUDPRead)
            Guarded([&] { OnUDPRead(*this, peer); });
    }
}

void TIdCustomTimeUDPServer::Deactivated() {
    // Nothing is added any more: report one slice's worth, then the rest as one count.
    if (Report(std::chrono::steady_clock::now() + kReportSlice))
        return;
    std::uint64_t rest = FTaken.size() - FTakenNext + std::exchange(FTakenMore, 0);
    FTaken.clear();
    FTakenNext = 0;
    {
        std::lock_guard lock(FQueueLock);
        rest += FQueue.size() + std::exchange(FQueueMore, 0);
        FQueue.clear();
    }
    if (rest != 0 && OnUDPReadMore)
        Guarded([&] { OnUDPReadMore(*this, rest); });
}
