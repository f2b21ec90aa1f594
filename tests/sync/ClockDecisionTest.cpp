// The clock decision: leave, refuse or set, and what each outcome reports.
#include "sync/ClockDecision.h"

#include "support/Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

using testing::ElementsAre;

namespace {

constexpr double kSecond = 1.0 / 86400;
// 2024-01-01 12:00:00 local.
constexpr TDateTime kLocal = 45292.5;

struct ThresholdCase {
    const char* name;
    double offsetSeconds; // server minus local
    DecisionOutcome outcome;
    const char* difference; // the "Difference" line of the hint, when set
};

const ThresholdCase kThresholds[] = {
    {"TwoSecondsBehind", -2, DecisionOutcome::Checked, nullptr},
    {"TwoSecondsAhead", 2, DecisionOutcome::Checked, nullptr},
    {"Exactly4.9", 4.9, DecisionOutcome::Checked, nullptr},
    {"Exactly4.9Behind", -4.9, DecisionOutcome::Checked, nullptr},
    {"Just4.95", 4.95, DecisionOutcome::Updated, "Difference 4950ms"},
    {"TenBehind", -10, DecisionOutcome::Updated, "Difference 10000ms"},
    {"TenAhead", 10, DecisionOutcome::Updated, "Difference 10000ms"},
    {"23h59m", 86340, DecisionOutcome::Updated, "Difference 86340000ms"},
    {"ExactlyOneDay", 86400, DecisionOutcome::Refused, nullptr},
    {"ExactlyOneDayBehind", -86400, DecisionOutcome::Refused, nullptr},
    {"Years", 86400.0 * 800, DecisionOutcome::Refused, nullptr},
};

TEST(ClockDecision, ThresholdsAtTheirEdges) {
    for (const ThresholdCase& c : kThresholds) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        FakeClock clock(kLocal);
        ClockDecision decision(owner, clock);
        const TDateTime server = kLocal + c.offsetSeconds * kSecond;
        EXPECT_EQ(decision.ApplyServerTime("h", "ntp", server, kLocal), c.outcome);
        EXPECT_EQ(clock.Sets.size(), c.outcome == DecisionOutcome::Updated ? 1u : 0u);
        if (c.difference) {
            const auto hints = owner.Only("hint|");
            ASSERT_EQ(hints.size(), 1u);
            EXPECT_THAT(hints[0], testing::EndsWith(std::string("\r") + c.difference));
        }
    }
}

TEST(ClockDecision, CheckedReportsInBlackAndShowsTheGreenClock) {
    RecordingOwner owner;
    FakeClock clock(kLocal);
    ClockDecision decision(owner, clock);
    decision.ApplyServerTime("pool.example", "ntp", kLocal + 2 * kSecond, kLocal);
    EXPECT_THAT(owner.Events,
                ElementsAre("hint|TIME CHECKED\rHost pool.example (ntp)\rAt 01/01/24 12:00:00",
                            "status|black|(pool.example, ntp) 01/01/24 12:00:02 Checked.",
                            "log|(pool.example, ntp) 01/01/24 12:00:02 Checked.", "icon|1"));
}

TEST(ClockDecision, RefusedLeavesTheClockAndShowsTheRedClock) {
    RecordingOwner owner;
    FakeClock clock(kLocal);
    ClockDecision decision(owner, clock);
    decision.ApplyServerTime("h", "time", kLocal - 3, kLocal);
    EXPECT_TRUE(clock.Sets.empty());
    EXPECT_THAT(owner.Events, ElementsAre("hint|TIME OFF BY DAYS!!!\rHost h (time)\r"
                                          "Time cannot be updated, you should check\r"
                                          "your computer system time to be on correct\r"
                                          "date. If system date is correct you shouldn't\r"
                                          "trust on this time server!",
                                          "status|red|(h, time) Date wrong!",
                                          "log|(h, time) Date wrong!", "icon|3"));
}

TEST(ClockDecision, UpdatedSetsTheClockToTheServerTime) {
    RecordingOwner owner;
    FakeClock clock(kLocal);
    ClockDecision decision(owner, clock);
    decision.ApplyServerTime("h", "htp", kLocal + 12.0 * kSecond, kLocal);
    ASSERT_EQ(clock.Sets.size(), 1u);
    const SystemTime& set = clock.Sets[0];
    EXPECT_EQ(set.year, 2024);
    EXPECT_EQ(set.month, 1);
    EXPECT_EQ(set.day, 1);
    EXPECT_EQ(set.hour, 12);
    EXPECT_EQ(set.minute, 0);
    EXPECT_EQ(set.second, 12);
    EXPECT_EQ(set.milliseconds, 0);
    EXPECT_EQ(set.dayOfWeek, 0);
    EXPECT_THAT(owner.Events,
                ElementsAre("hint|TIME UPDATED\rHost h (htp)\rUpdated 01/01/24 12:00:00\r"
                            "To 01/01/24 12:00:12\rDifference 12000ms",
                            "status|green|(h, htp) 01/01/24 12:00:12 Updated.",
                            "log|(h, htp) 01/01/24 12:00:12 Updated.", "icon|2"));
}

TEST(ClockDecision, ARefusedSetIsReportedAsAFailureNotAnUpdate) {
    RecordingOwner owner;
    FakeClock clock(kLocal);
    clock.RefuseWith = EPERM;
    ClockDecision decision(owner, clock);
    EXPECT_EQ(decision.ApplyServerTime("h", "ntp", kLocal + 12.0 * kSecond, kLocal),
              DecisionOutcome::UpdateFailed);
    EXPECT_THAT(
        owner.Events,
        ElementsAre("hint|TIME NOT UPDATED\rHost h (ntp)\rOperation not permitted",
                    "status|red|(h, ntp) 01/01/24 12:00:12 Update failed: Operation not permitted",
                    "log|(h, ntp) 01/01/24 12:00:12 Update failed: Operation not permitted",
                    "icon|3"));
}

TEST(ClockDecision, SetClockToRoundsToTheMillisecond) {
    RecordingOwner owner;
    FakeClock clock;
    ClockDecision decision(owner, clock);
    decision.SetClockTo(45292.0 + (1.0 + 0.0016) * kSecond);
    ASSERT_EQ(clock.Sets.size(), 1u);
    EXPECT_EQ(clock.Sets[0].second, 1);
    EXPECT_EQ(clock.Sets[0].milliseconds, 2);
}

TEST(ClockDecision, AServerJustAfterMidnightShowsTheDateAlone) {
    RecordingOwner owner;
    FakeClock clock(45292.0);
    ClockDecision decision(owner, clock);
    decision.ApplyServerTime("h", "ntp", 45292.0 + 0.5 * kSecond, 45292.0 - 1 * kSecond);
    EXPECT_EQ(owner.Only("status|")[0], "black|(h, ntp) 01/01/24 Checked.");
}

} // namespace
