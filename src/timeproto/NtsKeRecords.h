#pragma once
// The records of the NTS key exchange (RFC 8915 section 4): the client's request and the
// checks on the server's response.
//
// A record is a 16-bit word (the critical bit, then a 15-bit type), a 16-bit body length and
// the body, all big-endian. The exchange asks for NTPv4 and AEAD_AES_SIV_CMAC_256 only.

#include "timeproto/NtsAead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace NtsKe {

inline constexpr std::uint16_t kCritical = 0x8000;

// Record types, RFC 8915 section 4.1.
enum RecordType : std::uint16_t {
    kEndOfMessage = 0,
    kNextProtocol = 1,
    kError = 2,
    kWarning = 3,
    kAeadAlgorithm = 4,
    kNewCookie = 5,
    kNtpServer = 6,
    kNtpPort = 7,
};

inline constexpr std::uint16_t kProtocolNtpV4 = 0;
inline constexpr std::size_t kMaxCookies = 8;
// A response longer than this is refused before it is complete.
inline constexpr std::size_t kMaxResponseSize = 64 * 1024;

// Next Protocol NTPv4, AEAD AEAD_AES_SIV_CMAC_256, End of Message.
Bytes Request();

// What a complete, acceptable response gave.
struct Response {
    // Up to kMaxCookies, in the order received.
    std::vector<Bytes> cookies;
    // The NTPv4 server and port to ask, when the server named them.
    std::optional<std::string> server;
    std::optional<std::uint16_t> port;
};

struct ParseResult {
    enum Status { Incomplete, Complete, Refused } status = Incomplete;
    Response response;
    // Why the response was refused.
    std::string reason;
};

// Reads a response from its first byte: Incomplete while the bytes end before its End of
// Message, Complete when it ends there and passes every check, Refused otherwise. Bytes after
// the End of Message are ignored.
ParseResult ParseResponse(const std::uint8_t* data, std::size_t size);

} // namespace NtsKe
