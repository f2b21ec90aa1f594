#pragma once
// The UDP client component the time clients build on: a host, a port, a receive time-out
// and an active switch. A query asks the host's addresses in turn (ResolveAddresses), each from
// a fresh socket of its own.
//
// Waiting is a coroutine: the caller's event loop keeps running while a query waits.

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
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

    bool Active() const { return FActive; }
    // On: the client may query. Off: its socket is closed, and a query that waits on it ends
    // without an answer.
    void SetActive(bool value);

    // What the last query did, for a verbose report: the address and port it asked last
    // ("[::1]:123"; empty when it asked none), the round trip of the answer in milliseconds
    // (nothing without an answer) and what else the server told (empty when nothing).
    const std::string& AddressAsked() const { return FAddressAsked; }
    std::optional<double> RoundTripMs() const { return FRoundTripMs; }
    const std::string& AnswerDetails() const { return FAnswerDetails; }

protected:
    struct Datagram {
        QByteArray data;
        QHostAddress sender;
        quint16 senderPort = 0;
        // When it arrived, stamped by the kernel: seconds since 1970 on the real clock.
        double arrivedRealTime = 0;
    };

    // A query begins: what the last one reported is forgotten, and the host's addresses to ask
    // are looked up (ResolveAddresses; raises when there is none).
    QCoro::Task<QList<QHostAddress>> StartQuery();
    // Sends one datagram (empty ones too) to address:Port from a fresh socket of the address's
    // family, bound to any local address and a system-chosen port, whose datagrams the kernel
    // stamps on arrival; raises KelvorError when the socket cannot be made or the datagram
    // cannot be sent, and when the client is off. Returns when it was handed to the kernel:
    // seconds since 1970 on the real clock, read right before the write.
    double SendTo(const QHostAddress& address, const QByteArray& data);
    // Waits at most ReceiveTimeout for one datagram from the address and port of the last
    // SendTo; nothing on time-out, or from anyone else. A datagram longer than maxSize is
    // consumed and raises the system's "message too long" error. Without the kernel's stamp,
    // the datagram's arrival is the moment it is read.
    QCoro::Task<std::optional<Datagram>> Receive(qint64 maxSize);
    // Notes the answer of the last address asked, for AddressAsked and the rest.
    void NoteAnswer(double roundTripMs, std::string details = {});

private:
    void CloseSocket();

    bool FActive = false;
    QUdpSocket* FSocket = nullptr;
    std::string FAddressAsked;
    std::optional<double> FRoundTripMs;
    std::string FAnswerDetails;
};
