// The sync engine assembled.
#include "sync/SyncEngine.h"

// Each client is declared before the source built on it, so every source receives an already
// constructed client.
TimeSourceSet::TimeSourceSet(const Clock& clock, const Zone& zone)
    : IdSNTP1(clock, zone), IdTimeUDP1(zone), SntpSource(IdSNTP1),
      TimeUdpSource(IdTimeUDP1, "time"), HttpSource(IdHTTP1, clock, zone), IdNTS1(clock, zone),
      NtsSource(IdNTS1), HttpsSource(IdHTTPS1, clock, zone) {
    IdSNTP1.Port = 123;
    IdSNTP1.ReceiveTimeout = kReceiveTimeoutMs;
    IdTimeUDP1.Port = 37;
    IdTimeUDP1.ReceiveTimeout = kReceiveTimeoutMs;
    IdTimeUDP1.BaseDate = 2;
    IdHTTP1.Port = 80;
}

SyncEngine::SyncEngine(SyncOwner& owner, Clock& clock, const Zone& zone,
                       ClockSettingOptions setting)
    : SyncEngine(owner, clock, zone, MakeClockSetting(clock, setting)) {}

// Setting is declared before Decision and Decision before Cycle, so each member is built from one
// already made; the TimeSourceSet base comes first, so InWalkOrder points at built sources.
SyncEngine::SyncEngine(SyncOwner& owner, Clock& clock, const Zone& zone,
                       std::unique_ptr<ClockSetting> setting)
    : TimeSourceSet(clock, zone), Setting(std::move(setting)), Decision(owner, *Setting),
      Cycle(owner, clock, Decision, InWalkOrder()) {}
