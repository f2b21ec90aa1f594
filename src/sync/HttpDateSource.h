#pragma once
// The HTTP date time source, the last one the walk asks: a HEAD request for the root of the
// host's web server (HttpHeadClient), and the time read from the Date: header of the reply
// (whole seconds, UTC). A date that parses ends the walk. Before the date is used, further
// requests timed against the server's second can sharpen it to a fraction of a second.

#include "common/DateTime.h"
#include "common/SocketWait.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/TimeSource.h"
#include "timeproto/HttpHeadClient.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The date of the last header line that parses, in UTC; nothing when none does.
//
// A line counts when it holds "Date: " (case-sensitive, anywhere, so "Last-Date: " too). Its
// date text runs from there to " GMT", or to the end without one, and must read
// "Www, DD Mon YYYY hh:mm:ss": the weekday less its last character one of SUN ... SAT, the
// month one of JAN ... DEC (both in any case), day and year whole numbers taken modulo 65536,
// the time "hh:mm:ss" with colons whatever the user's locale (the header's format is fixed).
// A malformed field stops the scan (what an earlier line gave stands); a date that does not
// exist (31 Feb) only skips its line.
std::optional<TDateTime> ParseHttpDate(const std::vector<std::string>& lines);

// How old the reply is, in seconds: the value of its Age field (name in any case, blanks and
// tabs around the value allowed), read as delta-seconds (ParseDeltaSeconds). Nothing without an
// Age field, with a malformed value, or with more than one Age field: such an age is ignored.
std::optional<std::int64_t> HttpAgeSeconds(const std::vector<std::string>& lines);

// The local time, in seconds, at a moment of the steady clock: both read once, when the first
// reply has come, so every request of a refinement is timed on the same scale.
struct LocalTimeScale {
    SteadyClock::time_point steady;
    double local = 0;
    double At(SteadyClock::time_point t) const;
    SteadyClock::time_point SteadyAt(double seconds) const;
};

// The date of a reply in local seconds, the reply's age added; nothing without a date.
std::optional<double> HttpDateLocalSeconds(const Zone& zone, const std::vector<std::string>& lines);

// A dated reply that a refinement starts from: its request's moments on a local scale and its
// date in local seconds.
struct DatedHttpHead {
    LocalTimeScale scale;
    double sent = 0;
    double received = 0;
    double second = 0;
};

// A timed head as a refinement's start: its date (HttpDateLocalSeconds) and its moments on a
// scale read now; nothing without a date.
std::optional<DatedHttpHead> DatedHead(const Clock& clock, const Zone& zone,
                                       const TimedHttpHead& head);

// Sends a request at the given steady moment (or as soon after as it can): the head of its
// reply. Raises when the request fails.
using TimedHeadFunction = std::function<QCoro::Task<TimedHttpHead>(SteadyClock::time_point)>;

// The server's time now, in local time, to a fraction of a second: the first reply's date
// sharpened by up to five further requests that `next` sends (RefineDateOffset); a request that
// fails or has no date ends the refinement with what is known.
QCoro::Task<TDateTime> RefineHttpDate(DatedHttpHead first, const Clock& clock, const Zone& zone,
                                      TimedHeadFunction next);

class HttpDateSource final : public TimeSource {
public:
    HttpDateSource(const HttpHeadClient& client, const Clock& clock, const Zone& zone)
        : FClient(client), FClock(clock), FZone(zone) {}

    std::string Tag() const override { return "htp"; }
    bool FoundEndsWalk() const override { return true; }

    // Found with the date in local time, plus the reply's age when it has one (a cache on the
    // way kept it that long); a found date of 0 stays 0 (the walk ends unanswered). A request
    // that fails raises SourceError with the address it went to.
    QCoro::Task<TimeAnswer> Ask(const std::string& host) override;

    // The server's time now to a fraction of a second, from up to five further requests sent
    // so that they reach the server at chosen fractions of its second (see DateRefinement),
    // on one connection while the server keeps it open. Needs the answer the last Ask gave for
    // the host; any other answer is handed back as it is.
    QCoro::Task<TimeAnswer> Refine(const std::string& host, TimeAnswer answer) override;

private:
    const HttpHeadClient& FClient;
    const Clock& FClock;
    const Zone& FZone;
    // The last answer found: its host, the value given, and its reply.
    struct LastAnswer {
        std::string host;
        TDateTime value = 0;
        DatedHttpHead head;
    };
    std::optional<LastAnswer> FLast;
};
