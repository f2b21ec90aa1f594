// The sync engine assembled.
#include "sync/SyncEngine.h"

SyncEngine::SyncEngine(SyncOwner& owner, Clock& clock, const Zone& zone)
    : IdSNTP1(clock, zone), SntpSource(IdSNTP1, "ntp"), Decision(owner, clock),
      Cycle(owner, clock, Decision, {&SntpSource}) {
    IdSNTP1.Port = 123;
    IdSNTP1.ReceiveTimeout = kReceiveTimeoutMs;
}
