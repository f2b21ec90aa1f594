#pragma once
// The UDP client component the time clients build on: a host, a port, a receive time-out
// and an active switch that owns one IPv4 socket bound to any local address.
//
// Waiting is a coroutine: the caller's event loop keeps running while a query waits.

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QPointer>
#include <QUdpSocket>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TIdUDPClient {
public:
    virtual ~TIdUDPClient();

    std::string Host;
    std::uint16_t Port = 0;
    // Milliseconds to wait for an answer; 0 waits without limit.
    int ReceiveTimeout = 0;

    bool Active() const { return FSocket != nullptr; }
    // On: a fresh IPv4 socket bound to any address and a system-chosen port, whose datagrams
    // the kernel stamps on arrival. Off: closed.
    // Raises KelvorError when the socket cannot be created or bound.
    void SetActive(bool value);

protected:
    struct Datagram {
        QByteArray data;
        QHostAddress sender;
        quint16 senderPort = 0;
        // When it arrived, stamped by the kernel: seconds since 1970 on the real clock.
        double arrivedRealTime = 0;
    };

    // Host resolved to an IPv4 address now; raises when it cannot be.
    QCoro::Task<QHostAddress> ResolveHost() const;
    // Sends one datagram (empty ones too) to address:Port; raises on failure.
    void SendTo(const QHostAddress& address, const QByteArray& data);
    // Waits at most ReceiveTimeout for one datagram; nothing on time-out. A datagram longer
    // than maxSize is consumed and raises the system's "message too long" error. Without the
    // kernel's stamp, the datagram's arrival is the moment it is read.
    QCoro::Task<std::optional<Datagram>> Receive(qint64 maxSize);

private:
    QUdpSocket* FSocket = nullptr;
};

// Resolves a host name or dotted address to its first IPv4 address; raises when there is none.
QCoro::Task<QHostAddress> ResolveIPv4(const std::string& host);
