#pragma once
// Stand-ins for tests: a clock that reads what the test says and records every set, a zone
// that cannot be read, a scoped TZ, and an owner that records every report of the engine.

#include "common/Color.h"
#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/SyncCycle.h"

#include <optional>
#include <string>
#include <vector>

// A clock that stands still at Now until told otherwise; a set moves it and is recorded.
class FakeClock final : public Clock {
public:
    explicit FakeClock(TDateTime now = 45292.5) : NowValue(now) {}

    TDateTime Now() const override { return NowValue; }
    double UnixNow() const override {
        const DateTimeParts p = DecodeDateTime(NowValue);
        return LocalToUnix({p.year, p.month, 0, p.day, p.hour, p.minute, p.second, p.millisecond});
    }
    int SetLocalTime(const SystemTime& time) override {
        Sets.push_back(time);
        if (RefuseWith != 0)
            return RefuseWith;
        NowValue = EncodeDateTime({time.year, time.month, time.day, time.hour, time.minute,
                                   time.second, time.milliseconds, 0});
        return 0;
    }

    TDateTime NowValue;
    int RefuseWith = 0; // an errno value to refuse every set with
    std::vector<SystemTime> Sets;
};

class UnreadableZone final : public Zone {
public:
    std::optional<ZoneInformation> Query() const override { return std::nullopt; }
};

// Sets TZ for the lifetime of the object (and re-reads it), restoring the old value after.
class ScopedTZ {
public:
    explicit ScopedTZ(const std::string& tz);
    ~ScopedTZ();

private:
    std::optional<std::string> FOld;
};

// Records the engine's reports as "status|<colour>|text", "log|text", "hint|text", "icon|n".
class RecordingOwner : public SyncOwner {
public:
    void SetStatusLine(const std::string& text, TColor colour) override;
    void WriteLogLine(const std::string& text) override { Events.push_back("log|" + text); }
    void SetTrayHint(const std::string& text) override { Events.push_back("hint|" + text); }
    void ShowStateIcon(int n) override { Events.push_back("icon|" + std::to_string(n)); }

    bool LogToFile() const override { return LogTicked; }
    std::string LogFileBoxText() const override { return LogBox; }
    void SetLogFileName(const std::string& name) override { LogFileNames.push_back(name); }
    bool CustomInterval() const override { return IntervalTicked; }
    std::string IntervalText() const override { return IntervalBox; }
    int ServerCount() const override { return static_cast<int>(Servers.size()); }
    std::string ServerAt(int index) const override;
    void StopSyncTimer() override {
        TimerRunning = false;
        ++TimerStops;
    }
    void StartSyncTimer() override {
        TimerRunning = true;
        ++TimerStarts;
    }

    // The events that start with the prefix ("status|", "hint|", ...), prefix removed.
    std::vector<std::string> Only(const std::string& prefix) const;

    std::vector<std::string> Events;
    std::vector<std::string> Servers;
    std::vector<std::string> LogFileNames;
    bool LogTicked = false;
    std::string LogBox;
    bool IntervalTicked = false;
    std::string IntervalBox = "3600";
    bool TimerRunning = true;
    int TimerStops = 0;
    int TimerStarts = 0;
};

std::string ColourName(TColor colour);
