// The C library's zone in the shape of the zone information.
#include "platform/Zone.h"

#include "support/Fakes.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemZone, ReadsTheBiasesFromTZ) {
    struct Case {
        const char* tz;
        int bias;
        int daylightBias;
        bool rules;
    } cases[] = {
        {"UTC0", 0, 0, false},
        {"XXX-1", -60, 0, false},
        {"IST-5:30", -330, 0, false},
        {"EST5", 300, 0, false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, true},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, true},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", -630, -30, true},
    };
    SimulatedClock clock;
    SystemZone zone(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTZ tz(c.tz);
        const auto info = zone.Query();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->Bias, c.bias);
        EXPECT_EQ(info->StandardBias, 0);
        EXPECT_EQ(info->DaylightBias, c.daylightBias);
        if (c.rules)
            EXPECT_NE(info->State, ZoneState::NoRules);
        else
            EXPECT_EQ(info->State, ZoneState::NoRules);
    }
}

} // namespace
