// The machine's time-zone information from the C library.
#include "platform/Zone.h"

#include "platform/Clock.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace {
std::mutex gZoneMutex; // tzset and its globals are shared by the whole process
}

int BiasInForce(const ZoneInformation& info) {
    switch (info.State) {
    case ZoneState::Standard:
        return info.Bias + info.StandardBias;
    case ZoneState::Daylight:
        return info.Bias + info.DaylightBias;
    case ZoneState::NoRules:
        break;
    }
    return info.Bias;
}

std::optional<ZoneInformation> SystemZone::Query() const {
    std::lock_guard lock(gZoneMutex);
    tzset();
    const auto now = static_cast<time_t>(std::floor(FClock.UnixNow()));
    std::tm tmNow{};
    if (!localtime_r(&now, &tmNow))
        return std::nullopt;

    ZoneInformation info;
    // 'timezone' is the standard offset west of UTC in seconds.
    info.Bias = static_cast<int>(timezone / 60);
    info.StandardBias = 0;
    if (!daylight) {
        info.State = ZoneState::NoRules;
        info.DaylightBias = 0;
        return info;
    }

    // Find the daylight offset: now when daylight time is in force, else somewhere in the
    // coming year (the rules may have ended, in which case the zone has no daylight time left).
    long dstGmtOff = 0;
    bool found = false;
    if (tmNow.tm_isdst > 0) {
        dstGmtOff = tmNow.tm_gmtoff;
        found = true;
    } else {
        for (int week = 1; week <= 53 && !found; ++week) {
            const time_t probe = now + static_cast<time_t>(week) * 7 * 86400;
            std::tm tm{};
            if (localtime_r(&probe, &tm) && tm.tm_isdst > 0) {
                dstGmtOff = tm.tm_gmtoff;
                found = true;
            }
        }
    }
    if (!found) {
        info.State = ZoneState::NoRules;
        return info;
    }
    const long standardGmtOff = -timezone;
    info.DaylightBias = static_cast<int>(-(dstGmtOff - standardGmtOff) / 60);
    info.State = tmNow.tm_isdst > 0 ? ZoneState::Daylight : ZoneState::Standard;
    return info;
}
