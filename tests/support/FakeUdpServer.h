#pragma once
// A UDP server on loopback that answers each request with exactly the bytes a test scripts:
// from its own port, from another port (a wrong sender), or not at all (silence).

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

#include <functional>
#include <vector>

class FakeUdpServer {
public:
    struct Request {
        QByteArray data;
        QHostAddress sender;
        quint16 senderPort = 0;
    };
    // Given a request, the bytes to send back; nothing sends nothing.
    using Responder = std::function<std::vector<QByteArray>(const Request&)>;

    // On the address and port (0: one the system picks).
    explicit FakeUdpServer(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);

    quint16 Port() const { return FSocket.localPort(); }
    void SetResponder(Responder responder) { FResponder = std::move(responder); }
    // Answers come from a second socket on another port.
    bool AnswerFromOtherPort = false;

    const std::vector<Request>& Requests() const { return FRequests; }

private:
    void OnReadyRead();

    QUdpSocket FSocket;
    QUdpSocket FOther;
    Responder FResponder;
    std::vector<Request> FRequests;
};

// An SNTP server's answer to the request (LI 0, VN 4, mode 4, stratum 2, the request's transmit
// timestamp echoed) whose receive and transmit timestamps are the UTC instant, in seconds since
// 1970.
QByteArray SntpReplyAt(const QByteArray& request, double unixSeconds);

// An SNTP server on port 123 whose clock runs `seconds` ahead of the real one.
class SntpServerAhead {
public:
    explicit SntpServerAhead(double seconds);

private:
    FakeUdpServer FServer;
};
