// The NTS key exchange over TLS 1.3.
#include "timeproto/NtsKeyExchange.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "timeproto/TlsSession.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <openssl/ssl.h>

#include <cstring>
#include <string>

namespace {

// The agreed protocol at 332 is compared against this name without its terminating NUL (sizeof
// kAlpn - 1, seven bytes), and so is the exporter label at 306.
constexpr char kAlpn[] = "ntske/1";
constexpr char kExporterLabel[] = "EXPORTER-network-time-security";

// RFC 8915 section 5.1: 32 bytes from the exporter, its context the protocol (NTPv4), the
// AEAD and the direction.
AesSivCmac256::Key ExportKey(SSL* ssl, std::uint8_t direction) {
    // Five context bytes: the protocol ID as two big-endian bytes, the AEAD ID as two big-endian
    // bytes, then the direction byte; 0x00 yields the client-to-server key, 0x01 the
    // server-to-client key.
    const std::uint8_t context[5] = {static_cast<std::uint8_t>(NtsKe::kProtocolNtpV4 >> 8),
                                     static_cast<std::uint8_t>(NtsKe::kProtocolNtpV4),
                                     static_cast<std::uint8_t>(AesSivCmac256::kAeadId >> 8),
                                     static_cast<std::uint8_t>(AesSivCmac256::kAeadId), direction};
    AesSivCmac256::Key key{};
    // The final 1 tells OpenSSL to use the context, so an empty context would not give the same
    // key as none at all.
    if (SSL_export_keying_material(ssl, key.data(), key.size(), kExporterLabel,
                                   sizeof kExporterLabel - 1, context, sizeof context, 1) != 1)
        throw KelvorError("TLS exporter failed");
    return key;
}

} // namespace

QCoro::Task<NtsKeyExchangeResult> RunNtsKeyExchange(std::string host, std::uint16_t port,
                                                    std::chrono::milliseconds time,
                                                    std::int64_t verifyTime) {
    QTcpSocket socket;
    QHostAddress address;
    co_await ConnectWithin(socket, host, port, time, QAbstractSocket::AnyIPProtocol, &address);
    // The exchange has the time from the connection on.
    TlsSession tls(socket, SteadyClock::now() + time);
    tls.Setup(HostWithoutBrackets(host), {TLS1_3_VERSION, kAlpn, verifyTime});
    co_await tls.Handshake();
    SSL* ssl = tls.Ssl();

    // RFC 8915 section 4: TLS 1.3 and the "ntske/1" protocol, or no exchange.
    if (SSL_version(ssl) != TLS1_3_VERSION)
        throw KelvorError("not TLS 1.3");
    const unsigned char* agreed = nullptr;
    unsigned int agreedSize = 0;
    SSL_get0_alpn_selected(ssl, &agreed, &agreedSize);
    if (agreedSize != sizeof kAlpn - 1 || std::memcmp(agreed, kAlpn, agreedSize) != 0)
        throw KelvorError("the server did not agree to ntske/1");

    NtsKeyExchangeResult result;
    result.c2s = ExportKey(ssl, 0x00);
    result.s2c = ExportKey(ssl, 0x01);
    result.address = address.toString().toStdString();

    const Bytes request = NtsKe::Request();
    // The whole request is written before any byte of the response is read.
    co_await tls.Write(std::string(request.begin(), request.end()));

    Bytes response;
    for (;;) {
        std::uint8_t chunk[4096];
        // Each read is appended, and the whole buffer is parsed again from its first byte;
        // Incomplete means read on.
        const int got = co_await tls.Read(chunk, sizeof chunk);
        if (got > 0)
            response.insert(response.end(), chunk, chunk + got);
        // Parsing runs even when the read returned nothing, so a response whose End of Message
        // arrived with the last data is still accepted before the end of the stream is treated as
        // a failure.
        const NtsKe::ParseResult parsed = NtsKe::ParseResponse(response.data(), response.size());
        if (parsed.status == NtsKe::ParseResult::Refused)
            throw KelvorError(parsed.reason);
        if (parsed.status == NtsKe::ParseResult::Complete) {
            result.response = parsed.response;
            break;
        }
        // The peer closed the stream while the buffered records were still Incomplete.
        if (got == 0)
            throw KelvorError("the response ended before End of Message");
    }
    // The server closes the connection itself (RFC 8915 section 4).
    co_return result;
}
