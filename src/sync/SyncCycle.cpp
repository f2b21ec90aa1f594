// The sync cycle and its schedule.
#include "sync/SyncCycle.h"

#include "common/Text.h"
#include "common/TextRules.h"

#include <QCoroTimer>

#include <chrono>
#include <climits>
#include <cmath>
#include <exception>

SyncCycle::SyncCycle(SyncOwner& owner, const Clock& clock, ClockDecision& decision,
                     std::vector<TimeSource*> sources)
    : FOwner(owner), FClock(clock), FDecision(decision), FSources(std::move(sources)) {}

// Every coroutine copies FAlive and checks it after each await, so one resumed after destruction
// returns without touching members.
SyncCycle::~SyncCycle() {
    *FAlive = false;
}

int SyncCycle::SyncInterval() const {
    // The interval box's leading digits ("90s" gives 90), 0 when it has none.
    std::int64_t seconds = FOwner.CustomInterval() ? LeadingWholeNumber(FOwner.IntervalText()) : 0;
    if (seconds < 1)
        return kDefaultIntervalSeconds;
    // Very large values are clamped to INT_MAX rather than wrapping when narrowed to int.
    return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

bool SyncCycle::ManualRequest(const std::optional<std::string>& selected) {
    FManualTarget.clear();
    if (!selected)
        return false;
    // A reference time of 0 puts the distance in Timer1Timer far past the interval, so the next
    // tick walks at once instead of counting down.
    FReferenceTime = 0;
    FManualTarget = *selected;
    return true;
}

SyncOutcome SyncCycle::FromDecision(DecisionOutcome outcome) {
    switch (outcome) {
    case DecisionOutcome::Checked:
        return SyncOutcome::Checked;
    case DecisionOutcome::Refused:
        return SyncOutcome::Refused;
    case DecisionOutcome::Updated:
        return SyncOutcome::Updated;
    case DecisionOutcome::Kept:
        return SyncOutcome::Kept;
    case DecisionOutcome::UpdateFailed:
        // UpdateFailed, and any value not listed, reaches the return after the switch.
        break;
    }
    return SyncOutcome::UpdateFailed;
}

QCoro::Task<> SyncCycle::Timer1Timer() {
    const std::shared_ptr<bool> alive = FAlive;
    // The timer is stopped for the length of the tick so that no tick overlaps an awaited walk.
    // The timer is restarted below whatever the outcome.
    FOwner.StopSyncTimer();
    std::exception_ptr error;
    try {
        FOwner.SetLogFileName(FOwner.LogToFile() ? FOwner.LogFileBoxText() : std::string());
        const int interval = SyncInterval();
        // With an interval of 600 s, a failure sets the reference 300 s ahead; the distance falls
        // to 0 and then grows past 600, so the next walk comes about 900 s later.
        const double halfInterval = interval / kSecsPerDay / 2;

        const double distance = std::fabs(FReferenceTime - FClock.Now()) * kSecsPerDay;
        if (distance <= interval) {
            // With an interval of 600 and a distance of 120.5, 479.5 rounds half to even, giving
            // 480.
            const std::int64_t left = RoundHalfEven(interval - distance);
            FOwner.SetStatusLine("Next time to Sync " + IntToText(left) + "s", clBlack);
            FLastOutcome = SyncOutcome::Countdown;
        } else if (FOwner.ServerCount() == 0 && FManualTarget.empty()) {
            Report("No servers defined.", clRed);
            FReferenceTime = FClock.Now() + halfInterval;
            FLastOutcome = SyncOutcome::NoServers;
        } else {
            co_await Walk(halfInterval);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive)
        co_return;
    FWalking = false;
    FManualTarget.clear();
    FOwner.StartSyncTimer();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> SyncCycle::Walk(double halfInterval) {
    const std::shared_ptr<bool> alive = FAlive;
    FWalking = true;
    FLastOutcome = SyncOutcome::Failed;
    // Lets each source reset what lasts a cycle, such as SNTP's RATE bars.
    for (TimeSource* source : FSources)
        source->CycleStarts();
    int position = 0;
    int passes = 0;
    bool answered = false;
    while (!answered && passes < kPasses) {
        const bool manual = !FManualTarget.empty();
        const int count = FOwner.ServerCount();
        // The list may have shrunk while we waited: never read past its end.
        if (manual || position < count) {
            const std::string host = manual ? FManualTarget : FOwner.ServerAt(position);
            Report(manual ? "Manual check " + host
                          : "Trying server (" + IntToText(position + 1) + "/" + IntToText(count) +
                                "): " + host,
                   clRed);
            const HostReply reply = co_await AskHost(host);
            if (!*alive)
                co_return;
            // A reply that ends the walk without an answer (a found value of 0) marks WalkEnded;
            // an answered one keeps the outcome AskHost set.
            if (reply.endsWalk) {
                if (!reply.answered)
                    FLastOutcome = SyncOutcome::WalkEnded;
                co_return;
            }
            answered = reply.answered;
            // Manual checks never advance position; setting passes ends the loop at once.
            if (!answered && manual)
                passes = kPasses; // a manual check asks its one host once
            else if (!answered)
                ++position;
        }
        NextPass(position, passes);
        // Let pending events run once between hosts.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!*alive)
            co_return;
    }
    // Reached only when kPasses passes went by without an answer; a reply that ends the walk has
    // already returned.
    if (passes >= kPasses) {
        FOwner.SetTrayHint("SYNC FAILED\rAt " + DateTimeText(FClock.Now()));
        Report("Failed to synchronize.", clRed);
        FReferenceTime = FClock.Now() + halfInterval;
        FOwner.ShowStateIcon(3);
        FLastOutcome = SyncOutcome::Failed;
    }
}

void SyncCycle::NextPass(int& position, int& passes) {
    // With an empty list this counts a pass on every loop, so the walk ends after kPasses loops.
    if (position > FOwner.ServerCount() - 1) {
        ++passes;
        Report("Retry list (" + IntToText(passes) + "/" + IntToText(kPasses) + ")", clRed);
        position = 0;
    }
}

QCoro::Task<SyncCycle::HostReply> SyncCycle::AskHost(const std::string& host) {
    const std::shared_ptr<bool> alive = FAlive;
    for (TimeSource* source : FSources) {
        // Sources are tried in FSources order; the first one that finds an answer decides the
        // reply.
        if (!source->Serves(host))
            continue;
        TimeAnswer answer = co_await AskOrNoAnswer(*source, host);
        if (!*alive)
            co_return HostReply{};
        if (!answer.found)
            continue;
        HostReply reply;
        // A found value of 0 is not applied, yet it can still end the walk through FoundEndsWalk.
        if (answer.value != 0) {
            // An answer the clock would be set to is first made as sharp as the source can.
            if (ClockDecision::Intended(answer.value, FClock.Now()) == DecisionOutcome::Updated) {
                answer = co_await source->Refine(host, answer);
                if (!*alive)
                    co_return HostReply{};
            }
            // The clock is read after the refinement, since the refinement's requests take time.
            const TDateTime local = FClock.Now();
            const DecisionOutcome outcome =
                co_await FDecision.ApplyServerTime(host, source->Tag(), answer.value, local);
            if (!*alive)
                co_return HostReply{};
            FLastOutcome = FromDecision(outcome);
            // Putting the reference at now gives a full interval of countdown before the next
            // walk.
            FReferenceTime = FClock.Now();
            reply.answered = true;
        }
        reply.endsWalk = source->FoundEndsWalk();
        co_return reply;
    }
    co_return HostReply{};
}
