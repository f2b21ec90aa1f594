// Authenticated time against a real NTS server: chronyd -x with a certificate made for the test,
// in a private network (key exchange on port 4460, NTP on port 123 of 127.0.0.1). A relay on
// 127.0.0.2:123, named to clients as the NTPv4 server, can tamper with replies or answer by
// itself as a plain NTP server.
#include "timeproto/NtsClient.h"

#include "platform/Clock.h"
#include "support/Await.h"
#include "support/Peers.h"
#include "support/TestSupport.h"
#include "timeproto/NtsExtensionFields.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

using testing::HasSubstr;

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

constexpr double kSecond = 1.0 / 86400;
const char kRelayAddress[] = "127.0.0.2";

// A self-signed certificate and its key, made now for the names given ("DNS:localhost,...").
struct Certificate {
    Certificate(const TempDir& dir, const std::string& names, const std::string& tag)
        : cert(dir.File(tag + ".crt")), key(dir.File(tag + ".key")) {
        const RunResult r =
            RunProgram(FindProgram("openssl"),
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=" + tag, "-addext",
                        "subjectAltName=" + names, "-days", "2"});
        made = r.exitCode == 0;
        if (!made)
            error = r.err;
    }
    std::string cert, key;
    bool made = false;
    std::string error;
};

// A test CA in a folder of hashed certificates (as /etc/ssl/certs is), and a certificate for
// localhost that it signed.
struct CaSignedCertificate {
    explicit CaSignedCertificate(const TempDir& dir)
        : trustDir(dir.File("trust")), caKey(dir.File("ca.key")), caCert(trustDir + "/ca.pem") {
        leaf.cert = dir.File("leaf.crt");
        leaf.key = dir.File("leaf.key");
        std::filesystem::create_directory(trustDir);
        WriteFileBytes(dir.File("leaf.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        const std::string openssl = FindProgram("openssl");
        const std::vector<std::vector<std::string>> steps = {
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", caKey, "-out", caCert, "-subj", "/CN=Kelvor Test CA", "-days", "2"},
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", leaf.key, "-out", dir.File("leaf.csr"), "-subj", "/CN=localhost"},
            {"x509", "-req", "-in", dir.File("leaf.csr"), "-CA", caCert, "-CAkey", caKey,
             "-CAcreateserial", "-out", leaf.cert, "-days", "2", "-extfile", dir.File("leaf.ext")},
            {"rehash", trustDir},
        };
        for (const auto& args : steps) {
            const RunResult r = RunProgram(openssl, args);
            if (r.exitCode != 0) {
                leaf.error += r.err;
                return;
            }
        }
        leaf.made = true;
    }
    std::string trustDir, caKey, caCert;
    struct Leaf {
        std::string cert, key;
        bool made = false;
        std::string error;
    } leaf;
};

// chronyd -x as an NTP and NTS server on 127.0.0.1 (NTP 123, NTS-KE 4460).
class NtsChronydPeer : public PeerProcess {
public:
    NtsChronydPeer() : PeerProcess("127.0.0.1", 123) {}

    // ntpServer: the NTPv4 server the key exchange names, or empty for none.
    template <class Credentials>
    bool Start(const Credentials& certificate, const std::string& faketime = {},
               const std::string& ntpServer = {}) {
        const std::string conf = FDir.File("chrony.conf");
        WriteFileBytes(
            conf, "port 123\nbindaddress 127.0.0.1\nallow 127.0.0.1\n"
                  "local stratum 8\ncmdport 0\nbindcmdaddress /\n"
                  "driftfile " +
                      FDir.File("drift") + "\n" + "pidfile " + FDir.File("chronyd.pid") + "\n" +
                      "ntsport 4460\nntsprocesses 0\n"
                      "ntsservercert " +
                      certificate.cert + "\n" + "ntsserverkey " + certificate.key + "\n" +
                      (ntpServer.empty() ? "" : "ntsntpserver " + ntpServer + "\n"));
        return StartAndWait(
            FindProgram("chronyd"), {"-x", "-d", "-u", "root", "-f", conf}, faketime, [] {
                return TcpPortAccepts("127.0.0.1", 4460) && SntpServerAnswers("127.0.0.1", 123);
            });
    }
};

// A key-exchange server that is no NTS server: openssl s_server with the options given.
class TlsServerPeer : public PeerProcess {
public:
    TlsServerPeer() : PeerProcess("127.0.0.1", 4460) {}

    bool Start(const Certificate& certificate, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"s_server", "-quiet",         "-accept", "127.0.0.1:4460",
                                         "-cert",    certificate.cert, "-key",    certificate.key};
        args.insert(args.end(), options.begin(), options.end());
        return StartAndWait(FindProgram("openssl"), args, {},
                            [] { return TcpPortAccepts("127.0.0.1", 4460); });
    }
};

// UDP on 127.0.0.2:123: forwards each request to chronyd and its reply back (EditReply may
// change the reply on the way), or, with Answer set, answers by itself.
class NtpRelay {
public:
    NtpRelay() {
        if (!FListen.bind(QHostAddress(kRelayAddress), 123) ||
            !FUpstream.bind(QHostAddress::LocalHost, 0))
            throw std::runtime_error("the relay cannot bind");
        QObject::connect(&FListen, &QUdpSocket::readyRead, &FListen, [this] {
            while (FListen.hasPendingDatagrams()) {
                const QNetworkDatagram d = FListen.receiveDatagram();
                Requests.push_back(d.data());
                FClient = d.senderAddress();
                FClientPort = static_cast<quint16>(d.senderPort());
                if (Answer)
                    FListen.writeDatagram(Answer(d.data()), FClient, FClientPort);
                else
                    FUpstream.writeDatagram(d.data(), QHostAddress::LocalHost, 123);
            }
        });
        QObject::connect(&FUpstream, &QUdpSocket::readyRead, &FUpstream, [this] {
            while (FUpstream.hasPendingDatagrams()) {
                QByteArray reply = FUpstream.receiveDatagram().data();
                Replies.push_back(reply);
                if (EditReply)
                    EditReply(reply);
                FListen.writeDatagram(reply, FClient, FClientPort);
            }
        });
    }

    std::function<void(QByteArray&)> EditReply;
    std::function<QByteArray(const QByteArray&)> Answer;
    std::vector<QByteArray> Requests;
    std::vector<QByteArray> Replies;

private:
    QUdpSocket FListen;
    QUdpSocket FUpstream;
    QHostAddress FClient;
    quint16 FClientPort = 0;
};

// The value of the Cookie field of a request.
std::string CookieOf(const QByteArray& request) {
    const ByteView packet(reinterpret_cast<const std::uint8_t*>(request.constData()),
                          static_cast<std::size_t>(request.size()));
    const auto fields = NtsField::Parse(packet, 48);
    if (fields) {
        for (const auto& f : *fields) {
            if (f.type == NtsField::kCookie)
                return std::string(f.value.begin(), f.value.end());
        }
    }
    return {};
}

class NtsPeerTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"chronyd", "openssl"}) {
            if (FindProgram(program).empty()) {
                if (std::getenv("CI"))
                    FAIL() << program << " is missing";
                GTEST_SKIP() << program << " is missing";
            }
        }
        ASSERT_TRUE(certificate.made) << certificate.error;
        // The client trusts the test's certificate (and nothing else of the test).
        setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
        client.ReceiveTimeout = 1000;
        client.KeyExchangeTimeout = 3000;
    }
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

    TDateTime Query(const std::string& entry) { return Await(client.QueryTime(entry)); }
    // A query that must come back without a time (raising counts as such).
    bool NoAnswer(const std::string& entry) {
        try {
            return Query(entry) == 0;
        } catch (const std::exception&) {
            return true;
        }
    }

    RunResult Cli(const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {}) {
        env.emplace("SSL_CERT_FILE", certificate.cert);
        env.emplace("TZ", "UTC");
        return RunProgram(BuiltProgram("kelvor-cli"), args, env);
    }

    TempDir dir;
    Certificate certificate{dir, "DNS:localhost,IP:127.0.0.1", "localhost"};
    NtsChronydPeer chrony;
    SimulatedClock clock;
    SystemZone zone{clock};
    TNtsClient client{clock, zone};
};

TEST_F(NtsPeerTest, AnAuthenticatedAnswerTwelveSecondsAheadSetsTheClock) {
    if (FakeTimeLibrary().empty()) {
        if (std::getenv("CI"))
            FAIL() << "libfaketime is missing";
        GTEST_SKIP() << "libfaketime is missing";
    }
    ASSERT_TRUE(chrony.Start(certificate, "+12s")) << chrony.Log();
    const RunResult r = Cli({"sync", "nts://localhost"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Trying server (1/1): nts://localhost\n(nts://localhost, nts) "));
    EXPECT_THAT(r.out, HasSubstr(" Updated.\nTIME UPDATED\nHost nts://localhost (nts)\n"));
    EXPECT_NEAR(DifferenceMs(r.out), 12000, 500) << r.out;
    EXPECT_NEAR(SimulatedClock::ReadOffsetFile(ClockFile()), 12, 0.5);
}

TEST_F(NtsPeerTest, QueryPrintsTheAuthenticatedLineAndWithVTheKeyExchange) {
    ASSERT_TRUE(chrony.Start(certificate)) << chrony.Log();
    const RunResult r = Cli({"query", "-v", "nts://localhost", "nts://localhost:4460"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::regex expected(
        "\\(nts://localhost, nts\\) \\S+ \\S+ [+-]\\d+, address 127\\.0\\.0\\.1:123, round trip "
        "\\d+\\.\\d ms\n"
        "  key exchange with localhost port 4460: NTPv4 server 127\\.0\\.0\\.1 port 123, 8 cookies "
        "received\n"
        "  cookies held: 8\n"
        // The same host again: the cookies of the first exchange serve it.
        "\\(nts://localhost:4460, nts\\) \\S+ \\S+ [+-]\\d+, address 127\\.0\\.0\\.1:123, "
        "round trip \\d+\\.\\d ms\n"
        "  no key exchange needed\n"
        "  cookies held: 8\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST_F(NtsPeerTest, CookiesAreUsedOnceAndRefilledWithoutANewKeyExchange) {
    NtpRelay relay;
    ASSERT_TRUE(chrony.Start(certificate, {}, kRelayAddress)) << chrony.Log();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(Query("nts://localhost"), clock.Now(), 1 * kSecond);
        const auto state = client.State("nts://localhost");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->keyExchanges, 1);
        EXPECT_EQ(state->keyExchangeInLastQuery, i == 0);
        EXPECT_EQ(state->ntpServer, kRelayAddress);
        EXPECT_EQ(state->cookiesHeld, 8u);
    }
    ASSERT_EQ(relay.Requests.size(), 3u);
    std::set<std::string> cookies;
    for (const QByteArray& request : relay.Requests)
        cookies.insert(CookieOf(request));
    EXPECT_EQ(cookies.size(), 3u);
    EXPECT_FALSE(cookies.count(""));
}

TEST_F(NtsPeerTest, AReplyWithOneFlippedBitIsNoAnswer) {
    NtpRelay relay;
    ASSERT_TRUE(chrony.Start(certificate, {}, kRelayAddress)) << chrony.Log();
    struct Case {
        const char* name;
        int byte; // from the start, or from the end when negative
    } cases[] = {
        {"transmit timestamp", 46},
        {"stratum", 1},
        {"unique identifier", 48 + 4 + 10},
        {"last byte of the ciphertext", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.EditReply = [&](QByteArray& reply) {
            const int at = c.byte >= 0 ? c.byte : static_cast<int>(reply.size()) + c.byte;
            reply[at] = static_cast<char>(reply[at] ^ 0x04);
        };
        const std::size_t before = relay.Replies.size();
        EXPECT_TRUE(NoAnswer("nts://localhost"));
        EXPECT_EQ(relay.Replies.size(), before + 1); // the server did answer
    }
    // Untouched, the same path answers.
    relay.EditReply = nullptr;
    EXPECT_NEAR(Query("nts://localhost"), clock.Now(), 1 * kSecond);
}

TEST_F(NtsPeerTest, AHostNameNotInTheCertificateIsNoAnswer) {
    const Certificate other(dir, "DNS:time.example", "time.example");
    ASSERT_TRUE(other.made) << other.error;
    setenv("SSL_CERT_FILE", other.cert.c_str(), 1);
    ASSERT_TRUE(chrony.Start(other)) << chrony.Log();
    EXPECT_TRUE(NoAnswer("nts://localhost"));
    const auto state = client.State("nts://localhost");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->keyExchangeFailed);
    EXPECT_EQ(state->keyExchangeOutcome, "certificate verify failed: hostname mismatch");
    EXPECT_EQ(state->cookiesHeld, 0u);
}

TEST_F(NtsPeerTest, AChainToACaInTheTrustFolderIsVerified) {
    const CaSignedCertificate signedByCa(dir);
    ASSERT_TRUE(signedByCa.leaf.made) << signedByCa.leaf.error;
    ASSERT_TRUE(chrony.Start(signedByCa.leaf)) << chrony.Log();
    // The folder alone, as the system's store is one; no file.
    unsetenv("SSL_CERT_FILE");
    setenv("SSL_CERT_DIR", signedByCa.trustDir.c_str(), 1);
    EXPECT_NEAR(Query("nts://localhost"), clock.Now(), 1 * kSecond);

    // A folder without the CA trusts nobody.
    const std::string empty = dir.File("empty");
    std::filesystem::create_directory(empty);
    setenv("SSL_CERT_DIR", empty.c_str(), 1);
    TNtsClient other(clock, zone);
    EXPECT_THROW(Await(other.QueryTime("nts://localhost")), std::exception);
    EXPECT_EQ(other.State("nts://localhost")->keyExchangeOutcome,
              "certificate verify failed: unable to get local issuer certificate");
}

TEST_F(NtsPeerTest, TheEventLoopRunsWhileAKeyExchangeWaits) {
    // A TLS 1.3 server that agrees to ntske/1 and then never answers the request.
    TlsServerPeer stalled;
    ASSERT_TRUE(stalled.Start(certificate, {"-tls1_3", "-alpn", "ntske/1"})) << stalled.Log();
    client.KeyExchangeTimeout = 1000;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(NoAnswer("nts://localhost"));
    const qint64 ms = elapsed.elapsed();
    EXPECT_EQ(client.State("nts://localhost")->keyExchangeOutcome, "Connection timed out");
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
    // A blocking exchange would let the ticker run about once; 10 ms ticks over a second
    // number near 100 even on a busy machine.
    EXPECT_GE(ticks, 20) << ms << " ms";
}

TEST_F(NtsPeerTest, KeyExchangeServersThatAreNotTls13WithNtskeAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* reason;
    } cases[] = {
        {"TLS 1.2 only", {"-tls1_2", "-alpn", "ntske/1"}, "tlsv1 alert protocol version"},
        {"TLS 1.3 without ALPN", {"-tls1_3"}, "the server did not agree to ntske/1"},
        // The control: a TLS 1.3 server with the protocol passes the handshake and then says
        // nothing an NTS server would.
        {"TLS 1.3 with ntske/1", {"-tls1_3", "-alpn", "ntske/1"}, "Connection timed out"},
    };
    client.KeyExchangeTimeout = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServerPeer server;
        ASSERT_TRUE(server.Start(certificate, c.options)) << server.Log();
        EXPECT_TRUE(NoAnswer("nts://localhost"));
        const auto state = client.State("nts://localhost");
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->keyExchangeFailed);
        EXPECT_EQ(state->keyExchangeOutcome, c.reason);
    }
}

TEST_F(NtsPeerTest, APlainNtpServerOnTheNamedPortIsNoAnswer) {
    // A correct plain answer, twelve seconds ahead, without any NTS field.
    NtpRelay plain;
    plain.Answer = [](const QByteArray& request) {
        QByteArray reply(48, '\0');
        reply[0] = 0x24;
        reply[1] = 2;
        reply.replace(24, 8, request.mid(40, 8));
        reply.replace(40, 8, request.mid(40, 8));
        reply[43] = static_cast<char>(reply[43] + 12);
        return reply;
    };
    ASSERT_TRUE(chrony.Start(certificate, {}, kRelayAddress)) << chrony.Log();
    EXPECT_TRUE(NoAnswer("nts://localhost"));
    EXPECT_EQ(plain.Requests.size(), 1u);
    const auto state = client.State("nts://localhost");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->keyExchangeFailed); // the key exchange itself went well
}

TEST_F(NtsPeerTest, AnUntrustedServerFailsTheCycleWithoutFallingBackToPlainNtp) {
    // chronyd answers plain SNTP on 127.0.0.1:123 as well: a fallback would take it.
    ASSERT_TRUE(chrony.Start(certificate)) << chrony.Log();
    WriteFileBytes(dir.File("empty.pem"), "");
    const RunResult r =
        Cli({"sync", "nts://localhost"}, {{"SSL_CERT_FILE", dir.File("empty.pem")}});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Retry list (5/5)\nFailed to synchronize.\n"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr(", ntp)")));
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(ClockFile()), 0);
}

TEST_F(NtsPeerTest, AnNtsNakBringsANewKeyExchangeAtOnce) {
    NtpRelay relay;
    ASSERT_TRUE(chrony.Start(certificate, {}, kRelayAddress)) << chrony.Log();
    EXPECT_NEAR(Query("nts://localhost"), clock.Now(), 1 * kSecond);
    // A restarted chronyd has new keys of its own: our cookies no longer open.
    chrony.Stop();
    ASSERT_TRUE(chrony.Start(certificate, {}, kRelayAddress)) << chrony.Log();
    EXPECT_NEAR(Query("nts://localhost"), clock.Now(), 1 * kSecond);
    const auto state = client.State("nts://localhost");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->keyExchanges, 2);
    ASSERT_EQ(relay.Replies.size(), 3u);
    const QByteArray nak = relay.Replies[1];
    EXPECT_EQ(nak[1], 0);
    EXPECT_EQ(nak.mid(12, 4), "NTSN");
}

} // namespace
