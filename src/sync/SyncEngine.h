#pragma once
// The sync engine assembled: the time clients as the main window holds them (SNTP on port 123
// with a 250 ms receive time-out), the sources in their fixed order, the clock decision and the
// cycle. The main window and the command line both build one.

#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/ClientTimeSource.h"
#include "sync/ClockDecision.h"
#include "sync/SyncCycle.h"
#include "timeproto/TIdSNTP.h"

class SyncEngine {
public:
    static constexpr int kReceiveTimeoutMs = 250;

    SyncEngine(SyncOwner& owner, Clock& clock, const Zone& zone);

    TIdSNTP IdSNTP1;
    ClientTimeSource<TIdSNTP> SntpSource;
    ClockDecision Decision;
    SyncCycle Cycle;
};
