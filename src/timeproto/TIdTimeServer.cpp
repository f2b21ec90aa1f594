// The RFC 868 time service over TCP.
#include "timeproto/TIdTimeServer.h"

#include "common/Error.h"
#include "platform/Descriptor.h"

#include <cerrno>
#include <optional>
#include <sys/socket.h>

namespace {
// Connections accepted in one wake-up before the thread looks at the other sockets again.
constexpr int kAcceptsPerWake = 64;
} // namespace

TIdCustomTimeServer::TIdCustomTimeServer(TimeServiceThread& thread, const Clock& clock,
                                         const Zone& zone)
    : TimeServiceBase(ServiceTransport::Tcp, thread, clock, zone,
                      [this](int fd) { return ServeConnections(fd); }) {}

TIdCustomTimeServer::~TIdCustomTimeServer() {
    Shutdown();
}

TimeServiceThread::Served TIdCustomTimeServer::ServeConnections(int listener) {
    // One clock reading serves the connections accepted in this wake-up (microseconds apart).
    std::optional<std::array<unsigned char, 4>> answer;
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        const Descriptor connection(
            accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            switch (errno) {
            case EAGAIN:
                // Nothing left.
                return TimeServiceThread::Served::Done;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // No descriptor (or memory) to spare in the process or the system: the
                // connections wait in the queue until the pause is over.
                return TimeServiceThread::Served::Starved;
            default:
                // That connection failed (reset, unreachable): on to the next one.
                continue;
            }
        }
        try {
            if (!answer)
                answer = ServedTimeBytes();
            // A fresh connection's send buffer is empty: 4 bytes never block. A client that
            // has gone already makes this fail; the connection is closed all the same.
            (void)!send(connection.Get(), answer->data(), answer->size(),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
        } catch (const KelvorError&) {
            // The zone cannot be read: the client gets no time, only the close.
        }
    }
    return TimeServiceThread::Served::Done;
}
