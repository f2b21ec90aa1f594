#pragma once
// The Time protocol client over UDP (RFC 868): one empty datagram to port 37, a 4-byte count
// of seconds since 1900-01-01 00:00 UTC back, that count as a local date-time value. It never
// sets the clock.

#include "common/DateTime.h"
#include "platform/Zone.h"
#include "timeproto/TIdUDPClient.h"

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kTimeAnswerSize = 4;

// The seconds of an answer of at most 4 bytes, most significant first; a shorter answer fills
// the 4 bytes from the start and the rest stay zero (2 bytes 12 34 read 0x12340000).
std::uint32_t TimeAnswerSeconds(const std::uint8_t* data, std::size_t size);

// The server's seconds as a local date-time value, or 0 for the value 0.
// baseDate: the moment the seconds count from; only its whole days count.
// halfRoundTripMs: added in whole seconds only (the remainder dropped).
// zoneBiasDays: the zone bias in force, UTC = local + bias.
// Counted from 1900 (baseDate 2), the seconds wrap in 2036 like NTP's: a value whose most
// significant bit is clear counts from 2036-02-07 06:28:16 UTC (RFC 4330 section 3).
TDateTime TimeAnswerToLocal(std::uint32_t seconds, TDateTime baseDate,
                            std::uint32_t halfRoundTripMs, double zoneBiasDays);

class TIdCustomTimeUDP : public TIdUDPClient {
public:
    explicit TIdCustomTimeUDP(const Zone& zone);

    // The moment the server's seconds count from; whole days only. 2.0 is 1900-01-01 00:00.
    TDateTime BaseDate = 2.0;
    // Half the last query's round trip in whole milliseconds, the remainder dropped.
    std::uint32_t HalfRoundTrip = 0;

    // The server's time in local time, or 0 without a usable answer. Raises on name, socket
    // and zone failures and for a datagram longer than 4 bytes.
    QCoro::Task<TDateTime> QueryTime();

private:
    // One request to one address of the host, and its answer (see QueryTime).
    QCoro::Task<TDateTime> QueryAddress(const QHostAddress& address);

    const Zone& FZone;
};

class TIdTimeUDP : public TIdCustomTimeUDP {
public:
    using TIdCustomTimeUDP::TIdCustomTimeUDP;
};
