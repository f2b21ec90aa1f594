// A web server on loopback that answers with scripted bytes.
#include "support/FakeWebServer.h"

#include "platform/Clock.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

// "HTTP/1.1 200 OK" with the date of a clock aheadSeconds ahead of the real one, read now.
std::string DatedReply(double aheadSeconds) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor truncates the ahead clock to its whole second: a real time of 1000.4 with aheadSeconds
    // 2.3 gives 1002.
    const auto seconds = static_cast<std::time_t>(std::floor(RealUnixNow() + aheadSeconds));
    std::tm tm{};
    // Takes UTC fields; tm_wday and tm_mon index the name tables directly (0 is Sunday, January).
    gmtime_r(&seconds, &tm);
    char date[64];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    // Only a head ending in its blank line: no body and no Content-Length.
    return std::string("HTTP/1.1 200 OK\r\nDate: ") + date + "\r\n\r\n";
}

} // namespace

FakeWebServer::FakeWebServer(const QHostAddress& address, quint16 port)
    : FServer(std::make_unique<QTcpServer>()) {
    Listen(address, port);
}

FakeWebServer::FakeWebServer(const std::string& certificateFile, const std::string& keyFile,
                             const QHostAddress& address, quint16 port) {
    QFile key(QString::fromStdString(keyFile));
    const auto chain = QSslCertificate::fromPath(QString::fromStdString(certificateFile));
    // A certificate path that matches nothing, or a key file that cannot be opened, throws before
    // any listening.
    if (chain.isEmpty() || !key.open(QIODevice::ReadOnly))
        throw std::runtime_error("fake web server: no certificate or key");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    // The key is read as an elliptic-curve key in QSslKey's default PEM encoding.
    tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    FServer = std::move(server);
    Listen(address, port);
}

void FakeWebServer::Listen(const QHostAddress& address, quint16 port) {
    if (!FServer->listen(address, port))
        throw std::runtime_error("fake web server cannot listen");
    // A TLS connection is handed out once its handshake is through.
    QObject::connect(FServer.get(), &QTcpServer::pendingConnectionAvailable, FServer.get(),
                     [this] { Accept(); });
}

void FakeWebServer::Accept() {
    // The loop ends when nextPendingConnection returns null. Each Connection stays in FConnections
    // and is captured by shared_ptr, so Read's reference and the trickle timer's &c stay valid
    // while the server lives.
    while (QTcpSocket* socket = FServer->nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        FConnections.push_back(c);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { Read(*c); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] {
            // A disconnect counts as the client's only if Send has not begun closing this side.
            if (!c->closing)
                ++ClosedByClient;
        });
    }
}

void FakeWebServer::Read(Connection& c) {
    // Bytes accumulate, since a head may arrive over several reads.
    c.received += c.socket->readAll().toStdString();
    // Without KeepAlive only the first head of a connection is answered, and later bytes stay in
    // received. Once a trickle timer exists it is never cleared, so no further head is parsed on
    // that connection.
    while (!c.trickle && (KeepAlive || !c.answered)) {
        const std::size_t end = c.received.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        const std::string request = c.received.substr(0, end + 4);
        c.received.erase(0, end + 4);
        Requests.push_back(request);
        // This is set even when Silent, so a silent connection that is not kept alive reads one
        // head only.
        c.answered = true;
        if (Silent)
            return;
        c.reply = Responder ? Responder(request) : Reply;
        c.sent = 0;
        if (TrickleMs == 0) {
            Send(c, c.reply.size());
            continue;
        }
        c.trickle = std::make_unique<QTimer>();
        QObject::connect(c.trickle.get(), &QTimer::timeout, c.socket, [this, &c] { Send(c, 1); });
        c.trickle->start(TrickleMs);
    }
}

void FakeWebServer::Send(Connection& c, std::size_t n) {
    // Clamps n so it never runs past the reply's end; once everything is sent, a trickle tick
    // writes zero bytes.
    n = std::min(n, c.reply.size() - c.sent);
    c.socket->write(c.reply.data() + c.sent, static_cast<qint64>(n));
    c.sent += n;
    // KeepAlive overrides CloseAfterReply. closing is set before the disconnect so the
    // disconnected handler does not count it as ClosedByClient.
    if (c.sent == c.reply.size() && CloseAfterReply && !KeepAlive) {
        c.closing = true;
        c.socket->disconnectFromHost();
    }
}

void FakeWebServer::AnswerDatedMidSecondAhead(int wholeSeconds) {
    // Resetting here makes the fraction get chosen anew at the next first request.
    FDateAhead.reset();
    Responder = [this, wholeSeconds](const std::string&) {
        if (!FDateAhead) {
            const double now = RealUnixNow() + wholeSeconds;
            // For example, with wholeSeconds 3 and a real time of 1000.2: now is 1003.2, so the
            // offset is 3.3. The ahead clock then reads 1003.5, while the date says 1003.
            FDateAhead = wholeSeconds + 0.5 - (now - std::floor(now));
        }
        return DatedReply(*FDateAhead);
    };
}
