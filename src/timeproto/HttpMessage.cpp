// What the HTTP and HTTPS HEAD clients share.
#include "timeproto/HttpMessage.h"

#include "common/Text.h"
#include "common/TextRules.h"

#include <QCoroTimer>
#include <QTimer>

#include <chrono>
#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// The request bytes; with close, the server is asked to close the connection after the reply.
std::string HeadRequest(const std::string& host, std::uint16_t port, bool toProxy, bool close,
                        std::uint16_t defaultPort) {
    // An IPv6 literal stands in brackets; a port other than the scheme's follows the host.
    std::string authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // A port of 8080 gives "host:8080", while the default port gives the plain host.
    if (port != defaultPort)
        authority += ":" + std::to_string(port);
    // A proxy needs the absolute form to know where to forward the request; the server itself is
    // asked for the bare path.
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

// The loop advances `from` line by line and stops at the first line that holds nothing but an
// optional CR. An incomplete last line leaves `from` at its start for the next call.
std::size_t HttpHeaderBlockEnd(const std::string& bytes, std::size_t& from) {
    for (;;) {
        const std::size_t newline = bytes.find('\n', from);
        if (newline == std::string::npos)
            return std::string::npos;
        const std::size_t length = newline - from;
        // For "HTTP/1.1 200 OK\r\n\r\n" the status line's LF sits at offset 16, so `from` moves to
        // 17. The line there is a lone CR, so 17 is returned.
        if (length == 0 || (length == 1 && bytes[from] == '\r'))
            return from;
        from = newline + 1;
    }
}

std::optional<HttpReplyHead> ParseHttpReplyHead(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The do-while yields at least one line even for an empty block, so lines.front() below always
    // exists.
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
    // The pattern is twelve characters long. A longer status line must have its blank right after
    // the code, so "HTTP/1.1 2000" fails.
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
    // Offset 9 is the first of the three code characters, which were checked as digits above.
    head.status = *DigitsValue(std::string_view(status).substr(9, 3), 3);
    head.lines.assign(std::make_move_iterator(lines.begin() + 1),
                      std::make_move_iterator(lines.end()));
    return head;
}

std::string HttpHeadRequest(const std::string& host, std::uint16_t port, bool toProxy,
                            std::uint16_t defaultPort) {
    return HeadRequest(host, port, toProxy, true, defaultPort);
}

std::string HttpHeadRequestKeepingOpen(const std::string& host, std::uint16_t port, bool toProxy,
                                       std::uint16_t defaultPort) {
    return HeadRequest(host, port, toProxy, false, defaultPort);
}

HttpByteSource SocketBytes(QTcpSocket& socket, SteadyClock::time_point deadline) {
    return [&socket, deadline](std::string& bytes, std::size_t room) -> QCoro::Task<bool> {
        for (;;) {
            // Buffered bytes are taken before the state is checked, so a reply that came just
            // before the server closed is still read.
            if (socket.bytesAvailable() > 0) {
                const QByteArray got = socket.read(static_cast<qint64>(room));
                bytes.append(got.constData(), static_cast<std::size_t>(got.size()));
                co_return true;
            }
            if (socket.state() != QAbstractSocket::ConnectedState)
                co_return false;
            if (SteadyClock::now() >= deadline)
                throw KelvorError("Read timed out");
            co_await SocketEvent(socket, deadline);
        }
    };
}

QCoro::Task<HttpReplyRead> ReadHttpReplyHead(HttpByteSource more) {
    std::string bytes;
    std::size_t scanned = 0;
    std::size_t end = std::string::npos;
    // `scanned` keeps its place across rounds, so each received line is searched for its end once.
    while ((end = HttpHeaderBlockEnd(bytes, scanned)) == std::string::npos) {
        if (bytes.size() >= kMaxHttpHeaderBytes)
            throw KelvorError("Reply header too long");
        if (!co_await more(bytes, kMaxHttpHeaderBytes - bytes.size())) {
            // Getting no byte at all lets HttpHeadSeries::Next tell that a kept connection was
            // dropped, and it retries the request on a new one.
            if (bytes.empty())
                throw HttpClosedUnanswered();
            throw KelvorError("Connection closed before the reply header ended");
        }
    }
    auto head = ParseHttpReplyHead(bytes.substr(0, end));
    if (!head)
        throw KelvorError("No HTTP status line");
    HttpReplyRead reply;
    // `end` is the start of the empty line; that line's LF ends the head, and whatever follows was
    // sent beyond it.
    reply.rest = bytes.substr(bytes.find('\n', end) + 1);
    // Only an HTTP/1.1 status line with nothing after the head counts as kept open.
    reply.keepsOpen = bytes.rfind("HTTP/1.1 ", 0) == 0 && reply.rest.empty();
    for (const std::string& line : head->lines) {
        const std::size_t colon = line.find(':');
        // The header name is matched without regard to case, and the whole line is searched for
        // CLOSE, so "Connection: keep-alive, close" also counts.
        if (colon != std::string::npos && UpperText(line.substr(0, colon)) == "CONNECTION" &&
            UpperText(line).find("CLOSE") != std::string::npos)
            reply.keepsOpen = false;
    }
    reply.head = std::move(*head);
    co_return reply;
}

QCoro::Task<HttpExchange>
ExchangeHttpHead(const QTcpSocket& socket, SteadyClock::time_point sendAt,
                 std::chrono::milliseconds readTime, std::function<QCoro::Task<>()> send,
                 std::function<HttpByteSource(SteadyClock::time_point deadline)> receive) {
    co_await WaitForMoment(sendAt);
    HttpExchange exchange;
    exchange.head.sent = SteadyClock::now();
    // The deadline is set from the moment of sending, before the bytes go out, so readTime covers
    // the whole wait for the head.
    HttpByteSource more = receive(exchange.head.sent + readTime);
    co_await send();
    const HttpReplyRead read = co_await ReadHttpReplyHead(std::move(more));
    exchange.head.received = SteadyClock::now();
    if (read.head.status < 200 || read.head.status > 399)
        throw KelvorError("HTTP status " + std::to_string(read.head.status));
    exchange.keepsOpen = read.keepsOpen && socket.state() == QAbstractSocket::ConnectedState;
    exchange.head.lines = read.head.lines;
    co_return exchange;
}

QCoro::Task<> WaitForMoment(SteadyClock::time_point at) {
    // Rounding up means the timer never fires early: 0.3 ms left becomes 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - SteadyClock::now());
    if (left.count() <= 0)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // A precise timer keeps the send moment close to sendAt instead of allowing the slack of a
    // coarse timer.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(left);
    co_await timer;
}
