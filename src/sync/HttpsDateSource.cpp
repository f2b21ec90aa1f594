// The HTTPS date time source.
#include "sync/HttpsDateSource.h"

#include "common/DateTime.h"
#include "common/Error.h"
#include "sync/HttpDateSource.h"
#include "sync/ZoneArithmetic.h"

#include <cmath>

QCoro::Task<TimeAnswer> HttpsDateSource::Ask(const std::string& host) {
    const Zone& zone = FZone;
    const auto target = ParseHttpsEntry(host);
    if (!target)
        throw KelvorError("Invalid https entry: " + host);
    const HttpsReply reply = co_await FClient.Head(target->host, target->port);
    const auto date = ParseHttpDate(reply.lines);
    if (!date || *date == 0)
        co_return TimeAnswer{};

    // The certificate must hold at the time the server gave.
    const auto serverSeconds =
        static_cast<std::int64_t>(std::llround((*date - kUnixEpoch) * kSecsPerDay));
    const std::string failure = reply.certificate.CheckAt(serverSeconds);
    if (!failure.empty())
        throw KelvorError("certificate not valid at the server's Date: " + failure);

    const std::int64_t age = HttpAgeSeconds(reply.lines).value_or(0);
    TimeAnswer answer =
        TimeAnswer::Found(UtcToLocal(zone, *date + static_cast<double>(age) / kSecsPerDay));
    answer.address = reply.address;
    answer.roundTripMs = reply.roundTripMs;
    answer.details = "certificate " + reply.certificate.Summary() + ", checked at the Date";
    co_return answer;
}
