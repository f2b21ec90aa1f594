#pragma once
// Setting the machine's clock on a Linux desktop.
//
// The ways, in the order they are tried:
// 1. the process holds CAP_SYS_TIME: clock_settime, through SystemClock (root, or setcap);
// 2. the system bus has timedated (org.freedesktop.timedate1): its SetTime, relative, by the
//    offset the decision found; polkit decides who may, and may ask for a password when the
//    call is interactive. timedated also sets the hardware clock;
// 3. neither: the set fails with a text that names both ways.
// A simulated clock takes none of them: it is set in memory (DirectClockSetting).
//
// Before either way sets the clock, it asks whether another time service keeps it: timedated's
// NTP property when the bus has timedated, else the kernel's synchronised mark. When one does,
// the clock is left to it, unless taking over was allowed: then timedated switches the service
// off (SetNTP(false)) first. Nothing is switched off without that consent.

#include "platform/ClockSetting.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// Why the machine's clock cannot be set at all.
inline constexpr std::string_view kNoWayToSetText =
    "no way to set the clock: the process lacks the capability CAP_SYS_TIME, and the system "
    "bus has no timedated (org.freedesktop.timedate1)";

struct ClockSettingOptions {
    // Calls to timedated may make polkit ask for a password: the window's case, and kelvor-cli's
    // when a person sits at its terminal.
    bool interactive = false;
    // Switch the system's time service off when it keeps the clock (kelvor-cli --take-over).
    bool takeOver = false;
};

// What the machine says about itself; tests hand in their own answers.
struct MachineProbes {
    std::function<bool()> holdsClockCapability = ProcessHoldsClockCapability;
    std::function<bool()> kernelSynchronised = KernelClockSynchronised;
};

class DesktopClockSetting final : public ClockSetting {
public:
    DesktopClockSetting(SystemClock& clock, ClockSettingOptions options, MachineProbes probes = {});
    ~DesktopClockSetting() override;

    QCoro::Task<ClockSetResult> SetClock(SystemTime target, std::int64_t offsetMicros) override;
    QCoro::Task<bool> CanTakeOver() override;
    QCoro::Task<std::string> TakeOver() override;

private:
    SystemClock& FClock;
    const ClockSettingOptions FOptions;
    const MachineProbes FProbes;
    // Cleared when the setting is destroyed, so a call that returns later touches nothing.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The setting for a clock: the desktop's ways for the machine's clock (SystemClock), the
// clock's own set for any other.
std::unique_ptr<ClockSetting> MakeClockSetting(Clock& clock, ClockSettingOptions options = {});

// What kelvor-cli status reports.
enum class ClockSettingWay { Simulated, Capability, Timedated, None };
struct ClockSettingState {
    ClockSettingWay way = ClockSettingWay::None;
    // timedated's NTP property; nothing without timedated.
    std::optional<bool> serviceActive;
    bool kernelSynchronised = false;
};
// "simulated", "capability", "timedated", "none".
std::string_view WayName(ClockSettingWay way);
QCoro::Task<ClockSettingState> QueryClockSetting(const Clock& clock, MachineProbes probes = {});
