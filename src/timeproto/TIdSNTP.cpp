// The SNTP client.
#include "timeproto/TIdSNTP.h"

#include "common/Error.h"
#include "common/Text.h"
#include "timeproto/ZoneBias.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPow32 = 4294967296.0;
// Seconds from 1900-01-01 to 1970-01-01.
constexpr double kNtpToUnix = 2208988800.0;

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

SntpReply CheckSntpReply(const std::uint8_t* data, std::size_t size, NtpStamp requestTransmit,
                         bool stratumCheck) {
    SntpReply reply;
    // A datagram shorter than a whole packet is no answer.
    if (size < kSntpPacketSize)
        return reply;
    const unsigned leap = data[0] >> 6;
    const unsigned version = (data[0] >> 3) & 0x07;
    const unsigned mode = data[0] & 0x07;
    const unsigned stratum = data[1];
    const double rootDelay = GetUInt32(data + 4) / 65536.0;
    const double rootDispersion = GetUInt32(data + 8) / 65536.0;
    const NtpStamp originate = GetStamp(data + 24);
    const NtpStamp receive = GetStamp(data + 32);
    const NtpStamp transmit = GetStamp(data + 40);

    // RFC 4330 section 5: a reply must come from a server (mode 4).
    if (mode != 4)
        return reply;
    // RFC 4330 section 5: the originate timestamp must echo our transmit field; anything else
    // is not the answer to our request.
    if (originate != requestTransmit)
        return reply;
    // RFC 4330 section 5: versions 3 and 4 speak this packet.
    if (version != 3 && version != 4)
        return reply;
    // RFC 4330 section 8: stratum 0 is a kiss-o'-death, its code in the reference identifier.
    if (stratum == 0) {
        reply.kind = SntpReply::Kiss;
        for (int i = 12; i < 16; ++i)
            reply.kissCode +=
                (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '?';
        return reply;
    }
    // RFC 4330 section 5: LI 3 means the server's clock is not synchronised.
    if (leap == 3)
        return reply;
    // RFC 4330 section 5: a zero transmit timestamp is no time at all.
    if (transmit.seconds == 0 && transmit.fraction == 0)
        return reply;
    // RFC 4330 section 5: above stratum 15 the server is unsynchronised.
    if (stratumCheck && stratum > 15)
        return reply;
    // RFC 5905 section 11.2.1: a server less sure of its time than we need cannot decide.
    if (rootDelay / 2 + rootDispersion > kSntpMaxRootDistance)
        return reply;
    reply.kind = SntpReply::Usable;
    reply.receive = receive;
    reply.transmit = transmit;
    reply.stratum = stratum;
    std::copy(data + 12, data + 16, reply.referenceId.begin());
    reply.rootDelay = rootDelay;
    reply.rootDispersion = rootDispersion;
    return reply;
}

std::string SntpServerDetails(const SntpReply& reply, bool overIPv6) {
    const auto& id = reply.referenceId;
    std::string reference;
    if (reply.stratum <= 1) {
        for (const std::uint8_t c : id) {
            if (c == 0)
                break;
            reference += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
    } else if (overIPv6) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const std::uint8_t c : id) {
            reference += kHex[c >> 4];
            reference += kHex[c & 0x0F];
        }
    } else {
        reference = std::to_string(id[0]) + "." + std::to_string(id[1]) + "." +
                    std::to_string(id[2]) + "." + std::to_string(id[3]);
    }
    return "stratum " + std::to_string(reply.stratum) + ", reference id " + reference +
           ", root distance " +
           MillisecondsText((reply.rootDelay / 2 + reply.rootDispersion) * 1000) + " ms";
}

double NtpSecondsSince1900(std::uint32_t seconds) {
    return (seconds & 0x80000000u) ? static_cast<double>(seconds)
                                   : static_cast<double>(seconds) + kTwoPow32;
}

double NtpStampSeconds(NtpStamp stamp) {
    return NtpSecondsSince1900(stamp.seconds) + stamp.fraction / kTwoPow32;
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

TDateTime TIdSNTP::NtpSecondsToLocal(double seconds) const {
    return seconds / kSecsPerDay - ZoneBiasDays(FZone) + 2.0;
}

TDateTime TIdSNTP::NtpStampToLocal(NtpStamp stamp) const {
    // The fraction is cut, not rounded, to whole milliseconds.
    const double ms = std::floor(stamp.fraction / kTwoPow32 * 1000.0);
    return NtpSecondsToLocal(NtpSecondsSince1900(stamp.seconds) + ms / 1000.0);
}

NtpStamp TIdSNTP::RandomTransmit() {
    std::array<std::uint8_t, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw KelvorError("no random bytes");
    return GetStamp(bytes.data());
}

double TIdSNTP::OnClockInUse(double realTime) const {
    const double realNow = RealUnixNow();
    const double now = FClock.UnixNow() + kNtpToUnix;
    return now - (realNow - realTime);
}

TDateTime TIdSNTP::ServerTimeAtArrival(double t1, const SntpReply& reply, double arrivedRealTime,
                                       SntpExchange* stamps) const {
    SntpExchange exchange;
    exchange.t1 = t1;
    exchange.t2 = NtpStampSeconds(reply.receive);
    exchange.t3 = NtpStampSeconds(reply.transmit);
    exchange.t4 = OnClockInUse(arrivedRealTime);
    if (stamps)
        *stamps = exchange;
    return NtpSecondsToLocal(exchange.t4 + exchange.Offset());
}

QCoro::Task<TDateTime> TIdSNTP::QueryTime() {
    FKissCode.clear();
    const QList<QHostAddress> addresses = co_await StartQuery();
    // Each address in turn until one answers; a kiss-o'-death speaks for the whole host.
    for (const QHostAddress& address : addresses) {
        const TDateTime value = co_await QueryAddress(address);
        if (value != 0 || !FKissCode.empty() || !Active())
            co_return value;
    }
    co_return 0.0;
}

QCoro::Task<TDateTime> TIdSNTP::QueryAddress(const QHostAddress& address) {
    const NtpStamp sent = RandomTransmit();
    const SntpPacket request = MakeSntpRequest(sent);
    const QByteArray bytes(reinterpret_cast<const char*>(request.data()),
                           static_cast<qsizetype>(request.size()));
    const double t1 = OnClockInUse(SendTo(address, bytes));

    const auto answer = co_await Receive(static_cast<qint64>(kSntpPacketSize));
    if (!answer)
        co_return 0.0;
    const SntpReply reply =
        CheckSntpReply(reinterpret_cast<const std::uint8_t*>(answer->data.constData()),
                       static_cast<std::size_t>(answer->data.size()), sent, StratumCheck);
    if (reply.kind == SntpReply::Kiss)
        FKissCode = reply.kissCode;
    if (reply.kind != SntpReply::Usable)
        co_return 0.0;
    SntpExchange exchange;
    const TDateTime value = ServerTimeAtArrival(t1, reply, answer->arrivedRealTime, &exchange);
    NoteAnswer(exchange.Delay() * 1000,
               SntpServerDetails(reply, address.protocol() == QAbstractSocket::IPv6Protocol));
    co_return value;
}
