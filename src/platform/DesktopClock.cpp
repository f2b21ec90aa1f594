// Setting the machine's clock on a Linux desktop: the capability, or timedated over the
// system bus.
#include "platform/DesktopClock.h"

#include "platform/SystemBus.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace {

const QString kTimedate = QStringLiteral("org.freedesktop.timedate1");
const QString kTimedatePath = QStringLiteral("/org/freedesktop/timedate1");
constexpr int kQueryTimeoutMs = 10000;
// Long enough for a person to answer the desktop's password prompt.
constexpr int kInteractiveTimeoutMs = 300000;

struct Timedate {
    bool present = false; // timedated answered on the system bus
    bool ntp = false;     // its NTP property: a time service of the system keeps the clock
};

// Asks timedated for its NTP property. timedated counts as present when it answers (the bus
// starts it on demand); no bus, no such service or any error counts as absent.
QCoro::Task<Timedate> AskTimedate() {
    const QDBusConnection bus = SystemBus();
    if (!bus.isConnected())
        co_return Timedate{};
    QDBusMessage get = QDBusMessage::createMethodCall(
        kTimedate, kTimedatePath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kTimedate << QStringLiteral("NTP");
    const QDBusPendingCall call = bus.asyncCall(get, kQueryTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return Timedate{};
    const QVariant ntp = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    co_return Timedate{true, ntp.toBool()};
}

// Calls a method of timedated: empty when it succeeded, otherwise timedated's message (or the
// bus's: polkit's refusal comes as an error of the call).
QCoro::Task<std::string> CallTimedate(QString method, QVariantList arguments, bool interactive) {
    const QDBusConnection bus = SystemBus();
    QDBusMessage message =
        QDBusMessage::createMethodCall(kTimedate, kTimedatePath, kTimedate, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(interactive);
    const QDBusPendingCall call =
        bus.asyncCall(message, interactive ? kInteractiveTimeoutMs : kQueryTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ErrorMessage)
        co_return std::string();
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    // One line, as every status and log line is.
    co_return text.simplified().toStdString();
}

// (Plain functions: GCC 12 fails on an argument list built in braces inside a coroutine.)
QCoro::Task<std::string> SwitchServiceOff(bool interactive) {
    return CallTimedate(QStringLiteral("SetNTP"), {false, interactive}, interactive);
}

// Steps the clock by the offset; timedated sets the hardware clock too.
QCoro::Task<std::string> StepClock(std::int64_t offsetMicros, bool interactive) {
    return CallTimedate(QStringLiteral("SetTime"), {qlonglong(offsetMicros), true, interactive},
                        interactive);
}

} // namespace

DesktopClockSetting::DesktopClockSetting(SystemClock& clock, ClockSettingOptions options,
                                         MachineProbes probes)
    : FClock(clock), FOptions(options), FProbes(std::move(probes)) {}

DesktopClockSetting::~DesktopClockSetting() {
    *FAlive = false;
}

QCoro::Task<ClockSetResult> DesktopClockSetting::SetClock(SystemTime target,
                                                          std::int64_t offsetMicros) {
    const std::shared_ptr<bool> alive = FAlive;
    const bool interactive = FOptions.interactive;
    const bool capability = FProbes.holdsClockCapability();
    const Timedate timedate = co_await AskTimedate();
    if (!*alive)
        co_return ClockSetResult::Failed("the program is closing");
    if (!capability && !timedate.present)
        co_return ClockSetResult::Failed(std::string(kNoWayToSetText));

    const bool kept = timedate.present ? timedate.ntp : FProbes.kernelSynchronised();
    if (kept) {
        // Only timedated can switch the service off; without it the clock stays the service's.
        if (!FOptions.takeOver || !timedate.present)
            co_return ClockSetResult::Kept();
        const std::string refused = co_await SwitchServiceOff(interactive);
        if (!*alive)
            co_return ClockSetResult::Failed("the program is closing");
        if (!refused.empty())
            co_return ClockSetResult::Failed(refused);
    }

    // The instant as decided: the question to the bus before costs a local round trip, about a
    // millisecond.
    if (capability)
        co_return ClockSetResult::FromErrno(FClock.SetLocalTime(target));
    const std::string refused = co_await StepClock(offsetMicros, interactive);
    co_return refused.empty() ? ClockSetResult::Done() : ClockSetResult::Failed(refused);
}

QCoro::Task<bool> DesktopClockSetting::CanTakeOver() {
    const Timedate timedate = co_await AskTimedate();
    co_return timedate.present&& timedate.ntp;
}

QCoro::Task<std::string> DesktopClockSetting::TakeOver() {
    return SwitchServiceOff(FOptions.interactive);
}

std::unique_ptr<ClockSetting> MakeClockSetting(Clock& clock, ClockSettingOptions options) {
    if (auto* machine = dynamic_cast<SystemClock*>(&clock))
        return std::make_unique<DesktopClockSetting>(*machine, options);
    return std::make_unique<DirectClockSetting>(clock);
}

std::string_view WayName(ClockSettingWay way) {
    switch (way) {
    case ClockSettingWay::Simulated:
        return "simulated";
    case ClockSettingWay::Capability:
        return "capability";
    case ClockSettingWay::Timedated:
        return "timedated";
    case ClockSettingWay::None:
        break;
    }
    return "none";
}

QCoro::Task<ClockSettingState> QueryClockSetting(const Clock& clock, MachineProbes probes) {
    ClockSettingState state;
    state.kernelSynchronised = probes.kernelSynchronised();
    const bool simulated = dynamic_cast<const SystemClock*>(&clock) == nullptr;
    // The simulated clock never asks the bus.
    Timedate timedate;
    if (!simulated)
        timedate = co_await AskTimedate();
    if (timedate.present)
        state.serviceActive = timedate.ntp;
    state.way = simulated                       ? ClockSettingWay::Simulated
                : probes.holdsClockCapability() ? ClockSettingWay::Capability
                : timedate.present              ? ClockSettingWay::Timedated
                                                : ClockSettingWay::None;
    co_return state;
}
