// Text helpers shared by every subsystem.
#include "common/Text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

namespace {

struct UserLocales {
    locale_t time = nullptr;
    locale_t numeric = nullptr;
};

std::mutex gLocaleMutex;
UserLocales gLocales;
bool gLoaded = false;
// Replaced locales stay alive for the rest of the run: another thread may still be using one.
std::vector<locale_t>& Retired() {
    static auto* retired = new std::vector<locale_t>();
    return *retired;
}

locale_t OpenCategory(int mask) {
    locale_t loc = newlocale(mask, "", static_cast<locale_t>(nullptr));
    if (!loc)
        loc = newlocale(mask, "C", static_cast<locale_t>(nullptr));
    return loc;
}

UserLocales Current() {
    std::lock_guard lock(gLocaleMutex);
    if (!gLoaded) {
        gLocales.time = OpenCategory(LC_TIME_MASK);
        gLocales.numeric = OpenCategory(LC_NUMERIC_MASK);
        gLoaded = true;
    }
    return gLocales;
}

} // namespace

void ReloadUserLocale() {
    std::lock_guard lock(gLocaleMutex);
    if (gLoaded) {
        Retired().push_back(gLocales.time);
        Retired().push_back(gLocales.numeric);
    }
    gLocales.time = OpenCategory(LC_TIME_MASK);
    gLocales.numeric = OpenCategory(LC_NUMERIC_MASK);
    gLoaded = true;
}

std::string IntToText(std::int64_t value, int digits) {
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so that the most negative value has one too.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (digits > 0 && static_cast<int>(out.size()) < digits)
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    if (negative)
        out.insert(out.begin(), '-');
    return out;
}

std::string UpperText(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // å ä ö ü are C3 A5, C3 A4, C3 B6, C3 BC; their capitals lie 0x20 lower.
            const unsigned char next = static_cast<unsigned char>(out[i + 1]);
            if (next == 0xA5 || next == 0xA4 || next == 0xB6 || next == 0xBC)
                out[i + 1] = static_cast<char>(next - 0x20);
            ++i;
        }
    }
    return out;
}

std::string DateTimeText(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_wday = p.dayOfWeek;
    TDateTime jan1 = 0;
    if (TryEncodeDate(p.year, 1, 1, jan1))
        tm.tm_yday = static_cast<int>(std::floor(value) - jan1);
    const bool withTime = p.hour != 0 || p.minute != 0 || p.second != 0;
    const locale_t loc = Current().time;
    char buffer[256];
    const std::size_t n = strftime_l(buffer, sizeof buffer, withTime ? "%x %X" : "%x", &tm, loc);
    return std::string(buffer, n);
}

std::string TimeText(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::tm tm{};
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    char buffer[128];
    const std::size_t n = strftime_l(buffer, sizeof buffer, "%X", &tm, Current().time);
    return std::string(buffer, n);
}

std::string DecimalSeparator() {
    const char* radix = nl_langinfo_l(RADIXCHAR, Current().numeric);
    return (radix && *radix) ? std::string(radix) : std::string(".");
}

namespace {

// A double as printf writes it in the C locale with the format and precision (to_chars,
// whatever the process's global locale says), with the user's decimal separator in place of
// the point.
std::string FormatDecimal(double value, std::chars_format format, int precision) {
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    std::string out(buffer, written.ec == std::errc() ? written.ptr : buffer);
    const std::size_t dot = out.find('.');
    if (dot != std::string::npos)
        out.replace(dot, 1, DecimalSeparator());
    return out;
}

} // namespace

std::string FloatToText(double value) {
    return FormatDecimal(value, std::chars_format::general, 15);
}

std::string MillisecondsText(double ms) {
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed, 1);
    return std::string(buffer, written.ec == std::errc() ? written.ptr : buffer);
}

std::string ElapsedText(double days) {
    if (days == 0)
        return "0:00:00";
    // Cut to whole seconds at microsecond resolution, so that a span of exactly 3725 s that
    // arrives as 3724.9999999 s still reads 1:02:05.
    const std::int64_t s = RoundHalfEven(days * 24 * 3600 * 1e6) / 1000000;
    return IntToText(s / 3600) + ":" + IntToText((s / 60) % 60, 2) + ":" + IntToText(s % 60, 2);
}

std::string SystemErrorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text ? std::string(text) : "Unknown error " + IntToText(errorNumber);
}

std::string SizeText(std::int64_t bytes) {
    static constexpr struct {
        std::int64_t unit;
        const char* name;
    } kUnits[] = {{1073741824, " GB"}, {1048576, " MB"}, {1024, " KB"}};
    for (const auto& u : kUnits)
        if (bytes / u.unit > 0)
            return FormatDecimal(static_cast<double>(bytes) / static_cast<double>(u.unit),
                                 std::chars_format::fixed, 2) +
                   u.name;
    return IntToText(bytes) + " Byte(s)";
}

std::string WithTrailingBackslash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + "/";
}
