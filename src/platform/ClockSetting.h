#pragma once
// Setting the clock, the step the clock decision awaits.
//
// A clock held in memory (the simulated clock, a test's clock) is set at once through
// Clock::SetLocalTime. The machine's clock may need a privileged service on the other end of
// the system bus, so a set is a coroutine: the window's event loop runs while it waits (for a
// password prompt, say). Before the machine's clock is set, another time service of the system
// may be keeping it: two programs stepping one clock fight, so the set is then left to it.

#include "platform/Clock.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Why a set was left to the system's time service.
inline constexpr std::string_view kClockKeptText = "the clock is kept by the system's time service";

struct ClockSetResult {
    enum class Kind {
        Set,    // the clock was set
        Kept,   // another service keeps the clock: not set (reason kClockKeptText)
        Failed, // the system refused
    };
    Kind kind = Kind::Set;
    // Kept and Failed: why, in the system's words ("Operation not permitted").
    std::string reason;

    static ClockSetResult Done() { return {}; }
    static ClockSetResult Kept() { return {Kind::Kept, std::string(kClockKeptText)}; }
    static ClockSetResult Failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
    // Done for 0, else Failed with the system's text for the errno value.
    static ClockSetResult FromErrno(int error);
};

class ClockSetting {
public:
    virtual ~ClockSetting() = default;

    // Sets the clock so that the local time now reads `target` (as Clock::SetLocalTime reads
    // it). offsetMicros is the same step as the decision found it: the server's time minus the
    // local clock's, in microseconds, positive to move the clock forward. Ways that step the
    // clock by an offset use it, so time spent waiting (for a password) does not count.
    virtual QCoro::Task<ClockSetResult> SetClock(SystemTime target, std::int64_t offsetMicros) = 0;

    // Whether the system's time service keeps the clock and can be switched off through this
    // setting (TakeOver).
    virtual QCoro::Task<bool> CanTakeOver() { co_return false; }
    // Switches the system's time service off, so that later sets are ours: empty when done,
    // otherwise why not. Only ever called with the user's consent.
    virtual QCoro::Task<std::string> TakeOver() { co_return std::string("nothing to take over"); }
};

// A clock in memory, set at once: the simulated clock and the clocks of tests.
class DirectClockSetting final : public ClockSetting {
public:
    explicit DirectClockSetting(Clock& clock) : FClock(clock) {}
    QCoro::Task<ClockSetResult> SetClock(SystemTime target, std::int64_t offsetMicros) override;

private:
    Clock& FClock;
};

// Whether this process may set the machine's clock itself (CAP_SYS_TIME in its effective set).
bool ProcessHoldsClockCapability();
// Whether the kernel marks its clock synchronised (adjtimex status without STA_UNSYNC): some
// daemon disciplines it. Read only: nothing is adjusted.
bool KernelClockSynchronised();
