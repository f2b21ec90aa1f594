#pragma once
// The HTTPS HEAD client: one HEAD request for the root of a host's web server over TLS (1.2 or
// later), on a TCP socket of its own or through the proxy the environment names for https
// (a CONNECT tunnel). The server's certificate is handed back unchecked with the reply's head:
// the caller checks it as of the time the reply gives (the server's own Date), so that a wrong
// local clock cannot fail the handshake.

#include "timeproto/HttpHeadClient.h"
#include "timeproto/ProxyChoice.h"
#include "timeproto/SchemeEntry.h"
#include "timeproto/TlsSession.h"

#include <QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

// Whether the entry names the https scheme ("https://", in any case).
bool IsHttpsEntry(const std::string& entry);
// The host and port (default 443) of an https entry; nothing when it is not one or is
// malformed (as ParseSchemeEntry says).
std::optional<SchemeTarget> ParseHttpsEntry(const std::string& entry);

struct HttpsReply {
    std::vector<std::string> lines; // the header lines as received
    PeerCertificate certificate;    // as the server presented it, not yet checked
    std::string address;            // the address and port asked ("... via proxy ...")
    double roundTripMs = 0;         // from the request's send to the end of the reply's head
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
};

// The request for a tunnel to host:port through a proxy: "CONNECT host:port HTTP/1.1" and its
// Host line (an IPv6 address in brackets).
std::string HttpConnectRequest(const std::string& host, std::uint16_t port);
