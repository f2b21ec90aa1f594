// The clock decision: leave, refuse or set, and what each outcome reports.
#include "sync/ClockDecision.h"

#include "support/Await.h"
#include "support/Fakes.h"

#include <QCoroTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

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
        EXPECT_EQ(Await(decision.ApplyServerTime("h", "ntp", server, kLocal)), c.outcome);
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
    Await(decision.ApplyServerTime("pool.example", "ntp", kLocal + 2 * kSecond, kLocal));
    EXPECT_THAT(owner.Events,
                ElementsAre("hint|TIME CHECKED\rHost pool.example (ntp)\rAt 01/01/24 12:00:00",
                            "status|black|(pool.example, ntp) 01/01/24 12:00:02 Checked.",
                            "log|(pool.example, ntp) 01/01/24 12:00:02 Checked.", "icon|1"));
}

TEST(ClockDecision, RefusedLeavesTheClockAndShowsTheRedClock) {
    RecordingOwner owner;
    FakeClock clock(kLocal);
    ClockDecision decision(owner, clock);
    Await(decision.ApplyServerTime("h", "time", kLocal - 3, kLocal));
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
    Await(decision.ApplyServerTime("h", "htp", kLocal + 12.0 * kSecond, kLocal));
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
    EXPECT_EQ(Await(decision.ApplyServerTime("h", "ntp", kLocal + 12.0 * kSecond, kLocal)),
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
    Await(decision.SetClockTo(45292.0 + (1.0 + 0.0016) * kSecond, clock.Now()));
    ASSERT_EQ(clock.Sets.size(), 1u);
    EXPECT_EQ(clock.Sets[0].second, 1);
    EXPECT_EQ(clock.Sets[0].milliseconds, 2);
}

TEST(ClockDecision, AServerJustAfterMidnightShowsTheDateAlone) {
    RecordingOwner owner;
    FakeClock clock(45292.0);
    ClockDecision decision(owner, clock);
    Await(decision.ApplyServerTime("h", "ntp", 45292.0 + 0.5 * kSecond, 45292.0 - 1 * kSecond));
    EXPECT_EQ(owner.Only("status|")[0], "black|(h, ntp) 01/01/24 Checked.");
}

// A setting that answers as the test says, and records what it was asked; with a delay, it
// answers only after that time, as a service on the bus does.
class ScriptedSetting final : public ClockSetting {
public:
    QCoro::Task<ClockSetResult> SetClock(SystemTime target, std::int64_t offsetMicros) override {
        Steps.push_back(offsetMicros);
        Targets.push_back(target);
        if (Delay.count() > 0)
            co_await QCoro::sleepFor(Delay);
        co_return Answer;
    }

    ClockSetResult Answer;
    std::chrono::milliseconds Delay{0};
    std::vector<std::int64_t> Steps;
    std::vector<SystemTime> Targets;
};

TEST(ClockDecision, TheSettingGetsTheTargetAndTheStepTheDecisionFound) {
    const struct {
        double offsetSeconds;
        std::int64_t micros;
    } cases[] = {
        {12, 12'000'000}, {-10, -10'000'000}, {4.9005, 4'900'500}, {-86399.5, -86'399'500'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetSeconds);
        RecordingOwner owner;
        ScriptedSetting setting;
        ClockDecision decision(owner, setting);
        EXPECT_EQ(
            Await(decision.ApplyServerTime("h", "ntp", kLocal + c.offsetSeconds * kSecond, kLocal)),
            DecisionOutcome::Updated);
        ASSERT_EQ(setting.Steps.size(), 1u);
        // Microseconds of a date-time value near today: exact to a few.
        EXPECT_NEAR(static_cast<double>(setting.Steps[0]), static_cast<double>(c.micros), 4);
        const DateTimeParts p = DecodeDateTime(kLocal + c.offsetSeconds * kSecond);
        EXPECT_EQ(setting.Targets[0].second, p.second);
        EXPECT_EQ(setting.Targets[0].milliseconds, p.millisecond);
    }
}

TEST(ClockDecision, AClockKeptByTheSystemsServiceOrARefusalOfTheServiceIsAFailure) {
    const struct {
        ClockSetResult answer;
        DecisionOutcome outcome;
        const char* reason;
    } cases[] = {
        {ClockSetResult::Kept(), DecisionOutcome::Kept,
         "the clock is kept by the system's time service"},
        {ClockSetResult::Failed("Permission denied"), DecisionOutcome::UpdateFailed,
         "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        RecordingOwner owner;
        ScriptedSetting setting;
        setting.Answer = c.answer;
        setting.Delay = std::chrono::milliseconds(10);
        ClockDecision decision(owner, setting);
        EXPECT_EQ(Await(decision.ApplyServerTime("h", "ntp", kLocal + 12.0 * kSecond, kLocal)),
                  c.outcome);
        const std::string status =
            std::string("(h, ntp) 01/01/24 12:00:12 Update failed: ") + c.reason;
        EXPECT_THAT(owner.Events,
                    ElementsAre(std::string("hint|TIME NOT UPDATED\rHost h (ntp)\r") + c.reason,
                                "status|red|" + status, "log|" + status, "icon|3"));
    }
}

TEST(ClockDecision, CheckedAndRefusedAnswersNeverReachTheSetting) {
    RecordingOwner owner;
    ScriptedSetting setting;
    ClockDecision decision(owner, setting);
    Await(decision.ApplyServerTime("h", "ntp", kLocal + 4.9 * kSecond, kLocal));
    Await(decision.ApplyServerTime("h", "ntp", kLocal + 1, kLocal));
    EXPECT_TRUE(setting.Steps.empty());
}

TEST(ClockDecision, ASetThatReturnsAfterTheDecisionIsGoneReportsNothing) {
    RecordingOwner owner;
    ScriptedSetting setting;
    setting.Delay = std::chrono::milliseconds(20);
    auto decision = std::make_unique<ClockDecision>(owner, setting);
    QCoro::Task<DecisionOutcome> pending =
        decision->ApplyServerTime("h", "ntp", kLocal + 12.0 * kSecond, kLocal);
    decision.reset();
    Await(std::move(pending));
    EXPECT_TRUE(owner.Events.empty());
}

} // namespace
