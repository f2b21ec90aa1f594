#pragma once
// The machine's time-zone information, in the shape the zone arithmetic expects.
//
// Biases are minutes with UTC = local time + bias, so a zone east of Greenwich has a negative
// bias (UTC+2 gives -120). In daylight time the bias in force is Bias + DaylightBias
// (DaylightBias is usually -60); in standard time Bias + StandardBias.

#include <optional>

class Clock;

enum class ZoneState { Standard, Daylight, NoRules };

struct ZoneInformation {
    int Bias = 0;
    int StandardBias = 0;
    int DaylightBias = 0;
    ZoneState State = ZoneState::NoRules;
};

// The bias in force: Bias plus the daylight or standard bias the state names (Bias alone
// without rules).
int BiasInForce(const ZoneInformation& info);

class Zone {
public:
    virtual ~Zone() = default;
    // The zone as it stands now, or nothing when the system cannot report it.
    virtual std::optional<ZoneInformation> Query() const = 0;
};

// The C library's zone (TZ honoured, read afresh at every query), as it stands at the instant
// of the clock in use: a simulated clock in summer sees summer time whatever the real date.
class SystemZone final : public Zone {
public:
    explicit SystemZone(const Clock& clock) : FClock(clock) {}

    std::optional<ZoneInformation> Query() const override;

private:
    const Clock& FClock;
};
