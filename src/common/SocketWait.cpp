// Waiting on a TCP socket inside a coroutine.
#include "common/SocketWait.h"

#include "common/Error.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <memory>

std::string HostWithoutBrackets(const std::string& host) {
    // The colon check keeps a bracketed text that is not IPv6, such as "[host]", as it stands,
    // while "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        host.find(':') != std::string::npos)
        return host.substr(1, host.size() - 2);
    return host;
}

QList<QHostAddress> AddressesToAsk(const QList<QHostAddress>& resolved,
                                   QAbstractSocket::NetworkLayerProtocol protocol) {
    QList<QHostAddress> addresses;
    for (const QHostAddress& found : resolved) {
        bool mapped = false;
        const quint32 v4 = found.toIPv4Address(&mapped);
        // An IPv4 address written in the mapped IPv6 form is rebuilt as a plain IPv4 address
        // before the duplicate and protocol checks, so it counts once and as IPv4.
        const QHostAddress address = mapped ? QHostAddress(v4) : found;
        if (addresses.contains(address) ||
            (protocol != QAbstractSocket::AnyIPProtocol && address.protocol() != protocol))
            continue;
        addresses.append(address);
        if (addresses.size() == kMaxAddressesAsked)
            break;
    }
    return addresses;
}

QCoro::Task<QList<QHostAddress>> ResolveAddresses(std::string host, std::chrono::milliseconds time,
                                                  QAbstractSocket::NetworkLayerProtocol protocol) {
    const QString name = QString::fromStdString(HostWithoutBrackets(host));
    QList<QHostAddress> resolved;
    // An address literal skips the resolver, so the time-out applies only to real name lookups.
    if (QHostAddress literal; literal.setAddress(name)) {
        resolved.append(literal);
    } else {
        // The promise is shared with the lookup's callback so that it still exists if the callback
        // fires after a time-out has already ended this coroutine.
        auto promise = std::make_shared<QPromise<QHostInfo>>();
        QFuture<QHostInfo> future = promise->future();
        promise->start();
        QHostInfo::lookupHost(name, [promise](const QHostInfo& info) {
            promise->addResult(info);
            promise->finish();
        });
        // A time of zero skips the watcher, and the wait below lasts as long as the resolver
        // takes.
        if (time.count() > 0 && !future.isFinished()) {
            QFutureWatcher<QHostInfo> watcher;
            watcher.setFuture(future);
            // The timed wait yields an empty result on time-out, which becomes the "Host lookup
            // timed out" error.
            const auto finished = co_await qCoro(&watcher, &QFutureWatcherBase::finished, time);
            if (!finished)
                throw KelvorError("Host lookup timed out");
        }
        const QHostInfo info = co_await future;
        resolved = info.addresses();
    }
    const QList<QHostAddress> wanted = AddressesToAsk(resolved, protocol);
    // The list is empty after filtering when, for example, a name has only IPv6 addresses but IPv4
    // was asked for, and that case is reported as not found.
    if (wanted.isEmpty())
        throw KelvorError("Host not found: " + host);
    co_return wanted;
}

std::string AddressPortText(const QHostAddress& address, std::uint16_t port) {
    const std::string text = address.toString().toStdString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + text + "]" : text) + ":" +
           std::to_string(port);
}

QCoro::Task<> ProcessPendingEvents() {
    QTimer timer;
    timer.setSingleShot(true);
    // A zero-time timer fires only after the events already queued, so awaiting it lets them run
    // first.
    timer.start(0);
    co_await timer;
}

QCoro::Task<> SocketEvent(QAbstractSocket& socket, SteadyClock::time_point deadline) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // The socket's signals only restart the timer; the coroutine resumes from the timer's own
    // timeout, never inside the socket's signal handler.
    const auto poke = [&wake] { wake.start(0); };
    // The connections use wake as their context object, so they are dropped when the timer is
    // destroyed as the coroutine frame ends.
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &wake, poke);
    QObject::connect(&socket, &QIODevice::readyRead, &wake, poke);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake, poke);
    // Rounding up keeps the timer from firing just before the deadline, and a deadline already
    // past is clamped to an immediate wake.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    wake.start(std::max(left, std::chrono::milliseconds(0)));
    co_await wake;
}

QCoro::Task<> ConnectWithin(QTcpSocket& socket, std::string host, std::uint16_t port,
                            std::chrono::milliseconds time,
                            QAbstractSocket::NetworkLayerProtocol protocol, QHostAddress* asked) {
    socket.setProxy(QNetworkProxy::NoProxy);
    const QList<QHostAddress> addresses = co_await ResolveAddresses(host, time, protocol);
    std::string reason;
    for (const QHostAddress& address : addresses) {
        if (asked)
            *asked = address;
        // Aborting clears the state left by the previous address before a new attempt starts.
        socket.abort();
        socket.connectToHost(address, port);
        // Each address gets its own full time, so a host with four unreachable addresses can take
        // up to four times the time, plus the lookup.
        const SteadyClock::time_point deadline = SteadyClock::now() + time;
        bool timedOut = false;
        while (!timedOut && (socket.state() == QAbstractSocket::HostLookupState ||
                             socket.state() == QAbstractSocket::ConnectingState)) {
            timedOut = SteadyClock::now() >= deadline;
            if (!timedOut)
                co_await SocketEvent(socket, deadline);
        }
        if (socket.state() == QAbstractSocket::ConnectedState)
            co_return;
        reason = timedOut ? "Connection timed out" : socket.errorString().toStdString();
        socket.abort();
    }
    // ResolveAddresses throws when it finds no address, so at least one attempt has run and reason
    // holds the failure of the last address tried.
    throw KelvorError(reason);
}
