// The date-time value: calendar encode/decode and millisecond rounding.
#include "common/DateTime.h"
#include "common/Error.h"

#include <gtest/gtest.h>

namespace {

struct CalendarCase {
    const char* name;
    TDateTime value;
    int year, month, day, hour, minute, second, ms;
};

const CalendarCase kCalendar[] = {
    {"Origin", 0.0, 1899, 12, 30, 0, 0, 0, 0},
    {"Year1900", 2.0, 1900, 1, 1, 0, 0, 0, 0},
    {"NewYear2024", 45292.0, 2024, 1, 1, 0, 0, 0, 0},
    {"NewYear2024OneAmHalfSecond", 45292.0 + 1.0 / 24 + 0.5 / 86400, 2024, 1, 1, 1, 0, 0, 500},
    {"LeapDay2024", 45351.75, 2024, 2, 29, 18, 0, 0, 0},
    {"Unix epoch", 25569.0, 1970, 1, 1, 0, 0, 0, 0},
    {"BeforeOriginAbsoluteFraction", -1.25, 1899, 12, 29, 6, 0, 0, 0},
    {"FirstDay", -693593.0, 1, 1, 1, 0, 0, 0, 0},
    {"LastDay", 2958465.0, 9999, 12, 31, 0, 0, 0, 0},
    {"Year2036Wrap", 49712.0 + (6 * 3600 + 28 * 60 + 16) / 86400.0, 2036, 2, 7, 6, 28, 16, 0},
};

TEST(DateTime, DecodesAndEncodesTheCalendar) {
    for (const CalendarCase& c : kCalendar) {
        SCOPED_TRACE(c.name);
        const DateTimeParts p = DecodeDateTime(c.value);
        EXPECT_EQ(p.year, c.year);
        EXPECT_EQ(p.month, c.month);
        EXPECT_EQ(p.day, c.day);
        EXPECT_EQ(p.hour, c.hour);
        EXPECT_EQ(p.minute, c.minute);
        EXPECT_EQ(p.second, c.second);
        EXPECT_EQ(p.millisecond, c.ms);
        EXPECT_NEAR(EncodeDateTime(p), c.value, 1e-9);
    }
}

TEST(DateTime, DayOfWeekCountsFromSunday) {
    EXPECT_EQ(DecodeDateTime(45292.0).dayOfWeek, 1); // 2024-01-01 was a Monday
    EXPECT_EQ(DecodeDateTime(34644.0).dayOfWeek, 0); // 1994-11-06 was a Sunday
}

TEST(DateTime, RoundsToTheNearestMillisecondHalvesToEven) {
    const double ms = 1.0 / 86400000.0;
    EXPECT_EQ(DecodeDateTime(45292.0 + 1.4 * ms).millisecond, 1);
    EXPECT_EQ(DecodeDateTime(45292.0 + 1.6 * ms).millisecond, 2);
    // 23:59:59.9996 rounds into the next day, never to 24:00:00.
    const DateTimeParts p = DecodeDateTime(45292.0 + 1.0 - 0.4 * ms);
    EXPECT_EQ(p.day, 2);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.millisecond, 0);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
}

TEST(DateTime, RejectsInvalidDates) {
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(2009, 2, 31, out));
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, out));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
    EXPECT_THROW(EncodeDate(2009, 2, 31), KelvorError);
}

} // namespace
