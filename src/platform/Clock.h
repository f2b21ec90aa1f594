#pragma once
// The clock the program lives on: reading local time and setting it.
//
// Two drivers: SystemClock reads and sets the machine's real clock; SimulatedClock keeps an
// offset from the real clock in memory (and, when asked, in a file) and never touches the
// machine. The whole program reads "now" only through the clock in use, and the zone is read
// for that clock's instant (see platform/Zone.h).
//
// Setting takes local calendar fields, as the system's set-the-clock call of the original
// platform does, and reads them with the zone offset in force on the clock now: the value being
// set was made local with that offset (a time source's answer, converted with the bias in force
// now). The offset the fields themselves would carry is never guessed again: across a
// daylight-saving change it is an hour away from the one that made them.

#include "common/DateTime.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>

// The calendar fields of a local time, as the system's set-the-clock call takes them.
struct SystemTime {
    int year = 0, month = 0, dayOfWeek = 0, day = 0;
    int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// Seconds since 1970-01-01 00:00 UTC on the machine's real clock.
double RealUnixNow();
// The machine's zone offset east of UTC, in seconds, in force at a UTC instant (seconds since
// 1970): 7200 in central European summer time.
long ZoneOffsetAt(double unixSeconds);
// A UTC instant (seconds since 1970) as a local date-time value in the machine's zone.
TDateTime UnixToLocal(double unixSeconds);
// Local calendar fields as a UTC instant, with the zone offset in force at the instant `at`
// (seconds since 1970). The conversion a clock uses to set itself.
double LocalToUnixAt(const SystemTime& time, double at);
// Local calendar fields as a UTC instant, with the daylight-saving state the zone gives that
// local time (mktime): for file dates. A clock is never set through it (see above).
double LocalToUnix(const SystemTime& time);

class Clock {
public:
    virtual ~Clock() = default;

    // Seconds since 1970-01-01 00:00 UTC on this clock.
    virtual double UnixNow() const = 0;

    // The local date-time now: UnixNow() in the machine's zone.
    virtual TDateTime Now() const { return UnixToLocal(UnixNow()); }

    // Sets the clock so that the local time now reads the given fields, read with the zone
    // offset in force on this clock now. Returns 0 on success or the errno value of the
    // refusal (EPERM without the right to set the clock); a refused set changes nothing.
    virtual int SetLocalTime(const SystemTime& time) = 0;
};

class SystemClock final : public Clock {
public:
    // What sets the machine's clock to a UTC instant: returns 0 or the errno value.
    using Setter = std::function<int(const std::timespec&)>;

    // The real clock, set through SetRealClock unless another setter is given (tests hand in
    // one that records the instant and never touches the machine).
    explicit SystemClock(Setter setter = SetRealClock) : FSetter(std::move(setter)) {}

    double UnixNow() const override;
    int SetLocalTime(const SystemTime& time) override;

    // clock_settime(CLOCK_REALTIME): the only call in the program that moves the machine's
    // clock. Returns 0 or the errno value.
    static int SetRealClock(const std::timespec& instant);

private:
    Setter FSetter;
};

class SimulatedClock final : public Clock {
public:
    // A clock offsetSeconds ahead of the real one. With a path, every set also writes the
    // offset there (atomically, six decimals and a '.') so that another process or a later
    // run sees it.
    explicit SimulatedClock(double offsetSeconds = 0, std::string path = {});

    double UnixNow() const override;
    // As the real clock: 0, or the errno value when the offset file cannot be written, in
    // which case the clock keeps its old offset.
    int SetLocalTime(const SystemTime& time) override;

    // Seconds the simulated clock runs ahead of the real one; safe from any thread.
    double Offset() const;
    // 0, or the errno value of a failed write of the offset file (the offset then stays).
    int SetOffset(double seconds);

    // Reads an offset file: one decimal number with a '.', whatever the user's locale; missing
    // or empty = 0. Raises KelvorError for a file that holds something else.
    static double ReadOffsetFile(const std::string& path);

private:
    int Store(double seconds);

    std::string FPath;
    struct State;
    std::shared_ptr<State> FState;
};

// The clock named by the environment: a SimulatedClock on the file in KELVOR_SIMULATED_CLOCK
// when that variable is set, the SystemClock otherwise.
std::unique_ptr<Clock> MakeClockFromEnvironment();
