#pragma once
// The SNTP client as a time source of the cycle, keeping what servers said in a kiss-o'-death
// (RFC 4330 section 8): a host that answered DENY or RSTR is not asked by SNTP again while the
// program runs, one that answered RATE not again in this cycle. Either way the walk goes on as
// for no answer.

#include "sync/ClientTimeSource.h"
#include "timeproto/TIdSNTP.h"

#include <map>
#include <string>

class SntpTimeSource final : public TimeSource {
public:
    explicit SntpTimeSource(TIdSNTP& client) : FClient(client), FAsk(client, "ntp") {}

    std::string Tag() const override { return "ntp"; }
    QCoro::Task<TimeAnswer> Ask(const std::string& host) override;
    void CycleStarts() override { FSlowedDown.clear(); }

    // The kiss-o'-death code that made the last Ask no answer, now or earlier; empty when
    // none did.
    const std::string& KissCode() const { return FKissCode; }

private:
    // The host (in any case) and the port asked.
    std::string Key(const std::string& host) const;

    TIdSNTP& FClient;
    ClientTimeSource<TIdSNTP> FAsk;
    // By key, the code that keeps the host from being asked.
    std::map<std::string, std::string> FDenied;     // while the program runs
    std::map<std::string, std::string> FSlowedDown; // in this cycle
    std::string FKissCode;
};
