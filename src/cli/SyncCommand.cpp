// kelvor-cli sync: one sync cycle now, over the given hosts or the program's server list,
// reported on standard output. The machine's clock is set as the desktop allows (see
// platform/DesktopClock.h); polkit may ask for a password when a person sits at the terminal.
#include "cli/Commands.h"

#include "config/Settings.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/SyncEngine.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <memory>

#include <unistd.h>

namespace {

// The command line as the cycle's owner: statuses go to standard output, one line each.
class CliSyncOwner final : public SyncOwner {
public:
    explicit CliSyncOwner(Arguments hosts) : FHosts(std::move(hosts)) {}

    void SetStatusLine(const std::string& text, TColor) override { std::cout << text << std::endl; }
    void WriteLogLine(const std::string&) override {}
    void SetTrayHint(const std::string& text) override { TrayHint = text; }
    void ShowStateIcon(int) override {}

    bool LogToFile() const override { return false; }
    std::string LogFileBoxText() const override { return {}; }
    void SetLogFileName(const std::string&) override {}
    bool CustomInterval() const override { return false; }
    std::string IntervalText() const override { return {}; }
    int ServerCount() const override { return static_cast<int>(FHosts.size()); }
    std::string ServerAt(int index) const override {
        return FHosts.at(static_cast<std::size_t>(index));
    }
    void StopSyncTimer() override {}
    void StartSyncTimer() override {}

    std::string TrayHint;

private:
    Arguments FHosts;
};

std::string WithNewLines(std::string text);

// One firing of the sync timer, then the tray hint, then the event loop ends with the exit code.
QCoro::Task<> RunCycle(SyncEngine& engine, CliSyncOwner& owner, bool takeOver, int& exitCode) {
    try {
        co_await engine.Cycle.Timer1Timer();
        const SyncOutcome outcome = engine.Cycle.LastOutcome();
        if (!owner.TrayHint.empty())
            std::cout << WithNewLines(owner.TrayHint) << std::endl;
        // Taking over needs timedated, which switches the service off.
        if (outcome == SyncOutcome::Kept && takeOver)
            std::cerr << "kelvor-cli: the system's time service cannot be switched off here: the "
                         "system bus has no timedated"
                      << std::endl;
        exitCode = (outcome == SyncOutcome::Checked || outcome == SyncOutcome::Updated)
                       ? kExitOk
                       : kExitFailed;
    } catch (const std::exception& e) {
        std::cerr << "kelvor-cli: " << e.what() << std::endl;
        exitCode = kExitFailed;
    }
    QCoreApplication::exit(exitCode);
}

std::string WithNewLines(std::string text) {
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

} // namespace

int RunSyncCommand(const Arguments& args, const CliContext& context) {
    bool dryRun = false;
    bool takeOver = false;
    Arguments hosts;
    for (const std::string& a : args) {
        if (a == "--dry-run")
            dryRun = true;
        else if (a == "--take-over")
            takeOver = true;
        else if (!a.empty() && a[0] == '-')
            return UsageError("sync: unknown option '" + a + "'");
        else
            hosts.push_back(a);
    }
    // Without hosts, the server list of the program folder, in its sorted order.
    if (hosts.empty()) {
        std::string listMessage;
        hosts = LoadSettings(context.Folder(), &listMessage).TimeServers;
        if (!listMessage.empty())
            std::cerr << "kelvor-cli: " << listMessage << "\n";
    }

    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    if (dryRun) {
        // Decide and report as usual, but set only a clock held in memory.
        double offset = 0;
        if (const char* path = std::getenv("KELVOR_SIMULATED_CLOCK"); path && *path)
            offset = SimulatedClock::ReadOffsetFile(path);
        clock = std::make_unique<SimulatedClock>(offset);
    }
    SystemZone zone(*clock);
    CliSyncOwner owner(hosts);
    SyncEngine engine(owner, *clock, zone,
                      {.interactive = isatty(STDIN_FILENO) == 1, .takeOver = takeOver});

    int exitCode = kExitFailed;
    QTimer::singleShot(0, qApp, [&] { RunCycle(engine, owner, takeOver, exitCode); });
    QCoreApplication::exec();
    return exitCode;
}
