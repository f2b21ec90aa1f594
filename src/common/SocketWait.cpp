// Waiting on a TCP socket inside a coroutine.
#include "common/SocketWait.h"

#include "common/Error.h"

#include <QCoroTimer>
#include <QNetworkProxy>
#include <QTimer>

#include <algorithm>

QCoro::Task<> ProcessPendingEvents() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

QCoro::Task<> SocketEvent(QAbstractSocket& socket, SteadyClock::time_point deadline) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    const auto poke = [&wake] { wake.start(0); };
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &wake, poke);
    QObject::connect(&socket, &QIODevice::readyRead, &wake, poke);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake, poke);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    wake.start(std::max(left, std::chrono::milliseconds(0)));
    co_await wake;
}

QCoro::Task<> ConnectWithin(QTcpSocket& socket, std::string host, std::uint16_t port,
                            std::chrono::milliseconds time,
                            QAbstractSocket::NetworkLayerProtocol protocol) {
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QString::fromStdString(host), port, QIODevice::ReadWrite, protocol);
    const SteadyClock::time_point deadline = SteadyClock::now() + time;
    while (socket.state() == QAbstractSocket::HostLookupState ||
           socket.state() == QAbstractSocket::ConnectingState) {
        if (SteadyClock::now() >= deadline) {
            socket.abort();
            throw KelvorError("Connection timed out");
        }
        co_await SocketEvent(socket, deadline);
    }
    if (socket.state() != QAbstractSocket::ConnectedState)
        throw KelvorError(socket.errorString().toStdString());
}
