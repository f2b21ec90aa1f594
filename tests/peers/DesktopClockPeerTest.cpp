// The desktop's own services as peers: kelvor-cli and the clock's desktop driver against
// python3-dbusmock's timedated, and the resume and network signals of its logind and
// NetworkManager, all on a system bus of the test's own in a private network.
//
// These tests run the program WITHOUT the simulated clock. That is safe because the shared test
// main refuses to run while the process holds CAP_SYS_TIME (scripts/test drops it for the whole
// run, and children inherit the loss), so a mistake that reached clock_settime fails with EPERM
// and never moves the machine's clock; and the only timedated they reach is the mock on the
// test's own bus, whose SetTime records the call and sets nothing. The real systemd-timedated is
// never started.
#include "platform/Clock.h"
#include "platform/DesktopClock.h"
#include "platform/SystemBus.h"
#include "support/Await.h"
#include "support/FakeUdpServer.h"
#include "support/SystemBusPeers.h"
#include "support/TestSupport.h"

#include <QVariantMap>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string kTimedatePath = "/org/freedesktop/timedate1";
const QString kTimedate = QStringLiteral("org.freedesktop.timedate1");

// One SetTime call as the mock's log shows it: "12000123 True False".
struct SetTimeCall {
    long long usec = 0;
    std::string relative, interactive;
};
SetTimeCall ParseSetTime(const std::string& arguments) {
    SetTimeCall call;
    std::istringstream(arguments) >> call.usec >> call.relative >> call.interactive;
    return call;
}

class DesktopServices : public testing::Test {
protected:
    void SetUp() override {
        KELVOR_REQUIRE_SYSTEM_BUS_PEERS();
        ASSERT_TRUE(bus.Start()) << bus.Log();
    }

    void StartTimedated(bool ntp) {
        ASSERT_TRUE(StartTimedatedMock(timedated, ntp)) << timedated.Log();
    }
    // A method of timedated that refuses every call with the error.
    void Refuse(const char* method, const char* signature, const char* error, const char* message) {
        const QString code =
            QStringLiteral("raise dbus.exceptions.DBusException(\"%1\", name=\"%2\")")
                .arg(QString::fromUtf8(message), QString::fromUtf8(error));
        ASSERT_EQ(timedated.Control(kTimedatePath, "AddMethod",
                                    {kTimedate, QString::fromUtf8(method),
                                     QString::fromUtf8(signature), QString(), code}),
                  "");
    }

    // Runs kelvor-cli on the machine's clock (no simulated clock) to its end while this
    // process's event loop runs (for the fake server).
    RunResult Cli(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                  const std::string& input = {}) {
        env.emplace("KELVOR_SIMULATED_CLOCK", "");
        ChildProcess cli;
        cli.StandardInputFile = input;
        RunResult result;
        if (!cli.Start(BuiltProgram("kelvor-cli"), args, env))
            return result;
        if (!WaitUntil([&] { return !cli.Running(); }, std::chrono::seconds(30)))
            return result;
        result.exitCode = cli.ExitCode();
        result.out = cli.StandardOutput();
        result.err = cli.StandardError();
        return result;
    }

    PrivateSystemBus bus;
    DbusMock timedated{bus};
};

TEST_F(DesktopServices, ASyncStepsTheClockThroughTimedatedByTheOffsetFound) {
    StartTimedated(false);
    SntpServerAhead server(12);
    const RunResult r = Cli({"sync", "127.0.0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << timedated.Log();
    EXPECT_THAT(r.out, HasSubstr(" Updated.\nTIME UPDATED\n"));

    const std::vector<std::string> calls = timedated.Calls("SetTime");
    ASSERT_EQ(calls.size(), 1u) << timedated.Log();
    const SetTimeCall call = ParseSetTime(calls[0]);
    EXPECT_NEAR(call.usec, 12'000'000, 100'000) << calls[0];
    EXPECT_EQ(call.relative, "True");
    // Standard input is no terminal: nobody could answer a password prompt.
    EXPECT_EQ(call.interactive, "False");
    EXPECT_THAT(timedated.Calls("SetNTP"), IsEmpty());
}

// A person at the terminal can answer polkit's password prompt there.
TEST_F(DesktopServices, AtATerminalTheCallsToTimedatedMayAskForAPassword) {
    StartTimedated(true);
    SntpServerAhead server(12);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const RunResult r = Cli({"sync", "--take-over", "127.0.0.1"}, {}, ptsname(terminal));
    close(terminal);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << timedated.Log();
    EXPECT_THAT(timedated.Calls("SetNTP"), ElementsAre("False True"));
    const std::vector<std::string> set = timedated.Calls("SetTime");
    ASSERT_EQ(set.size(), 1u) << timedated.Log();
    EXPECT_EQ(ParseSetTime(set[0]).interactive, "True") << set[0];
}

TEST_F(DesktopServices, AClockTheSystemsServiceKeepsIsLeftToIt) {
    StartTimedated(true);
    SntpServerAhead server(12);
    const RunResult r = Cli({"sync", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.out, testing::ContainsRegex(
                           "\n\\(127\\.0\\.0\\.1, ntp\\) [^\n]+ Update failed: the clock is kept "
                           "by the system's time service\nTIME NOT UPDATED\n"));
    EXPECT_THAT(timedated.Calls("SetTime"), IsEmpty());
    EXPECT_THAT(timedated.Calls("SetNTP"), IsEmpty());
}

// Nothing is set, so nobody is in the way.
TEST_F(DesktopServices, AClockInStepIsCheckedWhoeverKeepsIt) {
    StartTimedated(true);
    SntpServerAhead server(0);
    const RunResult r = Cli({"sync", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(" Checked.\nTIME CHECKED\n"));
    EXPECT_THAT(timedated.Log(), Not(HasSubstr("Set")));
}

TEST_F(DesktopServices, TakeOverSwitchesTheServiceOffThenSetsTheClock) {
    StartTimedated(true);
    SntpServerAhead server(12);
    const RunResult r = Cli({"sync", "--take-over", "127.0.0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << timedated.Log();
    EXPECT_THAT(r.out, HasSubstr(" Updated.\n"));
    EXPECT_THAT(timedated.Calls("SetNTP"), ElementsAre("False False"));
    const std::vector<std::string> set = timedated.Calls("SetTime");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NEAR(ParseSetTime(set[0]).usec, 12'000'000, 100'000);
    const std::string log = timedated.Log();
    EXPECT_LT(log.find(" SetNTP "), log.find(" SetTime ")) << log;
}

TEST_F(DesktopServices, EveryRefusalOfTimedatedIsTheFailuresText) {
    const struct {
        const char* name;
        bool ntp;
        std::vector<std::string> args;
        const char* method;
        const char* signature;
    } cases[] = {
        {"SetTime refused", false, {"sync", "127.0.0.1"}, "SetTime", "xbb"},
        {"SetNTP refused", true, {"sync", "--take-over", "127.0.0.1"}, "SetNTP", "bb"},
    };
    SntpServerAhead server(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartTimedated(c.ntp);
        Refuse(c.method, c.signature, "org.freedesktop.DBus.Error.AccessDenied",
               "Access denied by the test's polkit");
        const RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(" Update failed: Access denied by the test's polkit\n"
                                     "TIME NOT UPDATED\nHost 127.0.0.1 (ntp)\n"
                                     "Access denied by the test's polkit\n"));
        EXPECT_THAT(timedated.Calls(c.method), testing::SizeIs(1)) << timedated.Log();
        EXPECT_THAT(r.out, Not(HasSubstr("Updated.")));
        timedated.Stop();
    }
}

TEST_F(DesktopServices, WithoutTimedatedAndWithoutTheCapabilityTheFailureNamesBothWays) {
    SntpServerAhead server(12);
    for (const bool busThere : {false, true}) {
        SCOPED_TRACE(busThere ? "a bus without timedated" : "no bus at all");
        const RunResult r =
            Cli({"sync", "127.0.0.1"},
                busThere ? std::map<std::string, std::string>{}
                         : std::map<std::string, std::string>{
                               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus"}});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_THAT(r.out,
                    HasSubstr(" Update failed: no way to set the clock: the process lacks the "
                              "capability CAP_SYS_TIME, and the system bus has no timedated "
                              "(org.freedesktop.timedate1)\n"));
    }
}

TEST_F(DesktopServices, StatusSaysTheWayTheServiceAndTheKernel) {
    const std::string kernel =
        std::string("kernel synchronised: ") + (KernelClockSynchronised() ? "yes" : "no") + "\n";
    TempDir dir;
    const struct {
        const char* name;
        std::optional<bool> ntp; // timedated's NTP; nothing: no timedated
        std::map<std::string, std::string> env;
        const char* expected;
    } cases[] = {
        {"simulated",
         true,
         {{"KELVOR_SIMULATED_CLOCK", dir.File("clock")}},
         "clock setting: simulated\nsystem time service: unknown\n"},
        {"no bus",
         std::nullopt,
         {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
         "clock setting: none\nsystem time service: unknown\n"},
        {"timedated, service on",
         true,
         {},
         "clock setting: timedated\nsystem time service: active\n"},
        {"timedated, service off",
         false,
         {},
         "clock setting: timedated\nsystem time service: inactive\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ntp)
            StartTimedated(*c.ntp);
        std::map<std::string, std::string> env = c.env;
        env.emplace("KELVOR_SIMULATED_CLOCK", "");
        const RunResult r = RunProgram(BuiltProgram("kelvor-cli"), {"status"}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.expected + kernel);
        timedated.Stop();
    }
}

// The driver itself, in this process, with the machine's answers given by the test: which way
// it takes and what it asks timedated.
TEST_F(DesktopServices, TheDriverTriesTheCapabilityThenTimedatedAndAsksWhoKeepsTheClock) {
    const struct {
        const char* name;
        bool capability;
        std::optional<bool> ntp; // nothing: no timedated
        bool kernelSynchronised;
        ClockSettingOptions options;
        ClockSetResult::Kind kind;
        bool setByCapability;
        std::vector<std::string> setNtp, setTime; // timedated's calls
    } cases[] = {
        {"capability, service off", true, false, true, {}, ClockSetResult::Kind::Set, true, {}, {}},
        {"capability, service on",
         true,
         true,
         false,
         {},
         ClockSetResult::Kind::Kept,
         false,
         {},
         {}},
        {"capability, no timedated, kernel synchronised",
         true,
         std::nullopt,
         true,
         {},
         ClockSetResult::Kind::Kept,
         false,
         {},
         {}},
        {"capability, no timedated, kernel free",
         true,
         std::nullopt,
         false,
         {},
         ClockSetResult::Kind::Set,
         true,
         {},
         {}},
        {"capability, service on, take over",
         true,
         true,
         false,
         {.takeOver = true},
         ClockSetResult::Kind::Set,
         true,
         {"False False"},
         {}},
        {"capability, no timedated, take over: nothing to switch off",
         true,
         std::nullopt,
         true,
         {.takeOver = true},
         ClockSetResult::Kind::Kept,
         false,
         {},
         {}},
        {"timedated, interactive",
         false,
         false,
         true,
         {.interactive = true},
         ClockSetResult::Kind::Set,
         false,
         {},
         {"-2500000 True True"}},
        {"timedated, service on, take over interactively",
         false,
         true,
         false,
         {.interactive = true, .takeOver = true},
         ClockSetResult::Kind::Set,
         false,
         {"False True"},
         {"-2500000 True True"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ntp)
            StartTimedated(*c.ntp);
        int sets = 0;
        SystemClock clock([&](const std::timespec&) {
            ++sets;
            return 0; // recorded, never set
        });
        DesktopClockSetting setting(clock, c.options,
                                    {.holdsClockCapability = [&] { return c.capability; },
                                     .kernelSynchronised = [&] { return c.kernelSynchronised; }});
        const ClockSetResult result =
            Await(setting.SetClock(SystemTime{2024, 1, 0, 1}, -2'500'000));
        EXPECT_EQ(result.kind, c.kind) << result.reason;
        EXPECT_EQ(sets, c.setByCapability ? 1 : 0);
        EXPECT_EQ(timedated.Calls("SetNTP"), c.setNtp);
        EXPECT_EQ(timedated.Calls("SetTime"), c.setTime);
        timedated.Stop();
    }
}

TEST_F(DesktopServices, ResumeAndFullConnectivityAreHeardOnceEach) {
    DbusMock logind{bus}, network{bus};
    ASSERT_TRUE(logind.Start("logind", "org.freedesktop.login1")) << logind.Log();
    ASSERT_TRUE(network.Start("networkmanager", "org.freedesktop.NetworkManager")) << network.Log();
    SystemEvents events;
    int resumed = 0, connected = 0;
    events.OnResumed = [&] { ++resumed; };
    events.OnNetworkConnected = [&] { ++connected; };

    // Going to sleep and a network short of the internet call for nothing; each is sent before
    // the one that counts, so it has been heard once that one has.
    for (const bool start : {true, false})
        ASSERT_EQ(EmitPrepareForSleep(logind, start), "");
    for (const uint state : {60u, 70u})
        ASSERT_EQ(EmitNetworkState(network, state), "");
    EXPECT_TRUE(WaitUntil([&] { return resumed == 1 && connected == 1; }, std::chrono::seconds(5)))
        << resumed << " " << connected;
}

} // namespace
