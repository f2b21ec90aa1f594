#pragma once
// The clock decision: once a time source has answered, leave the clock alone when it is
// within 4.9 s, refuse an answer a day or more away, and otherwise set the clock. Every
// outcome is reported in the tray hint, the status line, the log and the state icon.

#include "common/DateTime.h"
#include "common/StatusOperations.h"
#include "platform/Clock.h"

#include <cstdint>
#include <string>

enum class DecisionOutcome {
    Checked,      // within 4.9 s: clock left alone
    Refused,      // a day or more away: answer refused
    Updated,      // clock set
    UpdateFailed, // the system refused to set the clock
};

class ClockDecision {
public:
    // Inclusive thresholds, in microseconds: 4.9 s is close enough, one day is too far.
    static constexpr std::int64_t kCloseEnoughMicros = 4'900'000;
    static constexpr std::int64_t kTooFarMicros = 86'400'000'000;

    ClockDecision(StatusOperations& status, Clock& clock) : FStatus(status), FClock(clock) {}

    // serverTime: the server's answer as a local date-time value; localTime: the local clock
    // read right after the answer arrived.
    DecisionOutcome ApplyServerTime(const std::string& host, const std::string& tag,
                                    TDateTime serverTime, TDateTime localTime);

    // Sets the local clock to the value rounded to the millisecond. Returns 0 or the errno
    // value of the system's refusal.
    int SetClockTo(TDateTime value);

private:
    StatusOperations& FStatus;
    Clock& FClock;
};
