// The records of the NTS key exchange.
#include "timeproto/NtsKeRecords.h"

namespace NtsKe {

namespace {

void PutU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void PutRecord(Bytes& out, std::uint16_t typeWord, std::initializer_list<std::uint16_t> body) {
    PutU16(out, typeWord);
    PutU16(out, static_cast<std::uint16_t>(2 * body.size()));
    for (std::uint16_t value : body)
        PutU16(out, value);
}

ParseResult Refuse(std::string reason) {
    ParseResult result;
    result.status = ParseResult::Refused;
    result.reason = std::move(reason);
    return result;
}

// A server name as RFC 8915 section 4.1.7 allows it: printable ASCII without blanks (an
// A-label host name, or an address in text form).
bool IsServerName(const std::uint8_t* p, std::size_t size) {
    if (size == 0 || size > 255)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] <= 0x20 || p[i] >= 0x7F)
            return false;
    }
    return true;
}

} // namespace

Bytes Request() {
    Bytes out;
    PutRecord(out, kCritical | kNextProtocol, {kProtocolNtpV4});
    PutRecord(out, kCritical | kAeadAlgorithm, {AesSivCmac256::kAeadId});
    PutRecord(out, kCritical | kEndOfMessage, {});
    return out;
}

ParseResult ParseResponse(const std::uint8_t* data, std::size_t size) {
    ParseResult result;
    bool protocolSeen = false;
    bool aeadSeen = false;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= kMaxResponseSize)
            return Refuse("response too long");
        if (size - pos < 4)
            return result; // Incomplete
        const std::uint16_t word = GetU16(data + pos);
        const std::uint16_t length = GetU16(data + pos + 2);
        if (size - pos - 4 < length)
            return result; // Incomplete
        const bool critical = (word & kCritical) != 0;
        const std::uint16_t type = word & ~kCritical;
        const std::uint8_t* body = data + pos + 4;
        pos += 4u + length;

        switch (type) {
        case kEndOfMessage:
            // 4.1.1: End of Message has an empty body.
            if (length != 0)
                return Refuse("End of Message with a body");
            // 4.1.2: the response names exactly one next protocol.
            if (!protocolSeen)
                return Refuse("no Next Protocol");
            // 4.1.5: and exactly one AEAD algorithm.
            if (!aeadSeen)
                return Refuse("no AEAD algorithm");
            // 4.1.6: NTPv4 needs at least one cookie.
            if (result.response.cookies.empty())
                return Refuse("no cookie");
            result.status = ParseResult::Complete;
            return result;
        case kNextProtocol:
            // 4.1.2: one record, holding the one protocol chosen; an empty list refuses ours.
            if (protocolSeen)
                return Refuse("Next Protocol twice");
            if (length != 2 || GetU16(body) != kProtocolNtpV4)
                return Refuse("NTPv4 not offered");
            protocolSeen = true;
            break;
        case kError:
            // 4.1.3: an error ends the exchange.
            return Refuse(length == 2 ? "Error " + std::to_string(GetU16(body)) : "Error");
        case kWarning:
            // 4.1.4: no warning codes are defined, so none is understood: refuse rather than
            // carry on with something the server thinks we should know.
            return Refuse(length == 2 ? "Warning " + std::to_string(GetU16(body)) : "Warning");
        case kAeadAlgorithm:
            // 4.1.5: one record, holding the one algorithm chosen among those we offered.
            if (aeadSeen)
                return Refuse("AEAD algorithm twice");
            if (length != 2 || GetU16(body) != AesSivCmac256::kAeadId)
                return Refuse("AEAD_AES_SIV_CMAC_256 not offered");
            aeadSeen = true;
            break;
        case kNewCookie:
            // 4.1.6: a cookie is opaque but never empty; keep the first eight.
            if (length == 0)
                return Refuse("empty cookie");
            if (result.response.cookies.size() < kMaxCookies)
                result.response.cookies.emplace_back(body, body + length);
            break;
        case kNtpServer:
            // 4.1.7: one server name in ASCII.
            if (result.response.server)
                return Refuse("NTPv4 Server twice");
            if (!IsServerName(body, length))
                return Refuse("malformed NTPv4 Server");
            result.response.server.emplace(body, body + length);
            break;
        case kNtpPort:
            // 4.1.8: one 16-bit port.
            if (result.response.port)
                return Refuse("NTPv4 Port twice");
            if (length != 2 || GetU16(body) == 0)
                return Refuse("malformed NTPv4 Port");
            result.response.port = GetU16(body);
            break;
        default:
            // 4: an unknown record is ignored unless it is critical.
            if (critical)
                return Refuse("unknown critical record " + std::to_string(type));
            break;
        }
    }
}

} // namespace NtsKe
