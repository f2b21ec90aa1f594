// A web proxy on loopback for requests in absolute form.
#include "support/FakeHttpProxy.h"

#include <QHostAddress>

#include <stdexcept>

FakeHttpProxy::FakeHttpProxy() {
    if (!FServer.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("fake proxy cannot listen");
    QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] { Accept(); });
}

void FakeHttpProxy::Accept() {
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->client = socket;
        ++Accepted;
        FConnections.push_back(c);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { Read(c); });
    }
}

void FakeHttpProxy::Read(const std::shared_ptr<Connection>& c) {
    if (c->tunnel) {
        // The tunnel passes the client's bytes on once the server is there.
        c->received += c->client->readAll().toStdString();
        if (c->server && c->server->state() == QAbstractSocket::ConnectedState) {
            c->server->write(c->received.data(), qint64(c->received.size()));
            c->received.clear();
        }
        return;
    }
    c->received += c->client->readAll().toStdString();
    const std::size_t end = c->received.find("\r\n\r\n");
    if (end == std::string::npos || c->server)
        return;
    const std::string head = c->received.substr(0, end + 4);
    Requests.push_back(head);
    c->received.erase(0, end + 4);

    // "METHOD http://host[:port]/path VERSION" or "CONNECT host:port VERSION"
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t target = line.find(' ');
    const std::size_t version = line.rfind(' ');
    const std::string prefix = "http://";
    std::string url = target != std::string::npos && version > target
                          ? line.substr(target + 1, version - target - 1)
                          : std::string();
    c->tunnel = line.rfind("CONNECT ", 0) == 0;
    if (c->tunnel)
        url = prefix + url;
    if (url.rfind(prefix, 0) != 0) {
        c->client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        c->client->disconnectFromHost();
        return;
    }
    url.erase(0, prefix.size());
    const std::size_t slash = url.find('/');
    const std::string authority = url.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    std::string host = authority;
    quint16 port = 80;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = static_cast<quint16>(std::stoi(authority.substr(colon + 1)));
    }
    if (host.size() >= 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);

    const std::string forwarded =
        line.substr(0, target) + " " + path + line.substr(version) + head.substr(lineEnd);
    // The server's socket belongs to the connection: its slots hold the connection by a plain
    // pointer, so nothing holds itself alive.
    c->server = std::make_unique<QTcpSocket>();
    QTcpSocket* server = c->server.get();
    QTcpSocket* client = c->client;
    Connection* connection = c.get();
    QObject::connect(server, &QTcpSocket::connected, server, [server, connection, forwarded] {
        if (!connection->tunnel) {
            server->write(forwarded.data(), qint64(forwarded.size()));
            return;
        }
        connection->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        server->write(connection->received.data(), qint64(connection->received.size()));
        connection->received.clear();
    });
    QObject::connect(server, &QTcpSocket::readyRead, server,
                     [server, client] { client->write(server->readAll()); });
    QObject::connect(server, &QTcpSocket::disconnected, server,
                     [client] { client->disconnectFromHost(); });
    QObject::connect(server, &QTcpSocket::errorOccurred, server,
                     [server, client](QAbstractSocket::SocketError) {
                         if (server->state() == QAbstractSocket::UnconnectedState)
                             client->disconnectFromHost();
                     });
    server->connectToHost(QString::fromStdString(host), port);
}
