#pragma once
// Text helpers shared by every subsystem: numbers as text, upper case, the user's date-time
// text and separators, elapsed spans.
//
// Texts are bytes as they stand (UTF-8 on Linux). Locale-dependent texts follow the user's
// LC_TIME and LC_NUMERIC through locale objects of their own (newlocale, nl_langinfo_l,
// strftime_l). The process's global C locale is never relied on: the application object sets
// it from the environment, so the C library's own number functions would read and write a ','
// in German; numbers in fixed formats are written through to_chars and read by the rules of
// common/TextRules.h.

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A 64-bit integer in decimal; with digits >= 1, at least that many digits, zero-padded on the
// left after the minus sign.
std::string IntToText(std::int64_t value, int digits = 0);

// Upper-cases a to z and the letters å ä ö ü (U+00E5 U+00E4 U+00F6 U+00FC in UTF-8); the rest
// is left as it stands.
std::string UpperText(const std::string& text);

// The user's short date, a blank and the user's long time (strftime "%x %X" under LC_TIME);
// the time part is left out when hours, minutes and seconds are all zero.
std::string DateTimeText(TDateTime value);

// The user's long time format (strftime "%X" under LC_TIME): the stamp of the update window's
// message lines.
std::string TimeText(TDateTime value);

// The user's decimal separator (LC_NUMERIC), "." in the C locale.
std::string DecimalSeparator();

// A double in the general format with up to 15 significant digits and the user's decimal
// separator ("5.5", "5.75", "3").
std::string FloatToText(double value);

// Milliseconds with one decimal and a point, whatever the locale ("12.5", "0.0"): the round
// trips and distances of kelvor-cli's verbose report.
std::string MillisecondsText(double ms);

// A span of days as hours:minutes:seconds ("0:00:00", "36:00:00"); hours are unbounded and
// the seconds are cut toward zero.
std::string ElapsedText(double days);

// Reads the user's locale settings from the environment again (for tests that change them).
void ReloadUserLocale();

// The system's text for an errno value ("Operation not permitted").
std::string SystemErrorText(int errorNumber);

// A byte count for people: "%.2f GB", "%.2f MB" or "%.2f KB" (with the user's decimal
// separator) from the first unit of which the count holds at least one whole, else the count
// and " Byte(s)" ("1023 Byte(s)", "1.00 KB", "1024.00 KB", "-5 Byte(s)").
std::string SizeText(std::int64_t bytes);

// A folder with the path separator "/" at its end; an empty text stays empty.
std::string WithTrailingBackslash(const std::string& folder);
