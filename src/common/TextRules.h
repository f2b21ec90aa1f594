#pragma once
// How text is read as numbers and lines: every rule the program reads a number by, each in one
// named function, and the one way a text is cut into lines. The rules differ on purpose (blanks,
// signs, leading zeros, range, exponents); the table in tests/common/TextRulesTest.cpp shows
// each rule beside the others.
//
// Digits are the ASCII digits only, and the process's locale plays no part: decimal numbers
// name their separator and are read through from_chars.

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Whole numbers ---------------------------------------------------------------------------

// Decimal digits only (no sign, no blanks), 1 to maxDigits of them (at most 9): the fixed-width
// fields of a date and a count that has a digit limit of its own.
std::optional<int> DigitsValue(std::string_view text, std::size_t maxDigits);

// An optional '+' or '-' and decimal digits, nothing else, whose value fits in 32 bits: the
// whole numbers of the settings files and the values of the update protocol.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// The same after any number of leading blanks (' ' only): the day and year of an HTTP date.
std::optional<std::int32_t> ParseWholeNumberAfterBlanks(std::string_view text);

// An optional '+' or '-' and decimal digits, nothing else, whose value fits in 64 bits: the
// size line of the update protocol and the whole-number edit.
std::optional<std::int64_t> ParseWholeNumber64(std::string_view text);

// The number the text begins with: leading blanks (' ' only), an optional sign, then as many
// digits as there are ("90s" gives 90); 0 when there is none. Reading stops at the first value
// beyond INT_MAX, so the result stays within about ten times that.
std::int64_t LeadingWholeNumber(std::string_view text);

// Decimal digits as std::from_chars reads a T: a '-' in front only when T is signed, no '+', no
// blanks, nothing after the digits; the value within low..high (by default, anything a T holds).
// "-0" is 0 for a signed T and nothing for an unsigned one.
template <std::integral T>
std::optional<T> ParseNumberIn(std::string_view text, T low = std::numeric_limits<T>::min(),
                               T high = std::numeric_limits<T>::max()) {
    T value{};
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last || value < low || value > high)
        return std::nullopt;
    return value;
}

// HTTP's delta-seconds (RFC 9111 section 1.2.2): decimal digits only, no sign, no blanks; a
// value beyond 2^31 is taken as 2^31, as the RFC has a recipient do. The Age of an HTTP reply.
std::optional<std::int64_t> ParseDeltaSeconds(std::string_view text);

// A port number: decimal digits only, leading zeros allowed, 1 to 65535.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// A port number of at most five characters (so no leading zeros beyond that): the command
// line of the time service.
std::optional<std::uint16_t> ParseShortPort(std::string_view text);

// Hexadecimal digits only (either case, no "0x", no sign), leading zeros allowed, within 64 bits.
std::optional<std::uint64_t> ParseHexNumber(std::string_view text);

// A version text ("1.2.0") as its numbers: up to three fields between dots, each the decimal
// digits it holds (anything else in it is passed over), missing ones 0; a fourth field is not
// read. constexpr: the program's own version is read so when it is built.
constexpr std::array<int, 3> DottedNumbers(std::string_view text) {
    std::array<int, 3> fields = {0, 0, 0};
    std::size_t field = 0;
    for (const char c : text) {
        if (c == '.') {
            if (++field == 3)
                break;
        } else if (c >= '0' && c <= '9') {
            fields[field] = fields[field] * 10 + (c - '0');
        }
    }
    return fields;
}

// ---- Decimal numbers -------------------------------------------------------------------------

// A decimal number written with the given decimal separator: an optional sign, digits with at
// most one separator (at least one digit before or after it), an optional exponent ("e" or
// "E", an optional sign, digits). Nothing for anything else, for a '.' when the separator is
// another one, and for values beyond the range of a double.
std::optional<double> ParseDecimal(std::string_view text, std::string_view separator);

// The same without an exponent: what a decimal edit holds.
std::optional<double> ParsePlainDecimal(std::string_view text, std::string_view separator);

// ---- Lines -----------------------------------------------------------------------------------

// The lines of a text: a line ends at CR LF, CR or LF, and a last line needs no end. An empty
// text has no lines; "a\r\n\nb" has "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text);
