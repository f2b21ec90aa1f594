// The whole program, started as it is shipped, on the offscreen platform, in a private network
// with a temporary program folder and a simulated clock: it syncs from a real NTP server, serves
// the time to a real RFC 868 client, and leaves every log line on disk when it is stopped.
#include "common/Text.h"
#include "platform/Clock.h"
#include "support/Peers.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

using testing::HasSubstr;

// What rdate -p printed ("Wed Dec 16 13:17:24 UTC 2026", in UTC) as seconds since 1970.
double RdateSeconds(const std::string& out) {
    std::tm t{};
    if (!strptime(out.c_str(), "%a %b %d %H:%M:%S UTC %Y", &t))
        return 0;
    return static_cast<double>(timegm(&t));
}

// One run of the program over a program folder of its own.
class Program : public testing::Test {
protected:
    // Kelvor.INI with logging on (plus further lines), the list naming 127.0.0.1.
    void Configure(const std::string& moreSettings = {}) {
        WriteFileBytes(home.File("Kelvor.INI"),
                       "[general]\nlogtofile=1\nlogfilename=" + Log() + "\n" + moreSettings);
        WriteFileBytes(home.File("TimeServers.Lst"), "127.0.0.1\r\n");
    }
    void Start() {
        ASSERT_TRUE(kelvor.Start(BuiltProgram("kelvor"), {},
                                 {{"QT_QPA_PLATFORM", "offscreen"},
                                  {"KELVOR_HOME", home.Path()},
                                  {"KELVOR_SIMULATED_CLOCK", ClockFile()},
                                  {"XDG_CONFIG_DIRS", home.File("xdg")},
                                  {"XDG_CONFIG_HOME", home.File("config")}}));
    }
    // SIGTERM closes the program as the user would; it ends by itself with 0.
    void StopAndExpectCleanExit() {
        ASSERT_TRUE(kelvor.Running()) << kelvor.StandardError();
        kill(static_cast<pid_t>(kelvor.Pid()), SIGTERM);
        ASSERT_TRUE(kelvor.WaitForExit(std::chrono::seconds(10)));
        EXPECT_EQ(kelvor.ExitCode(), 0) << kelvor.StandardError();
    }
    bool LogHas(const std::string& text) const {
        return ReadFileBytes(Log()).find(text) != std::string::npos;
    }
    std::string Log() const { return home.File("kelvor.log"); }
    std::string ClockFile() const { return home.File("clock"); }

    TempDir home;
    ChildProcess kelvor;
};

TEST_F(Program, SyncsFromAnNtpServerTwelveSecondsAheadAndLogsIt) {
    if (FakeTimeLibrary().empty())
        GTEST_SKIP() << "libfaketime missing";
    ChronydPeer chronyd("127.0.0.1", 123);
    ASSERT_TRUE(chronyd.Start("+12s"));
    Configure();
    Start();

    // The first firing of the sync timer comes 5 s after the start.
    ASSERT_TRUE(WaitUntil([&] { return LogHas(" Updated.\r\n"); }, std::chrono::seconds(12)))
        << ReadFileBytes(Log()) << kelvor.StandardError();
    const std::string log = ReadFileBytes(Log());
    EXPECT_THAT(log, HasSubstr("> Trying server (1/1): 127.0.0.1\r\n"));
    EXPECT_THAT(log,
                testing::ContainsRegex("> \\(127\\.0\\.0\\.1, ntp\\) [^\r\n]+ Updated\\.\r\n"));
    const double offset = SimulatedClock::ReadOffsetFile(ClockFile());
    EXPECT_NEAR(offset, 12.0, 0.5);

    StopAndExpectCleanExit();
    // Every line reached the disk, the last one whole.
    EXPECT_EQ(ReadFileBytes(Log()), log);
    EXPECT_TRUE(log.ends_with(" Updated.\r\n"));
}

TEST_F(Program, ServesTheTimeToRdateOnPort37) {
    KELVOR_REQUIRE_PROGRAM(rdate, "rdate");
    Configure("startserver=1\n");
    WriteFileBytes(ClockFile(), "7200");
    Start();

    // The service timer starts the services about a second after the window is made.
    auto ask = [&](bool udp) {
        std::vector<std::string> args = {"5", rdate, "-p"};
        if (udp)
            args.push_back("-u");
        args.push_back("127.0.0.1");
        return RunProgram(FindProgram("timeout"), args, {{"TZ", "UTC"}});
    };
    RunResult tcp;
    ASSERT_TRUE(
        WaitUntil([&] { return (tcp = ask(false)).exitCode == 0; }, std::chrono::seconds(5)))
        << tcp.err;
    // The time served is the program's (simulated) clock, two hours ahead of the real one.
    EXPECT_NEAR(RdateSeconds(tcp.out), std::time(nullptr) + 7200, 3) << tcp.out;
    const RunResult udp = ask(true);
    EXPECT_EQ(udp.exitCode, 0) << udp.err;
    EXPECT_NEAR(RdateSeconds(udp.out), std::time(nullptr) + 7200, 3) << udp.out;
    // Only UDP requests are logged.
    ASSERT_TRUE(WaitUntil([&] { return LogHas("> Time served to 127.0.0.1.\r\n"); }))
        << ReadFileBytes(Log());

    StopAndExpectCleanExit();
    // Stopped with the program: nothing answers any more.
    EXPECT_NE(ask(false).exitCode, 0);
}

TEST_F(Program, StopsOnSigintWithoutSavingTheSettings) {
    Configure("updateinterval=90\n");
    const std::string settings = ReadFileBytes(home.File("Kelvor.INI"));
    Start();
    // The log file is named while the window is made, after the stop signals are watched.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Log()); }));
    kill(static_cast<pid_t>(kelvor.Pid()), SIGINT);
    ASSERT_TRUE(kelvor.WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(kelvor.ExitCode(), 0) << kelvor.StandardError();
    EXPECT_EQ(ReadFileBytes(home.File("Kelvor.INI")), settings);
    EXPECT_EQ(ReadFileBytes(home.File("TimeServers.Lst")), "127.0.0.1\r\n");
    EXPECT_FALSE(std::filesystem::exists(home.File("TimeServers.Bak")));
}

TEST_F(Program, WritesNoFileThroughALinkPlantedInItsFolder) {
    Configure();
    TempDir elsewhere;
    const std::string target = elsewhere.File("target");
    WriteFileBytes(target, "someone else's\n");
    std::filesystem::create_symlink(target, home.File("InternetUpdate.ini"));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Log()); }));
    StopAndExpectCleanExit();
    EXPECT_EQ(ReadFileBytes(target), "someone else's\n");
    EXPECT_TRUE(std::filesystem::is_symlink(home.File("InternetUpdate.ini")));
    EXPECT_THAT(kelvor.StandardError(),
                HasSubstr("kelvor: the update window's place was not saved: " +
                          home.File("InternetUpdate.ini") + ": it is a symbolic link\n"));
}

// Installed in a folder its group may write to, the program keeps its files in the user's
// folder instead, and says so once on the standard error and in the status line.
TEST_F(Program, PassesOverAnExecutablesFolderOthersMayWrite) {
    namespace fs = std::filesystem;
    const std::string bin = home.File("bin");
    fs::create_directories(bin);
    fs::copy_file(BuiltProgram("kelvor"), bin + "/kelvor");
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_all);
    WriteFileBytes(bin + "/Kelvor.INI", "[general]\nlogtofile=0\n");
    const std::string folder = home.File("config/kelvor");
    fs::create_directories(folder);
    WriteFileBytes(folder + "/Kelvor.INI", "[general]\nlogtofile=1\nlogfilename=" + Log() + "\n");

    ASSERT_TRUE(kelvor.Start(bin + "/kelvor", {},
                             {{"QT_QPA_PLATFORM", "offscreen"},
                              {"KELVOR_HOME", ""},
                              {"KELVOR_SIMULATED_CLOCK", ClockFile()},
                              {"XDG_CONFIG_DIRS", home.File("xdg")},
                              {"XDG_CONFIG_HOME", home.File("config")}}));
    const std::string line = "The program's folder " + bin +
                             " is not used for the settings: its group may write to it. Using " +
                             folder + ".";
    ASSERT_TRUE(WaitUntil([&] { return LogHas("> " + line + "\r\n"); })) << kelvor.StandardError();
    StopAndExpectCleanExit();
    const std::string err = kelvor.StandardError();
    EXPECT_THAT(err, HasSubstr("kelvor: " + line + "\n"));
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

} // namespace
