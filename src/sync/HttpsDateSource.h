#pragma once
// The HTTPS date time source: it asks "https://" entries, and only those. A HEAD request for
// the root of the host's web server over TLS (HttpsHeadClient), the date read from the reply's
// Date: header as the HTTP date source reads it (the Age rule included), and the server's
// certificate checked for the host name against the trust store as of that Date, not the local
// clock: a certificate that does not hold then is no answer, and so is a reply without a date.
// Before the date is used, further requests over TLS timed against the server's second can
// sharpen it to a fraction of a second, as the HTTP date source does.

#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/HttpDateSource.h"
#include "sync/TimeSource.h"
#include "timeproto/HttpsHeadClient.h"

#include <QCoroTask>

#include <optional>
#include <string>

class HttpsDateSource final : public TimeSource {
public:
    HttpsDateSource(const HttpsHeadClient& client, const Clock& clock, const Zone& zone)
        : FClient(client), FClock(clock), FZone(zone) {}

    std::string Tag() const override { return "https"; }
    bool Serves(const std::string& host) const override { return IsHttpsEntry(host); }

    // Found with the date in local time (plus the reply's age), the address asked, the round
    // trip and the certificate as checked; raises for an entry that is no https entry.
    QCoro::Task<TimeAnswer> Ask(const std::string& host) override;

    // The server's time now to a fraction of a second (RefineHttpDate), the further requests
    // made by an HttpsHeadSeries: on one connection while the server keeps it open, a new
    // connection only with the certificate the answer was checked with. Needs the answer the
    // last Ask gave for the host; any other answer is handed back as it is.
    QCoro::Task<TimeAnswer> Refine(const std::string& host, TimeAnswer answer) override;

private:
    const HttpsHeadClient& FClient;
    const Clock& FClock;
    const Zone& FZone;
    // The last answer found: its host, the value given, its reply and the certificate checked.
    struct LastAnswer {
        std::string host;
        TDateTime value = 0;
        DatedHttpHead head;
        PeerCertificate certificate;
    };
    std::optional<LastAnswer> FLast;
};
