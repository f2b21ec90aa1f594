#pragma once
// The HTTP HEAD client: one HEAD request for the root of a host's web server over a TCP socket
// of its own, and the head of the reply (the status and the header lines as received), from
// which the HTTP date source reads the Date: header; and a series of further requests to the
// same host, each sent at a chosen moment.

#include "common/SocketWait.h"
#include "timeproto/HttpMessage.h"
#include "timeproto/ProxyChoice.h"

#include <QCoroTask>
#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where a request went, for a verbose report: the address and port asked last (the proxy's,
// through a proxy; the one that answered, when one did).
struct HttpPeer {
    QHostAddress address;
    std::uint16_t port = 0;
};

// One HTTP/1.1 HEAD request for "/" with "Connection: close", no credentials, no redirects;
// the header block is read up to its empty line and the connection closed. The request goes
// through the proxy the environment names for http (ProxyChoice), in absolute form
// ("HEAD http://host/ HTTP/1.1"), else straight to the host.
class HttpHeadClient {
public:
    static constexpr int kDefaultTimeoutMs = 3000;
    static constexpr std::size_t kMaxHeaderBytes = kMaxHttpHeaderBytes;

    std::uint16_t Port = 80;
    // Milliseconds (more than 0) for the name lookup and the connection, and for the whole
    // header block: a server that never answers or trickles bytes costs at most both.
    int ConnectTimeout = kDefaultTimeoutMs;
    int ReadTimeout = kDefaultTimeoutMs;
    // The proxy variables (http_proxy, no_proxy) the request goes by, as the process had them
    // when the client was made.
    ProxyEnvironment Environment = ProcessProxyEnvironment();

    // The header lines of the reply to HEAD / on host:Port (an IPv6 address with or without its
    // brackets), each of its addresses tried in turn (ConnectWithin). Raises when the host text
    // is not a host name, there is no connection, the header block does not end in time or
    // within 64 KiB, or the status is not 2xx or 3xx. Through a proxy the time-outs hold for the
    // connection to the proxy and the reply it passes on; a proxy variable that cannot be read
    // raises before anything is sent (there is no way round the proxy).
    QCoro::Task<std::vector<std::string>> Head(std::string host) const;
    // As Head, with the moments the request went out and the reply's head came; where it went
    // is told to peer, when given, also when the request fails.
    QCoro::Task<TimedHttpHead> TimedHead(std::string host, HttpPeer* peer = nullptr) const;
};

// Further HEAD requests to one host, as the client makes them (port, time-outs, proxy), each
// sent at a moment the caller chooses: on one connection while the server keeps it open (the
// requests then go without "Connection: close"), else on a new connection for each. A
// connection is made before the wait for the moment, so its making does not delay the request.
class HttpHeadSeries {
public:
    HttpHeadSeries(const HttpHeadClient& client, std::string host);
    ~HttpHeadSeries();
    HttpHeadSeries(const HttpHeadSeries&) = delete;
    HttpHeadSeries& operator=(const HttpHeadSeries&) = delete;

    // Sends the next request at sendAt (at once when that has passed) and reads its reply's
    // head. Raises as HttpHeadClient::Head does.
    QCoro::Task<TimedHttpHead> Next(SteadyClock::time_point sendAt);

private:
    const HttpHeadClient FClient;
    const std::string FHost;
    std::unique_ptr<QTcpSocket> FSocket;
    // The last reply left the connection open for another request.
    bool FReusable = false;
};
