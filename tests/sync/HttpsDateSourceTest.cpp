// The HTTPS date source against a TLS web server on loopback whose certificates are made for the
// test, some dated in the past: the certificate holds or fails as of the server's Date, not the
// local clock; a proxy on loopback carries HTTP and HTTPS; kelvor-cli query asks an https://
// entry by HTTPS alone and shows it as written.
#include "sync/HttpsDateSource.h"

#include "common/Error.h"
#include "common/Text.h"
#include "support/Await.h"
#include "support/FakeHttpProxy.h"
#include "support/FakeWebServer.h"
#include "support/Fakes.h"
#include "support/Peers.h"
#include "support/TestSupport.h"
#include "sync/HttpDateSource.h"

#include <QDateTime>
#include <QLocale>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

constexpr double kSecond = 1.0 / 86400;

// A self-signed certificate and its key for the names ("DNS:localhost"), made by openssl with
// the clock of faketime (libfaketime's FAKETIME, "-3d": valid from three days ago), valid for
// two days.
struct Certificate {
    Certificate(const TempDir& dir, const std::string& tag, const std::string& names,
                const std::string& faketime)
        : cert(dir.File(tag + ".crt")), key(dir.File(tag + ".key")) {
        const RunResult r =
            RunProgram(FindProgram("openssl"),
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=" + tag, "-addext",
                        "subjectAltName=" + names, "-days", "2"},
                       FakeTimeEnvironment(faketime));
        error = r.exitCode == 0 ? "" : r.err;
    }
    std::string cert, key;
    std::string error;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for a UTC time.
std::string DateText(const QDateTime& utc) {
    return QLocale::c().toString(utc, "ddd, dd MMM yyyy hh:mm:ss").toStdString() + " GMT";
}

// The local clock's time less some days, to the second.
QDateTime DaysAgo(int days) {
    QDateTime now = QDateTime::currentDateTimeUtc().addDays(-days);
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
}

TDateTime ToDateTime(const QDateTime& utc) {
    return kUnixEpoch + static_cast<double>(utc.toSecsSinceEpoch()) / kSecsPerDay;
}

// An environment variable set for the test's time.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

class HttpsDateSourceTest : public testing::Test {
protected:
    HttpsDateSourceTest() : tz("XXX-1"), source(client, clock, zone) {
        std::filesystem::create_directory(dir.File("empty"));
    }

    void SetUp() override {
        if (FakeTimeLibrary().empty()) {
            if (std::getenv("CI"))
                FAIL() << "libfaketime is missing";
            GTEST_SKIP() << "libfaketime is missing";
        }
        ASSERT_EQ(expired.error, "");
        ASSERT_EQ(otherName.error, "");
        ASSERT_EQ(current.error, "");
        client.Environment = {};
    }

    // A server with the certificate, its reply dated as given.
    std::unique_ptr<FakeWebServer> Serve(const Certificate& certificate, const QDateTime& date) {
        auto server = std::make_unique<FakeWebServer>(certificate.cert, certificate.key);
        server->Reply = "HTTP/1.1 200 OK\r\nDate: " + DateText(date) + "\r\n\r\n";
        return server;
    }

    std::string Entry(const FakeWebServer& server, const std::string& host = "localhost") {
        return "https://" + host + ":" + std::to_string(server.Port());
    }

    TempDir dir;
    // Valid from three days ago until yesterday.
    Certificate expired{dir, "localhost", "DNS:localhost,IP:127.0.0.1", "-3d"};
    Certificate otherName{dir, "other", "DNS:other.example", "-3d"};
    // Valid from yesterday until tomorrow.
    Certificate current{dir, "current", "DNS:localhost,IP:127.0.0.1", "-1d"};
    // Only the certificate of the case is trusted (SSL_CERT_DIR: a folder without any).
    ScopedVariable noFolder{"SSL_CERT_DIR", dir.File("empty")};
    ScopedTZ tz; // zone bias -60 minutes, no daylight rules
    SimulatedClock clock;
    SystemZone zone{clock};
    HttpsHeadClient client;
    HttpsDateSource source;
};

TEST_F(HttpsDateSourceTest, TheCertificateIsCheckedAsOfTheServersDate) {
    struct Case {
        const char* name;
        const Certificate& served;
        const Certificate& trusted;
        const char* host;
        int dateDaysAgo;
        bool found;
    } cases[] = {
        {"expired yesterday, valid at the Date", expired, expired, "localhost", 2, true},
        {"the same by its IP address", expired, expired, "127.0.0.1", 2, true},
        {"expired at the Date", expired, expired, "localhost", 0, false},
        {"not yet valid at the Date", expired, expired, "localhost", 4, false},
        {"for another name", otherName, otherName, "localhost", 2, false},
        {"not chained to the store", expired, otherName, "localhost", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable trust("SSL_CERT_FILE", c.trusted.cert);
        const QDateTime date = DaysAgo(c.dateDaysAgo);
        const auto server = Serve(c.served, date);
        const TimeAnswer answer = Await(AskOrNoAnswer(source, Entry(*server, c.host)));
        ASSERT_EQ(answer.found, c.found);
        EXPECT_EQ(server->Requests.size(), 1u); // the handshake went through every time
        if (!c.found)
            continue;
        EXPECT_NEAR(answer.value, ToDateTime(date) + 3600 * kSecond, 1e-9);
        EXPECT_EQ(answer.address, "127.0.0.1:" + std::to_string(server->Port()));
        ASSERT_TRUE(answer.roundTripMs);
        EXPECT_GE(*answer.roundTripMs, 0);
        EXPECT_THAT(answer.details, HasSubstr("CN=localhost"));
    }
}

TEST_F(HttpsDateSourceTest, OneHeadRequestForTheRootWithTheAgeAdded) {
    ScopedVariable trust("SSL_CERT_FILE", expired.cert);
    const QDateTime date = DaysAgo(2);
    const auto server = Serve(expired, date);
    server->Reply = "HTTP/1.1 200 OK\r\nDate: " + DateText(date) + "\r\nAge: 30\r\n\r\n";
    const TimeAnswer answer = Await(source.Ask(Entry(*server)));
    EXPECT_NEAR(answer.value, ToDateTime(date) + (3600 + 30) * kSecond, 1e-9);
    ASSERT_EQ(server->Requests.size(), 1u);
    EXPECT_EQ(server->Requests[0], HttpHeadRequest("localhost", server->Port()));

    // On the scheme's own port the Host line names none.
    EXPECT_THAT(HttpHeadRequest("localhost", 443, false, HttpsHeadClient::kDefaultPort),
                HasSubstr("\r\nHost: localhost\r\n"));
}

TEST_F(HttpsDateSourceTest, AReplyWithoutAUsableDateOrA2xxOr3xxStatusIsNoAnswer) {
    ScopedVariable trust("SSL_CERT_FILE", expired.cert);
    const auto server = Serve(expired, DaysAgo(2));
    for (const char* reply :
         {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: yesterday\r\n\r\n",
          "HTTP/1.1 404 Not Found\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        server->Reply = reply;
        EXPECT_FALSE(Await(AskOrNoAnswer(source, Entry(*server))).found);
    }
}

// A server some seconds and a fraction ahead, half-way through its second when first asked:
// its date is half a second behind its time. Further requests over TLS timed against its second
// find its time to a fraction of a second, on one connection while it keeps it open, else on
// one connection per request.
TEST_F(HttpsDateSourceTest, ARefinedDateIsTheServersTimeToAFractionOfASecond) {
    ScopedVariable trust("SSL_CERT_FILE", current.cert);
    for (const bool keepAlive : {true, false}) {
        SCOPED_TRACE(keepAlive ? "kept alive" : "closed after each reply");
        FakeWebServer web(current.cert, current.key);
        web.KeepAlive = keepAlive;
        web.AnswerDatedMidSecondAhead(7);
        const std::string entry = Entry(web);

        const TimeAnswer plain = Await(source.Ask(entry));
        ASSERT_TRUE(plain.found);
        const TimeAnswer refined = Await(source.Refine(entry, plain));
        const double error = (refined.value - clock.Now()) * 86400 - web.DateAhead();
        EXPECT_LT(std::fabs(error), 0.1);

        const int requests = static_cast<int>(web.Requests.size());
        EXPECT_GE(requests, 2);
        EXPECT_LE(requests, 6);
        EXPECT_EQ(web.Connections(), keepAlive ? 2 : requests);
        for (int i = 1; i < requests; ++i)
            EXPECT_THAT(web.Requests[i], Not(HasSubstr("Connection: close")));
    }
}

// The certificate is checked once, on the first answer: a later connection of the series that
// presents another one ends the series before a request goes out on it.
TEST_F(HttpsDateSourceTest, ASeriesEndsWhereTheServerPresentsAnotherCertificate) {
    ScopedVariable trust("SSL_CERT_FILE", current.cert);
    auto first = std::make_unique<FakeWebServer>(current.cert, current.key);
    first->AnswerDatedMidSecondAhead(7);
    const quint16 port = first->Port();
    const std::string entry = Entry(*first);
    const TimeAnswer plain = Await(source.Ask(entry));
    ASSERT_TRUE(plain.found);
    first.reset();

    FakeWebServer other(otherName.cert, otherName.key, QHostAddress::LocalHost, port);
    ASSERT_EQ(other.Port(), port);
    other.AnswerDatedMidSecondAhead(7);
    Await(source.Refine(entry, plain));
    // The handshake went through.
    EXPECT_TRUE(WaitUntil([&] { return other.Connections() >= 1; }, std::chrono::seconds(2)));
    EXPECT_TRUE(other.Requests.empty());

    // The same answer again on the same certificate is refined.
    FakeWebServer same(current.cert, current.key);
    same.AnswerDatedMidSecondAhead(7);
    const TimeAnswer again = Await(source.Ask(Entry(same)));
    ASSERT_TRUE(again.found);
    Await(source.Refine(Entry(same), again));
    EXPECT_GE(same.Requests.size(), 2u);
}

TEST(HttpsEntryTest, HostAndPort) {
    struct Case {
        const char* entry;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"https://time.example", true, "time.example", 443},
        {"HTTPS://Time.Example:8443", true, "Time.Example", 8443},
        {"https://127.0.0.1:1", true, "127.0.0.1", 1},
        {"https://[::1]:8443", true, "::1", 8443},
        {"https://::1", false, "", 0},
        {"https://", false, "", 0},
        {"https://a:0", false, "", 0},
        {"https://a/", false, "", 0},
        {"https://a b", false, "", 0},
        {"http://a", false, "", 0},
        {"nts://a", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto target = ParseHttpsEntry(c.entry);
        ASSERT_EQ(target.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(target->host, c.host);
            EXPECT_EQ(target->port, c.port);
        }
    }
    EXPECT_TRUE(IsHttpsEntry("hTTps://a b")); // the scheme alone decides who asks it
    EXPECT_FALSE(IsHttpsEntry("https:/a"));
}

// A proxy on loopback that carries both: HTTP in absolute form, HTTPS through CONNECT.
class HttpsProxyTest : public HttpsDateSourceTest {
protected:
    HttpsProxyTest() : httpSource(httpClient, clock, zone) {}

    void SetUp() override {
        HttpsDateSourceTest::SetUp();
        const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port());
        client.Environment = {{"https_proxy", url}};
        httpClient.Environment = {{"http_proxy", url}};
    }

    FakeHttpProxy proxy;
    HttpHeadClient httpClient;
    HttpDateSource httpSource;
    ScopedVariable trust{"SSL_CERT_FILE", expired.cert};
};

TEST_F(HttpsProxyTest, OneProxyCarriesHttpAndHttps) {
    const QDateTime date = DaysAgo(2);
    const auto tls = Serve(expired, date);
    FakeWebServer web;
    web.Reply = "HTTP/1.1 200 OK\r\nDate: " + DateText(date) + "\r\n\r\n";
    httpClient.Port = web.Port();

    const TimeAnswer secure = Await(source.Ask(Entry(*tls)));
    EXPECT_NEAR(secure.value, ToDateTime(date) + 3600 * kSecond, 1e-9);
    const TimeAnswer plain = Await(httpSource.Ask("localhost"));
    EXPECT_TRUE(plain.found);

    const std::string tlsAuthority = "localhost:" + std::to_string(tls->Port());
    ASSERT_EQ(proxy.Requests.size(), 2u);
    EXPECT_EQ(proxy.Requests[0],
              "CONNECT " + tlsAuthority + " HTTP/1.1\r\nHost: " + tlsAuthority + "\r\n\r\n");
    EXPECT_THAT(proxy.Requests[1], StartsWith("HEAD http://localhost:"));
    EXPECT_EQ(tls->Requests.size(), 1u);
    EXPECT_EQ(web.Requests.size(), 1u);
    EXPECT_THAT(secure.address, StartsWith(tlsAuthority + " via proxy 127.0.0.1:"));
}

// Through a proxy the series keeps its tunnel while the server keeps the connection open.
TEST_F(HttpsProxyTest, ARefinementKeepsItsTunnel) {
    ScopedVariable currentTrusted("SSL_CERT_FILE", current.cert);
    FakeWebServer web(current.cert, current.key);
    web.KeepAlive = true;
    web.AnswerDatedMidSecondAhead(7);
    const TimeAnswer plain = Await(source.Ask(Entry(web)));
    ASSERT_TRUE(plain.found);
    const TimeAnswer refined = Await(source.Refine(Entry(web), plain));
    EXPECT_LT(std::fabs((refined.value - clock.Now()) * 86400 - web.DateAhead()), 0.1);
    EXPECT_GE(web.Requests.size(), 2u);
    EXPECT_EQ(web.Connections(), 2);
    EXPECT_EQ(proxy.Accepted, 2);
}

TEST_F(HttpsProxyTest, TheCertificateIsTheTargetsNotTheProxys) {
    // Through the tunnel, a server with a certificate for another name is still no answer.
    ScopedVariable otherTrusted("SSL_CERT_FILE", otherName.cert);
    const auto tls = Serve(otherName, DaysAgo(2));
    EXPECT_FALSE(Await(AskOrNoAnswer(source, Entry(*tls))).found);
    EXPECT_EQ(proxy.Requests.size(), 1u);
    EXPECT_EQ(tls->Requests.size(), 1u); // the tunnel was there
}

TEST_F(HttpsProxyTest, AProxyThatCannotBeReadSendsNothing) {
    const auto tls = Serve(expired, DaysAgo(2));
    client.Environment["https_proxy"] = "socks5://127.0.0.1:" + std::to_string(proxy.Port());
    EXPECT_THROW(Await(source.Ask(Entry(*tls))), KelvorError);
    EXPECT_EQ(proxy.Accepted, 0);
    EXPECT_TRUE(tls->Requests.empty());

    // no_proxy for the host: straight there.
    client.Environment = {{"https_proxy", "http://127.0.0.1:1"}, {"no_proxy", "localhost"}};
    EXPECT_TRUE(Await(source.Ask(Entry(*tls))).found);
    EXPECT_EQ(proxy.Accepted, 0);
}

TEST_F(HttpsProxyTest, AProxyThatRefusesTheTunnelIsNoAnswer) {
    // A proxy that answers CONNECT with a status other than 2xx.
    FakeWebServer refusing;
    refusing.Reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    client.Environment["https_proxy"] = "http://127.0.0.1:" + std::to_string(refusing.Port());
    const auto tls = Serve(expired, DaysAgo(2));
    EXPECT_THROW(Await(source.Ask(Entry(*tls))), KelvorError);
    ASSERT_EQ(refusing.Requests.size(), 1u);
    EXPECT_THAT(refusing.Requests[0], StartsWith("CONNECT localhost:"));
    EXPECT_TRUE(tls->Requests.empty());
}

// kelvor-cli query with an https:// entry and a plain one: the https entry is asked by HTTPS
// alone and shown as written; the plain one by the three plain sources, never by HTTPS.
TEST_F(HttpsDateSourceTest, QueryAsksAnHttpsEntryByHttpsAloneAndShowsItAsWritten) {
    const QDateTime date = DaysAgo(2);
    const auto server = Serve(expired, date);
    const std::string entry = "HTTPS://localhost:" + std::to_string(server->Port());
    ChildProcess cli;
    ASSERT_TRUE(cli.Start(
        BuiltProgram("kelvor-cli"),
        {"query", "--port-ntp", "1", "--port-time", "1", "--port-http", "1", entry, "127.0.0.1"},
        {{"TZ", "UTC"}, {"SSL_CERT_FILE", expired.cert}, {"SSL_CERT_DIR", dir.File("empty")}}));
    ASSERT_TRUE(WaitUntil([&] { return !cli.Running(); }, std::chrono::seconds(20)));
    const std::string out = cli.StandardOutput();
    const std::string expected = "(" + entry + ", https) " + DateTimeText(ToDateTime(date)) + " ";
    std::vector<std::string> tags;
    const std::regex line("\\((.+), (\\w+)\\) .*");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        tags.push_back((*it)[1].str() + " " + (*it)[2].str());
    EXPECT_THAT(tags, testing::ElementsAre(entry + " https", "127.0.0.1 ntp", "127.0.0.1 time",
                                           "127.0.0.1 htp"))
        << out;
    EXPECT_THAT(out, HasSubstr(expected)) << out;
    EXPECT_EQ(cli.ExitCode(), 0) << out << cli.StandardError();
}

} // namespace
