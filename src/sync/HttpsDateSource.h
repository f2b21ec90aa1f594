#pragma once
// The HTTPS date time source: it asks "https://" entries, and only those. A HEAD request for
// the root of the host's web server over TLS (HttpsHeadClient), the date read from the reply's
// Date: header as the HTTP date source reads it (the Age rule included), and the server's
// certificate checked for the host name against the trust store as of that Date, not the local
// clock: a certificate that does not hold then is no answer, and so is a reply without a date.

#include "platform/Zone.h"
#include "sync/TimeSource.h"
#include "timeproto/HttpsHeadClient.h"

#include <QCoroTask>

#include <string>

class HttpsDateSource final : public TimeSource {
public:
    HttpsDateSource(const HttpsHeadClient& client, const Zone& zone)
        : FClient(client), FZone(zone) {}

    std::string Tag() const override { return "https"; }
    bool Serves(const std::string& host) const override { return IsHttpsEntry(host); }

    // Found with the date in local time (plus the reply's age), the address asked, the round
    // trip and the certificate as checked; raises for an entry that is no https entry.
    QCoro::Task<TimeAnswer> Ask(const std::string& host) override;

private:
    const HttpsHeadClient& FClient;
    const Zone& FZone;
};
