#pragma once
// One time source of the sync cycle: asks a host for the time. The cycle asks its sources in
// a fixed order and hands the first usable answer to the clock decision.

#include "common/DateTime.h"
#include "common/Error.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <utility>

struct TimeAnswer {
    // The source reported a time (for the SNTP and Time protocol sources: a usable one).
    bool found = false;
    // The server's time as a local date-time value; 0 when not usable.
    TDateTime value = 0;
    // How the answer came, for a verbose report: the address and port asked (the one that
    // answered, when one did), the round trip in milliseconds where the source measures it,
    // and what else the source tells about the server ("stratum 2, ..."); empty when unknown.
    std::string address;
    std::optional<double> roundTripMs;
    std::string details;

    // A found answer with this value.
    static TimeAnswer Found(TDateTime value) {
        TimeAnswer answer;
        answer.found = true;
        answer.value = value;
        return answer;
    }
};

class TimeSource {
public:
    virtual ~TimeSource() = default;

    // The source tag shown in reports: "ntp", "time", "htp", "nts" or "https".
    virtual std::string Tag() const = 0;

    // Asks one host. May raise; the cycle counts any error as no answer.
    virtual QCoro::Task<TimeAnswer> Ask(const std::string& host) = 0;

    // Sharpens an answer the last Ask of this host found before its value is used: the answer
    // with the server's time now. The value stands as it is unless the source can do better
    // (a source of whole seconds). Never raises.
    virtual QCoro::Task<TimeAnswer> Refine([[maybe_unused]] const std::string& host,
                                           TimeAnswer answer) {
        co_return answer;
    }

    // Whether the source asks this list entry at all. The plain sources ask entries without a
    // scheme ("host"); an entry with one ("nts://host") is asked only by its scheme's source.
    virtual bool Serves(const std::string& host) const {
        return host.find("://") == std::string::npos;
    }

    // Whether a found answer ends the walk at once, even one whose value is not usable.
    virtual bool FoundEndsWalk() const { return false; }

    // A new walk of the list begins: what held for one cycle only is forgotten.
    virtual void CycleStarts() {}
};

// A source's error that still tells how far the source came (the address it asked last).
class SourceError : public KelvorError {
public:
    SourceError(const std::string& message, TimeAnswer answer)
        : KelvorError(message), Answer(std::move(answer)) {}
    TimeAnswer Answer; // not found
};

// Asks the host; any error of the source is no answer (with what a SourceError tells).
inline QCoro::Task<TimeAnswer> AskOrNoAnswer(TimeSource& source, std::string host) {
    try {
        co_return co_await source.Ask(host);
    } catch (const SourceError& e) {
        co_return e.Answer;
    } catch (...) {
        co_return TimeAnswer{};
    }
}
