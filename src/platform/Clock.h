#pragma once
// The clock the program lives on: reading local time and setting it.
//
// Two drivers: SystemClock reads and sets the machine's real clock; SimulatedClock keeps an
// offset from the real clock in memory (and, when asked, in a file) and never touches the
// machine. The whole program reads "now" only through the clock in use.

#include "common/DateTime.h"

#include <memory>
#include <string>

// The calendar fields of a local time, as the system's set-the-clock call takes them.
struct SystemTime {
    int year = 0, month = 0, dayOfWeek = 0, day = 0;
    int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

class Clock {
public:
    virtual ~Clock() = default;

    // The local date-time now.
    virtual TDateTime Now() const = 0;

    // Sets the clock so that the local time now reads the given fields. Returns 0 on success
    // or the errno value of the refusal (EPERM without the right to set the clock).
    virtual int SetLocalTime(const SystemTime& time) = 0;
};

// Seconds since 1970-01-01 00:00 UTC on the machine's real clock.
double RealUnixNow();
// A UTC instant (seconds since 1970) as a local date-time value in the machine's zone.
TDateTime UnixToLocal(double unixSeconds);
// Local calendar fields as a UTC instant (seconds since 1970); daylight time as the zone has it.
double LocalToUnix(const SystemTime& time);

class SystemClock final : public Clock {
public:
    TDateTime Now() const override;
    int SetLocalTime(const SystemTime& time) override;
};

class SimulatedClock final : public Clock {
public:
    // A clock offsetSeconds ahead of the real one. With a path, every set also writes the
    // offset there (atomically) so that another process or a later run sees it.
    explicit SimulatedClock(double offsetSeconds = 0, std::string path = {});

    TDateTime Now() const override;
    int SetLocalTime(const SystemTime& time) override;

    // Seconds the simulated clock runs ahead of the real one; safe from any thread.
    double Offset() const;
    void SetOffset(double seconds);

    // Reads an offset file: one decimal number with a '.', missing or empty = 0.
    // Raises KelvorError for a file that holds something else.
    static double ReadOffsetFile(const std::string& path);

private:
    void Store(double seconds);

    std::string FPath;
    struct State;
    std::shared_ptr<State> FState;
};

// The clock named by the environment: a SimulatedClock on the file in KELVOR_SIMULATED_CLOCK
// when that variable is set, the SystemClock otherwise.
std::unique_ptr<Clock> MakeClockFromEnvironment();
