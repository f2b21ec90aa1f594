// The Time protocol and HTTP date sources against real servers (xinetd's time service,
// python3's http.server) in a private network namespace, kelvor-cli query against every
// source, and whole walks that end on the second and third source.
#include "sync/HttpDateSource.h"
#include "timeproto/TIdTimeUDP.h"

#include "platform/Clock.h"
#include "support/Await.h"
#include "support/Fakes.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr double kSecond = 1.0 / 86400;

RunResult Cli(const std::vector<std::string>& args) {
    return RunProgram(BuiltProgram("kelvor-cli"), args, {{"TZ", "UTC"}});
}

// The signed milliseconds of each "(host, tag) <date-time> +N" line of a query, by tag; the
// tags of "no answer" lines map to nothing.
std::map<std::string, std::optional<long>> QueryLines(const std::string& out,
                                                      const std::string& host) {
    std::map<std::string, std::optional<long>> result;
    std::istringstream lines(out);
    std::string line;
    const std::regex answered("\\(" + std::regex_replace(host, std::regex("\\."), "\\.") +
                              ", (ntp|time|htp)\\) .+ ([+-]\\d+)");
    const std::regex silent("\\(.+, (ntp|time|htp)\\) no answer");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, answered))
            result[m[1]] = std::stol(m[2]);
        else if (std::regex_match(line, m, silent))
            result[m[1]] = std::nullopt;
    }
    return result;
}

class TimeSourcesPeerTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"xinetd", "chronyd"}) {
            if (FindProgram(program).empty()) {
                if (std::getenv("CI"))
                    FAIL() << program << " is missing";
                GTEST_SKIP() << program << " is missing";
            }
        }
        if (FakeTimeLibrary().empty() && std::getenv("CI"))
            FAIL() << "libfaketime is missing";
    }
};

// Starts xinetd's time service on 127.0.0.1:37, its clock off by faketime, and asks it once.
TDateTime AskXinetd(const std::string& faketime = {}) {
    XinetdTimePeer xinetd("127.0.0.1", 37);
    if (!xinetd.Start(faketime)) {
        ADD_FAILURE() << "xinetd did not start: " << xinetd.Log();
        return 0;
    }
    SimulatedClock clock;
    SystemZone zone(clock);
    TIdTimeUDP client(zone);
    client.Host = "127.0.0.1";
    client.ReceiveTimeout = 250;
    client.SetActive(true);
    return Await(client.QueryTime());
}

TEST_F(TimeSourcesPeerTest, TheTimeClientReadsXinetdsTimeService) {
    ScopedTZ tz("XXX-1");
    SimulatedClock clock;
    // Whole seconds: the server's second has begun at most one second ago.
    EXPECT_NEAR(AskXinetd(), clock.Now(), 1.5 * kSecond);
}

TEST_F(TimeSourcesPeerTest, TheTimeClientReadsAServerBeyondTheWrapOf2036) {
    ScopedTZ tz("UTC");
    const TDateTime server = AskXinetd("@2036-02-07 06:28:20");
    // libfaketime's clock starts at 06:28:20 and runs on from there.
    const TDateTime start = EncodeDate(2036, 2, 7) + EncodeTime(6, 28, 20, 0);
    EXPECT_GE(server, start - 0.5 * kSecond);
    EXPECT_LT(server, start + 5 * kSecond);
}

TEST_F(TimeSourcesPeerTest, TheHttpSourceReadsTheDateOfAWebServer) {
    HttpServerPeer web("127.0.0.1", 80);
    ASSERT_TRUE(web.Start()) << web.Log();
    ScopedTZ tz("XXX-1");
    SimulatedClock clock;
    SystemZone zone(clock);
    HttpHeadClient client;
    HttpDateSource source(client, clock, zone);
    const TimeAnswer answer = Await(source.Ask("127.0.0.1"));
    EXPECT_TRUE(answer.found);
    EXPECT_NEAR(answer.value, clock.Now(), 1.5 * kSecond);
}

TEST_F(TimeSourcesPeerTest, QueryPrintsEverySourcesAnswer) {
    const struct {
        const char* name;
        int ntp, time, http;
        std::vector<std::string> options;
        const char* faketime;
        long minMs, maxMs;
    } cases[] = {
        // The servers run 12 s ahead; the Time protocol and HTTP answer in whole seconds.
        {"StandardPortsTwelveSecondsAhead", 123, 37, 80, {}, "+12s", 10900, 12500},
        {"OtherPorts",
         12300,
         12337,
         8080,
         {"--port-ntp", "12300", "--port-time=12337", "--port-http", "8080"},
         "",
         -1500,
         1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChronydPeer chronyd("127.0.0.1", c.ntp);
        XinetdTimePeer xinetd("127.0.0.1", c.time);
        HttpServerPeer web("127.0.0.1", c.http);
        ASSERT_TRUE(chronyd.Start(c.faketime)) << chronyd.Log();
        ASSERT_TRUE(xinetd.Start(c.faketime)) << xinetd.Log();
        ASSERT_TRUE(web.Start(c.faketime)) << web.Log();

        std::vector<std::string> args = {"query"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("127.0.0.1");
        const RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto lines = QueryLines(r.out, "127.0.0.1");
        ASSERT_EQ(lines.size(), 3u) << r.out;
        for (const char* tag : {"ntp", "time", "htp"}) {
            SCOPED_TRACE(tag);
            ASSERT_TRUE(lines.at(tag).has_value()) << r.out;
            EXPECT_GE(*lines.at(tag), c.minMs) << r.out;
            EXPECT_LE(*lines.at(tag), c.maxMs) << r.out;
        }
        // query sets nothing.
        EXPECT_EQ(SimulatedClock::ReadOffsetFile(ClockFile()), 0);
    }
}

TEST_F(TimeSourcesPeerTest, QueryOfASilentHostFails) {
    XinetdTimePeer xinetd("127.0.0.1", 37);
    ASSERT_TRUE(xinetd.Start()) << xinetd.Log();
    const RunResult r = Cli({"query", "127.0.0.2", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err; // one source of one host answered
    EXPECT_THAT(r.out, HasSubstr("(127.0.0.2, ntp) no answer\n"
                                 "(127.0.0.2, time) no answer\n"
                                 "(127.0.0.2, htp) no answer\n"
                                 "(127.0.0.1, ntp) no answer\n"
                                 "(127.0.0.1, time) "));
    EXPECT_THAT(r.out, HasSubstr("(127.0.0.1, htp) no answer\n"));

    const RunResult silent = Cli({"query", "127.0.0.2"});
    EXPECT_EQ(silent.exitCode, 1) << silent.out << silent.err;
}

// Whole walks with kelvor-cli sync: 127.0.0.1 answers only by the Time protocol, 127.0.0.2
// only by HTTP, 127.0.0.3 not at all; both servers run 12 s ahead, so the clock is set.
struct WalkCase {
    const char* name;
    std::vector<std::string> hosts;
    std::string answering;
    std::string tag;
    std::vector<std::string> neverTried;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkPeerTest : public TimeSourcesPeerTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(WalkPeerTest, TheFirstSourceThatAnswersSetsTheClock) {
    const WalkCase& c = GetParam();
    XinetdTimePeer xinetd("127.0.0.1", 37);
    HttpServerPeer web("127.0.0.2", 80);
    ASSERT_TRUE(xinetd.Start("+12s")) << xinetd.Log();
    ASSERT_TRUE(web.Start("+12s")) << web.Log();

    std::vector<std::string> args = {"sync"};
    args.insert(args.end(), c.hosts.begin(), c.hosts.end());
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("(" + c.answering + ", " + c.tag + ") ")) << r.out;
    EXPECT_THAT(r.out,
                HasSubstr(" Updated.\nTIME UPDATED\nHost " + c.answering + " (" + c.tag + ")\n"));
    for (const std::string& line : c.neverTried)
        EXPECT_THAT(r.out, Not(HasSubstr(line)));
    // Whole seconds: the server's second has begun at most one second before its answer.
    EXPECT_GE(DifferenceMs(r.out), 10900) << r.out;
    EXPECT_LE(DifferenceMs(r.out), 12500) << r.out;
    const double offset = SimulatedClock::ReadOffsetFile(ClockFile());
    EXPECT_GE(offset, 10.9);
    EXPECT_LE(offset, 12.5);
}

const WalkCase kWalks[] = {
    {"TimeProtocolOnly", {"127.0.0.1"}, "127.0.0.1", "time", {}},
    {"HttpOnly", {"127.0.0.2"}, "127.0.0.2", "htp", {}},
    {"SilentHostThenHttpEndsTheWalk",
     {"127.0.0.3", "127.0.0.2", "127.0.0.1"},
     "127.0.0.2",
     "htp",
     {"Trying server (3/3)", "127.0.0.1"}},
};

INSTANTIATE_TEST_SUITE_P(Walks, WalkPeerTest, testing::ValuesIn(kWalks),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
