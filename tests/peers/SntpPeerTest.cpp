// The SNTP client and kelvor-cli sync against a real NTP server (chronyd -x) on port 123 of
// a private loopback, directly and through a relay that delays both ways; kelvor-cli query
// against a fake server that answers with a kiss-o'-death.
#include "timeproto/TIdSNTP.h"

#include "platform/Clock.h"
#include "support/Await.h"
#include "support/DelayRelay.h"
#include "support/FakeUdpServer.h"
#include "support/Fakes.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

constexpr double kSecond = 1.0 / 86400;

class SntpPeerTest : public testing::Test {
protected:
    void SetUp() override {
        chronyd_ = FindProgram("chronyd");
        if (chronyd_.empty()) {
            if (std::getenv("CI"))
                FAIL() << "chronyd is missing";
            GTEST_SKIP() << "chronyd is missing";
        }
        if (FakeTimeLibrary().empty() && std::getenv("CI"))
            FAIL() << "libfaketime is missing";
    }

    RunResult Sync(const std::vector<std::string>& args) {
        return RunProgram(BuiltProgram("kelvor-cli"), args, {{"TZ", "UTC"}});
    }

    std::string chronyd_;
    ChronydPeer chrony{"127.0.0.1", 123};
};

TEST_F(SntpPeerTest, TheClientReadsTheServersTime) {
    ASSERT_TRUE(chrony.Start()) << chrony.Log();
    SimulatedClock clock;
    SystemZone zone(clock);
    TIdSNTP client(clock, zone);
    client.Host = "127.0.0.1";
    client.ReceiveTimeout = 250;
    client.SetActive(true);
    const TDateTime server = Await(client.QueryTime());
    EXPECT_NEAR(server, clock.Now(), 1 * kSecond);
}

TEST_F(SntpPeerTest, DryRunAgainstAServerInStepIsChecked) {
    ASSERT_TRUE(chrony.Start()) << chrony.Log();
    const RunResult r = Sync({"sync", "--dry-run", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("Trying server (1/1): 127.0.0.1\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("(127.0.0.1, ntp) "));
    EXPECT_THAT(r.out, testing::HasSubstr(" Checked.\nTIME CHECKED\nHost 127.0.0.1 (ntp)\nAt "));
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(ClockFile()), 0);
}

TEST_F(SntpPeerTest, AServerTwelveSecondsAheadSetsTheClock) {
    ASSERT_TRUE(chrony.Start("+12s")) << chrony.Log();
    const RunResult r = Sync({"sync", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr(" Updated.\nTIME UPDATED\n"));
    EXPECT_NEAR(DifferenceMs(r.out), 12000, 500) << r.out;
    EXPECT_NEAR(SimulatedClock::ReadOffsetFile(ClockFile()), 12, 0.5);
}

TEST_F(SntpPeerTest, DryRunLeavesTheSimulatedClockFileAlone) {
    ASSERT_TRUE(chrony.Start("+12s")) << chrony.Log();
    const RunResult r = Sync({"sync", "--dry-run", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr(" Updated."));
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(ClockFile()), 0);
}

TEST_F(SntpPeerTest, AcrossTheEraWrapOf2036) {
    // The server starts at 2036-02-07 06:28:20 UTC, four seconds into NTP era 1; our simulated
    // clock runs twelve seconds behind it, still in era 0.
    constexpr double kServerStart = 2085978500.0; // 2036-02-07 06:28:20 UTC
    const double started = RealUnixNow();
    ASSERT_TRUE(chrony.Start("@2036-02-07 06:28:20")) << chrony.Log();
    WriteFileBytes(ClockFile(), std::to_string(kServerStart - 12 - started) + "\n");
    const RunResult r = Sync({"sync", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr(" Updated.")) << r.out;
    EXPECT_NEAR(DifferenceMs(r.out), 12000, 1500) << r.out;
    // The clock now reads the server's 2036 time.
    const double offset = SimulatedClock::ReadOffsetFile(ClockFile());
    EXPECT_NEAR(RealUnixNow() + offset, kServerStart + (RealUnixNow() - started), 2.0);
}

// The signed milliseconds of query's "(host, ntp) <date-time> +N" line, or nothing.
std::optional<long> NtpQueryMs(const std::string& out) {
    std::smatch m;
    if (std::regex_search(out, m, std::regex("\\(127\\.0\\.0\\.1, ntp\\) .+ ([+-]\\d+)\n")))
        return std::stol(m[1]);
    return std::nullopt;
}

TEST_F(SntpPeerTest, QueryThroughADelayRelayGivesTheServersTimeNow) {
    // 100 ms each way: the bare transmit time is 100 ms old when it arrives. Our simulated
    // clock runs 3 s behind the server's, and that lead must not count as network delay.
    ASSERT_TRUE(chrony.Start()) << chrony.Log();
    const DelayRelay relay("127.0.0.1", 123, std::chrono::milliseconds(100),
                           std::chrono::milliseconds(100));
    WriteFileBytes(ClockFile(), "-3.0\n");
    const RunResult r = Sync({"query", "--port-ntp", std::to_string(relay.Port()), "127.0.0.1"});
    const auto ms = NtpQueryMs(r.out);
    ASSERT_TRUE(ms.has_value()) << r.out << r.err;
    EXPECT_NEAR(*ms, 3000, 20) << r.out;
}

TEST_F(SntpPeerTest, QueryPrintsAKissOfDeathAndAsksThatHostNoMore) {
    FakeUdpServer server;
    server.SetResponder([](const FakeUdpServer::Request& request) {
        QByteArray kiss = SntpReplyAt(request.data, 0);
        kiss[0] = static_cast<char>(0xE4); // LI 3, VN 4, mode 4
        kiss[1] = 0;                       // stratum 0
        kiss.replace(12, 4, "DENY");
        return std::vector<QByteArray>{kiss};
    });
    ChildProcess cli;
    ASSERT_TRUE(
        cli.Start(BuiltProgram("kelvor-cli"),
                  {"query", "--port-ntp", std::to_string(server.Port()), "127.0.0.1", "127.0.0.1"},
                  {{"TZ", "UTC"}}));
    ASSERT_TRUE(WaitUntil([&] { return !cli.Running(); }, std::chrono::seconds(20)));
    const std::string out = cli.StandardOutput();
    // Both times the host's SNTP line tells the kiss; the walk goes on to the other sources.
    const std::string line = "(127.0.0.1, ntp) kiss-o'-death DENY\n(127.0.0.1, time) ";
    const std::size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
    // The second time the host was not asked.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(cli.ExitCode(), 1);
}

TEST_F(SntpPeerTest, NoServerFailsAfterFivePasses) {
    const RunResult r = Sync({"sync", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out,
                testing::HasSubstr("Retry list (5/5)\nFailed to synchronize.\nSYNC FAILED\nAt "));
}

} // namespace
