#pragma once
// NTPv4 packets with the NTS extension fields (RFC 8915 section 5): the client's request and
// the checks on the server's reply.
//
// An extension field (RFC 7822) follows the 48-byte header: a 16-bit type, a 16-bit length
// that counts the whole field (header and padding, a multiple of 4) and the value, big-endian.

#include "timeproto/NtsAead.h"
#include "timeproto/TIdSNTP.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace NtsField {

// Field types, RFC 8915 section 5.
enum Type : std::uint16_t {
    kUniqueIdentifier = 0x0104,
    kCookie = 0x0204,
    kCookiePlaceholder = 0x0304,
    kAuthenticator = 0x0404,
};

inline constexpr std::size_t kUniqueIdSize = 32;
inline constexpr std::size_t kNonceSize = 16;
// The largest reply read; an NTS reply with eight cookies is far below it.
inline constexpr std::size_t kMaxPacketSize = 4096;

struct Field {
    std::uint16_t type = 0;
    std::size_t offset = 0; // of the field's first byte in the packet
    ByteView value;         // the value, padding included
};

// The fields from the offset to the end of the packet; nothing when they do not tile it
// exactly (a length under 4 or not a multiple of 4, or one that runs past the end).
std::optional<std::vector<Field>> Parse(ByteView packet, std::size_t offset);

// What one request carries besides its header.
struct RequestParts {
    ByteView uniqueId;            // kUniqueIdSize random bytes
    ByteView cookie;              // one cookie, used for this request only
    std::size_t placeholders = 0; // more cookies asked for, each as long as the cookie
    ByteView nonce;               // kNonceSize random bytes
};

// The request: a client-mode NTPv4 header carrying the transmit timestamp, the Unique
// Identifier, the Cookie, the Cookie Placeholders and the Authenticator over everything before
// it, sealed under the client-to-server key with an empty plaintext.
Bytes Request(NtpStamp transmit, const RequestParts& parts, const AesSivCmac256& c2s);

struct Reply {
    enum Kind {
        Usable,   // authenticated and a usable time
        Nak,      // the server refused our cookie (kiss code NTSN): a new key exchange is due
        Rejected, // not our answer, not authentic, or no usable time
    } kind = Rejected;
    SntpReply header;           // with Usable: the server's receive and transmit times
    std::vector<Bytes> cookies; // the new cookies of an authentic reply
    const char* reason = "";    // the check that rejected it
};

// Checks a reply against our request (its transmit timestamp and Unique Identifier) with the
// server-to-client key.
Reply CheckReply(ByteView packet, NtpStamp sent, ByteView uniqueId, const AesSivCmac256& s2c);

} // namespace NtsField
