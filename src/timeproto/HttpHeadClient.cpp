// The HTTP HEAD client.
#include "timeproto/HttpHeadClient.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/Text.h"
#include "common/TextRules.h"

#include <QCoroTimer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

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

// The connection closed before a byte of the reply came.
struct ClosedUnanswered : KelvorError {
    ClosedUnanswered() : KelvorError("Connection closed before the reply header ended") {}
};

// Suspends until the moment, on a precise timer.
QCoro::Task<> WaitUntil(SteadyClock::time_point at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - SteadyClock::now());
    if (left.count() <= 0)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(left);
    co_await timer;
}

struct Exchanged {
    TimedHttpHead head;
    // The server keeps the connection for another request: an HTTP/1.1 reply without
    // "Connection: close", and nothing after its head.
    bool keepsOpen = false;
};

// Waits until sendAt, sends the request on the connected socket and reads the reply's head
// within readTime. Raises when the head does not end in time or within 64 KiB, or the status
// is not 2xx or 3xx.
QCoro::Task<Exchanged> Exchange(QTcpSocket& socket, std::string request,
                                SteadyClock::time_point sendAt,
                                std::chrono::milliseconds readTime) {
    co_await WaitUntil(sendAt);
    Exchanged reply;
    reply.head.sent = SteadyClock::now();
    if (socket.write(request.data(), static_cast<qint64>(request.size())) !=
        static_cast<qint64>(request.size()))
        throw KelvorError(socket.errorString().toStdString());
    socket.flush();

    std::string bytes;
    std::size_t scanned = 0;
    std::size_t end = std::string::npos;
    const SteadyClock::time_point readDeadline = SteadyClock::now() + readTime;
    for (;;) {
        const QByteArray got =
            socket.read(static_cast<qint64>(HttpHeadClient::kMaxHeaderBytes - bytes.size()));
        bytes.append(got.constData(), static_cast<std::size_t>(got.size()));
        end = HttpHeaderBlockEnd(bytes, scanned);
        if (end != std::string::npos)
            break;
        if (bytes.size() >= HttpHeadClient::kMaxHeaderBytes)
            throw KelvorError("Reply header too long");
        if (socket.bytesAvailable() > 0)
            continue;
        if (socket.state() != QAbstractSocket::ConnectedState) {
            if (bytes.empty())
                throw ClosedUnanswered();
            throw KelvorError("Connection closed before the reply header ended");
        }
        if (SteadyClock::now() >= readDeadline)
            throw KelvorError("Read timed out");
        co_await SocketEvent(socket, readDeadline);
    }
    reply.head.received = SteadyClock::now();

    auto head = ParseHttpReplyHead(bytes.substr(0, end));
    if (!head)
        throw KelvorError("No HTTP status line");
    if (head->status < 200 || head->status > 399)
        throw KelvorError("HTTP status " + std::to_string(head->status));
    const std::size_t headEnd = bytes.find('\n', end) + 1;
    reply.keepsOpen = bytes.rfind("HTTP/1.1 ", 0) == 0 && headEnd == bytes.size() &&
                      socket.state() == QAbstractSocket::ConnectedState;
    for (const std::string& line : head->lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && UpperText(line.substr(0, colon)) == "CONNECTION" &&
            UpperText(line).find("CLOSE") != std::string::npos)
            reply.keepsOpen = false;
    }
    reply.head.lines = std::move(head->lines);
    co_return reply;
}

} // namespace

std::size_t HttpHeaderBlockEnd(const std::string& bytes, std::size_t& from) {
    for (;;) {
        const std::size_t newline = bytes.find('\n', from);
        if (newline == std::string::npos)
            return std::string::npos;
        const std::size_t length = newline - from;
        if (length == 0 || (length == 1 && bytes[from] == '\r'))
            return from;
        from = newline + 1;
    }
}

std::optional<HttpReplyHead> ParseHttpReplyHead(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    do {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    } while (start < block.size());

    // RFC 9112 section 4: "HTTP/", major "." minor, a blank, three digits, then a blank and
    // the reason, or nothing.
    const std::string& status = lines.front();
    static constexpr std::string_view kPattern = "HTTP/d.d ddd";
    if (status.size() < kPattern.size() ||
        (status.size() > kPattern.size() && status[kPattern.size()] != ' '))
        return std::nullopt;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const bool ok =
            kPattern[i] == 'd' ? (status[i] >= '0' && status[i] <= '9') : status[i] == kPattern[i];
        if (!ok)
            return std::nullopt;
    }
    HttpReplyHead head;
    head.status = *DigitsValue(std::string_view(status).substr(9, 3), 3);
    head.lines.assign(std::make_move_iterator(lines.begin() + 1),
                      std::make_move_iterator(lines.end()));
    return head;
}

namespace {

// The request bytes; with close, the server is asked to close the connection after the reply.
std::string HeadRequest(const std::string& host, std::uint16_t port, bool toProxy, bool close,
                        std::uint16_t defaultPort = 80) {
    // An IPv6 literal stands in brackets; a port other than the scheme's follows the host.
    std::string authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != defaultPort)
        authority += ":" + std::to_string(port);
    std::string request = "HEAD " + (toProxy ? "http://" + authority + "/" : "/") + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "User-Agent: " + std::string(kUserAgent) + "\r\n";
    // A cache on the way answers from the server, not with a date it stored.
    request += "Cache-Control: no-cache\r\n";
    request += "Pragma: no-cache\r\n";
    if (close)
        request += "Connection: close\r\n";
    request += "\r\n";
    return request;
}

} // namespace

std::string HttpHeadRequest(const std::string& host, std::uint16_t port, bool toProxy,
                            std::uint16_t defaultPort) {
    return HeadRequest(host, port, toProxy, true, defaultPort);
}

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
    const Exchanged reply = co_await Exchange(socket, request, now, readTime);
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
    const std::string request = HeadRequest(route.target, route.targetPort, route.toProxy, false);
    const auto open = [this] {
        return FSocket && FReusable && FSocket->state() == QAbstractSocket::ConnectedState;
    };

    bool reused = open();
    if (!reused) {
        FSocket = std::make_unique<QTcpSocket>();
        co_await ConnectWithin(*FSocket, route.host, route.port, connectTime);
    }
    co_await WaitUntil(sendAt);
    if (reused && !open()) {
        // The server closed the connection while we waited.
        reused = false;
        FSocket = std::make_unique<QTcpSocket>();
        co_await ConnectWithin(*FSocket, route.host, route.port, connectTime);
    }
    FReusable = false;
    std::optional<Exchanged> reply;
    try {
        reply = co_await Exchange(*FSocket, request, sendAt, readTime);
    } catch (const ClosedUnanswered&) {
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
