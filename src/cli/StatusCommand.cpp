// kelvor-cli status: how this process could set the clock, and who else keeps it.
#include "cli/Commands.h"

#include "platform/Clock.h"
#include "platform/DesktopClock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <iostream>
#include <memory>

namespace {

// Awaits the clock-setting query, prints three lines and ends the event loop with kExitOk, which
// becomes RunStatusCommand's return value.
QCoro::Task<> PrintStatus(const Clock& clock) {
    const ClockSettingState state = co_await QueryClockSetting(clock);
    // An empty serviceActive prints "unknown"; otherwise it prints active or inactive.
    const char* service = !state.serviceActive   ? "unknown"
                          : *state.serviceActive ? "active"
                                                 : "inactive";
    std::cout << "clock setting: " << WayName(state.way) << "\n"
              << "system time service: " << service << "\n"
              << "kernel synchronised: " << (state.kernelSynchronised ? "yes" : "no") << std::endl;
    QCoreApplication::exit(kExitOk);
}

} // namespace

int RunStatusCommand(const Arguments& args) {
    if (!args.empty())
        return UsageError("status: unexpected argument '" + args.front() + "'");
    const std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    // The zero-delay timer starts the coroutine only once exec runs the loop; clock, captured by
    // reference, lives on because exec blocks until PrintStatus exits.
    QTimer::singleShot(0, qApp, [&] { PrintStatus(*clock); });
    return QCoreApplication::exec();
}
