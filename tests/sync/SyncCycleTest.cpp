// The sync cycle with scripted time sources: the schedule, the walk and its reports.
#include "sync/SyncCycle.h"

#include "common/Error.h"
#include "support/Fakes.h"

#include "support/Await.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>

using testing::ElementsAre;

namespace {

// TDateTime counts days, so a second is this fraction of one; 30 s, for example, is 30 * kSecond,
// about 0.000347 days.
constexpr double kSecond = 1.0 / 86400;
constexpr TDateTime kNow = 45292.5; // 2024-01-01 12:00:00

// A source that answers from a script: host -> seconds off the clock ("found" answers), or an
// error. Every host it is asked for is recorded, with its tag, in the shared journal.
class ScriptedSource final : public TimeSource {
public:
    // The clock and the journal are held by reference, so both must outlive the source; in the
    // fixture they are declared before it.
    ScriptedSource(std::string tag, const FakeClock& clock, std::vector<std::string>& journal)
        : FTag(std::move(tag)), FClock(clock), FJournal(journal) {}

    std::string Tag() const override { return FTag; }
    // Only the fixture's htp turns this on, so only an htp answer stops the walk before the next
    // host.
    bool FoundEndsWalk() const override { return EndsWalk; }

    // The journal is written first, so failing and unanswered asks are recorded too. OnAsk runs
    // next, so a hook can change the cycle or the owner's list mid-walk. A Failing host throws
    // even if it also has an offset. A found answer is the clock's time plus the offset in days:
    // 30 s from kNow shows as 12:00:30.
    QCoro::Task<TimeAnswer> Ask(const std::string& host) override {
        FJournal.push_back(FTag + ":" + host);
        if (OnAsk)
            OnAsk(host);
        if (Failing.count(host))
            throw KelvorError("scripted failure");
        const auto it = OffsetSeconds.find(host);
        if (it == OffsetSeconds.end())
            co_return TimeAnswer{};
        co_return TimeAnswer::Found(FClock.Now() + it->second * kSecond);
    }

    // Keyed by host; a host that is absent gets a default answer, which is not found.
    std::map<std::string, double> OffsetSeconds;
    std::set<std::string> Failing;
    // Called synchronously inside Ask, before the answer is decided.
    std::function<void(const std::string&)> OnAsk;
    bool EndsWalk = false;

private:
    std::string FTag;
    const FakeClock& FClock;
    std::vector<std::string>& FJournal;
};

// Members are built in declaration order, so owner, clock, decision and journal exist before the
// sources. The cycle comes last, with the walk order ntp, time, htp.
class SyncCycleTest : public testing::Test {
protected:
    SyncCycleTest()
        : clock(kNow), decision(owner, clock), ntp("ntp", clock, journal),
          time("time", clock, journal), htp("htp", clock, journal),
          cycle(owner, clock, decision, {&ntp, &time, &htp}) {
        htp.EndsWalk = true;
    }

    // Runs one whole firing of the timer, walk included, to completion.
    void Fire() { Await(cycle.Timer1Timer()); }

    RecordingOwner owner;
    FakeClock clock;
    ClockDecision decision;
    std::vector<std::string> journal;
    ScriptedSource ntp, time, htp;
    SyncCycle cycle;
};

// Unticked, zero, negative, empty or non-numeric text gives 3600. A leading space and trailing
// text after the digits are accepted ("90s" gives 90). A value past int's range gives INT_MAX.
TEST_F(SyncCycleTest, TheIntervalComesFromTheTickedBox) {
    struct Case {
        bool ticked;
        const char* text;
        int seconds;
    } cases[] = {
        {true, "90", 90},    {true, "90s", 90},   {true, "0", 3600},
        {true, "-10", 3600}, {true, "abc", 3600}, {true, " 42", 42},
        {false, "90", 3600}, {true, "", 3600},    {true, "99999999999", INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        owner.IntervalTicked = c.ticked;
        owner.IntervalBox = c.text;
        EXPECT_EQ(cycle.SyncInterval(), c.seconds);
    }
}

// With the default interval of 3600 s and a reference time 5 s back, 3600 - 5 = 3595 s remain and
// no source is asked.
TEST_F(SyncCycleTest, CountsDownUntilTheIntervalHasPassed) {
    owner.Servers = {"a"};
    cycle.SetReferenceTime(kNow - 5 * kSecond);
    Fire();
    EXPECT_THAT(owner.Events, ElementsAre("status|black|Next time to Sync 3595s"));
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::Countdown);
    // The timer was stopped for the firing and started again.
    EXPECT_EQ(owner.TimerStops, 1);
    EXPECT_EQ(owner.TimerStarts, 1);
    EXPECT_TRUE(owner.TimerRunning);
}

TEST_F(SyncCycleTest, ADistanceOfExactlyTheIntervalIsStillACountdown) {
    // 5400 s is a sixteenth of a day, exact in binary.
    owner.IntervalTicked = true;
    owner.IntervalBox = "5400";
    owner.Servers = {"a"};
    cycle.SetReferenceTime(kNow - 0.0625);
    Fire();
    EXPECT_THAT(owner.Events, ElementsAre("status|black|Next time to Sync 0s"));
    // The distance is absolute: a reference time in the future counts the same.
    owner.Events.clear();
    cycle.SetReferenceTime(kNow + 0.0625);
    Fire();
    EXPECT_THAT(owner.Events, ElementsAre("status|black|Next time to Sync 0s"));
    // A millisecond more and the cycle runs.
    owner.Events.clear();
    // One millisecond past 5400 s puts the distance just over the interval, so the walk starts.
    cycle.SetReferenceTime(kNow - 0.0625 - 0.001 * kSecond);
    Fire();
    EXPECT_THAT(journal, testing::Contains("ntp:a"));
}

// No hosts: the reference time moves half of the default interval ahead, 3600 / 2 = 1800 s,
// instead of a walk.
TEST_F(SyncCycleTest, AnEmptyListReportsNoServersAndWaitsHalfAnInterval) {
    Fire();
    EXPECT_THAT(owner.Events,
                ElementsAre("status|red|No servers defined.", "log|No servers defined."));
    EXPECT_DOUBLE_EQ(cycle.ReferenceTime(), kNow + 1800 * kSecond);
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::NoServers);
}

// Host a gets all three sources with no answer; b's ntp answers 2 s ahead. The report says
// Checked, the reference time stays at kNow, and c is never asked.
TEST_F(SyncCycleTest, TheFirstAnswerDecidesAndEndsTheWalk) {
    owner.Servers = {"a", "b", "c"};
    ntp.OffsetSeconds["b"] = 2;
    Fire();
    EXPECT_THAT(journal, ElementsAre("ntp:a", "time:a", "htp:a", "ntp:b"));
    EXPECT_THAT(owner.Only("status|"),
                ElementsAre("red|Trying server (1/3): a", "red|Trying server (2/3): b",
                            "black|(b, ntp) 01/01/24 12:00:02 Checked."));
    EXPECT_DOUBLE_EQ(cycle.ReferenceTime(), kNow);
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::Checked);
}

// ntp throws for a, and the walk simply moves on to the time source for the same host.
TEST_F(SyncCycleTest, SourcesAreAskedInTheirFixedOrderAndErrorsCountAsNoAnswer) {
    owner.Servers = {"a"};
    ntp.Failing.insert("a");
    time.OffsetSeconds["a"] = 30;
    Fire();
    EXPECT_THAT(journal, ElementsAre("ntp:a", "time:a"));
    EXPECT_THAT(owner.Only("status|").back(), "green|(a, time) 01/01/24 12:00:30 Updated.");
    // The reference time is read after the clock was set.
    EXPECT_DOUBLE_EQ(cycle.ReferenceTime(), kNow + 30 * kSecond);
}

// 100 s after noon is 12:01:40; because htp ends the walk, b is never tried.
TEST_F(SyncCycleTest, AnHttpDateEndsTheWalkAtOnce) {
    owner.Servers = {"a", "b"};
    htp.OffsetSeconds["a"] = 100;
    Fire();
    EXPECT_THAT(journal, ElementsAre("ntp:a", "time:a", "htp:a"));
    EXPECT_EQ(owner.Only("status|").back(), "green|(a, htp) 01/01/24 12:01:40 Updated.");
}

// 5 passes * 2 hosts * 3 sources = 30 asks. Each pass ends with its "Retry list (n/5)" line, then
// the reference time moves 1800 s ahead.
TEST_F(SyncCycleTest, FivePassesWithoutAnAnswerFail) {
    owner.Servers = {"a", "b"};
    Fire();
    ASSERT_EQ(journal.size(), 5u * 2 * 3);
    std::vector<std::string> expected;
    for (int pass = 1; pass <= 5; ++pass) {
        expected.push_back("red|Trying server (1/2): a");
        expected.push_back("red|Trying server (2/2): b");
        expected.push_back("red|Retry list (" + std::to_string(pass) + "/5)");
    }
    expected.push_back("red|Failed to synchronize.");
    EXPECT_EQ(owner.Only("status|"), expected);
    EXPECT_EQ(owner.Only("log|").size(), expected.size());
    EXPECT_THAT(owner.Only("hint|"), ElementsAre("SYNC FAILED\rAt 01/01/24 12:00:00"));
    EXPECT_THAT(owner.Only("icon|"), ElementsAre("3"));
    EXPECT_DOUBLE_EQ(cycle.ReferenceTime(), kNow + 1800 * kSecond);
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::Failed);
}

// A three-day offset is Refused, yet no other source or host is asked and the reference time is
// unchanged.
TEST_F(SyncCycleTest, ARefusedAnswerStillEndsTheWalk) {
    owner.Servers = {"a", "b"};
    ntp.OffsetSeconds["a"] = 3 * 86400;
    Fire();
    EXPECT_THAT(journal, ElementsAre("ntp:a"));
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::Refused);
    EXPECT_DOUBLE_EQ(cycle.ReferenceTime(), kNow);
}

TEST_F(SyncCycleTest, ManualRequestWithoutSelectionChangesNothing) {
    cycle.SetReferenceTime(kNow);
    // No selection returns false and leaves both the reference time and the manual target
    // untouched.
    EXPECT_FALSE(cycle.ManualRequest(std::nullopt));
    EXPECT_DOUBLE_EQ(cycle.ReferenceTime(), kNow);
    EXPECT_TRUE(cycle.ManualTarget().empty());
}

TEST_F(SyncCycleTest, ManualCheckAsksTheOneHostOnce) {
    owner.Servers = {"a", "b"};
    cycle.SetReferenceTime(kNow); // a countdown would show without the request
    // The request zeroes the reference time, so the next firing runs even though it was just set
    // to now.
    ASSERT_TRUE(cycle.ManualRequest(std::string("b")));
    EXPECT_EQ(cycle.ReferenceTime(), 0);
    Fire();
    EXPECT_THAT(journal, ElementsAre("ntp:b", "time:b", "htp:b"));
    // No "Retry list" line: the failure report follows at once.
    EXPECT_THAT(owner.Only("status|"),
                ElementsAre("red|Manual check b", "red|Failed to synchronize."));
    EXPECT_TRUE(cycle.ManualTarget().empty());
}

// The request arrives during ntp's ask of a: a's remaining sources are still asked, then z
// replaces b, and the target is cleared afterwards.
TEST_F(SyncCycleTest, AManualRequestDuringAWalkTakesOverTheRestOfIt) {
    owner.Servers = {"a", "b"};
    ntp.OnAsk = [&](const std::string& host) {
        if (host == "a")
            cycle.ManualRequest(std::string("z"));
    };
    ntp.OffsetSeconds["z"] = 1;
    Fire();
    EXPECT_THAT(journal, ElementsAre("ntp:a", "time:a", "htp:a", "ntp:z"));
    EXPECT_TRUE(cycle.ManualTarget().empty());
}

// With the list cut to {a}, the walk must re-read its length each step; the test expects it to
// reach the failure report with exactly one final retry line.
TEST_F(SyncCycleTest, AListThatShrinksDuringTheWalkIsNeverReadPastItsEnd) {
    owner.Servers = {"a", "b", "c"};
    // While host b is being asked, the user deletes two entries.
    ntp.OnAsk = [&](const std::string& host) {
        if (host == "b")
            owner.Servers = {"a"};
    };
    Fire(); // RecordingOwner::ServerAt throws on a read past the end
    EXPECT_EQ(cycle.LastOutcome(), SyncOutcome::Failed);
    const auto statuses = owner.Only("status|");
    EXPECT_EQ(statuses.back(), "red|Failed to synchronize.");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "red|Retry list (5/5)"), 1);
}

// The name is passed on every firing, countdowns included, and is empty once the box is unticked.
TEST_F(SyncCycleTest, TheLogFileNameFollowsTheBox) {
    owner.LogTicked = true;
    owner.LogBox = "/tmp/k.log";
    cycle.SetReferenceTime(kNow);
    Fire();
    owner.LogTicked = false;
    Fire();
    EXPECT_THAT(owner.LogFileNames, ElementsAre("/tmp/k.log", ""));
}

// The owner's status line throws on the first report; the firing still restarts the timer exactly
// once before the error leaves Timer1Timer.
TEST_F(SyncCycleTest, TheTimerStartsAgainWhenAnErrorEscapes) {
    class ThrowingOwner final : public RecordingOwner {
    public:
        void SetStatusLine(const std::string&, TColor) override { throw KelvorError("boom"); }
    } failing;
    FakeClock c(kNow);
    ClockDecision d(failing, c);
    SyncCycle cyc(failing, c, d, {&ntp});
    cyc.SetReferenceTime(kNow);
    EXPECT_THROW(Await(cyc.Timer1Timer()), KelvorError);
    EXPECT_TRUE(failing.TimerRunning);
    EXPECT_EQ(failing.TimerStarts, 1);
}

} // namespace
