#pragma once
// The HTTPS HEAD client: one HEAD request for the root of a host's web server over TLS (1.2 or
// later), on a TCP socket of its own or through the proxy the environment names for https
// (a CONNECT tunnel); and a series of further requests to the same server, each sent at a
// chosen moment, as the HTTP client's series makes them. The server's certificate is handed back
// unchecked with the reply's head: the caller checks it as of the time the reply gives (the
// server's own Date), so that a wrong local clock cannot fail the handshake.

#include "timeproto/HttpHeadClient.h"
#include "timeproto/ProxyChoice.h"
#include "timeproto/SchemeEntry.h"
#include "timeproto/TlsSession.h"

#include <QCoroTask>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Whether the entry names the https scheme ("https://", in any case).
bool IsHttpsEntry(const std::string& entry);
// The host and port (default 443) of an https entry; nothing when it is not one or is
// malformed (as ParseSchemeEntry says).
std::optional<SchemeTarget> ParseHttpsEntry(const std::string& entry);

struct HttpsReply {
    std::vector<std::string> lines;   // the header lines as received
    PeerCertificate certificate;      // as the server presented it, not yet checked
    std::string address;              // the address and port asked ("... via proxy ...")
    double roundTripMs = 0;           // from the request's send to the end of the reply's head
    SteadyClock::time_point sent;     // when the request went out (the handshake done)
    SteadyClock::time_point received; // when the reply's head had come
};

// A TCP connection to a server (or a proxy's tunnel to it) with its TLS session, the handshake
// done; the session is closed before the socket.
struct HttpsConnection {
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<TlsSession> tls;
    std::string address; // the address and port asked ("... via proxy ...")
};

class HttpsHeadClient {
public:
    static constexpr std::uint16_t kDefaultPort = 443;

    // Milliseconds (more than 0): the connection (the name lookup, the proxy's tunnel and the
    // TLS handshake included), and the whole header block of the reply, as the HTTP client has.
    int ConnectTimeout = HttpHeadClient::kDefaultTimeoutMs;
    int ReadTimeout = HttpHeadClient::kDefaultTimeoutMs;
    // The proxy variables (https_proxy, no_proxy) the request goes by.
    ProxyEnvironment Environment = ProcessProxyEnvironment();

    // The head of the reply to HEAD / on host:port (the host as ParseHttpsEntry gives it),
    // with "Connection: close" and no cache.
    // Raises when there is no connection or tunnel (a proxy's status other than 2xx), the TLS
    // handshake fails, the header block does not end in time or within 64 KiB, or the status
    // is not 2xx or 3xx. A proxy variable that cannot be read raises before anything is sent.
    QCoro::Task<HttpsReply> Head(std::string host, std::uint16_t port) const;

    // A connection to host:port (through the proxy), its TLS handshake done, all within
    // ConnectTimeout. Raises as Head does.
    QCoro::Task<std::unique_ptr<HttpsConnection>> Connect(std::string host,
                                                          std::uint16_t port) const;
};

// Further HEAD requests to one server after a first answer, as the client makes them (time-outs,
// proxy), each sent at a moment the caller chooses: on one connection while the server keeps it
// open (the requests then go without "Connection: close"; through a proxy the tunnel stays),
// else on a new connection for each, made and its handshake done before the wait for the
// moment. A new connection must present the leaf certificate of the first answer (checked
// there), or no request goes out on it.
class HttpsHeadSeries {
public:
    HttpsHeadSeries(const HttpsHeadClient& client, std::string host, std::uint16_t port,
                    PeerCertificate certificate);
    ~HttpsHeadSeries();
    HttpsHeadSeries(const HttpsHeadSeries&) = delete;
    HttpsHeadSeries& operator=(const HttpsHeadSeries&) = delete;

    // Sends the next request at sendAt (at once when that has passed) and reads its reply's
    // head; the moment it was sent is taken after the handshake. Raises as
    // HttpsHeadClient::Head does, and when a new connection presents another certificate.
    QCoro::Task<TimedHttpHead> Next(SteadyClock::time_point sendAt);

private:
    // A new connection in place of the last, with the first answer's certificate.
    QCoro::Task<> Reconnect();

    const HttpsHeadClient FClient;
    const std::string FHost;
    const std::uint16_t FPort;
    const PeerCertificate FCertificate;
    std::unique_ptr<HttpsConnection> FConnection;
    // The last reply left the connection open for another request.
    bool FReusable = false;
};

// The request for a tunnel to host:port through a proxy: "CONNECT host:port HTTP/1.1" and its
// Host line (an IPv6 address in brackets).
std::string HttpConnectRequest(const std::string& host, std::uint16_t port);
