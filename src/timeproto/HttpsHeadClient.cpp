// The HTTPS HEAD client.
#include "timeproto/HttpsHeadClient.h"

#include "common/Error.h"
#include "common/SocketWait.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

namespace {

// The prefix IsHttpsEntry and ParseHttpsEntry match entries against.
constexpr std::string_view kScheme = "https://";

// "host:port", an IPv6 address in brackets.
std::string Authority(const std::string& host, std::uint16_t port) {
    // Any colon marks an IPv6 literal, which is bracketed so the port stays separable: ("::1",
    // 443) gives "[::1]:443", while ("host", 8443) gives "host:8443".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

// The bytes the TLS session receives; the stream ends when the server closes the session or
// the connection.
HttpByteSource TlsBytes(HttpsConnection& connection) {
    // Each call reads at most room bytes, capped by the 4096-byte chunk, appends what came and
    // answers whether more may follow; false tells the reader the stream has ended.
    return [&connection](std::string& bytes, std::size_t room) -> QCoro::Task<bool> {
        char chunk[4096];
        int got = 0;
        try {
            got = co_await connection.tls->Read(chunk,
                                                static_cast<int>(std::min(room, sizeof chunk)));
        } catch (const KelvorError&) {
            // A read error while the socket is still connected propagates; once the peer has
            // closed the socket, got stays 0 and the source reports the end of the stream instead
            // of failing.
            if (connection.socket->state() == QAbstractSocket::ConnectedState)
                throw;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        co_return got > 0;
    };
}

// Sends the request on the connection at sendAt and reads the reply's head within readTime
// (ExchangeHttpHead).
QCoro::Task<HttpExchange> Exchange(HttpsConnection& connection, std::string request,
                                   SteadyClock::time_point sendAt,
                                   std::chrono::milliseconds readTime) {
    // ExchangeHttpHead calls the writer at sendAt, then asks the factory for a byte source with
    // the read deadline; the factory arms the TLS session's deadline before handing out TlsBytes,
    // so every read stops at it.
    co_return co_await ExchangeHttpHead(
        *connection.socket, sendAt, readTime,
        [&connection, &request]() -> QCoro::Task<> { co_await connection.tls->Write(request); },
        [&connection](SteadyClock::time_point deadline) {
            connection.tls->SetDeadline(deadline);
            return TlsBytes(connection);
        });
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

QCoro::Task<std::unique_ptr<HttpsConnection>> HttpsHeadClient::Connect(std::string host,
                                                                       std::uint16_t port) const {
    // The settings are read now: nothing of the client is touched once we wait.
    const auto connectTime = std::chrono::milliseconds(ConnectTimeout);
    // A proxy variable that cannot be read throws here, before any socket exists.
    const ProxyChoice way = ChooseProxy(Environment, ProxyScheme::Https, host, port);
    if (way.way == ProxyChoice::Way::Unreadable)
        throw KelvorError(way.problem);
    const bool toProxy = way.way == ProxyChoice::Way::Proxy;

    // One deadline covers the TCP connect, the proxy's answer to CONNECT and the TLS handshake, so
    // a slow step leaves less time for the next.
    const SteadyClock::time_point connectDeadline = SteadyClock::now() + connectTime;
    auto connection = std::make_unique<HttpsConnection>();
    connection->socket = std::make_unique<QTcpSocket>();
    QTcpSocket& socket = *connection->socket;
    co_await ConnectWithin(socket, toProxy ? way.host : host, toProxy ? way.port : port,
                           connectTime);
    connection->address =
        Authority(socket.peerAddress().toString().toStdString(), socket.peerPort());
    if (toProxy)
        connection->address = Authority(host, port) + " via proxy " + connection->address;

    std::string rest;
    if (toProxy) {
        const std::string request = HttpConnectRequest(host, port);
        // A short write counts as a failure; the CONNECT request is not retried.
        if (socket.write(request.data(), static_cast<qint64>(request.size())) !=
            static_cast<qint64>(request.size()))
            throw KelvorError(socket.errorString().toStdString());
        const HttpReplyRead answer =
            co_await ReadHttpReplyHead(SocketBytes(socket, connectDeadline));
        // Only a 2xx answer opens the tunnel; a 407, for one, throws with "HTTP status 407".
        if (answer.head.status < 200 || answer.head.status > 299)
            throw KelvorError("The proxy refused the tunnel: HTTP status " +
                              std::to_string(answer.head.status));
        // Bytes past the proxy's reply head, whether already taken by the reply reader or still
        // buffered in the socket, belong to the TLS stream and are handed to the session so none
        // is lost.
        rest = answer.rest + socket.readAll().toStdString();
    }

    // The session reads and writes through the same socket and keeps the connect deadline for the
    // handshake.
    connection->tls = std::make_unique<TlsSession>(socket, connectDeadline);
    // The session is set up with the target host, not the proxy's, together with any bytes that
    // came after the proxy's answer.
    connection->tls->Setup(host, TlsOptions{}, rest);
    co_await connection->tls->Handshake();
    co_return connection;
}

QCoro::Task<HttpsReply> HttpsHeadClient::Head(std::string host, std::uint16_t port) const {
    const auto readTime = std::chrono::milliseconds(ReadTimeout);
    // The connection is owned here, so it is released when Head returns.
    const std::unique_ptr<HttpsConnection> connection = co_await Connect(host, port);
    const HttpExchange exchanged =
        co_await Exchange(*connection, HttpHeadRequest(host, port, false, kDefaultPort),
                          SteadyClock::now(), readTime);
    // One request per connection: the socket is closed once the head has come.
    connection->socket->disconnectFromHost();

    HttpsReply reply;
    reply.address = connection->address;
    // The round trip runs from send to the end of the head: sent at t and received at t + 42.5 ms
    // gives 42.5.
    reply.roundTripMs =
        std::chrono::duration<double, std::milli>(exchanged.head.received - exchanged.head.sent)
            .count();
    reply.lines = exchanged.head.lines;
    reply.sent = exchanged.head.sent;
    reply.received = exchanged.head.received;
    // The certificate is taken from the session before the connection is released.
    reply.certificate = connection->tls->Certificate();
    co_return reply;
}

// FClient is a copy, so the series keeps the time-outs and proxy settings the client had at
// construction.
HttpsHeadSeries::HttpsHeadSeries(const HttpsHeadClient& client, std::string host,
                                 std::uint16_t port, PeerCertificate certificate)
    : FClient(client), FHost(std::move(host)), FPort(port), FCertificate(std::move(certificate)) {}

HttpsHeadSeries::~HttpsHeadSeries() = default;

QCoro::Task<> HttpsHeadSeries::Reconnect() {
    // The old connection is dropped first, so a failure leaves FConnection empty and the next call
    // reconnects.
    FConnection.reset();
    auto connection = co_await FClient.Connect(FHost, FPort);
    // A different leaf discards the new connection before any request goes out on it, and
    // FConnection stays empty.
    if (!connection->tls->Certificate().SameLeafAs(FCertificate))
        throw KelvorError("the server presented another certificate");
    FConnection = std::move(connection);
}

QCoro::Task<TimedHttpHead> HttpsHeadSeries::Next(SteadyClock::time_point sendAt) {
    const auto readTime = std::chrono::milliseconds(FClient.ReadTimeout);
    const std::string request =
        HttpHeadRequestKeepingOpen(FHost, FPort, false, HttpsHeadClient::kDefaultPort);
    // Reuse needs a connection, a last reply that kept it open, and a socket that is still
    // connected.
    const auto open = [this] {
        return FConnection && FReusable &&
               FConnection->socket->state() == QAbstractSocket::ConnectedState;
    };

    // A new connection is made before the wait, so its handshake does not delay the send moment.
    bool reused = open();
    if (!reused)
        co_await Reconnect();
    co_await WaitForMoment(sendAt);
    // This reconnection happens after sendAt, so the request goes out late by the time the
    // handshake takes.
    if (reused && !open()) {
        // The server closed the connection while we waited.
        reused = false;
        co_await Reconnect();
    }
    // Cleared before the exchange, so a throw leaves the connection marked unusable and the next
    // call starts afresh.
    FReusable = false;
    std::optional<HttpExchange> reply;
    try {
        // reply stays empty only when a reused connection was found closed unanswered.
        reply = co_await Exchange(*FConnection, request, sendAt, readTime);
    } catch (const HttpClosedUnanswered&) {
        // A kept connection the server had closed by the time the request came: once more on
        // a new one.
        if (!reused)
            throw;
    }
    if (!reply) {
        // The single retry runs on a fresh connection, and a failure there propagates.
        co_await Reconnect();
        reply = co_await Exchange(*FConnection, request, sendAt, readTime);
    }
    // The reply's keepsOpen decides whether the next call may reuse this connection; otherwise it
    // is closed now.
    FReusable = reply->keepsOpen;
    if (!FReusable)
        FConnection->socket->disconnectFromHost();
    co_return reply->head;
}
