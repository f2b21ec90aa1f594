// A web server on loopback that answers with scripted bytes.
#include "support/FakeWebServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

#include <algorithm>
#include <stdexcept>

FakeWebServer::FakeWebServer(const QHostAddress& address, quint16 port)
    : FServer(std::make_unique<QTcpServer>()) {
    Listen(address, port);
}

FakeWebServer::FakeWebServer(const std::string& certificateFile, const std::string& keyFile,
                             const QHostAddress& address, quint16 port) {
    QFile key(QString::fromStdString(keyFile));
    const auto chain = QSslCertificate::fromPath(QString::fromStdString(certificateFile));
    if (chain.isEmpty() || !key.open(QIODevice::ReadOnly))
        throw std::runtime_error("fake web server: no certificate or key");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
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
    while (QTcpSocket* socket = FServer->nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        FConnections.push_back(c);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { Read(*c); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] {
            if (!c->closing)
                ++ClosedByClient;
        });
    }
}

void FakeWebServer::Read(Connection& c) {
    c.received += c.socket->readAll().toStdString();
    const std::size_t end = c.received.find("\r\n\r\n");
    if (end == std::string::npos || c.trickle || c.sent > 0)
        return;
    const std::string request = c.received.substr(0, end + 4);
    Requests.push_back(request);
    if (Silent)
        return;
    c.reply = Responder ? Responder(request) : Reply;
    if (TrickleMs == 0) {
        Send(c, c.reply.size());
        return;
    }
    c.trickle = std::make_unique<QTimer>();
    QObject::connect(c.trickle.get(), &QTimer::timeout, c.socket, [this, &c] { Send(c, 1); });
    c.trickle->start(TrickleMs);
}

void FakeWebServer::Send(Connection& c, std::size_t n) {
    n = std::min(n, c.reply.size() - c.sent);
    c.socket->write(c.reply.data() + c.sent, static_cast<qint64>(n));
    c.sent += n;
    if (c.sent == c.reply.size() && CloseAfterReply) {
        c.closing = true;
        c.socket->disconnectFromHost();
    }
}
