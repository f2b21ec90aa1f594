#pragma once
// The sync engine assembled: the time clients as the main window holds them (SNTP on port 123
// and the Time protocol on port 37, each with a 250 ms receive time-out; HTTP on port 80; NTS
// for "nts://" entries, HTTPS for "https://" ones), the sources in their fixed order, the clock
// decision and the cycle. The main window and the command line both build one.

#include "platform/Clock.h"
#include "platform/DesktopClock.h"
#include "platform/Zone.h"
#include "sync/ClientTimeSource.h"
#include "sync/ClockDecision.h"
#include "sync/HttpDateSource.h"
#include "sync/HttpsDateSource.h"
#include "sync/NtsTimeSource.h"
#include "sync/SntpTimeSource.h"
#include "sync/SyncCycle.h"
#include "timeproto/TIdSNTP.h"
#include "timeproto/TIdTimeUDP.h"

#include <memory>
#include <vector>

// The time clients, each as a source of the walk.
class TimeSourceSet {
public:
    static constexpr int kReceiveTimeoutMs = 250;

    TimeSourceSet(const Clock& clock, const Zone& zone);
    TimeSourceSet(const TimeSourceSet&) = delete;
    TimeSourceSet& operator=(const TimeSourceSet&) = delete;

    // The order of the walk: "ntp", "time", "htp" for plain entries, "nts" for "nts://" ones,
    // "https" for "https://" ones.
    std::vector<TimeSource*> InWalkOrder() {
        return {&SntpSource, &TimeUdpSource, &HttpSource, &NtsSource, &HttpsSource};
    }

    TIdSNTP IdSNTP1;
    TIdTimeUDP IdTimeUDP1;
    HttpHeadClient IdHTTP1;
    SntpTimeSource SntpSource;
    ClientTimeSource<TIdTimeUDP> TimeUdpSource;
    HttpDateSource HttpSource;
    TNtsClient IdNTS1;
    NtsTimeSource NtsSource;
    HttpsHeadClient IdHTTPS1;
    HttpsDateSource HttpsSource;
};

class SyncEngine : public TimeSourceSet {
public:
    // The clock is set the way MakeClockSetting gives for it.
    SyncEngine(SyncOwner& owner, Clock& clock, const Zone& zone, ClockSettingOptions setting = {});
    // The clock is set through the given setting.
    SyncEngine(SyncOwner& owner, Clock& clock, const Zone& zone,
               std::unique_ptr<ClockSetting> setting);

    std::unique_ptr<ClockSetting> Setting;
    ClockDecision Decision;
    SyncCycle Cycle;
};
