// The date-time value and its calendar arithmetic.
#include "common/DateTime.h"

#include "common/Error.h"

#include <cfenv>
#include <cmath>

namespace {

// Days from 1970-01-01 to year-month-day in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so February and its leap day come last. For 1970-01-01:
    // y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    // Subtracting 399 from a negative year makes the division round toward minus infinity, so yoe
    // stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The expression (153*mp+2)/5 gives the days before month mp in a March-based year: mp 0
    // (March) gives 0 and mp 1 (April) gives 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // 146097 is the day count of 400 Gregorian years; subtracting 146096 makes negative day counts
    // fall into the era below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections for the 4-, 100- and 400-year leap days give the year within the era,
    // 0..399, from the day within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began the year before, so one is
    // added to the year for them.
    year = static_cast<int>(y + (month <= 2));
}

// This is the date-time value of 1970-01-01, the same as kUnixEpoch, and it links the day counts
// of the two helpers to the date-time value.
constexpr std::int64_t kUnixEpochDays = 25569;

} // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (!IsValidDate(year, month, day))
        return false;
    out = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kUnixEpochDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    // For example, 12:00:00.000 is 43200000 ms, which encodes as 0.5.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    out = static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value))
        throw KelvorError("Invalid argument to date encode");
    return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime value = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, value))
        throw KelvorError("Invalid argument to time encode");
    return value;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
    const TDateTime date = EncodeDate(p.year, p.month, p.day);
    const TDateTime time = EncodeTime(p.hour, p.minute, p.second, p.millisecond);
    // Before 1899-12-30 the time is subtracted, so 1899-12-29 (date -1) at 06:00 encodes as -1.25
    // and the fraction, taken absolute, still reads as 0.25 of a day.
    return date < 0 ? date - time : date + time;
}

std::int64_t RoundHalfEven(double value) {
    // nearbyint follows the rounding mode, which is round-to-nearest-even unless someone
    // changed it; rint-style rounding is what we want, so pin it.
    const int saved = std::fegetround();
    if (saved != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    // With ties to even, 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint(value);
    if (saved != FE_TONEAREST)
        std::fesetround(saved);
    return static_cast<std::int64_t>(r);
}

DateTimeParts DecodeDateTime(TDateTime value) {
    std::int64_t days = 0;
    std::int64_t ms = 0;
    if (value >= 0) {
        // Rounding the whole value to milliseconds first lets a time that rounds up to midnight
        // move to the next day, since total is split only after rounding.
        const std::int64_t total = RoundHalfEven(value * static_cast<double>(kMSecsPerDay));
        days = total / kMSecsPerDay;
        ms = total % kMSecsPerDay;
    } else {
        // Before 1899-12-30 the whole part is the date and the fraction, taken absolute, the time.
        days = static_cast<std::int64_t>(std::trunc(value));
        ms =
            RoundHalfEven(std::fabs(value - std::trunc(value)) * static_cast<double>(kMSecsPerDay));
        if (ms >= kMSecsPerDay) {
            ms -= kMSecsPerDay;
            days -= 1;
        }
    }
    DateTimeParts p;
    // CivilFromDays counts from 1970, so the value's days are shifted by the epoch's value of
    // 25569.
    const std::int64_t unixDays = days - kUnixEpochDays;
    CivilFromDays(unixDays, p.year, p.month, p.day);
    // 1970-01-01 was a Thursday.
    p.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7);
    p.millisecond = static_cast<int>(ms % 1000);
    const std::int64_t secs = ms / 1000;
    p.second = static_cast<int>(secs % 60);
    p.minute = static_cast<int>((secs / 60) % 60);
    p.hour = static_cast<int>(secs / 3600);
    return p;
}
