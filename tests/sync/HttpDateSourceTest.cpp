// The HTTP date source: the Date: header scan, the reply's head, and the HEAD request against
// a fake web server on loopback that sends exactly the bytes of each case.
#include "sync/HttpDateSource.h"

#include "common/Error.h"
#include "common/Text.h"
#include "support/Await.h"
#include "support/FakeHttpProxy.h"
#include "support/FakeWebServer.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "timeproto/HttpHeadClient.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr double kSecond = 1.0 / 86400;
// 1994-11-06 08:49:37, the example of RFC 9110 section 5.6.7.
const TDateTime k1994 = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
const TDateTime k1994Next = EncodeDate(1994, 11, 7) + EncodeTime(8, 49, 37, 0);
const std::string kGood = "Date: Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kGoodNext = "Date: Mon, 07 Nov 1994 08:49:37 GMT";

struct DateCase {
    const char* name;
    std::vector<std::string> lines;
    std::optional<TDateTime> expected;
};

const DateCase kDateCases[] = {
    {"Rfc1123", {"Server: x", kGood, "Content-Type: text/html"}, k1994},
    {"LowerCaseNameIsNotRecognised", {"date: Sun, 06 Nov 1994 08:49:37 GMT"}, std::nullopt},
    {"NoLines", {}, std::nullopt},
    {"NoDateLine", {"Server: x", "Content-Length: 0"}, std::nullopt},
    {"Rfc850StopsTheScan", {"Date: Sunday, 06-Nov-94 08:49:37 GMT", kGood}, std::nullopt},
    {"AsctimeStopsTheScan", {"Date: Sun Nov  6 08:49:37 1994"}, std::nullopt},
    {"Plus0000IsNoTime", {"Date: Sun, 06 Nov 1994 08:49:37 +0000"}, std::nullopt},
    {"WithoutGmtTheRestIsTheTime", {"Date: Sun, 06 Nov 1994 08:49:37"}, k1994},
    {"GmtBeforeTheNameLeavesNoText",
     {"X: GMT GMT Date: Sun, 06 Nov 1994 08:49:37 GMT"},
     std::nullopt},
    {"ThirtyFirstFebruaryIsSkipped", {"Date: Sun, 31 Feb 2009 10:00:00 GMT", kGood}, k1994},
    {"DayZeroIsSkipped", {"Date: Sun, 00 Nov 1994 08:49:37 GMT", kGood}, k1994},
    {"YearZeroIsSkipped", {"Date: Sun, 06 Nov 0 08:49:37 GMT"}, std::nullopt},
    {"AnyHeaderEndingInDate", {"Last-Modified-Date: Sun, 06 Nov 1994 08:49:37 GMT"}, k1994},
    {"TheLastParsingLineWins", {kGood, "X-Date: Mon, 07 Nov 1994 08:49:37 GMT"}, k1994Next},
    {"AMalformedLineKeepsWhatCameBefore", {kGood, "Date: yesterday", kGoodNext}, k1994},
    {"LeadingBlankLeavesAnEmptyDayField", {"Date: Sun,  6 Nov 1994 08:49:37 GMT"}, std::nullopt},
    {"SignedDay", {"Date: Sun, +6 Nov 1994 08:49:37 GMT"}, k1994},
    {"DayModulo65536", {"Date: Sun, -65530 Nov 1994 08:49:37 GMT"}, k1994},
    {"YearModulo65536", {"Date: Sun, 06 Nov 67530 08:49:37 GMT"}, k1994},
    {"YearBeyond32Bits", {"Date: Sun, 06 Nov 4294969290 08:49:37 GMT"}, std::nullopt},
    {"HexIsNotDecimal", {"Date: Sun, 0x6 Nov 1994 08:49:37 GMT"}, std::nullopt},
    {"AnyCase", {"Date: sUN, 06 nOv 1994 08:49:37 GMT"}, k1994},
    {"WeekdayLessAnyLastCharacter", {"Date: Sun. 06 Nov 1994 08:49:37 GMT"}, k1994},
    {"WeekdayIsNotComparedWithTheDate", {"Date: Fri, 06 Nov 1994 08:49:37 GMT"}, k1994},
    {"UnknownMonth", {"Date: Sun, 06 Nvo 1994 08:49:37 GMT"}, std::nullopt},
    {"NoBlankAfterTheYear", {"Date: Sun, 06 Nov 1994"}, std::nullopt},
    {"HourOutOfRange", {"Date: Sun, 06 Nov 1994 24:00:00 GMT"}, std::nullopt},
    {"LeapSecondIsNoTime", {"Date: Sun, 31 Dec 1995 23:59:60 GMT"}, std::nullopt},
    {"NoSeconds", {"Date: Sun, 06 Nov 1994 08:49 GMT"}, std::nullopt},
    {"SomethingAfterTheTime", {"Date: Sun, 06 Nov 1994 08:49:37  GMT"}, std::nullopt},
    {"SingleDigitTime", {"Date: Sun, 06 Nov 1994 8:49:37 GMT"}, k1994},
    {"Midnight", {"Date: Sun, 06 Nov 1994 00:00:00 GMT"}, EncodeDate(1994, 11, 6)},
    // Before 1899-12-30 the time of day is the absolute fraction: 06:00 lies 0.25 below.
    {"Before1900", {"Date: Sun, 01 Jan 1800 06:00:00 GMT"}, EncodeDate(1800, 1, 1) - 0.25},
    {"DayZeroOfTheCalendar", {"Date: Sat, 30 Dec 1899 00:00:00 GMT"}, 0.0},
};

TEST(ParseHttpDate, ReadsTheLastDateLineOfTheHeader) {
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(c.name);
        const auto date = ParseHttpDate(c.lines);
        ASSERT_EQ(date.has_value(), c.expected.has_value());
        if (date) {
            EXPECT_NEAR(*date, *c.expected, 1e-9);
        }
    }
}

TEST(ParseHttpDate, TheTimeHasColonsWhateverTheUsersLocale) {
    // Finnish writes times as 08.49.37; the header's format stays what it is.
    KELVOR_REQUIRE_LOCALE(locales, "fi_FI.UTF-8");
    ScopedUserLocale finnish(locales, "fi_FI.UTF-8");
    ASSERT_EQ(TimeText(k1994), "08.49.37");
    const auto date = ParseHttpDate({kGood});
    ASSERT_TRUE(date.has_value());
    EXPECT_NEAR(*date, k1994, 1e-9);
    EXPECT_FALSE(ParseHttpDate({"Date: Sun, 06 Nov 1994 08.49.37 GMT"}).has_value());
}

TEST(HttpAgeSeconds, ReadsOneWellFormedAgeField) {
    const struct {
        std::vector<std::string> lines;
        std::optional<std::int64_t> age;
    } cases[] = {
        {{kGood, "Age: 30"}, 30},
        {{"age:7", kGood}, 7},
        {{"AGE: \t 0 \t"}, 0},
        {{"Age: 99999999999"}, std::int64_t{1} << 31}, // delta-seconds stop at 2^31
        {{kGood}, std::nullopt},
        {{"Age:"}, std::nullopt},
        {{"Age: -5"}, std::nullopt},
        {{"Age: +5"}, std::nullopt},
        {{"Age: 5s"}, std::nullopt},
        {{"Age: 1.5"}, std::nullopt},
        {{"Age: 5, 6"}, std::nullopt},
        {{"Age: 5", "Age: 5"}, std::nullopt}, // one field only, as RFC 9111 has it
        {{"Age: x", "Age: 5"}, std::nullopt},
        {{"Age : 5"}, std::nullopt}, // no blank before the colon
        {{"X-Age: 5", "Cache-Age: 5"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        EXPECT_EQ(HttpAgeSeconds(c.lines), c.age);
    }
}

TEST(ParseHttpReplyHead, SplitsTheStatusFromTheHeaderLines) {
    const auto head = ParseHttpReplyHead("HTTP/1.1 302 Found\r\nDate: a\r\nDate: b\nX:  c \r\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 302);
    EXPECT_THAT(head->lines, ElementsAre("Date: a", "Date: b", "X:  c "));

    const auto bare = ParseHttpReplyHead("HTTP/1.0 200");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->status, 200);
    EXPECT_TRUE(bare->lines.empty());

    for (const char* bad :
         {"", "Date: Sun, 06 Nov 1994 08:49:37 GMT", "HTTP/1.1 20 OK", "HTTP/1.1 2000 OK",
          "http/1.1 200 OK", "HTTP/11 200 OK", " HTTP/1.1 200 OK"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseHttpReplyHead(bad).has_value());
    }
}

TEST(HttpHeadRequest, AsksForTheRootWithTheClientsHeaders) {
    EXPECT_EQ(HttpHeadRequest("www.example.org", 80),
              "HEAD / HTTP/1.1\r\n"
              "Host: www.example.org\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "Cache-Control: no-cache\r\n"
              "Pragma: no-cache\r\n"
              "Connection: close\r\n"
              "\r\n");
    EXPECT_THAT(HttpHeadRequest("::1", 8080), testing::HasSubstr("\r\nHost: [::1]:8080\r\n"));
    // To a proxy: the target in absolute form, the rest as it was.
    EXPECT_EQ(HttpHeadRequest("www.example.org", 80, true),
              "HEAD http://www.example.org/ HTTP/1.1\r\n" +
                  HttpHeadRequest("www.example.org", 80)
                      .substr(std::string("HEAD / HTTP/1.1\r\n").size()));
    EXPECT_THAT(HttpHeadRequest("::1", 8080, true),
                testing::StartsWith("HEAD http://[::1]:8080/ HTTP/1.1\r\nHost: [::1]:8080\r\n"));
}

class HttpHeadClientTest : public testing::Test {
protected:
    HttpHeadClientTest() {
        client.Port = server.Port();
        client.ConnectTimeout = 1000;
        client.ReadTimeout = 300;
    }

    std::vector<std::string> Head() { return Await(client.Head("127.0.0.1")); }

    FakeWebServer server;
    HttpHeadClient client;
};

TEST_F(HttpHeadClientTest, SendsOneHeadRequestForTheRoot) {
    server.Reply = "HTTP/1.1 200 OK\r\n\r\n";
    Head();
    ASSERT_EQ(server.Requests.size(), 1u);
    EXPECT_EQ(server.Requests[0], HttpHeadRequest("127.0.0.1", server.Port()));
}

TEST_F(HttpHeadClientTest, HandsBackTheHeaderLinesOfA2xxOr3xxReply) {
    const struct {
        const char* name;
        std::string reply;
        std::vector<std::string> lines;
    } cases[] = {
        {"Ok", "HTTP/1.1 200 OK\r\n" + kGood + "\r\nServer: x\r\n\r\n", {kGood, "Server: x"}},
        {"RepeatedHeadersStay",
         "HTTP/1.1 200 OK\r\nDate: a\r\nDate: b\r\n\r\n",
         {"Date: a", "Date: b"}},
        {"BareLineFeeds", "HTTP/1.0 204 No Content\n" + kGood + "\n\n", {kGood}},
        {"RedirectIsNotFollowed", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n", {"Location: /x"}},
        {"WhatFollowsTheHeadIsIgnored", "HTTP/1.1 200 OK\r\n\r\n" + kGood + "\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Reply = c.reply;
        EXPECT_EQ(Head(), c.lines);
    }
}

TEST_F(HttpHeadClientTest, AnythingElseIsNoAnswer) {
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"NotFound", "HTTP/1.1 404 Not Found\r\n" + kGood + "\r\n\r\n"},
        {"ServerError", "HTTP/1.1 500 Oops\r\n" + kGood + "\r\n\r\n"},
        {"Informational", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"NoStatusLine", kGood + "\r\n\r\n"},
        {"ClosedBeforeTheHeadEnded", "HTTP/1.1 200 OK\r\n" + kGood + "\r\n"},
        {"NothingAtAll", ""},
        {"HeadLongerThan64KiB",
         "HTTP/1.1 200 OK\r\nX: " + std::string(HttpHeadClient::kMaxHeaderBytes, 'a') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Reply = c.reply;
        EXPECT_THROW(Head(), KelvorError);
    }
}

TEST_F(HttpHeadClientTest, ClosesTheConnectionAfterTheReply) {
    server.Reply = "HTTP/1.1 200 OK\r\n" + kGood + "\r\n\r\n";
    server.CloseAfterReply = false; // a server that ignores "Connection: close"
    EXPECT_THAT(Head(), ElementsAre(kGood));
    EXPECT_TRUE(WaitUntil([&] { return server.ClosedByClient == 1; }));
}

TEST_F(HttpHeadClientTest, ASilentOrTricklingServerCostsTheReadTimeOut) {
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickling" : "silent");
        server.Silent = !trickle;
        server.TrickleMs = trickle ? 20 : 0;
        server.Reply = "HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'a') + "\r\n\r\n";
        QElapsedTimer timer;
        timer.start();
        EXPECT_THROW(Head(), KelvorError);
        EXPECT_GE(timer.elapsed(), 250);
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST_F(HttpHeadClientTest, ARefusedConnectionFailsAtOnce) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    client.Port = closed.serverPort();
    closed.close();
    client.ConnectTimeout = 5000;
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(Head(), KelvorError);
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(HttpHeadClientTest, AHostTextThatWouldChangeTheRequestIsNoHost) {
    for (const char* host : {"", "127.0.0.1\r\nX-Injected: 1", "127.0.0.1 x", "a\tb"}) {
        SCOPED_TRACE(host);
        EXPECT_THROW(Await(client.Head(host)), KelvorError);
    }
    EXPECT_TRUE(server.Requests.empty());
}

TEST_F(HttpHeadClientTest, AnUnknownHostIsNoAnswer) {
    EXPECT_THROW(Await(client.Head("no-such-host.invalid")), KelvorError);
}

class HttpDateSourceTest : public HttpHeadClientTest {
protected:
    HttpDateSourceTest() : tz("XXX-1"), source(client, clock, zone) {}

    TimeAnswer Ask(const std::string& reply) {
        server.Reply = reply;
        return Await(source.Ask("127.0.0.1"));
    }

    ScopedTZ tz; // zone bias -60 minutes, no daylight rules
    SimulatedClock clock;
    SystemZone zone{clock};
    HttpDateSource source;
};

TEST_F(HttpDateSourceTest, TheDateInLocalTime) {
    EXPECT_EQ(source.Tag(), "htp");
    EXPECT_TRUE(source.FoundEndsWalk());
    const TimeAnswer answer = Ask("HTTP/1.1 200 OK\r\n" + kGood + "\r\n\r\n");
    EXPECT_TRUE(answer.found);
    EXPECT_NEAR(answer.value, k1994 + 3600 * kSecond, 1e-9);
}

TEST_F(HttpDateSourceTest, AFoundDateOfZeroStaysZero) {
    const TimeAnswer answer = Ask("HTTP/1.1 200 OK\r\nDate: Sat, 30 Dec 1899 00:00:00 GMT\r\n\r\n");
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.value, 0);
}

TEST_F(HttpDateSourceTest, AFreshDateAddsTheAgeACacheReports) {
    // A cache that answers from its store unless asked not to, and then says how old the date is.
    server.Responder = [](const std::string& request) {
        const bool fresh = request.find("\r\nCache-Control: no-cache\r\n") != std::string::npos &&
                           request.find("\r\nPragma: no-cache\r\n") != std::string::npos;
        return fresh
                   ? "HTTP/1.1 200 OK\r\n" + kGood + "\r\nAge: 30\r\n\r\n"
                   : std::string("HTTP/1.1 200 OK\r\nDate: Sat, 01 Jan 1994 00:00:00 GMT\r\n\r\n");
    };
    const TimeAnswer answer = Await(source.Ask("127.0.0.1"));
    EXPECT_TRUE(answer.found);
    EXPECT_NEAR(answer.value, k1994 + (3600 + 30) * kSecond, 1e-9);

    // A malformed age is ignored: the date as it stands.
    server.Responder = nullptr;
    EXPECT_NEAR(Ask("HTTP/1.1 200 OK\r\n" + kGood + "\r\nAge: -30\r\n\r\n").value,
                k1994 + 3600 * kSecond, 1e-9);
}

TEST_F(HttpDateSourceTest, NoDateIsNotFound) {
    EXPECT_FALSE(Ask("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n").found);
    EXPECT_FALSE(Ask("HTTP/1.1 200 OK\r\nDate: yesterday\r\n\r\n").found);
}

// A server some seconds and a fraction ahead, half-way through its second when first asked:
// its date is half a second behind its time. Further requests timed against its second find
// its time to a fraction of a second, on one connection while it keeps it open, else on one
// connection per request.
TEST_F(HttpDateSourceTest, ARefinedDateIsTheServersTimeToAFractionOfASecond) {
    for (const bool keepAlive : {true, false}) {
        SCOPED_TRACE(keepAlive ? "kept alive" : "closed after each reply");
        FakeWebServer web;
        web.KeepAlive = keepAlive;
        web.AnswerDatedMidSecondAhead(7);
        client.Port = web.Port();

        const TimeAnswer plain = Await(source.Ask("127.0.0.1"));
        ASSERT_TRUE(plain.found);
        const TimeAnswer refined = Await(source.Refine("127.0.0.1", plain));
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

// A date the last question did not give stands as it is.
TEST_F(HttpDateSourceTest, OnlyTheLastAnswerIsRefined) {
    const TimeAnswer plain = Ask("HTTP/1.1 200 OK\r\n" + kGood + "\r\n\r\n");
    TimeAnswer other = plain;
    other.value += kSecond;
    EXPECT_EQ(Await(source.Refine("127.0.0.1", other)).value, other.value);
    EXPECT_EQ(Await(source.Refine("localhost", plain)).value, plain.value);
    EXPECT_EQ(server.Requests.size(), 1u);
}

// The environment's proxy, on loopback, in front of the fake web server.
class HttpProxyTest : public HttpDateSourceTest {
protected:
    HttpProxyTest() {
        server.Reply = "HTTP/1.1 200 OK\r\n" + kGood + "\r\nAge: 30\r\n\r\n";
        client.Environment = {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())}};
    }

    std::string Authority() const { return "127.0.0.1:" + std::to_string(server.Port()); }

    FakeHttpProxy proxy;
};

TEST_F(HttpProxyTest, TheDateComesThroughTheProxy) {
    const TimeAnswer answer = Await(source.Ask("127.0.0.1"));
    EXPECT_TRUE(answer.found);
    EXPECT_NEAR(answer.value, k1994 + (3600 + 30) * kSecond, 1e-9);
    ASSERT_EQ(proxy.Requests.size(), 1u);
    EXPECT_THAT(proxy.Requests[0],
                testing::StartsWith("HEAD http://" + Authority() +
                                    "/ HTTP/1.1\r\nHost: " + Authority() + "\r\n"));
    EXPECT_EQ(proxy.Requests[0], HttpHeadRequest("127.0.0.1", server.Port(), true));
    EXPECT_EQ(server.Requests.size(), 1u); // passed on by the proxy
}

TEST_F(HttpProxyTest, NoProxyGoesStraightToTheHost) {
    for (const char* noProxy : {"127.0.0.1", "*", "example.org, 127.0.0.0/8"}) {
        SCOPED_TRACE(noProxy);
        client.Environment["no_proxy"] = noProxy;
        server.Requests.clear();
        EXPECT_TRUE(Await(source.Ask("127.0.0.1")).found);
        EXPECT_EQ(server.Requests.size(), 1u);
    }
    EXPECT_EQ(proxy.Accepted, 0);
}

TEST_F(HttpProxyTest, AProxyThatCannotBeReadSendsNothing) {
    const std::string port = std::to_string(proxy.Port());
    for (const std::string& url : {"socks5://127.0.0.1:" + port, "http://127.0.0.1:" + port + "x",
                                   "http://[127.0.0.1]:" + port}) {
        SCOPED_TRACE(url);
        client.Environment["http_proxy"] = url;
        EXPECT_THROW(Await(source.Ask("127.0.0.1")), KelvorError);
    }
    EXPECT_TRUE(server.Requests.empty());
    // One good request after them: had any of them connected, the proxy would count it too.
    client.Environment["http_proxy"] = "http://127.0.0.1:" + port;
    EXPECT_TRUE(Await(source.Ask("127.0.0.1")).found);
    EXPECT_EQ(proxy.Accepted, 1);
    EXPECT_EQ(server.Requests.size(), 1u);
}

TEST_F(HttpProxyTest, AProxyThatIsNotThereIsNoAnswerNotAWayRoundIt) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    client.Environment["http_proxy"] = "http://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();
    EXPECT_THROW(Await(source.Ask("127.0.0.1")), KelvorError);
    EXPECT_TRUE(server.Requests.empty());
}

TEST_F(HttpProxyTest, ASilentProxyCostsTheReadTimeOut) {
    FakeWebServer silent;
    silent.Silent = true;
    client.Environment["http_proxy"] = "http://127.0.0.1:" + std::to_string(silent.Port());
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(Await(source.Ask("127.0.0.1")), KelvorError);
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_EQ(silent.Requests.size(), 1u);
    EXPECT_EQ(silent.Requests[0], HttpHeadRequest("127.0.0.1", server.Port(), true));
    EXPECT_TRUE(server.Requests.empty());
}

} // namespace
