// The clock decision.
#include "sync/ClockDecision.h"

#include "common/Text.h"

#include <cmath>

DecisionOutcome ClockDecision::ApplyServerTime(const std::string& host, const std::string& tag,
                                               TDateTime serverTime, TDateTime localTime) {
    const double d = std::fabs(serverTime - localTime);
    // Date-time values near today carry about a microsecond of resolution: compare the
    // thresholds at that resolution, so that exactly 4.9 s or exactly one day count as such.
    const std::int64_t micros = RoundHalfEven(d * kSecsPerDay * 1e6);
    const std::string who = "Host " + host + " (" + tag + ")";
    const std::string prefix = "(" + host + ", " + tag + ") ";

    if (micros <= kCloseEnoughMicros) {
        FStatus.SetTrayHint("TIME CHECKED\r" + who + "\rAt " + DateTimeText(localTime));
        FStatus.ReportStatus(prefix + DateTimeText(serverTime) + " Checked.", clBlack);
        FStatus.ShowStateIcon(1);
        return DecisionOutcome::Checked;
    }

    if (micros >= kTooFarMicros) {
        FStatus.SetTrayHint("TIME OFF BY DAYS!!!\r" + who + "\r" +
                            "Time cannot be updated, you should check\r"
                            "your computer system time to be on correct\r"
                            "date. If system date is correct you shouldn't\r"
                            "trust on this time server!");
        FStatus.ReportStatus(prefix + "Date wrong!", clRed);
        FStatus.ShowStateIcon(3);
        return DecisionOutcome::Refused;
    }

    if (const int err = SetClockTo(serverTime); err != 0) {
        // The system refused: say so rather than claim an update that did not happen.
        const std::string reason = SystemErrorText(err);
        FStatus.SetTrayHint("TIME NOT UPDATED\r" + who + "\r" + reason);
        FStatus.ReportStatus(prefix + DateTimeText(serverTime) + " Update failed: " + reason,
                             clRed);
        FStatus.ShowStateIcon(3);
        return DecisionOutcome::UpdateFailed;
    }

    const std::int64_t n = RoundHalfEven(d * static_cast<double>(kMSecsPerDay));
    FStatus.SetTrayHint("TIME UPDATED\r" + who + "\rUpdated " + DateTimeText(localTime) + "\rTo " +
                        DateTimeText(serverTime) + "\rDifference " + IntToText(n) + "ms");
    FStatus.ReportStatus(prefix + DateTimeText(serverTime) + " Updated.", clGreen);
    FStatus.ShowStateIcon(2);
    return DecisionOutcome::Updated;
}

int ClockDecision::SetClockTo(TDateTime value) {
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
    return FClock.SetLocalTime(st);
}
