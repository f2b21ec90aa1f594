// The update server on the network.
#include "UpdateServer.h"

#include "update/UpdateProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace {

std::string PeerText(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "?";
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString().toStdString();
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Reads and drops what the client has sent; false once it has closed its side or the
// connection broke.
bool DiscardIncoming(int fd) {
    char buffer[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (WouldBlock(errno) || errno == EINTR);
    }
    return true;
}

// Ends a connection whose reply is all on its way: nothing more from us, and whatever came
// unasked is dropped first, so that closing sends no reset that could overtake the reply.
void CloseAfterReply(Descriptor connection) {
    shutdown(connection.Get(), SHUT_WR);
    DiscardIncoming(connection.Get());
}

// Ends a connection at once, with a reset: what is still queued for the client is dropped.
void Abort(Descriptor connection) {
    const linger now{1, 0};
    setsockopt(connection.Get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// One client: the request, the reply, the end. Deletes itself when the connection has ended,
// after telling its server.
class Session : public QObject {
public:
    Session(Descriptor connection, const ServedFolder& folder, const ServerOptions& options,
            std::function<void()> ended, QObject* parent)
        : QObject(parent), FConnection(std::move(connection)), FFolder(folder), FOptions(options),
          FEnded(std::move(ended)), FPeer(PeerText(FConnection.Get())),
          FRead(FConnection.Get(), QSocketNotifier::Read),
          FWrite(FConnection.Get(), QSocketNotifier::Write) {
        FWrite.setEnabled(false);
        connect(&FRead, &QSocketNotifier::activated, this, &Session::Readable);
        connect(&FWrite, &QSocketNotifier::activated, this, &Session::Send);
        FIdle.setSingleShot(true);
        FIdle.setInterval(options.idleMs);
        connect(&FIdle, &QTimer::timeout, this, [this] { Drop("idle"); });
        FIdle.start();
    }

private:
    // While the request comes, its bytes; afterwards only the client's end is looked for.
    void Readable() {
        if (FAnswered) {
            // Bytes after the request are dropped; a client that has closed its side still
            // gets the rest of its reply.
            if (!DiscardIncoming(FConnection.Get()))
                FRead.setEnabled(false);
            return;
        }
        char buffer[4096];
        const ssize_t n = recv(FConnection.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (WouldBlock(errno) || errno == EINTR))
            return;
        if (n <= 0)
            return End(); // gone before its request was complete
        // The idle time runs per line: bytes that complete none do not restart it.
        if (FRequest.Take(std::string_view(buffer, static_cast<std::size_t>(n))) > 0)
            FIdle.start();
        if (FRequest.TooLong())
            return Drop("line too long");
        if (!FRequest.Complete())
            return;

        const std::vector<std::string>& lines = FRequest.Lines();
        FReply = Answer(FFolder, FOptions.build, lines);
        FAnswered = true;
        FLeft = FReply.file ? FReply.file->Size() : 0;
        std::cout << FPeer << " " << PrintableText(lines[1]) << " " << PrintableText(lines[2])
                  << " " << FReply.log << std::endl;
        FIdle.start();
        Send();
    }

    // The head, then the file's bytes straight from its descriptor, as far as the socket takes
    // them now (and at most a few pieces, so that other clients get their turn).
    void Send() {
        FWrite.setEnabled(false);
        while (FHeadSent < FReply.head.size()) {
            const ssize_t n = send(FConnection.Get(), FReply.head.data() + FHeadSent,
                                   FReply.head.size() - FHeadSent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && WouldBlock(errno))
                return FWrite.setEnabled(true);
            if (n < 0)
                return Drop(std::strerror(errno));
            FHeadSent += static_cast<std::size_t>(n);
        }
        for (int pieces = 0; FLeft > 0; ++pieces) {
            if (pieces == 16)
                return FWrite.setEnabled(true);
            const ssize_t n =
                sendfile(FConnection.Get(), FReply.file->Descriptor(), &FOffset,
                         static_cast<std::size_t>(std::min(FLeft, UpdateServer::kPiece)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && WouldBlock(errno))
                return FWrite.setEnabled(true);
            if (n < 0)
                return Drop(std::strerror(errno));
            if (n == 0)
                return Drop("the file became shorter than announced");
            FLeft -= n;
            // The idle time runs per piece of the file that the client has taken.
            FSinceIdle += n;
            if (FSinceIdle >= UpdateServer::kPiece) {
                FSinceIdle = 0;
                FIdle.start();
            }
        }
        FReply.file.reset();
        FRead.setEnabled(false);
        CloseAfterReply(std::move(FConnection));
        End();
    }

    void Drop(const std::string& why) {
        std::cout << FPeer << " dropped: " << why << std::endl;
        FRead.setEnabled(false);
        FWrite.setEnabled(false);
        Abort(std::move(FConnection));
        End();
    }

    // Closes the connection if it is still open, tells the server once and goes.
    void End() {
        FRead.setEnabled(false);
        FWrite.setEnabled(false);
        FIdle.stop();
        FConnection.Reset();
        if (FEnded) {
            const std::function<void()> ended = std::move(FEnded);
            FEnded = nullptr;
            ended();
        }
        deleteLater();
    }

    Descriptor FConnection; // open until the session ends
    const ServedFolder& FFolder;
    const ServerOptions& FOptions;
    std::function<void()> FEnded;
    std::string FPeer;
    QSocketNotifier FRead;
    QSocketNotifier FWrite;
    QTimer FIdle;
    RequestReader FRequest;
    Reply FReply;
    bool FAnswered = false;
    std::size_t FHeadSent = 0;
    off_t FOffset = 0;           // the next byte of the file
    std::int64_t FLeft = 0;      // the bytes of the file still to send
    std::int64_t FSinceIdle = 0; // the bytes sent since the idle time last started
};

} // namespace

UpdateServer::UpdateServer(ServedFolder folder, ServerOptions options)
    : FFolder(std::move(folder)), FOptions(options) {
    FBackOff.setSingleShot(true);
    connect(&FBackOff, &QTimer::timeout, this, &UpdateServer::ResumeAccepting);
}

UpdateServer::~UpdateServer() {
    FAccepting.reset();
}

bool UpdateServer::Listen(const QHostAddress& address, std::uint16_t port, std::string& error) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(in6.sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
        size = sizeof in6;
    }
    FListener.Reset(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int listener = FListener.Get();
    const int one = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        error = std::strerror(errno);
        return false;
    }
    FPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
    FAccepting = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
    connect(FAccepting.get(), &QSocketNotifier::activated, this, &UpdateServer::Accept);
    return true;
}

void UpdateServer::Accept() {
    // A bounded number at a time, so the sessions get their turn under a flood.
    for (int i = 0; i < 64; ++i) {
        Descriptor connection(
            accept4(FListener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (connection) {
            FBackOffMs = 0;
            Take(std::move(connection));
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
            PauseAccepting(error);
        return;
    }
}

void UpdateServer::Take(Descriptor connection) {
    if (FSessions >= FOptions.maxClients) {
        static constexpr char kBusy[] = "ERR\r\n";
        std::cout << PeerText(connection.Get()) << " refused: " << FSessions << " clients already"
                  << std::endl;
        send(connection.Get(), kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        CloseAfterReply(std::move(connection));
        return;
    }
    ++FSessions;
    new Session(
        std::move(connection), FFolder, FOptions, [this] { SessionEnded(); }, this);
}

void UpdateServer::PauseAccepting(int error) {
    FAccepting->setEnabled(false);
    if (FBackOffMs == 0)
        std::cerr << "kelvor-update-server: cannot accept connections: " << std::strerror(error)
                  << "; waiting for a session to end" << std::endl;
    FBackOffMs = FBackOffMs == 0 ? 50 : std::min(FBackOffMs * 2, 1000);
    FBackOff.start(FBackOffMs);
}

void UpdateServer::ResumeAccepting() {
    FBackOff.stop();
    FAccepting->setEnabled(true);
}

void UpdateServer::SessionEnded() {
    --FSessions;
    if (!FAccepting->isEnabled())
        ResumeAccepting(); // a descriptor has become free
}
