// The clock decision.
#include "sync/ClockDecision.h"

#include "common/Text.h"

#include <cmath>

// A pending ApplyServerTime holds its own copy of this flag and finds it false when it resumes.
ClockDecision::~ClockDecision() {
    *FAlive = false;
}

DecisionOutcome ClockDecision::Intended(TDateTime serverTime, TDateTime localTime) {
    // Date-time values count days, so d is a fraction of a day.
    const double d = std::fabs(serverTime - localTime);
    // Date-time values near today carry about a microsecond of resolution: compare the
    // thresholds at that resolution, so that exactly 4.9 s or exactly one day count as such.
    const std::int64_t micros = RoundHalfEven(d * kSecsPerDay * 1e6);
    // Both thresholds are inclusive. For example, a 4.9 s gap is 4.9/86400 days; multiplied back
    // by 86400·1e6 it lands within a fraction of a microsecond of 4,900,000, rounds to exactly
    // that and gives Checked, while 5 s gives 5,000,000 and Updated.
    if (micros <= kCloseEnoughMicros)
        return DecisionOutcome::Checked;
    if (micros >= kTooFarMicros)
        return DecisionOutcome::Refused;
    return DecisionOutcome::Updated;
}

QCoro::Task<DecisionOutcome> ClockDecision::ApplyServerTime(std::string host, std::string tag,
                                                            TDateTime serverTime,
                                                            TDateTime localTime) {
    const double d = std::fabs(serverTime - localTime);
    // The thresholds are applied only in Intended, so this method and any caller asking in advance
    // reach the same outcome.
    const DecisionOutcome intended = Intended(serverTime, localTime);
    const std::string who = "Host " + host + " (" + tag + ")";
    const std::string prefix = "(" + host + ", " + tag + ") ";

    if (intended == DecisionOutcome::Checked) {
        FStatus.SetTrayHint("TIME CHECKED\r" + who + "\rAt " + DateTimeText(localTime));
        FStatus.ReportStatus(prefix + DateTimeText(serverTime) + " Checked.", clBlack);
        FStatus.ShowStateIcon(1);
        co_return DecisionOutcome::Checked;
    }

    if (intended == DecisionOutcome::Refused) {
        FStatus.SetTrayHint("TIME OFF BY DAYS!!!\r" + who + "\r" +
                            "Time cannot be updated, you should check\r"
                            "your computer system time to be on correct\r"
                            "date. If system date is correct you shouldn't\r"
                            "trust on this time server!");
        FStatus.ReportStatus(prefix + "Date wrong!", clRed);
        FStatus.ShowStateIcon(3);
        co_return DecisionOutcome::Refused;
    }

    // The flag is copied before the wait because the decision may be destroyed while the clock is
    // being set, and the copy keeps the flag alive.
    const std::shared_ptr<bool> alive = FAlive;
    const ClockSetResult set = co_await SetClockTo(serverTime, localTime);
    // After destruction FStatus may be gone, so nothing is reported.
    if (!*alive)
        co_return DecisionOutcome::UpdateFailed;
    if (set.kind != ClockSetResult::Kind::Set) {
        // Not set: say so rather than claim an update that did not happen.
        FStatus.SetTrayHint("TIME NOT UPDATED\r" + who + "\r" + set.reason);
        FStatus.ReportStatus(prefix + DateTimeText(serverTime) + " Update failed: " + set.reason,
                             clRed);
        FStatus.ShowStateIcon(3);
        // A clock kept by the system's time service becomes Kept; every other failed set becomes
        // UpdateFailed.
        co_return set.kind == ClockSetResult::Kind::Kept ? DecisionOutcome::Kept
                                                         : DecisionOutcome::UpdateFailed;
    }

    // The reported difference is in milliseconds: a gap of one second (1/86400 day) gives 1000.
    const std::int64_t n = RoundHalfEven(d * static_cast<double>(kMSecsPerDay));
    FStatus.SetTrayHint("TIME UPDATED\r" + who + "\rUpdated " + DateTimeText(localTime) + "\rTo " +
                        DateTimeText(serverTime) + "\rDifference " + IntToText(n) + "ms");
    FStatus.ReportStatus(prefix + DateTimeText(serverTime) + " Updated.", clGreen);
    FStatus.ShowStateIcon(2);
    co_return DecisionOutcome::Updated;
}

QCoro::Task<ClockSetResult> ClockDecision::SetClockTo(TDateTime value, TDateTime localTime) {
    const DateTimeParts p = DecodeDateTime(value);
    SystemTime st;
    st.year = p.year;
    st.month = p.month;
    st.dayOfWeek = 0;
    st.day = p.day;
    st.hour = p.hour;
    st.minute = p.minute;
    st.second = p.second;
    st.milliseconds = p.millisecond;
    // Unlike d, this offset is signed: it is positive when the server is ahead, so a server 10 s
    // ahead gives +10,000,000.
    const std::int64_t offsetMicros = RoundHalfEven((value - localTime) * kSecsPerDay * 1e6);
    // The setting's task is returned without being awaited here, so the caller's co_await runs the
    // set.
    return FSetting.SetClock(st, offsetMicros);
}
