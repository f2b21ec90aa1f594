#pragma once
// The NTS key exchange (RFC 8915 section 4) over TLS 1.3 on TCP: the server's certificate is
// verified for the host name against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// are honoured), ALPN "ntske/1" must be agreed, the request and response records pass, and the
// two keys are taken from the TLS exporter.
//
// The socket is non-blocking and driven by the event loop: the caller's window keeps running
// while the exchange waits. The connection is made as every TCP client makes it (ConnectWithin:
// each of the host's addresses in turn), and one deadline bounds the exchange on it.

#include "timeproto/NtsAead.h"
#include "timeproto/NtsKeRecords.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

struct NtsKeyExchangeResult {
    AesSivCmac256::Key c2s{}; // client to server
    AesSivCmac256::Key s2c{}; // server to client
    NtsKe::Response response;
    // The key-exchange server's address (IPv4 or IPv6), the NTPv4 server unless the response
    // names one.
    std::string address;
};

// Runs one exchange with host:port: each of its addresses within the time to connect
// (ConnectWithin), then the time for the exchange on the connection. Certificates are checked as of
// verifyTime (seconds since 1970, the clock in use). Raises KelvorError with the reason.
QCoro::Task<NtsKeyExchangeResult> RunNtsKeyExchange(std::string host, std::uint16_t port,
                                                    std::chrono::milliseconds time,
                                                    std::int64_t verifyTime);
