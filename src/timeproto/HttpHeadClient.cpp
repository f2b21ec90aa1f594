// The HTTP HEAD client.
#include "timeproto/HttpHeadClient.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/TextRules.h"

#include <QTcpSocket>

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

std::string HttpHeadRequest(const std::string& host, std::uint16_t port, bool toProxy,
                            std::uint16_t defaultPort) {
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
    request += "Connection: close\r\n";
    request += "\r\n";
    return request;
}

QCoro::Task<std::vector<std::string>> HttpHeadClient::Head(std::string host,
                                                           HttpExchange* exchange) const {
    // The settings are read now: nothing of the client is touched once we wait.
    const std::uint16_t port = Port;
    const auto connectTime = std::chrono::milliseconds(ConnectTimeout);
    const auto readTime = std::chrono::milliseconds(ReadTimeout);
    HttpExchange unreported;
    HttpExchange& report = exchange ? *exchange : unreported;
    host = HostWithoutBrackets(host);
    // The host goes into the request: a text that would change it is no host.
    if (!IsHostText(host))
        throw KelvorError("Invalid host name: " + host);

    const ProxyChoice way = ChooseProxy(Environment, ProxyScheme::Http, host, port);
    if (way.way == ProxyChoice::Way::Unreadable)
        throw KelvorError(way.problem);
    const bool toProxy = way.way == ProxyChoice::Way::Proxy;

    // The socket is closed when it goes out of scope, whatever happens.
    QTcpSocket socket;
    report.port = toProxy ? way.port : port;
    co_await ConnectWithin(socket, toProxy ? way.host : host, report.port, connectTime,
                           QAbstractSocket::AnyIPProtocol, &report.address);

    const std::string request = HttpHeadRequest(host, port, toProxy);
    if (socket.write(request.data(), static_cast<qint64>(request.size())) !=
        static_cast<qint64>(request.size()))
        throw KelvorError(socket.errorString().toStdString());

    std::string bytes;
    std::size_t scanned = 0;
    std::size_t end = std::string::npos;
    const SteadyClock::time_point sent = SteadyClock::now();
    const SteadyClock::time_point readDeadline = sent + readTime;
    for (;;) {
        const QByteArray got = socket.read(static_cast<qint64>(kMaxHeaderBytes - bytes.size()));
        bytes.append(got.constData(), static_cast<std::size_t>(got.size()));
        end = HttpHeaderBlockEnd(bytes, scanned);
        if (end != std::string::npos)
            break;
        if (bytes.size() >= kMaxHeaderBytes)
            throw KelvorError("Reply header too long");
        if (socket.bytesAvailable() > 0)
            continue;
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw KelvorError("Connection closed before the reply header ended");
        if (SteadyClock::now() >= readDeadline)
            throw KelvorError("Read timed out");
        co_await SocketEvent(socket, readDeadline);
    }
    report.roundTripMs =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count();
    socket.disconnectFromHost();

    const auto head = ParseHttpReplyHead(bytes.substr(0, end));
    if (!head)
        throw KelvorError("No HTTP status line");
    if (head->status < 200 || head->status > 399)
        throw KelvorError("HTTP status " + std::to_string(head->status));
    co_return head->lines;
}
