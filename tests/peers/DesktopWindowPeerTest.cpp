// The window with the desktop's own services: the one-time question to take the clock over from
// the system's time service, and a sync at once after a resume and when the network comes up;
// python3-dbusmock's timedated, logind and NetworkManager on a system bus of the test's own, an
// SNTP server on port 123 of a private network.
//
// The window here lives on the machine's clock, not the simulated one, so that it takes the
// desktop's way to set it. That is safe: the shared test main refuses to run while the process
// holds CAP_SYS_TIME, so a mistake that reached clock_settime fails with EPERM (and the clock
// given to the window records the instant instead of setting it); the only timedated reachable
// is the mock on the test's own bus, whose SetTime records the call and sets nothing.
#include "ui/Unit2.h"

#include "config/ConfigTestSupport.h"
#include "config/Settings.h"
#include "support/Await.h"
#include "support/FakeUdpServer.h"
#include "support/SystemBusPeers.h"
#include "support/TestSupport.h"
#include "ui/FakeNotifyArea.h"
#include "ui/ScriptedDialogs.h"
#include "update/ProgramContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

using Messages = std::vector<ScriptedDialogs::Message>;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kTimedatePath = "/org/freedesktop/timedate1";
const QString kTimedate = QStringLiteral("org.freedesktop.timedate1");
const std::string kKept = "Update failed: the clock is kept by the system's time service";

// How often the text stands in the log.
int Count(const std::string& log, const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

class DesktopWindow : public testing::Test {
protected:
    void SetUp() override {
        KELVOR_REQUIRE_SYSTEM_BUS_PEERS();
        ASSERT_TRUE(bus.Start()) << bus.Log();
        WriteFileBytes(home.File("TimeServers.Lst"), "127.0.0.1\r\n");
        sntp.SetResponder([this](const FakeUdpServer::Request& request) {
            if (serverSilent)
                return std::vector<QByteArray>{};
            return std::vector<QByteArray>{SntpReplyAt(request.data, RealUnixNow() + serverAhead)};
        });
    }
    void StartTimedated(bool ntp) {
        ASSERT_TRUE(StartTimedatedMock(timedated, ntp)) << timedated.Log();
    }

    // The window over the files written so far, logging to a file of the test, shown (or
    // minimised to the tray when the settings say so).
    TFKelvorSetup& Window() {
        window = std::make_unique<TFKelvorSetup>(context, clock, zone, dialogs,
                                                 std::make_unique<FakeNotifyArea>());
        window->Edit1.setText(QString::fromStdString(LogPath()));
        window->SetLogFileName(LogPath());
        window->CheckBox3.setChecked(true);
        window->ShowAtStart();
        return *window;
    }
    std::string LogPath() const { return home.File("kelvor.log"); }
    std::string Log() const { return ReadFileBytes(LogPath()); }
    // Runs one firing of the sync timer that finds the interval passed, to its end (the
    // question after it included).
    void SyncOnce(TFKelvorSetup& w) {
        w.FEngine.Cycle.SetReferenceTime(0);
        Await(w.Timer1Timer());
    }

    PrivateSystemBus bus;
    DbusMock timedated{bus};
    FakeUdpServer sntp{QHostAddress::LocalHost, 123};
    double serverAhead = 12;
    bool serverSilent = false;
    TempDir home;
    // The program folder and the executable the window is given.
    ProgramContext context{.ProgramFolder = home.Path(), .ExecutablePath = home.File("kelvor")};
    ScopedEnv machineDirs{"XDG_CONFIG_DIRS", home.File("etc-xdg")};
    ScopedEnv userDir{"XDG_CONFIG_HOME", home.File("config")};
    // The machine's clock as the program has it, but its instant recorded instead of set.
    std::vector<double> instants;
    SystemClock clock{[this](const std::timespec& ts) {
        instants.push_back(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
        return 0;
    }};
    SystemZone zone{clock};
    ScriptedDialogs dialogs;
    std::unique_ptr<TFKelvorSetup> window;
};

TEST_F(DesktopWindow, YesSwitchesTheServiceOffAndSyncsAgainAndIsAskedOnce) {
    StartTimedated(true);
    TFKelvorSetup& w = Window();
    SyncOnce(w);
    ASSERT_TRUE(WaitUntil([&] { return w.Label3.text().endsWith("Updated."); }))
        << Log() << timedated.Log();

    EXPECT_EQ(dialogs.Messages,
              Messages({{"The system's time service keeps this clock. Let Kelvor keep it instead? "
                         "The system service will be switched off.",
                         TMsgDlgType::mtConfirmation}}));
    // The window's calls may ask for a password.
    EXPECT_THAT(timedated.Calls("SetNTP"), ElementsAre("False True"));
    const std::vector<std::string> set = timedated.Calls("SetTime");
    ASSERT_EQ(set.size(), 1u) << timedated.Log();
    EXPECT_THAT(set[0], testing::MatchesRegex("1[12][0-9]{6} True True"));
    EXPECT_TRUE(instants.empty());
    const std::string log = Log();
    const std::size_t kept = log.find(kKept);
    const std::size_t off = log.find("> The system's time service is switched off: syncing now.");
    const std::size_t updated = log.find(" Updated.");
    EXPECT_TRUE(kept < off && off < updated) << log;

    // The service back on: the next cycle fails as before, and nobody asks again.
    ASSERT_EQ(timedated.Control(kTimedatePath, "UpdateProperties",
                                {kTimedate, QVariantMap{{"NTP", true}}}),
              "");
    SyncOnce(w);
    EXPECT_EQ(Count(Log(), kKept), 2) << Log();
    EXPECT_EQ(dialogs.Messages.size(), 1u);
}

TEST_F(DesktopWindow, NoIsRememberedInTheSettingsAndNeverAskedAgain) {
    StartTimedated(true);
    dialogs.Answers = {false};
    SyncOnce(Window());
    ASSERT_TRUE(WaitUntil([&] { return !dialogs.Messages.empty(); }));
    EXPECT_THAT(window->Label3.text().toStdString(), testing::EndsWith(kKept));
    EXPECT_THAT(timedated.Calls("SetNTP"), IsEmpty());
    EXPECT_THAT(timedated.Calls("SetTime"), IsEmpty());
    EXPECT_THAT(ReadFileBytes(home.File("Kelvor.INI")), HasSubstr("\nsystemtimeservice=keep\n"));

    // "Apply Settings" keeps the answer, and the next run does not ask.
    window->Qor_grbutton4Click();
    EXPECT_EQ(LoadSettings(home.Path()).SystemTimeService, kSystemTimeServiceKeep);
    dialogs.Messages.clear();
    SyncOnce(Window());
    EXPECT_EQ(Count(Log(), kKept), 2) << Log();
    EXPECT_THAT(dialogs.Messages, IsEmpty());
}

TEST_F(DesktopWindow, AWindowHiddenInTheTrayAsksOnlyOnceItIsShownAgain) {
    StartTimedated(true);
    WriteFileBytes(home.File("Kelvor.INI"), "[general]\nminimizeonstart=1\n");
    dialogs.Answers = {false};
    TFKelvorSetup& w = Window();
    ASSERT_TRUE(w.Qor_trayicon1.HiddenToTray());
    SyncOnce(w);
    EXPECT_THAT(Log(), HasSubstr(kKept));
    EXPECT_THAT(dialogs.Messages, IsEmpty());

    w.RestoreApplication();
    ASSERT_TRUE(WaitUntil([&] { return !dialogs.Messages.empty(); }));
    EXPECT_EQ(dialogs.Messages[0].type, TMsgDlgType::mtConfirmation);
}

TEST_F(DesktopWindow, AResumeAndTheNetworkComingUpEachStartOneCycleAtOnce) {
    serverAhead = 0;
    DbusMock logind{bus}, network{bus};
    ASSERT_TRUE(logind.Start("logind", "org.freedesktop.login1")) << logind.Log();
    ASSERT_TRUE(network.Start("networkmanager", "org.freedesktop.NetworkManager")) << network.Log();
    TFKelvorSetup& w = Window();
    // The interval has not passed: only the signals start cycles.
    w.FEngine.Cycle.SetReferenceTime(clock.Now());
    const auto sleep = [&](bool start) { ASSERT_EQ(EmitPrepareForSleep(logind, start), ""); };
    const auto network_state = [&](uint state) { ASSERT_EQ(EmitNetworkState(network, state), ""); };

    // Each cycle to its end: a signal while one walks starts none (see below).
    const auto cycles = [&](int n) {
        return WaitUntil(
            [&] { return Count(Log(), " Checked.") == n && !w.FEngine.Cycle.Walking(); });
    };
    sleep(true);
    sleep(false);
    ASSERT_TRUE(cycles(1)) << Log();
    network_state(60);
    network_state(70);
    ASSERT_TRUE(cycles(2)) << Log();

    const std::string log = Log();
    EXPECT_EQ(Count(log, "> Resumed from suspend: syncing now.\r\n"), 1) << log;
    EXPECT_EQ(Count(log, "> Network connected: syncing now.\r\n"), 1) << log;
    EXPECT_EQ(Count(log, "> Trying server (1/1): 127.0.0.1\r\n"), 2) << log;
    EXPECT_LT(log.find("Resumed from suspend"), log.find("Trying server"));
    EXPECT_LT(log.find(" Checked."), log.find("Network connected"));

    // A signal while a cycle walks starts no second one.
    serverSilent = true;
    sleep(false);
    ASSERT_TRUE(WaitUntil([&] { return w.FEngine.Cycle.Walking(); }));
    network_state(70);
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "> Failed to synchronize.") == 1; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(Count(Log(), "syncing now."), 3) << Log();
}

} // namespace
