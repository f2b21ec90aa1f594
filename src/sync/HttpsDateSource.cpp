// The HTTPS date time source.
#include "sync/HttpsDateSource.h"

#include "common/DateTime.h"
#include "common/Error.h"
#include "sync/ZoneArithmetic.h"

#include <cmath>

QCoro::Task<TimeAnswer> HttpsDateSource::Ask(const std::string& host) {
    FLast.reset();
    const Zone& zone = FZone;
    // Gives the host and port of the entry, or nothing when the text is not a valid https entry.
    const auto target = ParseHttpsEntry(host);
    if (!target)
        throw KelvorError("Invalid https entry: " + host);
    const HttpsReply reply = co_await FClient.Head(target->host, target->port);
    const auto date = ParseHttpDate(reply.lines);
    // Returned without a date, FLast stays reset, so Refine hands this answer back unchanged.
    if (!date || *date == 0)
        co_return TimeAnswer{};

    // The certificate must hold at the time the server gave.
    const auto serverSeconds =
        static_cast<std::int64_t>(std::llround((*date - kUnixEpoch) * kSecsPerDay));
    const std::string failure = reply.certificate.CheckAt(serverSeconds);
    if (!failure.empty())
        throw KelvorError("certificate not valid at the server's Date: " + failure);

    const std::int64_t age = HttpAgeSeconds(reply.lines).value_or(0);
    // Here the age is added in days before UtcToLocal. HttpDateLocalSeconds instead adds it in
    // seconds after the conversion.
    TimeAnswer answer =
        TimeAnswer::Found(UtcToLocal(zone, *date + static_cast<double>(age) / kSecsPerDay));
    answer.address = reply.address;
    answer.roundTripMs = reply.roundTripMs;
    answer.details = "certificate " + reply.certificate.Summary() + ", checked at the Date";
    // The dereference holds because the same lines gave a date above. The certificate is kept so
    // that Refine's series is bound to it.
    FLast = LastAnswer{host, answer.value,
                       *DatedHead(FClock, zone, {reply.lines, reply.sent, reply.received}),
                       reply.certificate};
    co_return answer;
}

QCoro::Task<TimeAnswer> HttpsDateSource::Refine(const std::string& host, TimeAnswer answer) {
    if (!FLast || FLast->host != host || !answer.found || answer.value != FLast->value)
        co_return answer;
    // Unchecked: FLast is set only after ParseHttpsEntry succeeded on this same host text.
    const auto target = ParseHttpsEntry(host);
    HttpsHeadSeries series(FClient, target->host, target->port, FLast->certificate);
    answer.value = co_await RefineHttpDate(
        FLast->head, FClock, FZone,
        [&series](SteadyClock::time_point sendAt) { return series.Next(sendAt); });
    co_return answer;
}
