// A TLS client session on a TCP socket.
#include "timeproto/TlsSession.h"

#include "common/Error.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The reason OpenSSL gives for its last failure, the handshake's certificate check first.
std::string TlsFailure(SSL* ssl) {
    // A failed certificate check is reported ahead of anything in the error queue. This applies
    // only while the handshake verifies the peer: under SSL_VERIFY_NONE a bad verify result does
    // not fail the handshake.
    const long verdict = SSL_get_verify_result(ssl);
    if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 && verdict != X509_V_OK)
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict);
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return "TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    // The short reason text is used when OpenSSL has one; otherwise the full formatted error
    // string is used.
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
    // The folder is always loaded. A bundle file is read when SSL_CERT_FILE names one. If neither
    // variable is set, the default bundle is read only when the default folder cannot be read or
    // searched. If SSL_CERT_DIR is set but SSL_CERT_FILE is not, no file is read at all.
    const std::string dir = dirEnv ? dirEnv : X509_get_default_cert_dir();
    SSL_CTX_load_verify_dir(context, dir.c_str());
    if (fileEnv) {
        SSL_CTX_load_verify_file(context, fileEnv);
    } else if (!dirEnv && ::access(dir.c_str(), R_OK | X_OK) != 0) {
        SSL_CTX_load_verify_file(context, X509_get_default_cert_file());
    }
    // This clears whatever the loads put on this thread's error queue.
    ERR_clear_error(); // a missing place is no failure of its own
}

// The certificate must name the host: an IP address as such, a name without partial wildcards.
void ExpectHost(X509_VERIFY_PARAM* param, const std::string& host) {
    QHostAddress literal;
    // An IPv4 or IPv6 literal is matched against the certificate's IP addresses. A name rejects
    // partial wildcards: "*.example.com" may still match, but "w*.example.com" never does.
    if (literal.setAddress(QString::fromStdString(host))) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
}

std::string TimeText(const ASN1_TIME* time) {
    BIO* out = BIO_new(BIO_s_mem());
    ASN1_TIME_print(out, time);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // A negative size from the memory BIO gives an empty string.
    std::string text(data, static_cast<std::size_t>(std::max(size, 0L)));
    BIO_free(out);
    return text;
}

} // namespace

// --- PeerCertificate ---

struct PeerCertificate::State {
    X509_STORE* store = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509) * chain = nullptr;
    std::string host;

    // Each pointer holds its own counted reference. The chain may be null; the free calls accept
    // null.
    ~State() {
        X509_STORE_free(store);
        X509_free(leaf);
        sk_X509_pop_free(chain, X509_free);
    }
};

std::string PeerCertificate::CheckAt(std::int64_t unixSeconds) const {
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    // When the check context cannot be created or initialised, the failure text is "TLS
    // unavailable". X509_STORE_CTX_free accepts null.
    if (!check || X509_STORE_CTX_init(check, FState->store, FState->leaf, FState->chain) != 1) {
        X509_STORE_CTX_free(check);
        return "TLS unavailable";
    }
    // This applies the purpose parameters for checking a server, as the handshake does.
    X509_STORE_CTX_set_default(check, "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check);
    ExpectHost(param, FState->host);
    // The host and the time are set on this context only, so the same chain can be checked at any
    // number of times.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(unixSeconds));
    const bool holds = X509_verify_cert(check) == 1;
    const std::string failure =
        holds ? std::string() : X509_verify_cert_error_string(X509_STORE_CTX_get_error(check));
    X509_STORE_CTX_free(check);
    ERR_clear_error();
    return failure;
}

bool PeerCertificate::SameLeafAs(const PeerCertificate& other) const {
    // Only the leaves are compared; the rest of each chain is ignored.
    return X509_cmp(FState->leaf, other.FState->leaf) == 0;
}

std::string PeerCertificate::Summary() const {
    char subject[256] = {};
    // A subject longer than the buffer is cut short.
    X509_NAME_oneline(X509_get_subject_name(FState->leaf), subject, sizeof subject);
    return std::string("subject ") + subject + ", valid " +
           TimeText(X509_get0_notBefore(FState->leaf)) + " to " +
           TimeText(X509_get0_notAfter(FState->leaf));
}

// --- TlsSession ---

TlsSession::TlsSession(QTcpSocket& socket, SteadyClock::time_point deadline)
    : FSocket(socket), FDeadline(deadline) {}

TlsSession::~TlsSession() {
    // FSsl is freed first, because it owns FIn and FOut and holds its own reference to the
    // context.
    if (FSsl)
        SSL_free(FSsl);
    if (FContext)
        SSL_CTX_free(FContext);
}

// Setup must run before Handshake, Write, Read or Certificate, all of which use FSsl.
void TlsSession::Setup(const std::string& host, const TlsOptions& options,
                       const std::string& received) {
    FHost = host;
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext)
        throw KelvorError("TLS unavailable");
    SSL_CTX_set_min_proto_version(FContext, options.minVersion);
    // Without verifyTime the handshake accepts any chain. The chain is then checked later through
    // Certificate() and CheckAt.
    SSL_CTX_set_verify(FContext, options.verifyTime ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    LoadTrustStore(FContext);

    FSsl = SSL_new(FContext);
    if (!FSsl)
        throw KelvorError("TLS unavailable");
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    if (options.verifyTime) {
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*options.verifyTime));
        ExpectHost(param, host);
    }
    QHostAddress literal;
    if (!literal.setAddress(QString::fromStdString(host)))
        SSL_set_tlsext_host_name(FSsl, host.c_str());
    if (!options.alpn.empty()) {
        // The ALPN wire format is a length byte followed by the name: "http/1.1" becomes the byte
        // 8 and then its 8 characters, 9 bytes in all.
        std::vector<unsigned char> alpn(options.alpn.size() + 1);
        alpn[0] = static_cast<unsigned char>(options.alpn.size());
        std::memcpy(alpn.data() + 1, options.alpn.data(), options.alpn.size());
        SSL_set_alpn_protos(FSsl, alpn.data(), static_cast<unsigned>(alpn.size()));
    }

    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // OpenSSL reads ciphertext from FIn and writes ciphertext to FOut. FSsl owns both BIOs; the
    // raw pointers are kept only to feed FIn and drain FOut.
    SSL_set_bio(FSsl, in, out);
    FIn = in;
    FOut = out;
    // Bytes already taken from the socket have to reach OpenSSL before the first record it reads.
    if (!received.empty())
        BIO_write(FIn, received.data(), static_cast<int>(received.size()));
    SSL_set_connect_state(FSsl);
}

QCoro::Task<> TlsSession::Handshake() {
    SSL* ssl = FSsl;
    co_await Drive([ssl] { return SSL_do_handshake(ssl); });
}

QCoro::Task<> TlsSession::Write(const std::string& bytes) {
    SSL* ssl = FSsl;
    co_await Drive(
        [ssl, &bytes] { return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); });
}

QCoro::Task<int> TlsSession::Read(void* buffer, int size) {
    SSL* ssl = FSsl;
    co_return co_await Drive([ssl, buffer, size] { return SSL_read(ssl, buffer, size); });
}

PeerCertificate TlsSession::Certificate() const {
    auto state = std::make_shared<PeerCertificate::State>();
    state->host = FHost;
    // The certificate and the store each get an extra reference, so the PeerCertificate still
    // works after this session is freed. If no certificate was sent, the half-built State is
    // released by its shared_ptr.
    state->leaf = SSL_get1_peer_certificate(FSsl);
    if (!state->leaf)
        throw KelvorError("the server sent no certificate");
    state->store = SSL_CTX_get_cert_store(FContext);
    X509_STORE_up_ref(state->store);
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(FSsl))
        state->chain = X509_chain_up_ref(chain);
    PeerCertificate certificate;
    certificate.FState = std::move(state);
    return certificate;
}

template <class Operation> QCoro::Task<int> TlsSession::Drive(Operation operation) {
    for (;;) {
        // The queue is cleared before each call, so that SSL_get_error and TlsFailure see only
        // this call's errors. A first handshake step typically writes the ClientHello to FOut and
        // reports WANT_READ: Flush sends it, Fill waits for the server's reply, and the loop calls
        // again.
        ERR_clear_error();
        const int result = operation();
        const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(FSsl, result);
        // Read now: the error queue is the thread's, and others may use it while we wait.
        const std::string tlsFailure = error == SSL_ERROR_SSL ? TlsFailure(FSsl) : "";
        // Whatever OpenSSL wrote (an alert too) goes out before we go on.
        const std::string flushFailure = Flush();
        if (error == SSL_ERROR_NONE && flushFailure.empty())
            co_return result;
        // A close by the peer returns 0 even if the flush failed.
        if (error == SSL_ERROR_ZERO_RETURN)
            co_return 0;
        if (error == SSL_ERROR_WANT_READ && flushFailure.empty()) {
            co_await Fill();
            continue;
        }
        // FOut is a memory BIO that Flush has just emptied, so a WANT_WRITE is retried at once.
        if (error == SSL_ERROR_WANT_WRITE && flushFailure.empty())
            continue;
        if (error == SSL_ERROR_SSL)
            throw KelvorError(tlsFailure);
        // Any other case, such as SSL_ERROR_SYSCALL or a failed socket write, ends up here.
        throw KelvorError(flushFailure.empty() ? "TLS failure" : flushFailure);
    }
}

std::string TlsSession::Flush() {
    char chunk[4096];
    int n = 0;
    while ((n = BIO_read(FOut, chunk, sizeof chunk)) > 0) {
        // A write that takes fewer bytes than offered returns the socket's error text. The bytes
        // left in FOut are then not sent.
        if (FSocket.write(chunk, n) != n)
            return FSocket.errorString().toStdString();
    }
    FSocket.flush();
    return std::string();
}

QCoro::Task<> TlsSession::Fill() {
    for (;;) {
        // Buffered bytes are handed over first, even if the peer has already closed the
        // connection.
        if (FSocket.bytesAvailable() > 0) {
            const QByteArray got = FSocket.readAll();
            BIO_write(FIn, got.constData(), static_cast<int>(got.size()));
            co_return;
        }
        if (FSocket.state() != QAbstractSocket::ConnectedState)
            throw KelvorError("Connection closed by the server");
        if (SteadyClock::now() >= FDeadline)
            throw KelvorError("Connection timed out");
        // This waits for the next socket event, bounded by FDeadline, and then checks again.
        co_await SocketEvent(FSocket, FDeadline);
    }
}
