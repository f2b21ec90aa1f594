// How text is read as numbers and lines.
#include "common/TextRules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Counts the digits at pos and moves past them.
std::size_t SkipDigits(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos]))
        ++pos;
    return pos - start;
}

// An optional sign and decimal digits, nothing else, within the range of T. from_chars reads
// the magnitude, so the most negative value has one too.
template <std::signed_integral T> std::optional<T> SignedDigits(std::string_view text) {
    using Magnitude = std::make_unsigned_t<T>;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    Magnitude magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    const Magnitude limit = static_cast<Magnitude>(std::numeric_limits<T>::max()) + negative;
    if (error != std::errc() || magnitude > limit)
        return std::nullopt;
    return negative ? static_cast<T>(Magnitude{0} - magnitude) : static_cast<T>(magnitude);
}

// The decimal rules with or without an exponent. The form is checked by hand and the same
// number built with a '.', which from_chars reads without regard to any locale.
std::optional<double> Decimal(std::string_view text, std::string_view separator, bool exponent) {
    std::string plain;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (text[pos] == '-')
            plain += '-'; // from_chars takes a '-' but not a '+'
        ++pos;
    }
    const std::size_t intStart = pos;
    std::size_t digits = SkipDigits(text, pos);
    plain.append(text.substr(intStart, pos - intStart));
    if (!separator.empty() && text.substr(pos, separator.size()) == separator) {
        pos += separator.size();
        const std::size_t fracStart = pos;
        digits += SkipDigits(text, pos);
        plain += '.';
        plain.append(text.substr(fracStart, pos - fracStart));
    }
    if (digits == 0)
        return std::nullopt;
    if (exponent && pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        const std::size_t expStart = pos++;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        if (SkipDigits(text, pos) == 0)
            return std::nullopt;
        plain.append(text.substr(expStart, pos - expStart));
    }
    if (pos != text.size())
        return std::nullopt;

    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> DigitsValue(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > std::min<std::size_t>(maxDigits, 9))
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
    return SignedDigits<std::int32_t>(text);
}

std::optional<std::int32_t> ParseWholeNumberAfterBlanks(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    return ParseWholeNumber(start == std::string_view::npos ? std::string_view()
                                                            : text.substr(start));
}

std::optional<std::int64_t> ParseWholeNumber64(std::string_view text) {
    return SignedDigits<std::int64_t>(text);
}

std::int64_t LeadingWholeNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) // stop before it overflows
            break;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> ParseDeltaSeconds(std::string_view text) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text)
        value = std::min(value * 10 + (c - '0'), kLimit);
    return value;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    return ParseNumberIn<std::uint16_t>(text, 1, 65535);
}

std::optional<std::uint16_t> ParseShortPort(std::string_view text) {
    return text.size() <= 5 ? ParsePort(text) : std::nullopt;
}

std::optional<std::uint64_t> ParseHexNumber(std::string_view text) {
    const bool hex = std::all_of(text.begin(), text.end(), [](char c) {
        return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value, 16);
    if (text.empty() || !hex || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::optional<double> ParseDecimal(std::string_view text, std::string_view separator) {
    return Decimal(text, separator, true);
}

std::optional<double> ParsePlainDecimal(std::string_view text, std::string_view separator) {
    return Decimal(text, separator, false);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        start = end + (crlf ? 2 : 1);
    }
    return lines;
}
