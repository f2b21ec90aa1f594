// The zone bias the time protocols use.
#include "timeproto/ZoneBias.h"

#include "common/Error.h"

double ZoneBiasDays(const Zone& zone) {
    const auto info = zone.Query();
    if (!info)
        throw KelvorError("Failed attempting to retrieve time zone information.");
    return BiasInForce(*info) / 1440.0;
}
