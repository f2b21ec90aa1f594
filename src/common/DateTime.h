#pragma once
// The date-time value and its calendar arithmetic.
//
// A date-time value counts days since 1899-12-30 00:00 as a double; the fraction is the time
// of day (2.0 is 1900-01-01 00:00). Values before 1899-12-30 keep the time of day as the
// absolute fraction (-1.25 is 1899-12-29 06:00). Calendar fields are Gregorian, years 1 to 9999.

#include <cstdint>

using TDateTime = double;

inline constexpr double kSecsPerDay = 86400.0;
inline constexpr std::int64_t kMSecsPerDay = 86400000;
// 1970-01-01 00:00 as a date-time value.
inline constexpr TDateTime kUnixEpoch = 25569.0;

struct DateTimeParts {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0; // 0 = Sunday
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);

// The value of year-month-day at 00:00; false (and out untouched) for an invalid date.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// The time of day as a fraction of a day; false for fields out of range.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
// Both of the above; raise KelvorError on invalid fields.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// Date plus time of day, honouring the absolute-fraction rule before 1899-12-30.
TDateTime EncodeDateTime(const DateTimeParts& parts);

// Splits a value into calendar fields, rounding to the nearest millisecond (halves to even).
DateTimeParts DecodeDateTime(TDateTime value);

// Rounds half to even, as the system's arithmetic does throughout.
std::int64_t RoundHalfEven(double value);
