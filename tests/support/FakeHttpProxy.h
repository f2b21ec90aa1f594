#pragma once
// A web proxy on loopback: it takes a request in absolute form ("HEAD http://host:port/
// HTTP/1.1"), sends it on to host:port in origin form ("HEAD / HTTP/1.1", the other lines as
// they came) and passes the reply back until the server closes. "CONNECT host:port HTTP/1.1"
// opens a tunnel: once host:port accepts, "200 Connection established", then the bytes pass
// both ways untouched. A request in any other form gets "400 Bad Request".

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>
#include <vector>

class FakeHttpProxy {
public:
    FakeHttpProxy();

    quint16 Port() const { return FServer.serverPort(); }

    int Accepted = 0; // connections taken
    // Each request's head as the proxy received it.
    std::vector<std::string> Requests;

private:
    struct Connection {
        QTcpSocket* client = nullptr;
        std::unique_ptr<QTcpSocket> server;
        std::string received;
        bool tunnel = false;
    };

    void Accept();
    void Read(const std::shared_ptr<Connection>& c);

    QTcpServer FServer;
    std::vector<std::shared_ptr<Connection>> FConnections;
};
