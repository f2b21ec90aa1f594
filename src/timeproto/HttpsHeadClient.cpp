// The HTTPS HEAD client.
#include "timeproto/HttpsHeadClient.h"

#include "common/Error.h"
#include "common/SocketWait.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace {

constexpr std::string_view kScheme = "https://";

// "host:port", an IPv6 address in brackets.
std::string Authority(const std::string& host, std::uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

// Reads a reply's head, taking bytes from `more` (it appends at most `room` bytes to its text
// and gives false once the stream has ended) until the empty line that ends the head: the head,
// and in `rest` what came after it.
template <class More> QCoro::Task<HttpReplyHead> ReadReplyHead(More more, std::string& rest) {
    std::string bytes;
    std::size_t scanned = 0;
    std::size_t end = std::string::npos;
    while ((end = HttpHeaderBlockEnd(bytes, scanned)) == std::string::npos) {
        if (bytes.size() >= HttpHeadClient::kMaxHeaderBytes)
            throw KelvorError("Reply header too long");
        if (!co_await more(bytes, HttpHeadClient::kMaxHeaderBytes - bytes.size()))
            throw KelvorError("Connection closed before the reply header ended");
    }
    rest = bytes.substr(bytes.find('\n', end) + 1);
    const auto head = ParseHttpReplyHead(bytes.substr(0, end));
    if (!head)
        throw KelvorError("No HTTP status line");
    co_return *head;
}

} // namespace

bool IsHttpsEntry(const std::string& entry) {
    return HasScheme(entry, kScheme);
}

std::optional<SchemeTarget> ParseHttpsEntry(const std::string& entry) {
    return ParseSchemeEntry(entry, kScheme, HttpsHeadClient::kDefaultPort);
}

std::string HttpConnectRequest(const std::string& host, std::uint16_t port) {
    const std::string authority = Authority(host, port);
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

QCoro::Task<HttpsReply> HttpsHeadClient::Head(std::string host, std::uint16_t port) const {
    // The settings are read now: nothing of the client is touched once we wait.
    const auto connectTime = std::chrono::milliseconds(ConnectTimeout);
    const auto readTime = std::chrono::milliseconds(ReadTimeout);
    const ProxyChoice way = ChooseProxy(Environment, ProxyScheme::Https, host, port);
    if (way.way == ProxyChoice::Way::Unreadable)
        throw KelvorError(way.problem);
    const bool toProxy = way.way == ProxyChoice::Way::Proxy;

    const SteadyClock::time_point connectDeadline = SteadyClock::now() + connectTime;
    QTcpSocket socket;
    co_await ConnectWithin(socket, toProxy ? way.host : host, toProxy ? way.port : port,
                           connectTime);
    HttpsReply reply;
    reply.address = Authority(socket.peerAddress().toString().toStdString(), socket.peerPort());
    if (toProxy)
        reply.address = Authority(host, port) + " via proxy " + reply.address;

    std::string rest;
    if (toProxy) {
        const std::string request = HttpConnectRequest(host, port);
        if (socket.write(request.data(), static_cast<qint64>(request.size())) !=
            static_cast<qint64>(request.size()))
            throw KelvorError(socket.errorString().toStdString());
        auto fromProxy = [&socket, connectDeadline](std::string& bytes,
                                                    std::size_t room) -> QCoro::Task<bool> {
            for (;;) {
                if (socket.bytesAvailable() > 0) {
                    bytes += socket.read(static_cast<qint64>(room)).toStdString();
                    co_return true;
                }
                if (socket.state() != QAbstractSocket::ConnectedState)
                    co_return false;
                if (SteadyClock::now() >= connectDeadline)
                    throw KelvorError("Read timed out");
                co_await SocketEvent(socket, connectDeadline);
            }
        };
        const HttpReplyHead answer = co_await ReadReplyHead(fromProxy, rest);
        if (answer.status < 200 || answer.status > 299)
            throw KelvorError("The proxy refused the tunnel: HTTP status " +
                              std::to_string(answer.status));
        rest += socket.readAll().toStdString();
    }

    TlsSession tls(socket, connectDeadline);
    tls.Setup(host, TlsOptions{}, rest);
    co_await tls.Handshake();

    const SteadyClock::time_point sent = SteadyClock::now();
    tls.SetDeadline(sent + readTime);
    co_await tls.Write(HttpHeadRequest(host, port, false, kDefaultPort));
    auto fromServer = [&tls](std::string& bytes, std::size_t room) -> QCoro::Task<bool> {
        char chunk[4096];
        const int got = co_await tls.Read(chunk, static_cast<int>(std::min(room, sizeof chunk)));
        bytes.append(chunk, static_cast<std::size_t>(got));
        co_return got > 0;
    };
    const HttpReplyHead head = co_await ReadReplyHead(fromServer, rest);
    reply.roundTripMs =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count();
    socket.disconnectFromHost();

    if (head.status < 200 || head.status > 399)
        throw KelvorError("HTTP status " + std::to_string(head.status));
    reply.lines = head.lines;
    reply.certificate = tls.Certificate();
    co_return reply;
}
