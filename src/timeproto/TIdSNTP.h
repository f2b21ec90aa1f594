#pragma once
// The SNTP client (RFC 4330): one client-mode request to UDP port 123, one checked answer,
// the server's time at the answer's arrival as a local date-time value. It never sets the
// clock.

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "timeproto/TIdUDPClient.h"

#include <array>
#include <cstdint>
#include <string>

// A 64-bit NTP timestamp: whole seconds and the fraction in units of 2^-32 s.
struct NtpStamp {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;
    bool operator==(const NtpStamp&) const = default;
};

inline constexpr std::size_t kSntpPacketSize = 48;
using SntpPacket = std::array<std::uint8_t, kSntpPacketSize>;

// The farthest root distance (root delay / 2 + root dispersion, seconds) a reply may claim:
// a server less sure of its time than the clock decision's "close enough" cannot decide.
inline constexpr double kSntpMaxRootDistance = 4.9;

// The request: LI 0, VN 3, mode 3 (client), everything else zero but the transmit field.
SntpPacket MakeSntpRequest(NtpStamp transmit);

// What a reply to our request says.
struct SntpReply {
    enum Kind {
        Usable,  // a time
        Kiss,    // a kiss-o'-death (stratum 0): the server asks us to go away or slow down
        Refused, // not our answer, or no usable time
    } kind = Refused;
    NtpStamp receive;     // the server's clock when the request arrived (with Usable)
    NtpStamp transmit;    // and when the reply left (with Usable)
    std::string kissCode; // the four letters of a kiss-o'-death ("DENY", "RATE")
    // What the server says of itself (with Usable): its stratum, its reference identifier, and
    // its root delay and root dispersion in seconds.
    unsigned stratum = 0;
    std::array<std::uint8_t, 4> referenceId{};
    double rootDelay = 0;
    double rootDispersion = 0;
};

// Checks a reply against the request's transmit field (too short, or a rule fails: Refused).
SntpReply CheckSntpReply(const std::uint8_t* data, std::size_t size, NtpStamp requestTransmit,
                         bool stratumCheck = true);

// A usable reply's server as a verbose report tells it: "stratum 2, reference id 192.0.2.1,
// root distance 12.5 ms". The reference id of stratum 0 and 1 is four letters of text ("GPS");
// above, the server's own server: its IPv4 address, or, over IPv6, where it is the first four
// bytes of a hash of the address, those bytes in hex ("0a1b2c3d").
std::string SntpServerDetails(const SntpReply& reply, bool overIPv6);

// The four timestamps of one exchange (RFC 4330 section 5) in seconds since 1900: T1 the
// request's departure and T4 the reply's arrival on the clock in use, T2 and T3 the server's
// receive and transmit times.
struct SntpExchange {
    double t1 = 0, t2 = 0, t3 = 0, t4 = 0;

    // How far the server's clock is ahead of ours: ((T2 - T1) + (T3 - T4)) / 2.
    double Offset() const { return ((t2 - t1) + (t3 - t4)) / 2; }
    // The round trip on the network, the server's time between the two left out:
    // (T4 - T1) - (T3 - T2).
    double Delay() const { return (t4 - t1) - (t3 - t2); }
};

// An NTP timestamp in seconds since 1900, in its era (see NtpSecondsSince1900).
double NtpStampSeconds(NtpStamp stamp);

// NTP seconds to seconds since 1900-01-01 00:00 UTC, RFC 4330 section 3: a value whose most
// significant bit is clear lies in era 1, which starts at 2036-02-07 06:28:16 UTC.
double NtpSecondsSince1900(std::uint32_t seconds);

class TIdSNTP : public TIdUDPClient {
public:
    TIdSNTP(const Clock& clock, const Zone& zone);

    bool StratumCheck = true;

    // The server's time when its answer arrived, in local time: the local time of the arrival
    // plus the offset of RFC 4330 section 5. 0 without a usable answer. Raises on name, socket
    // and zone failures and for a datagram longer than 48 bytes.
    QCoro::Task<TDateTime> QueryTime();
    // The code of the kiss-o'-death that answered the last query; empty when none did.
    const std::string& KissCode() const { return FKissCode; }

    // Local date-time <-> NTP timestamp, with the zone bias asked afresh each time.
    NtpStamp LocalToNtpStamp(TDateTime local) const;
    TDateTime NtpStampToLocal(NtpStamp stamp) const;

protected:
    // A random transmit field: the answer must echo it, and it tells nothing about our clock.
    static NtpStamp RandomTransmit();
    // A moment just past on the real clock (seconds since 1970) as the clock in use showed it,
    // in seconds since 1900: its age on the real clock taken off the clock in use's now (both
    // read together), so a simulated clock's lead never counts as network delay. T1 is the
    // moment a request was handed to the kernel, T4 the kernel's arrival stamp of the reply.
    double OnClockInUse(double realTime) const;
    // The server's time at the reply's arrival as a local date-time value, from T1, the
    // server's two stamps and the kernel's arrival stamp on the real clock. The arrival is
    // moved onto the clock in use by its age, so a simulated clock's lead never counts as
    // network delay. The exchange's four stamps go to exchange when it is given.
    TDateTime ServerTimeAtArrival(double t1, const SntpReply& reply, double arrivedRealTime,
                                  SntpExchange* exchange = nullptr) const;

private:
    // One request to one address of the host, and its answer (see QueryTime).
    QCoro::Task<TDateTime> QueryAddress(const QHostAddress& address);

    TDateTime NtpSecondsToLocal(double seconds) const;

    const Clock& FClock;
    const Zone& FZone;
    std::string FKissCode;
};
