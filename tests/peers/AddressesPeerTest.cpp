// kelvor-cli query and sync against servers on IPv6 and on one address of a name that has two:
// chronyd -x on ::1, asked as "::1" and as the list entry "[::1]"; fake SNTP, Time protocol and
// web servers on 127.0.0.1 only, asked as "localhost", which the resolver gives as ::1 first.
// Every test runs in a private network; the two-address name lives in a hosts file of a
// private mount namespace, so the machine's /etc/hosts stays as it is.
#include "platform/Clock.h"
#include "support/FakeUdpServer.h"
#include "support/FakeWebServer.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

// The line of query's output that begins "(host, tag) ", without its line break.
std::string QueryLine(const std::string& out, const std::string& host, const std::string& tag) {
    const std::string head = "(" + host + ", " + tag + ") ";
    const std::size_t at = out.find(head);
    if (at == std::string::npos)
        return {};
    return out.substr(at, out.find('\n', at) - at);
}

TEST(Ipv6PeerTest, ChronydOnTheIpv6LoopbackAnswersAnAddressAndAListEntryInBrackets) {
    if (FindProgram("chronyd").empty()) {
        if (std::getenv("CI"))
            FAIL() << "chronyd is missing";
        GTEST_SKIP() << "chronyd is missing";
    }
    ChronydPeer chrony("::1", 123);
    ASSERT_TRUE(chrony.Start()) << chrony.Log();

    const RunResult query = RunProgram(BuiltProgram("kelvor-cli"),
                                       {"query", "-v", "--port-time", "1", "::1"}, {{"TZ", "UTC"}});
    // chronyd runs with "local stratum 8" and refers to itself (127.127.1.1 is its local
    // reference); over IPv6 the reference id is shown in hex.
    EXPECT_THAT(QueryLine(query.out, "::1", "ntp"),
                ContainsRegex("^\\(::1, ntp\\) \\S+ \\S+ [+-][0-9]+, address \\[::1\\]:123, "
                              "round trip [0-9]+\\.[0-9] ms, stratum 8, reference id [0-9a-f]{8}, "
                              "root distance [0-9]+\\.[0-9] ms$"))
        << query.out << query.err;
    EXPECT_EQ(query.exitCode, 0);

    // The list entry "[::1]", as the window or an import would keep it, is shown as written.
    TempDir home;
    WriteFileBytes(home.File("TimeServers.Lst"), "[::1]\r\n");
    const RunResult sync = RunProgram(BuiltProgram("kelvor-cli"), {"sync", "--dry-run"},
                                      {{"TZ", "UTC"}, {"KELVOR_HOME", home.Path()}});
    EXPECT_EQ(sync.exitCode, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("Trying server (1/1): [::1]\n"));
    EXPECT_THAT(sync.out, HasSubstr(" Checked.\nTIME CHECKED\nHost [::1] (ntp)\n"));
}

// A root delay of 62.5 ms and a root dispersion of 31.25 ms: a root distance of 62.5 ms.
QByteArray StratumOneReply(const QByteArray& request) {
    QByteArray reply = SntpReplyAt(request, RealUnixNow());
    reply[1] = 1;
    reply.replace(4, 12, QByteArray("\x00\x00\x10\x00\x00\x00\x08\x00GPS\x00", 12));
    return reply;
}

// Each source's server listens on 127.0.0.1 only; on ::1 a silent UDP server of the same port
// shows that the first address was asked, and no web server listens there.
class TwoAddressesTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"unshare", "mount"}) {
            if (FindProgram(program).empty()) {
                if (std::getenv("CI"))
                    FAIL() << program << " is missing";
                GTEST_SKIP() << program << " is missing";
            }
        }
        // The layout of Debian's /etc/hosts.
        WriteFileBytes(hosts.File("hosts"), "127.0.0.1\tlocalhost\n"
                                            "::1\tlocalhost ip6-localhost ip6-loopback\n");
        ntp.SetResponder([](const FakeUdpServer::Request& request) {
            return std::vector<QByteArray>{StratumOneReply(request.data)};
        });
        time.SetResponder([](const FakeUdpServer::Request&) {
            return std::vector<QByteArray>{QByteArray("\xEC\x6F\x4B\x80", 4)};
        });
        web.Reply = "HTTP/1.1 200 OK\r\nDate: Thu, 17 Dec 2026 05:00:00 GMT\r\n\r\n";
        silentNtp = std::make_unique<FakeUdpServer>(QHostAddress::LocalHostIPv6, ntp.Port());
        silentTime = std::make_unique<FakeUdpServer>(QHostAddress::LocalHostIPv6, time.Port());
    }

    // kelvor-cli query -v localhost, with localhost at ::1 and 127.0.0.1; the resolver gives ::1
    // first whatever the order of the lines (RFC 6724 puts the IPv6 loopback before IPv4).
    std::string QueryLocalhost() {
        ChildProcess cli;
        const std::string script = "mount --bind \"$0\" /etc/hosts && exec \"$@\"";
        EXPECT_TRUE(cli.Start(
            FindProgram("unshare"),
            {"--mount", "sh", "-c", script, hosts.File("hosts"), BuiltProgram("kelvor-cli"),
             "query", "-v", "--port-ntp", std::to_string(ntp.Port()), "--port-time",
             std::to_string(time.Port()), "--port-http", std::to_string(web.Port()), "localhost"},
            {{"TZ", "UTC"}}));
        EXPECT_TRUE(WaitUntil([&] { return !cli.Running(); }, std::chrono::seconds(20)));
        return cli.StandardOutput() + cli.StandardError();
    }

    TempDir hosts;
    FakeUdpServer ntp{QHostAddress::LocalHost};
    FakeUdpServer time{QHostAddress::LocalHost};
    FakeWebServer web{QHostAddress::LocalHost};
    std::unique_ptr<FakeUdpServer> silentNtp;
    std::unique_ptr<FakeUdpServer> silentTime;
};

TEST_F(TwoAddressesTest, TheSecondAddressAnswersWhenTheFirstDoesNot) {
    const std::string out = QueryLocalhost();
    const std::string ntpPort = std::to_string(ntp.Port());
    EXPECT_THAT(
        QueryLine(out, "localhost", "ntp"),
        ContainsRegex(
            "^\\(localhost, ntp\\) \\S+ \\S+ [+-][0-9]+, address 127\\.0\\.0\\.1:" + ntpPort +
            ", round trip [0-9]+\\.[0-9] ms, stratum 1, reference id GPS, "
            "root distance 62\\.5 ms$"))
        << out;
    EXPECT_THAT(QueryLine(out, "localhost", "time"),
                ContainsRegex("^\\(localhost, time\\) \\S+ \\S+ [+-][0-9]+, address "
                              "127\\.0\\.0\\.1:" +
                              std::to_string(time.Port()) + ", round trip [0-9]+\\.[0-9] ms$"))
        << out;
    EXPECT_THAT(QueryLine(out, "localhost", "htp"),
                ContainsRegex("^\\(localhost, htp\\) 12/17/26 05:00:00 [+-][0-9]+, address "
                              "127\\.0\\.0\\.1:" +
                              std::to_string(web.Port()) + ", round trip [0-9]+\\.[0-9] ms$"))
        << out;
    // ::1 came first and was asked once by each UDP source.
    EXPECT_EQ(silentNtp->Requests().size(), 1u);
    EXPECT_EQ(silentTime->Requests().size(), 1u);
    EXPECT_EQ(ntp.Requests().size(), 1u);
    EXPECT_EQ(time.Requests().size(), 1u);
}

TEST_F(TwoAddressesTest, NoAnswerTellsTheLastAddressAsked) {
    ntp.SetResponder({});
    time.SetResponder({});
    web.Silent = true; // the connection is taken, the reply never comes
    const std::string out = QueryLocalhost();
    EXPECT_EQ(QueryLine(out, "localhost", "ntp"),
              "(localhost, ntp) no answer, address 127.0.0.1:" + std::to_string(ntp.Port()))
        << out;
    EXPECT_EQ(QueryLine(out, "localhost", "time"),
              "(localhost, time) no answer, address 127.0.0.1:" + std::to_string(time.Port()))
        << out;
    EXPECT_EQ(QueryLine(out, "localhost", "htp"),
              "(localhost, htp) no answer, address 127.0.0.1:" + std::to_string(web.Port()))
        << out;
}

} // namespace
