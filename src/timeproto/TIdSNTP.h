#pragma once
// The SNTP client (RFC 4330): one client-mode request to UDP port 123, one checked answer,
// the server's transmit time as a local date-time value. It never sets the clock.

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "timeproto/TIdUDPClient.h"

#include <array>
#include <cstdint>
#include <optional>

// A 64-bit NTP timestamp: whole seconds and the fraction in units of 2^-32 s.
struct NtpStamp {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;
    bool operator==(const NtpStamp&) const = default;
};

inline constexpr std::size_t kSntpPacketSize = 48;
using SntpPacket = std::array<std::uint8_t, kSntpPacketSize>;

// The request: LI 0, VN 3, mode 3 (client), everything else zero but the transmit timestamp.
SntpPacket MakeSntpRequest(NtpStamp transmit);

// Checks a reply against the request's transmit timestamp; the reply's transmit timestamp
// when it is usable, nothing when it is not (too short, or a rule below fails).
std::optional<NtpStamp> CheckSntpReply(const std::uint8_t* data, std::size_t size,
                                       NtpStamp requestTransmit, bool stratumCheck = true);

// NTP seconds to seconds since 1900-01-01 00:00 UTC, RFC 4330 section 3: a value whose most
// significant bit is clear lies in era 1, which starts at 2036-02-07 06:28:16 UTC.
double NtpSecondsSince1900(std::uint32_t seconds);

class TIdSNTP : public TIdUDPClient {
public:
    TIdSNTP(const Clock& clock, const Zone& zone);

    bool StratumCheck = true;

    // The server's transmit time in local time, or 0 without a usable answer. Raises on name,
    // socket and zone failures and for a datagram longer than 48 bytes.
    QCoro::Task<TDateTime> QueryTime();

    // Local date-time <-> NTP timestamp, with the zone bias asked afresh each time.
    NtpStamp LocalToNtpStamp(TDateTime local) const;
    TDateTime NtpStampToLocal(NtpStamp stamp) const;

private:
    const Clock& FClock;
    const Zone& FZone;
};
