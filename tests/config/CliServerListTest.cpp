// kelvor-cli sync without hosts: the server list file of the program folder, in sorted order.
// Each test runs in a private network, so no query leaves this machine.
#include "common/Defaults.h"
#include "common/TextOrder.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

// The hosts of the "Trying server (n/count): host" lines of the first pass.
std::vector<std::string> FirstPass(const std::string& out) {
    std::vector<std::string> hosts;
    const std::regex line("Trying server \\((\\d+)/(\\d+)\\): ([^\n]*)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        if (std::stoi((*it)[1]) <= static_cast<int>(hosts.size()))
            break;
        hosts.push_back((*it)[3]);
    }
    return hosts;
}

RunResult SyncWithHome(const TempDir& home) {
    return RunProgram(BuiltProgram("kelvor-cli"), {"sync", "--dry-run"},
                      {{"KELVOR_HOME", home.Path()}, {"TZ", "UTC"}});
}

TEST(CliServerList, WalksTheListFileInSortedOrder) {
    TempDir home;
    WriteFileBytes(home.File("TimeServers.Lst"), "zeta.invalid\r\n127.0.0.3\nAlpha.invalid");
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(FirstPass(r.out),
                testing::ElementsAre("127.0.0.3", "Alpha.invalid", "zeta.invalid"))
        << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr("Trying server (3/3): zeta.invalid\nRetry list (1/5)\n"));
}

TEST(CliServerList, WalksTheDefaultsWithoutAListFile) {
    TempDir home;
    std::vector<std::string> defaults(kDefaultTimeServers.begin(), kDefaultTimeServers.end());
    SortNoCase(defaults);
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(FirstPass(r.out), defaults) << r.out;
    EXPECT_EQ(defaults.front(), "0.pool.ntp.org");
}

TEST(CliServerList, AnEmptyListFileIsAnEmptyList) {
    TempDir home;
    WriteFileBytes(home.File("TimeServers.Lst"), "");
    const RunResult r = SyncWithHome(home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("No servers defined.")) << r.out;
}

} // namespace
