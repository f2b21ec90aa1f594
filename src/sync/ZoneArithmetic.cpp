// The zone arithmetic of the system.
#include "sync/ZoneArithmetic.h"

#include "common/Error.h"
#include "common/Text.h"

#include <cstdlib>

namespace {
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
} // namespace

int ZoneBiasMinutes(const Zone& zone) {
    const auto info = zone.Query();
    return info ? BiasInForce(*info) : 0;
}

double ZoneBiasDays(const Zone& zone) {
    const auto info = zone.Query();
    if (!info)
        throw KelvorError("Failed attempting to retrieve time zone information.");
    return BiasInForce(*info) / 1440.0;
}

TDateTime UtcToLocal(const Zone& zone, TDateTime utc) {
    return utc - ZoneBiasMinutes(zone) / 1440.0;
}

std::string ZoneCaption(const Zone& zone) {
    const auto info = zone.Query();
    const int bias = info ? info->Bias : 0;
    if (bias == 0)
        return "GMT";
    const int magnitude = std::abs(bias);
    const std::string hours =
        magnitude % 60 == 0 ? IntToText(magnitude / 60) : FloatToText(magnitude / 60.0);
    return (bias < 0 ? "GMT+" : "GMT-") + hours;
}
