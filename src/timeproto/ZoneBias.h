#pragma once
// The zone bias the time protocols use: the bias in force as a span of days, with
// UTC = local time + bias (positive west of Greenwich). The SNTP and Time protocol clients
// take local time to UTC and back with it; the time service serves UTC with it.

#include "platform/Zone.h"

// The bias in force now, daylight saving included, in days (minutes / 1440); raises "Failed
// attempting to retrieve time zone information." when the zone cannot be read.
double ZoneBiasDays(const Zone& zone);
