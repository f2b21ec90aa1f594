#pragma once
// The main window's zone arithmetic: the bias in force, UTC to local time, the zone caption.
// (The time protocols take the bias as a span of days from timeproto/ZoneBias.h.)
//
// The bias is minutes with UTC = local time + bias (positive west of Greenwich).

#include "common/DateTime.h"
#include "platform/Zone.h"

#include <string>

// The bias in force now, daylight saving included; 0 when the zone cannot be read.
int ZoneBiasMinutes(const Zone& zone);
// A UTC value as local time, with the bias in force at the moment of the call.
TDateTime UtcToLocal(const Zone& zone, TDateTime utc);
// "GMT", "GMT+2", "GMT+5.5", "GMT-3.5": the base bias alone, daylight saving left out.
std::string ZoneCaption(const Zone& zone);
