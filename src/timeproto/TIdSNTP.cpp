// The SNTP client.
#include "timeproto/TIdSNTP.h"

#include "timeproto/ZoneBias.h"

#include <cmath>

namespace {

constexpr double kTwoPow32 = 4294967296.0;

void PutStamp(std::uint8_t* p, NtpStamp stamp) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(stamp.seconds >> (24 - 8 * i));
        p[4 + i] = static_cast<std::uint8_t>(stamp.fraction >> (24 - 8 * i));
    }
}

std::uint32_t GetUInt32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

NtpStamp GetStamp(const std::uint8_t* p) {
    return {GetUInt32(p), GetUInt32(p + 4)};
}

} // namespace

SntpPacket MakeSntpRequest(NtpStamp transmit) {
    SntpPacket packet{};
    packet[0] = 0x1B;
    PutStamp(packet.data() + 40, transmit);
    return packet;
}

std::optional<NtpStamp> CheckSntpReply(const std::uint8_t* data, std::size_t size,
                                       NtpStamp requestTransmit, bool stratumCheck) {
    // A datagram shorter than a whole packet is no answer.
    if (size < kSntpPacketSize)
        return std::nullopt;
    const unsigned leap = data[0] >> 6;
    const unsigned mode = data[0] & 0x07;
    const unsigned stratum = data[1];
    const NtpStamp originate = GetStamp(data + 24);
    const NtpStamp transmit = GetStamp(data + 40);

    // RFC 4330 section 5: LI 3 means the server's clock is not synchronised.
    if (leap == 3)
        return std::nullopt;
    // RFC 4330 section 5: a reply must come from a server (mode 4).
    if (mode != 4)
        return std::nullopt;
    // RFC 4330 section 5: the originate timestamp must echo our transmit timestamp; anything
    // else is not the answer to our request.
    if (originate != requestTransmit)
        return std::nullopt;
    // RFC 4330 section 5: a zero transmit timestamp is no time at all.
    if (transmit.seconds == 0 && transmit.fraction == 0)
        return std::nullopt;
    // RFC 4330 section 5: stratum 0 is a kiss-of-death, above 15 unsynchronised.
    if (stratumCheck && (stratum == 0 || stratum > 15))
        return std::nullopt;
    return transmit;
}

double NtpSecondsSince1900(std::uint32_t seconds) {
    return (seconds & 0x80000000u) ? static_cast<double>(seconds)
                                   : static_cast<double>(seconds) + kTwoPow32;
}

TIdSNTP::TIdSNTP(const Clock& clock, const Zone& zone) : FClock(clock), FZone(zone) {
    Port = 123;
}

NtpStamp TIdSNTP::LocalToNtpStamp(TDateTime local) const {
    const double s = (local + ZoneBiasDays(FZone) - 2.0) * kSecsPerDay;
    const double whole = std::floor(s);
    NtpStamp stamp;
    stamp.seconds =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(whole)));
    stamp.fraction = static_cast<std::uint32_t>((s - whole) * kTwoPow32);
    return stamp;
}

TDateTime TIdSNTP::NtpStampToLocal(NtpStamp stamp) const {
    // The fraction is cut, not rounded, to whole milliseconds.
    const double ms = std::floor(stamp.fraction / kTwoPow32 * 1000.0);
    return (NtpSecondsSince1900(stamp.seconds) + ms / 1000.0) / kSecsPerDay - ZoneBiasDays(FZone) +
           2.0;
}

QCoro::Task<TDateTime> TIdSNTP::QueryTime() {
    const QHostAddress address = co_await ResolveHost();
    const NtpStamp sent = LocalToNtpStamp(FClock.Now());
    const SntpPacket request = MakeSntpRequest(sent);
    SendTo(address, QByteArray(reinterpret_cast<const char*>(request.data()),
                               static_cast<qsizetype>(request.size())));

    const auto reply = co_await Receive(static_cast<qint64>(kSntpPacketSize));
    if (!reply)
        co_return 0.0;
    // The answer must come from the address and port the request went to.
    if (reply->sender.toIPv4Address() != address.toIPv4Address() || reply->senderPort != Port)
        co_return 0.0;
    const auto transmit =
        CheckSntpReply(reinterpret_cast<const std::uint8_t*>(reply->data.constData()),
                       static_cast<std::size_t>(reply->data.size()), sent, StratumCheck);
    if (!transmit)
        co_return 0.0;
    co_return NtpStampToLocal(*transmit);
}
