#pragma once
// The clock decision: once a time source has answered, leave the clock alone when it is
// within 4.9 s, refuse an answer a day or more away, and otherwise set the clock. Every
// outcome is reported in the tray hint, the status line, the log and the state icon.
//
// Setting the clock may wait (on a service of the system and its password prompt), so the
// decision is a coroutine; the set itself goes through a ClockSetting.

#include "common/DateTime.h"
#include "common/StatusOperations.h"
#include "platform/Clock.h"
#include "platform/ClockSetting.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <string>

enum class DecisionOutcome {
    Checked,      // within 4.9 s: clock left alone
    Refused,      // a day or more away: answer refused
    Updated,      // clock set
    UpdateFailed, // the system refused to set the clock
    Kept,         // the system's time service keeps the clock: not set, reported as a failure
};

class ClockDecision {
public:
    // Inclusive thresholds, in microseconds: 4.9 s is close enough, one day is too far.
    static constexpr std::int64_t kCloseEnoughMicros = 4'900'000;
    static constexpr std::int64_t kTooFarMicros = 86'400'000'000;

    // Sets the clock through the setting.
    ClockDecision(StatusOperations& status, ClockSetting& setting)
        : FStatus(status), FSetting(setting) {}
    // Sets the clock itself, at once (a clock in memory).
    ClockDecision(StatusOperations& status, Clock& clock)
        : FStatus(status), FOwnSetting(std::make_unique<DirectClockSetting>(clock)),
          FSetting(*FOwnSetting) {}
    ~ClockDecision();

    // What the decision would come to for these times, the clock left alone: Checked, Refused,
    // or Updated for an answer the clock would be set to.
    static DecisionOutcome Intended(TDateTime serverTime, TDateTime localTime);

    // serverTime: the server's answer as a local date-time value; localTime: the local clock
    // read right after the answer arrived.
    QCoro::Task<DecisionOutcome> ApplyServerTime(std::string host, std::string tag,
                                                 TDateTime serverTime, TDateTime localTime);

    // Sets the local clock to the value rounded to the millisecond; localTime is the clock's
    // reading the value was compared with (the step is value - localTime).
    QCoro::Task<ClockSetResult> SetClockTo(TDateTime value, TDateTime localTime);

private:
    StatusOperations& FStatus;
    std::unique_ptr<ClockSetting> FOwnSetting;
    ClockSetting& FSetting;
    // Cleared when the decision is destroyed, so a set that returns later reports nothing.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
