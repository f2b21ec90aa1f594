#pragma once
// A web server on loopback: it reads each request's head, then answers with the scripted reply
// (at once or one byte at a time) and closes, or stays silent. Made with a certificate and its
// key (PEM files), it speaks HTTPS.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeWebServer {
public:
    // On the address and port (0: one the system picks).
    explicit FakeWebServer(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // Over TLS with the certificate and key.
    FakeWebServer(const std::string& certificateFile, const std::string& keyFile,
                  const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);

    quint16 Port() const { return FServer->serverPort(); }

    std::string Reply;
    // When set, gives the reply to each request head instead of Reply.
    std::function<std::string(const std::string& request)> Responder;
    bool Silent = false;         // never answers
    bool CloseAfterReply = true; // closes its side once the reply is out
    int TrickleMs = 0;           // sends the reply one byte every so many milliseconds

    std::vector<std::string> Requests;
    int ClosedByClient = 0;

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        std::string received;
        std::string reply;
        std::size_t sent = 0;
        std::unique_ptr<QTimer> trickle;
        bool closing = false;
    };

    void Accept();
    void Read(Connection& c);
    void Send(Connection& c, std::size_t n);

    void Listen(const QHostAddress& address, quint16 port);

    std::unique_ptr<QTcpServer> FServer;
    std::vector<std::shared_ptr<Connection>> FConnections;
};
