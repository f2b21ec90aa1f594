// The main window's zone arithmetic.
#include "sync/ZoneArithmetic.h"

#include "common/Text.h"

#include <cstdlib>

int ZoneBiasMinutes(const Zone& zone) {
    const auto info = zone.Query();
    return info ? BiasInForce(*info) : 0;
}

TDateTime UtcToLocal(const Zone& zone, TDateTime utc) {
    // UTC = local + bias, so local = UTC − bias, with minutes turned into days: a bias of -120
    // turns 0.5 into 0.5 + 120/1440 ≈ 0.5833.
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
    // A negative bias lies east of Greenwich, hence the plus sign: -330 gives "GMT+5.5".
    return (bias < 0 ? "GMT+" : "GMT-") + hours;
}
