// The system clock and the simulated clock.
//
// This file holds the only call in the program that sets the machine's clock.
#include "platform/Clock.h"

#include "common/Error.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

double RealUnixNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TDateTime UnixToLocal(double unixSeconds) {
    const double whole = std::floor(unixSeconds);
    const auto t = static_cast<time_t>(whole);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Shift by the zone's offset at that instant, then count days from the date-time origin.
    const double local = whole + static_cast<double>(tm.tm_gmtoff) + (unixSeconds - whole);
    return kUnixEpoch + local / kSecsPerDay;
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

TDateTime SystemClock::Now() const {
    return UnixToLocal(RealUnixNow());
}

int SystemClock::SetLocalTime(const SystemTime& time) {
    const double target = LocalToUnix(time);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(std::floor(target));
    ts.tv_nsec = static_cast<long>(std::lround((target - std::floor(target)) * 1e9));
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    if (clock_settime(CLOCK_REALTIME, &ts) != 0)
        return errno;
    return 0;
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

void SimulatedClock::SetOffset(double seconds) {
    Store(seconds);
}

TDateTime SimulatedClock::Now() const {
    return UnixToLocal(RealUnixNow() + Offset());
}

int SimulatedClock::SetLocalTime(const SystemTime& time) {
    Store(LocalToUnix(time) - RealUnixNow());
    return 0;
}

void SimulatedClock::Store(double seconds) {
    FState->offset.store(seconds);
    if (FPath.empty())
        return;
    // Write a sibling file and rename it over the old one, so a reader never sees half a number.
    const std::string temp = FPath + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f\n", seconds);
        out << buffer;
        out.flush();
        if (!out)
            throw KelvorError("Failed to write the simulated clock file " + temp);
    }
    if (std::rename(temp.c_str(), FPath.c_str()) != 0) {
        const int err = errno;
        std::remove(temp.c_str());
        throw KelvorError("Failed to write the simulated clock file " + FPath + ": " +
                          std::strerror(err));
    }
}

double SimulatedClock::ReadOffsetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return 0;
    const auto last = text.find_last_not_of(" \t\r\n");
    text = text.substr(first, last - first + 1);
    // Parse with '.' whatever the user's locale says: strtod honours only the C locale here,
    // since the program never changes the global locale.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value))
        throw KelvorError("The simulated clock file " + path + " does not hold a number");
    return value;
}

std::unique_ptr<Clock> MakeClockFromEnvironment() {
    const char* path = std::getenv("KELVOR_SIMULATED_CLOCK");
    if (path && *path)
        return std::make_unique<SimulatedClock>(SimulatedClock::ReadOffsetFile(path), path);
    return std::make_unique<SystemClock>();
}
