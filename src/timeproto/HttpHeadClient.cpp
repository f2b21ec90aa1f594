// The HTTP HEAD client.
#include "timeproto/HttpHeadClient.h"

#include "common/Error.h"
#include "common/SocketWait.h"

#include <QTcpSocket>

#include <chrono>

namespace {

// A host text that can stand in a Host header: no blanks, no control characters.
bool IsHostText(const std::string& host) {
    if (host.empty())
        return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

// Where the requests for a host go: the host and port to connect to; the host (an IPv6
// address without brackets) and port the request names; through a proxy, the proxy's host and
// the request in absolute form.
struct Route {
    std::string host;
    std::uint16_t port = 0;
    std::string target;
    std::uint16_t targetPort = 0;
    bool toProxy = false;
};

// Raises when the host text is no host, or a proxy variable cannot be read (there is no way
// round the proxy).
Route RouteFor(const HttpHeadClient& client, const std::string& entry) {
    const std::string host = HostWithoutBrackets(entry);
    // The host goes into the request: a text that would change it is no host.
    if (!IsHostText(host))
        throw KelvorError("Invalid host name: " + host);
    const ProxyChoice way = ChooseProxy(client.Environment, ProxyScheme::Http, host, client.Port);
    if (way.way == ProxyChoice::Way::Unreadable)
        throw KelvorError(way.problem);
    if (way.way == ProxyChoice::Way::Proxy)
        return {way.host, way.port, host, client.Port, true};
    return {host, client.Port, host, client.Port, false};
}

// Sends the request on the connected socket at sendAt and reads the reply's head within
// readTime (ExchangeHttpHead).
QCoro::Task<HttpExchange> Exchange(QTcpSocket& socket, std::string request,
                                   SteadyClock::time_point sendAt,
                                   std::chrono::milliseconds readTime) {
    co_return co_await ExchangeHttpHead(
        socket, sendAt, readTime,
        [&socket, &request]() -> QCoro::Task<> {
            if (socket.write(request.data(), static_cast<qint64>(request.size())) !=
                static_cast<qint64>(request.size()))
                throw KelvorError(socket.errorString().toStdString());
            socket.flush();
            co_return;
        },
        [&socket](SteadyClock::time_point deadline) { return SocketBytes(socket, deadline); });
}

} // namespace

QCoro::Task<std::vector<std::string>> HttpHeadClient::Head(std::string host) const {
    const TimedHttpHead head = co_await TimedHead(std::move(host));
    co_return head.lines;
}

QCoro::Task<TimedHttpHead> HttpHeadClient::TimedHead(std::string host, HttpPeer* peer) const {
    // The settings are read now: nothing of the client is touched once we wait.
    const auto connectTime = std::chrono::milliseconds(ConnectTimeout);
    const auto readTime = std::chrono::milliseconds(ReadTimeout);
    const Route route = RouteFor(*this, host);

    // The socket is closed when it goes out of scope, whatever happens.
    QTcpSocket socket;
    HttpPeer unreported;
    HttpPeer& asked = peer ? *peer : unreported;
    asked.port = route.port;
    co_await ConnectWithin(socket, route.host, route.port, connectTime,
                           QAbstractSocket::AnyIPProtocol, &asked.address);
    const std::string request = HttpHeadRequest(route.target, route.targetPort, route.toProxy);
    const SteadyClock::time_point now = SteadyClock::now();
    const HttpExchange reply = co_await Exchange(socket, request, now, readTime);
    socket.disconnectFromHost();
    co_return reply.head;
}

HttpHeadSeries::HttpHeadSeries(const HttpHeadClient& client, std::string host)
    : FClient(client), FHost(std::move(host)) {}

HttpHeadSeries::~HttpHeadSeries() = default;

QCoro::Task<TimedHttpHead> HttpHeadSeries::Next(SteadyClock::time_point sendAt) {
    const auto connectTime = std::chrono::milliseconds(FClient.ConnectTimeout);
    const auto readTime = std::chrono::milliseconds(FClient.ReadTimeout);
    const Route route = RouteFor(FClient, FHost);
    const std::string request =
        HttpHeadRequestKeepingOpen(route.target, route.targetPort, route.toProxy);
    const auto open = [this] {
        return FSocket && FReusable && FSocket->state() == QAbstractSocket::ConnectedState;
    };

    bool reused = open();
    if (!reused) {
        FSocket = std::make_unique<QTcpSocket>();
        co_await ConnectWithin(*FSocket, route.host, route.port, connectTime);
    }
    co_await WaitForMoment(sendAt);
    if (reused && !open()) {
        // The server closed the connection while we waited.
        reused = false;
        FSocket = std::make_unique<QTcpSocket>();
        co_await ConnectWithin(*FSocket, route.host, route.port, connectTime);
    }
    FReusable = false;
    std::optional<HttpExchange> reply;
    try {
        reply = co_await Exchange(*FSocket, request, sendAt, readTime);
    } catch (const HttpClosedUnanswered&) {
        // A kept connection the server had closed by the time the request came: once more on
        // a new one.
        if (!reused)
            throw;
    }
    if (!reply) {
        FSocket = std::make_unique<QTcpSocket>();
        co_await ConnectWithin(*FSocket, route.host, route.port, connectTime);
        reply = co_await Exchange(*FSocket, request, sendAt, readTime);
    }
    FReusable = reply->keepsOpen;
    if (!FReusable)
        FSocket->disconnectFromHost();
    co_return reply->head;
}
