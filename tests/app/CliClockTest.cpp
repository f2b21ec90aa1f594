// kelvor-cli as shipped, on the simulated clock, in a private network: the zone is read for the
// simulated time (a simulated summer while the real date is in winter), the clock file holds a
// '.' in any locale, and a clock file that cannot be written makes the update fail.
#include "platform/Clock.h"
#include "support/FakeUdpServer.h"
#include "support/FakeWebServer.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "support/TimeClients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

using testing::HasSubstr;
using testing::Not;

// Runs kelvor-cli to its end while this process's event loop runs (for the fake servers);
// false when it did not end in time.
bool RunCli(ChildProcess& cli, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& program = {}) {
    if (!cli.Start(program.empty() ? BuiltProgram("kelvor-cli") : program, args, env))
        return false;
    return WaitUntil([&] { return !cli.Running(); }, std::chrono::seconds(20));
}

// The served value lies between the clock's whole seconds before and after the question.
void ExpectServed(const std::optional<std::string>& answer, double before, double after) {
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 4u);
    const double served = BigEndian32(*answer);
    EXPECT_GE(served, std::floor(before + 2208988800.0))
        << "behind by " << before + 2208988800.0 - served;
    EXPECT_LE(served, after + 2208988800.0) << "ahead by " << served - after - 2208988800.0;
}

// Europe/Berlin, and a simulated clock a whole number of 30-day steps ahead of the real one, on
// the other side of a daylight-saving change: in summer while the real date is in winter, or
// the other way round.
class BerlinAcrossADaylightChange : public testing::Test {
protected:
    void SetUp() override {
        const auto summer = [](double unixSeconds) {
            const auto t = static_cast<time_t>(unixSeconds);
            std::tm tm{};
            localtime_r(&t, &tm);
            return tm.tm_isdst > 0;
        };
        ScopedTZ berlin("Europe/Berlin");
        const double now = RealUnixNow();
        for (int steps = 1; steps <= 12 && offset == 0; ++steps)
            if (summer(now + steps * 30 * 86400.0) != summer(now))
                offset = steps * 30 * 86400.0;
        ASSERT_NE(offset, 0);
        WriteFileBytes(ClockFile(), std::to_string(offset) + "\n");
    }

    double offset = 0;
    const std::map<std::string, std::string> env{{"TZ", "Europe/Berlin"}};
};

TEST_F(BerlinAcrossADaylightChange, TheServiceServesTheSimulatedInstant) {
    ChildProcess serve;
    ASSERT_TRUE(serve.Start(BuiltProgram("kelvor-cli"), {"serve", "--quiet"}, env));
    // Each transport is served once it is bound: wait for both.
    ASSERT_TRUE(WaitUntil(
        [&] { return AskTcp("127.0.0.1", 37).has_value() && AskUdp("127.0.0.1", 37).has_value(); },
        std::chrono::seconds(5)))
        << serve.StandardError();
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "udp" : "tcp");
        const double before = RealUnixNow() + offset;
        const auto answer = udp ? AskUdp("127.0.0.1", 37) : AskTcp("127.0.0.1", 37);
        ExpectServed(answer, before, RealUnixNow() + offset);
    }
    serve.Stop();
}

TEST_F(BerlinAcrossADaylightChange, ASyncAgainstAServerInStepIsChecked) {
    SntpServerAhead server(offset);
    ChildProcess sync;
    ASSERT_TRUE(RunCli(sync, {"sync", "127.0.0.1"}, env));
    const std::string out = sync.StandardOutput();
    EXPECT_EQ(sync.ExitCode(), 0) << out << sync.StandardError();
    EXPECT_THAT(out, HasSubstr(" Checked.\nTIME CHECKED\n"));
    EXPECT_THAT(out, Not(HasSubstr("Updated")));
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(ClockFile()), offset);
}

TEST(ClockFile, HoldsAPointUnderAGermanLocale) {
    KELVOR_REQUIRE_LOCALE(locales, "de_DE.UTF-8");
    WriteFileBytes(ClockFile(), "12.5\n");
    SntpServerAhead server(42.25);
    ChildProcess sync;
    ASSERT_TRUE(
        RunCli(sync, {"sync", "127.0.0.1"}, {{"LOCPATH", locales}, {"LC_ALL", "de_DE.UTF-8"}}));
    const std::string out = sync.StandardOutput();
    EXPECT_EQ(sync.ExitCode(), 0) << out << sync.StandardError();
    // From 12.5 s ahead to the server's 42.25 s: a difference of about 29.75 s.
    EXPECT_THAT(out, testing::ContainsRegex("\nDifference 29[0-9]{3}ms\n"));
    EXPECT_NEAR(SimulatedClock::ReadOffsetFile(ClockFile()), 42.25, 0.5);
    EXPECT_THAT(ReadFileBytes(ClockFile()), testing::MatchesRegex("42\\.[0-9]{6}\n"));
}

TEST(ClockFile, ThatCannotBeWrittenFailsTheUpdate) {
    // The clock file lies on a file system of its own, mounted read-only in a private mount
    // namespace (root writes through file modes, not through a read-only mount).
    TempDir dir;
    const std::string mount = dir.File("mnt");
    std::filesystem::create_directory(mount);
    SntpServerAhead server(12);
    ChildProcess sync;
    ASSERT_TRUE(RunCli(sync,
                       {"-m", "sh", "-c",
                        "mount -t tmpfs -o size=64k tmpfs \"$1\" && echo 0 > \"$1/clock\" && "
                        "mount -o remount,ro \"$1\" && exec \"$2\" sync 127.0.0.1",
                        "sh", mount, BuiltProgram("kelvor-cli")},
                       {{"KELVOR_SIMULATED_CLOCK", mount + "/clock"}}, FindProgram("unshare")));
    const std::string out = sync.StandardOutput();
    EXPECT_EQ(sync.ExitCode(), 1) << out << sync.StandardError();
    EXPECT_THAT(out,
                testing::ContainsRegex(
                    "\n\\(127\\.0\\.0\\.1, ntp\\) [^\n]+ Update failed: Read-only file system\n"
                    "TIME NOT UPDATED\nHost 127\\.0\\.0\\.1 \\(ntp\\)\nRead-only file system\n"));
    EXPECT_THAT(out, Not(HasSubstr("Updated.")));
}

// A web server on port 80 some seconds and a fraction ahead, half-way through its second when
// first asked, so its whole-second date is half a second behind its time: query prints its
// time to a fraction of a second, and sync sets the clock to it in at most six requests.
TEST(HttpDate, QueryAndSyncTakeTheServersTimeToAFractionOfASecond) {
    FakeWebServer web(QHostAddress::LocalHost, 80);
    web.KeepAlive = true;
    web.AnswerDatedMidSecondAhead(7);
    ChildProcess query;
    ASSERT_TRUE(RunCli(query, {"query", "127.0.0.1"}, {}));
    const std::string out = query.StandardOutput();
    EXPECT_EQ(query.ExitCode(), 0) << out << query.StandardError();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex("\\(127\\.0\\.0\\.1, htp\\) [^\n]+ \\+(\\d+)\n")))
        << out;
    EXPECT_NEAR(std::stod(m[1]), web.DateAhead() * 1000, 100) << out;
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(ClockFile()), 0);

    web.Requests.clear();
    web.AnswerDatedMidSecondAhead(7);
    ChildProcess sync;
    ASSERT_TRUE(RunCli(sync, {"sync", "127.0.0.1"}, {}));
    EXPECT_EQ(sync.ExitCode(), 0) << sync.StandardOutput() << sync.StandardError();
    EXPECT_THAT(sync.StandardOutput(), HasSubstr("(127.0.0.1, htp) "));
    EXPECT_NEAR(SimulatedClock::ReadOffsetFile(ClockFile()), web.DateAhead(), 0.1);
    EXPECT_LE(web.Requests.size(), 6u);
}

} // namespace
