#pragma once
// A TLS client session on a connected TCP socket, driven from a coroutine: OpenSSL works on
// memory buffers and the session moves their bytes through the socket while the event loop
// runs. The peer's certificate is verified for the host name (or IP address) against the
// system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured), either in the handshake
// as of a time given in advance, or after it (PeerCertificate) as of a time learnt later.

#include "common/SocketWait.h"

#include <QCoroTask>
#include <QTcpSocket>

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TlsOptions {
    int minVersion = TLS1_2_VERSION; // TLS1_2_VERSION or TLS1_3_VERSION
    std::string alpn;                // the protocol offered, or empty for none
    // Seconds since 1970: the certificate is checked in the handshake as of this time. Nothing:
    // the handshake takes any certificate (the key exchange still proves the server holds its
    // key), and PeerCertificate checks it later.
    std::optional<std::int64_t> verifyTime;
};

// The certificate chain a server presented, with the trust store and the name to check it by.
class PeerCertificate {
public:
    // Why the chain does not hold for the name as of the time (seconds since 1970): it is not
    // valid then, not for the name, or not chained to a trusted certificate; empty when it holds.
    std::string CheckAt(std::int64_t unixSeconds) const;
    // Whether the other chain's leaf (the server's own certificate) is this one's.
    bool SameLeafAs(const PeerCertificate& other) const;
    // "subject CN=..., valid <notBefore> to <notAfter>".
    std::string Summary() const;

private:
    friend class TlsSession;
    struct State;
    std::shared_ptr<State> FState;
};

class TlsSession {
public:
    // On a connected socket; every wait ends at the deadline.
    TlsSession(QTcpSocket& socket, SteadyClock::time_point deadline);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // A client for the host: the name sent by SNI (not for an IP address) and looked for in the
    // certificate. Bytes already read from the socket (after a proxy's reply) go in first.
    void Setup(const std::string& host, const TlsOptions& options,
               const std::string& received = {});
    void SetDeadline(SteadyClock::time_point deadline) { FDeadline = deadline; }
    SSL* Ssl() const { return FSsl; }

    QCoro::Task<> Handshake();
    QCoro::Task<> Write(const std::string& bytes);
    // Up to size bytes into buffer: how many, or 0 when the peer closed the session.
    QCoro::Task<int> Read(void* buffer, int size);

    // The chain the peer presented in the handshake (raises without one).
    PeerCertificate Certificate() const;

private:
    // Runs an OpenSSL call until it completes, moving bytes both ways as it asks. Its result
    // (above 0), or 0 when the peer closed the TLS session; raises on every failure.
    template <class Operation> QCoro::Task<int> Drive(Operation operation);
    // Sends everything OpenSSL has written; the failure's text, or empty.
    std::string Flush();
    // Receives what the peer sent next and hands it to OpenSSL.
    QCoro::Task<> Fill();

    QTcpSocket& FSocket;
    SteadyClock::time_point FDeadline;
    std::string FHost;
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
    BIO* FIn = nullptr;  // owned by FSsl
    BIO* FOut = nullptr; // owned by FSsl
};
