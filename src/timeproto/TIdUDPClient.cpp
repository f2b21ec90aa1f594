// The UDP client component the time clients build on.
#include "timeproto/TIdUDPClient.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <utility>

TIdUDPClient::~TIdUDPClient() {
    SetActive(false);
}

void TIdUDPClient::SetActive(bool value) {
    FActive = value;
    if (!value)
        CloseSocket();
}

void TIdUDPClient::CloseSocket() {
    if (!FSocket)
        return;
    FSocket->close();
    // Deleted later: a query that is still suspended on it must not resume on freed memory.
    FSocket->deleteLater();
    FSocket = nullptr;
}

QCoro::Task<QList<QHostAddress>> TIdUDPClient::StartQuery() {
    FAddressAsked.clear();
    FRoundTripMs.reset();
    FAnswerDetails.clear();
    co_return co_await ResolveAddresses(Host);
}

double TIdUDPClient::SendTo(const QHostAddress& address, const QByteArray& data) {
    if (!FActive)
        throw KelvorError("The UDP client is not active");
    // Read past Qt, a socket takes one reply (see Receive): each datagram goes from a fresh one.
    CloseSocket();
    auto* socket = new QUdpSocket();
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
        const QString error = socket->errorString();
        delete socket;
        throw KelvorError("Could not bind socket: " + error.toStdString());
    }
    if (const int error = EnableReceiveTimes(static_cast<int>(socket->socketDescriptor()))) {
        delete socket;
        throw KelvorError("Could not ask for receive times: " + SystemErrorText(error));
    }
    FSocket = socket;
    FAddressAsked = AddressPortText(address, Port);
    // Connecting the socket makes the kernel pass on only datagrams from that peer.
    socket->connectToHost(address, Port);
    if (socket->state() != QAbstractSocket::ConnectedState)
        throw KelvorError("Could not address " + address.toString().toStdString());
    const double sent = RealUnixNow();
    if (socket->write(data) != data.size())
        throw KelvorError("Send failed: " + socket->errorString().toStdString());
    return sent;
}

void TIdUDPClient::NoteAnswer(double roundTripMs, std::string details) {
    FRoundTripMs = roundTripMs;
    FAnswerDetails = std::move(details);
}

QCoro::Task<std::optional<TIdUDPClient::Datagram>> TIdUDPClient::Receive(qint64 maxSize) {
    QPointer<QUdpSocket> socket = FSocket;
    if (!socket)
        throw KelvorError("The UDP client is not active");

    if (!socket->hasPendingDatagrams()) {
        if (ReceiveTimeout > 0) {
            // A precise timer: Qt's default coarse timers may stretch the wait by 5 %.
            QTimer deadline;
            deadline.setTimerType(Qt::PreciseTimer);
            deadline.setSingleShot(true);
            QObject::connect(socket.data(), &QUdpSocket::readyRead, &deadline,
                             [&deadline] { deadline.start(0); });
            deadline.start(ReceiveTimeout);
            co_await qCoro(deadline).waitForTimeout();
        } else {
            co_await qCoro(socket.data(), &QUdpSocket::readyRead);
        }
    }
    // The component may have been switched off while we waited.
    if (!socket || !socket->hasPendingDatagrams())
        co_return std::nullopt;

    // Read past Qt, which has no way to hand on the kernel's arrival stamp. Qt then keeps its
    // read notice off, so a socket takes one reply: every activation has its own socket.
    Datagram datagram;
    datagram.data.resize(maxSize);
    ReceivedDatagram received;
    if (const int error =
            ReceiveDatagram(static_cast<int>(socket->socketDescriptor()), datagram.data.data(),
                            static_cast<std::size_t>(maxSize), received))
        throw KelvorError("Receive failed: " + SystemErrorText(error));
    if (received.truncated)
        throw KelvorError(SystemErrorText(EMSGSIZE));
    datagram.data.resize(static_cast<qsizetype>(received.size));
    datagram.sender.setAddress(reinterpret_cast<const sockaddr*>(&received.sender));
    if (received.sender.ss_family == AF_INET)
        datagram.senderPort =
            ntohs(reinterpret_cast<const sockaddr_in*>(&received.sender)->sin_port);
    else if (received.sender.ss_family == AF_INET6)
        datagram.senderPort =
            ntohs(reinterpret_cast<const sockaddr_in6*>(&received.sender)->sin6_port);
    datagram.arrivedRealTime =
        received.arrivedRealTime != 0 ? received.arrivedRealTime : RealUnixNow();
    // The answer must come from the address and port the request went to.
    if (!datagram.sender.isEqual(socket->peerAddress(), QHostAddress::ConvertV4MappedToIPv4) ||
        datagram.senderPort != socket->peerPort())
        co_return std::nullopt;
    co_return datagram;
}
