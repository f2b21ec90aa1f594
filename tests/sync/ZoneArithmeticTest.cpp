// The zone arithmetic: bias in force, UTC to local, zone caption.
#include "sync/ZoneArithmetic.h"

#include "common/Error.h"
#include "support/Fakes.h"
#include "timeproto/ZoneBias.h"

#include <gtest/gtest.h>

namespace {

// Each TZ string is installed with ScopedTZ while the same SystemZone is read, so the zone must
// pick up the changed environment on every call. The caption flips the POSIX sign (EST5 gives
// GMT-5) and writes part hours as decimals: 5:30 gives 5.5 and 5:45 gives 5.75.
TEST(ZoneCaption, FromTheBaseBiasAlone) {
    struct Case {
        const char* tz;
        const char* caption;
    } cases[] = {
        {"UTC0", "GMT"},
        {"IST-5:30", "GMT+5.5"},
        {"NPT-5:45", "GMT+5.75"},
        {"EST5", "GMT-5"},
        {"NST3:30", "GMT-3.5"},
        {"XXX-2", "GMT+2"},
        // Daylight saving is left out: a UTC+1 zone says GMT+1 all year.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "GMT+1"},
    };
    SimulatedClock clock;
    SystemZone zone(clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTZ tz(c.tz);
        EXPECT_EQ(ZoneCaption(zone), c.caption);
    }
}

TEST(ZoneBias, DaylightTimeAddsTheDaylightBias) {
    class Fixed final : public Zone {
    public:
        explicit Fixed(ZoneInformation i) : info(i) {}
        std::optional<ZoneInformation> Query() const override { return info; }
        ZoneInformation info;
    };
    // Fixed hands back the given fields unchanged. In Daylight state the third field is added to
    // the first (-60 + -60 = -120). In Standard state only the first counts, and with NoRules the
    // daylight field is ignored even when set.
    EXPECT_EQ(ZoneBiasMinutes(Fixed({-60, 0, -60, ZoneState::Daylight})), -120);
    EXPECT_EQ(ZoneBiasMinutes(Fixed({-60, 0, -60, ZoneState::Standard})), -60);
    EXPECT_EQ(ZoneBiasMinutes(Fixed({300, 0, -60, ZoneState::NoRules})), 300);
    // The days form is the minute bias divided by 1440, so -60 minutes is -1/24 of a day.
    EXPECT_DOUBLE_EQ(ZoneBiasDays(Fixed({-60, 0, 0, ZoneState::NoRules})), -60 / 1440.0);
}

// The two forms fail differently: the minutes form falls back to 0, while the days form throws
// KelvorError with this exact message.
TEST(ZoneBias, AnUnreadableZone) {
    UnreadableZone zone;
    EXPECT_EQ(ZoneBiasMinutes(zone), 0);
    try {
        ZoneBiasDays(zone);
        FAIL() << "no error raised";
    } catch (const KelvorError& e) {
        EXPECT_STREQ(e.what(), "Failed attempting to retrieve time zone information.");
    }
}

// 34644.0 is a time in days; XXX-2 is a bias of -120 minutes, and subtracting it moves local time
// forward by 2/24 of a day.
TEST(UtcToLocal, SubtractsTheBias) {
    SimulatedClock clock;
    SystemZone zone(clock);
    {
        ScopedTZ tz("UTC0");
        EXPECT_DOUBLE_EQ(UtcToLocal(zone, 34644.0), 34644.0);
    }
    {
        ScopedTZ tz("XXX-2");
        EXPECT_DOUBLE_EQ(UtcToLocal(zone, 34644.0), 34644.0 + 2.0 / 24);
    }
}

} // namespace
