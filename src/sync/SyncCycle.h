#pragma once
// The sync cycle and its schedule.
//
// The sync timer fires every 5000 ms. While the sync interval has not passed since the
// reference time, a firing only shows the countdown. When it has, the cycle walks the server
// list and asks each host through the time sources in their fixed order; the first usable
// answer goes to the clock decision and ends the walk. Five passes without an answer end the
// cycle as failed and postpone the next attempt by half an interval.

#include "common/DateTime.h"
#include "common/StatusOperations.h"
#include "platform/Clock.h"
#include "sync/ClockDecision.h"
#include "sync/TimeSource.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the cycle reads from and does to its owner (the main window, or the command line).
class SyncOwner : public StatusOperations {
public:
    // "Log to File:" ticked, and the log-file box's text.
    virtual bool LogToFile() const = 0;
    virtual std::string LogFileBoxText() const = 0;
    // The log component's file name setter (empty closes the log).
    virtual void SetLogFileName(const std::string& name) = 0;
    // "Update Interval" ticked, and the interval box's text.
    virtual bool CustomInterval() const = 0;
    virtual std::string IntervalText() const = 0;
    // The server list, read afresh at every step.
    virtual int ServerCount() const = 0;
    virtual std::string ServerAt(int index) const = 0;
    // The sync timer.
    virtual void StopSyncTimer() = 0;
    virtual void StartSyncTimer() = 0;
};

// What the last firing came to.
enum class SyncOutcome {
    None,      // no firing yet
    Countdown, // interval not passed
    NoServers, // "No servers defined."
    Failed,    // "Failed to synchronize."
    WalkEnded, // a found answer ended the walk without a usable value
    Checked,   // the clock decision's outcomes
    Refused,
    Updated,
    UpdateFailed,
    Kept, // the system's time service keeps the clock
};

class SyncCycle {
public:
    static constexpr int kPasses = 5;
    static constexpr int kDefaultIntervalSeconds = 3600;

    // sources: asked in this order for each host.
    SyncCycle(SyncOwner& owner, const Clock& clock, ClockDecision& decision,
              std::vector<TimeSource*> sources);
    ~SyncCycle();

    // One firing of the sync timer.
    QCoro::Task<> Timer1Timer();

    // The manual request ("Sync to Selected"): with no selection, false (the caller shows
    // "No server selected."); otherwise the next firing asks that host alone.
    bool ManualRequest(const std::optional<std::string>& selected);

    TDateTime ReferenceTime() const { return FReferenceTime; }
    void SetReferenceTime(TDateTime value) { FReferenceTime = value; }
    const std::string& ManualTarget() const { return FManualTarget; }
    bool Walking() const { return FWalking; }
    SyncOutcome LastOutcome() const { return FLastOutcome; }

    // The interval in seconds as the owner's boxes give it now.
    int SyncInterval() const;

private:
    // What asking one host came to: an answer went to the clock decision, and the source that
    // found it ends the walk (then the walk ends whether or not the time was usable).
    struct HostReply {
        bool answered = false;
        bool endsWalk = false;
    };

    // The walk of a firing whose interval has passed: the hosts one by one (or the manual
    // target alone) until an answer, a source that ends the walk, or kPasses passes; then the
    // next attempt is postponed by halfInterval (days).
    QCoro::Task<> Walk(double halfInterval);
    // Asks host through the sources that serve it, in their order, up to the first that finds
    // a time. Returns at once, touching nothing, when the cycle is destroyed while it waits.
    QCoro::Task<HostReply> AskHost(const std::string& host);
    // Past the end of the list (which may have shrunk meanwhile), the walk starts it again as
    // the next pass.
    void NextPass(int& position, int& passes);

    void Report(const std::string& text, TColor colour) { FOwner.ReportStatus(text, colour); }
    static SyncOutcome FromDecision(DecisionOutcome outcome);

    SyncOwner& FOwner;
    const Clock& FClock;
    ClockDecision& FDecision;
    std::vector<TimeSource*> FSources;

    TDateTime FReferenceTime = 0;
    std::string FManualTarget;
    bool FWalking = false;
    SyncOutcome FLastOutcome = SyncOutcome::None;
    // Cleared when the cycle is destroyed, so a suspended walk never touches it again.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
