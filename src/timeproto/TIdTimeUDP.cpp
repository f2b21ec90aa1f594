// The Time protocol client over UDP.
#include "timeproto/TIdTimeUDP.h"

#include "timeproto/TIdSNTP.h"
#include "timeproto/ZoneBias.h"

#include <chrono>
#include <cmath>

std::uint32_t TimeAnswerSeconds(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kTimeAnswerSize; ++i)
        value = (value << 8) | (i < size ? data[i] : 0u);
    return value;
}

TDateTime TimeAnswerToLocal(std::uint32_t seconds, TDateTime baseDate,
                            std::uint32_t halfRoundTripMs, double zoneBiasDays) {
    // RFC 868: a zero count is no time at all.
    if (seconds == 0)
        return 0;
    const double base = std::trunc(baseDate);
    // The era mend belongs to counts from 1900; a count from another base is read as it stands.
    const double counted = base == 2.0 ? NtpSecondsSince1900(seconds) : seconds;
    return base + (counted + halfRoundTripMs / 1000) / kSecsPerDay - zoneBiasDays;
}

TIdCustomTimeUDP::TIdCustomTimeUDP(const Zone& zone) : FZone(zone) {
    Port = 37;
}

QCoro::Task<TDateTime> TIdCustomTimeUDP::QueryTime() {
    const QList<QHostAddress> addresses = co_await StartQuery();
    // Each address in turn until one answers.
    for (const QHostAddress& address : addresses) {
        const TDateTime value = co_await QueryAddress(address);
        if (value != 0 || !Active())
            co_return value;
    }
    co_return 0.0;
}

QCoro::Task<TDateTime> TIdCustomTimeUDP::QueryAddress(const QHostAddress& address) {
    using std::chrono::steady_clock;
    // RFC 868: the request is an empty datagram.
    SendTo(address, QByteArray());
    const steady_clock::time_point sent = steady_clock::now();

    const auto reply = co_await Receive(static_cast<qint64>(kTimeAnswerSize));
    const auto roundTrip = steady_clock::now() - sent;
    HalfRoundTrip = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(roundTrip).count() / 2);
    if (!reply)
        co_return 0.0;
    const std::uint32_t seconds =
        TimeAnswerSeconds(reinterpret_cast<const std::uint8_t*>(reply->data.constData()),
                          static_cast<std::size_t>(reply->data.size()));
    if (seconds == 0)
        co_return 0.0;
    NoteAnswer(std::chrono::duration<double, std::milli>(roundTrip).count());
    co_return TimeAnswerToLocal(seconds, BaseDate, HalfRoundTrip, ZoneBiasDays(FZone));
}
