// The system clock and the simulated clock.
//
// This file holds the only call in the program that sets the machine's clock.
#include "platform/Clock.h"

#include "common/Error.h"
#include "common/TextRules.h"
#include "platform/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

double RealUnixNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long ZoneOffsetAt(double unixSeconds) {
    const auto t = static_cast<time_t>(std::floor(unixSeconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

TDateTime UnixToLocal(double unixSeconds) {
    // Shift by the zone's offset at that instant, then count days from the date-time origin.
    const double local = unixSeconds + static_cast<double>(ZoneOffsetAt(unixSeconds));
    return kUnixEpoch + local / kSecsPerDay;
}

double LocalToUnixAt(const SystemTime& st, double at) {
    // Whole seconds of the local fields since 1970, counted exactly, then the offset taken off.
    const auto days = static_cast<std::int64_t>(EncodeDate(st.year, st.month, st.day) - kUnixEpoch);
    const std::int64_t localSeconds = days * 86400 + st.hour * 3600 + st.minute * 60 + st.second;
    return static_cast<double>(localSeconds - ZoneOffsetAt(at)) + st.milliseconds / 1000.0;
}

double LocalToUnix(const SystemTime& st) {
    std::tm tm{};
    tm.tm_year = st.year - 1900;
    tm.tm_mon = st.month - 1;
    tm.tm_mday = st.day;
    tm.tm_hour = st.hour;
    tm.tm_min = st.minute;
    tm.tm_sec = st.second;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return static_cast<double>(t) + st.milliseconds / 1000.0;
}

namespace {

std::timespec ToTimespec(double unixSeconds) {
    std::timespec ts{};
    ts.tv_sec = static_cast<time_t>(std::floor(unixSeconds));
    ts.tv_nsec = std::lround((unixSeconds - std::floor(unixSeconds)) * 1e9);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

double SystemClock::UnixNow() const {
    return RealUnixNow();
}

int SystemClock::SetLocalTime(const SystemTime& time) {
    return FSetter(ToTimespec(LocalToUnixAt(time, UnixNow())));
}

int SystemClock::SetRealClock(const std::timespec& instant) {
    return clock_settime(CLOCK_REALTIME, &instant) == 0 ? 0 : errno;
}

struct SimulatedClock::State {
    std::atomic<double> offset{0};
};

SimulatedClock::SimulatedClock(double offsetSeconds, std::string path)
    : FPath(std::move(path)), FState(std::make_shared<State>()) {
    FState->offset.store(offsetSeconds);
}

double SimulatedClock::Offset() const {
    return FState->offset.load();
}

int SimulatedClock::SetOffset(double seconds) {
    return Store(seconds);
}

double SimulatedClock::UnixNow() const {
    return RealUnixNow() + Offset();
}

int SimulatedClock::SetLocalTime(const SystemTime& time) {
    return Store(LocalToUnixAt(time, UnixNow()) - RealUnixNow());
}

int SimulatedClock::Store(double seconds) {
    if (!FPath.empty()) {
        // Six decimals and a '.', whatever the locale says.
        char text[64];
        const auto written =
            std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed, 6);
        if (written.ec != std::errc())
            return EINVAL;
        *written.ptr = '\n';
        try {
            WriteFileAtomically(FPath, std::string_view(text, written.ptr + 1 - text));
        } catch (const std::system_error& e) {
            // Like a refused set of the real clock: the clock stays where it was.
            return e.code().value() != 0 ? e.code().value() : EIO;
        }
    }
    FState->offset.store(seconds);
    return 0;
}

double SimulatedClock::ReadOffsetFile(const std::string& path) {
    const std::optional<std::string> content = ReadWholeFile(path);
    if (!content)
        return 0;
    const std::string_view text(*content);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return 0;
    const auto last = text.find_last_not_of(" \t\r\n");
    // A '.' whatever the user's locale says: the file is the program's own.
    const std::optional<double> value = ParseDecimal(text.substr(first, last - first + 1), ".");
    if (!value)
        throw KelvorError("The simulated clock file " + path + " does not hold a number");
    return *value;
}

std::unique_ptr<Clock> MakeClockFromEnvironment() {
    const char* path = std::getenv("KELVOR_SIMULATED_CLOCK");
    if (path && *path)
        return std::make_unique<SimulatedClock>(SimulatedClock::ReadOffsetFile(path), path);
    return std::make_unique<SystemClock>();
}
