// The NTS key exchange over TLS 1.3.
#include "timeproto/NtsKeyExchange.h"

#include "common/Error.h"
#include "common/SocketWait.h"
#include "common/Text.h"
#include "platform/Descriptor.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kAlpn[] = "ntske/1";
constexpr char kExporterLabel[] = "EXPORTER-network-time-security";

// Waits until the descriptor is ready for the kind of access, or the deadline passes; false
// on time-out. The coroutine resumes from a timer of its own, never inside the notifier.
QCoro::Task<bool> DescriptorReady(int fd, QSocketNotifier::Type type,
                                  SteadyClock::time_point deadline) {
    QSocketNotifier notifier(fd, type);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    bool ready = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &wake, [&] {
        ready = true;
        notifier.setEnabled(false);
        wake.start(0);
    });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    wake.start(std::max(left, std::chrono::milliseconds(0)));
    co_await wake;
    co_return ready;
}

// The reason OpenSSL gives for its last failure, the certificate check's verdict first.
std::string TlsFailure(SSL* ssl) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK)
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict);
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return "TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : text;
}

// The system's trust store, as OpenSSL's defaults name it: the folder of hashed certificates
// (SSL_CERT_DIR, by default /usr/lib/ssl/certs), searched for the issuers a chain needs when
// it is checked, and the file SSL_CERT_FILE names. The default bundle file holds the same
// certificates as the folder and takes a few hundred milliseconds to parse, which the window
// would feel: it is read only when there is no folder.
void LoadTrustStore(SSL_CTX* context) {
    const char* dirEnv = std::getenv(X509_get_default_cert_dir_env());
    const char* fileEnv = std::getenv(X509_get_default_cert_file_env());
    const std::string dir = dirEnv ? dirEnv : X509_get_default_cert_dir();
    SSL_CTX_load_verify_dir(context, dir.c_str());
    if (fileEnv) {
        SSL_CTX_load_verify_file(context, fileEnv);
    } else if (!dirEnv && ::access(dir.c_str(), R_OK | X_OK) != 0) {
        SSL_CTX_load_verify_file(context, X509_get_default_cert_file());
    }
    ERR_clear_error(); // a missing place is no failure of its own
}

// One TLS client connection on a non-blocking TCP socket. OpenSSL works on memory buffers and
// the connection moves their bytes (send with MSG_NOSIGNAL: a closed peer is an error, never
// a signal).
class TlsConnection {
public:
    TlsConnection() = default;
    ~TlsConnection() {
        if (FSsl)
            SSL_free(FSsl);
        if (FContext)
            SSL_CTX_free(FContext);
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    SSL* Ssl() const { return FSsl; }

    // Connects to host:port as every TCP client does (ConnectWithin), each address within the
    // time; the exchange then has the time from the connection on. The address connected.
    QCoro::Task<QHostAddress> Connect(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds time) {
        QTcpSocket socket;
        QHostAddress address;
        co_await ConnectWithin(socket, host, port, time, QAbstractSocket::AnyIPProtocol, &address);
        // The connection is ours from here on: a copy of its descriptor (non-blocking, as Qt
        // made it) outlives Qt's socket, whose closing leaves the connection open.
        FSocket.Reset(::fcntl(static_cast<int>(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0));
        if (!FSocket)
            throw KelvorError(SystemErrorText(errno));
        FDeadline = SteadyClock::now() + time;
        co_return address;
    }

    // TLS 1.3 only, the peer's certificate checked for the host as of verifyTime, ALPN offered.
    void Setup(const std::string& host, std::int64_t verifyTime) {
        FContext = SSL_CTX_new(TLS_client_method());
        if (!FContext)
            throw KelvorError("TLS unavailable");
        SSL_CTX_set_min_proto_version(FContext, TLS1_3_VERSION);
        SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
        LoadTrustStore(FContext);

        FSsl = SSL_new(FContext);
        if (!FSsl)
            throw KelvorError("TLS unavailable");
        X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(verifyTime));
        QHostAddress literal;
        if (literal.setAddress(QString::fromStdString(host))) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            SSL_set_tlsext_host_name(FSsl, host.c_str());
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        }
        unsigned char alpn[sizeof kAlpn];
        alpn[0] = sizeof kAlpn - 1;
        std::memcpy(alpn + 1, kAlpn, sizeof kAlpn - 1);
        SSL_set_alpn_protos(FSsl, alpn, sizeof alpn);

        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(FSsl, in, out);
        FIn = in;
        FOut = out;
        SSL_set_connect_state(FSsl);
    }

    // Runs an OpenSSL call until it completes, moving bytes both ways as it asks. Its result
    // (above 0), or 0 when the peer closed the TLS session; raises on every failure.
    template <class Operation> QCoro::Task<int> Drive(Operation operation) {
        for (;;) {
            ERR_clear_error();
            const int result = operation();
            const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(FSsl, result);
            // Read now: the error queue is the thread's, and others may use it while we wait.
            const std::string tlsFailure = error == SSL_ERROR_SSL ? TlsFailure(FSsl) : "";
            // Whatever OpenSSL wrote (an alert too) goes out before we go on.
            const std::string flushFailure = co_await Flush();
            if (error == SSL_ERROR_NONE && flushFailure.empty())
                co_return result;
            if (error == SSL_ERROR_ZERO_RETURN)
                co_return 0;
            if (error == SSL_ERROR_WANT_READ && flushFailure.empty()) {
                co_await Fill();
                continue;
            }
            if (error == SSL_ERROR_WANT_WRITE && flushFailure.empty())
                continue;
            if (error == SSL_ERROR_SSL)
                throw KelvorError(tlsFailure);
            throw KelvorError(flushFailure.empty() ? "TLS failure" : flushFailure);
        }
    }

private:
    // Sends everything OpenSSL has written; the failure's text, or empty.
    QCoro::Task<std::string> Flush() {
        char chunk[4096];
        int n = 0;
        while ((n = BIO_read(FOut, chunk, sizeof chunk)) > 0)
            FPending.insert(FPending.end(), chunk, chunk + n);
        while (!FPending.empty()) {
            const ssize_t sent = ::send(FSocket.Get(), FPending.data(), FPending.size(),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                FPending.erase(FPending.begin(), FPending.begin() + sent);
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                co_return SystemErrorText(errno);
            const bool ready =
                co_await DescriptorReady(FSocket.Get(), QSocketNotifier::Write, FDeadline);
            if (!ready)
                co_return "Connection timed out";
        }
        co_return std::string();
    }

    // Receives what the peer sent next and hands it to OpenSSL.
    QCoro::Task<> Fill() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(FSocket.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                BIO_write(FIn, chunk, static_cast<int>(got));
                co_return;
            }
            if (got == 0)
                throw KelvorError("Connection closed by the server");
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                throw KelvorError(SystemErrorText(errno));
            const bool ready =
                co_await DescriptorReady(FSocket.Get(), QSocketNotifier::Read, FDeadline);
            if (!ready)
                throw KelvorError("Connection timed out");
        }
    }

    SteadyClock::time_point FDeadline{};
    Descriptor FSocket;
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
    BIO* FIn = nullptr;  // owned by FSsl
    BIO* FOut = nullptr; // owned by FSsl
    std::vector<char> FPending;
};

// RFC 8915 section 5.1: 32 bytes from the exporter, its context the protocol (NTPv4), the
// AEAD and the direction.
AesSivCmac256::Key ExportKey(SSL* ssl, std::uint8_t direction) {
    const std::uint8_t context[5] = {static_cast<std::uint8_t>(NtsKe::kProtocolNtpV4 >> 8),
                                     static_cast<std::uint8_t>(NtsKe::kProtocolNtpV4),
                                     static_cast<std::uint8_t>(AesSivCmac256::kAeadId >> 8),
                                     static_cast<std::uint8_t>(AesSivCmac256::kAeadId), direction};
    AesSivCmac256::Key key{};
    if (SSL_export_keying_material(ssl, key.data(), key.size(), kExporterLabel,
                                   sizeof kExporterLabel - 1, context, sizeof context, 1) != 1)
        throw KelvorError("TLS exporter failed");
    return key;
}

} // namespace

QCoro::Task<NtsKeyExchangeResult> RunNtsKeyExchange(std::string host, std::uint16_t port,
                                                    std::chrono::milliseconds time,
                                                    std::int64_t verifyTime) {
    TlsConnection tls;
    const QHostAddress address = co_await tls.Connect(host, port, time);
    tls.Setup(HostWithoutBrackets(host), verifyTime);
    SSL* ssl = tls.Ssl();
    co_await tls.Drive([ssl] { return SSL_do_handshake(ssl); });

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
    co_await tls.Drive(
        [&] { return SSL_write(ssl, request.data(), static_cast<int>(request.size())); });

    Bytes response;
    for (;;) {
        std::uint8_t chunk[4096];
        const int got = co_await tls.Drive([&] { return SSL_read(ssl, chunk, sizeof chunk); });
        if (got > 0)
            response.insert(response.end(), chunk, chunk + got);
        const NtsKe::ParseResult parsed = NtsKe::ParseResponse(response.data(), response.size());
        if (parsed.status == NtsKe::ParseResult::Refused)
            throw KelvorError(parsed.reason);
        if (parsed.status == NtsKe::ParseResult::Complete) {
            result.response = parsed.response;
            break;
        }
        if (got == 0)
            throw KelvorError("the response ended before End of Message");
    }
    // The server closes the connection itself (RFC 8915 section 4).
    co_return result;
}
