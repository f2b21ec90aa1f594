// The UDP client component the time clients build on.
#include "timeproto/TIdUDPClient.h"

#include "common/Error.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QHostInfo>
#include <QPromise>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>

TIdUDPClient::~TIdUDPClient() {
    SetActive(false);
}

void TIdUDPClient::SetActive(bool value) {
    if (value == Active())
        return;
    if (!value) {
        FSocket->close();
        // Deleted later: a query that is still suspended on it must not resume on freed memory.
        FSocket->deleteLater();
        FSocket = nullptr;
        return;
    }
    auto* socket = new QUdpSocket();
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        const QString error = socket->errorString();
        delete socket;
        throw KelvorError("Could not bind socket: " + error.toStdString());
    }
    if (const int error = EnableReceiveTimes(static_cast<int>(socket->socketDescriptor()))) {
        delete socket;
        throw KelvorError("Could not ask for receive times: " + SystemErrorText(error));
    }
    FSocket = socket;
}

QCoro::Task<QHostAddress> ResolveIPv4(const std::string& host) {
    const QString name = QString::fromStdString(host);
    QHostAddress literal;
    if (literal.setAddress(name) && literal.protocol() == QAbstractSocket::IPv4Protocol)
        co_return literal;

    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> future = promise->future();
    promise->start();
    QHostInfo::lookupHost(name, [promise](const QHostInfo& info) {
        promise->addResult(info);
        promise->finish();
    });
    const QHostInfo info = co_await future;
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address;
    }
    throw KelvorError("Host not found: " + host);
}

QCoro::Task<QHostAddress> TIdUDPClient::ResolveHost() const {
    return ResolveIPv4(Host);
}

void TIdUDPClient::SendTo(const QHostAddress& address, const QByteArray& data) {
    if (!FSocket)
        throw KelvorError("The UDP client is not active");
    // Connecting the socket makes the kernel pass on only datagrams from that peer.
    if (FSocket->state() != QAbstractSocket::ConnectedState || FSocket->peerAddress() != address ||
        FSocket->peerPort() != Port) {
        FSocket->connectToHost(address, Port);
        if (FSocket->state() != QAbstractSocket::ConnectedState)
            throw KelvorError("Could not address " + address.toString().toStdString());
    }
    if (FSocket->write(data) != data.size())
        throw KelvorError("Send failed: " + FSocket->errorString().toStdString());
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
    datagram.arrivedRealTime =
        received.arrivedRealTime != 0 ? received.arrivedRealTime : RealUnixNow();
    co_return datagram;
}
