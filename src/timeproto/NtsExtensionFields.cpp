// NTPv4 packets with the NTS extension fields.
#include "timeproto/NtsExtensionFields.h"

#include <algorithm>
#include <cstring>

namespace NtsField {

namespace {

std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void PutU16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t Padded(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

// One field whose value is the bytes given (or that many zeros), padded to a multiple of 4.
void PutField(Bytes& out, std::uint16_t type, ByteView value, std::size_t zeros = 0) {
    const std::size_t size = value.empty() ? zeros : value.size();
    PutU16(out, type);
    PutU16(out, 4 + Padded(size));
    if (value.empty())
        out.insert(out.end(), size, 0);
    else
        out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), Padded(size) - size, 0);
}

Reply Reject(const char* reason) {
    Reply reply;
    reply.reason = reason;
    return reply;
}

bool SameBytes(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace

std::optional<std::vector<Field>> Parse(ByteView packet, std::size_t offset) {
    std::vector<Field> fields;
    while (offset < packet.size()) {
        if (packet.size() - offset < 4)
            return std::nullopt;
        const std::size_t length = GetU16(packet.data() + offset + 2);
        if (length < 4 || length % 4 != 0 || length > packet.size() - offset)
            return std::nullopt;
        fields.push_back(
            {GetU16(packet.data() + offset), offset, packet.subspan(offset + 4, length - 4)});
        offset += length;
    }
    return fields;
}

Bytes Request(NtpStamp transmit, const RequestParts& parts, const AesSivCmac256& c2s) {
    SntpPacket header = MakeSntpRequest(transmit);
    header[0] = 0x23; // LI 0, VN 4 (extension fields need NTPv4), mode 3
    Bytes out(header.begin(), header.end());
    PutField(out, kUniqueIdentifier, parts.uniqueId);
    PutField(out, kCookie, parts.cookie);
    for (std::size_t i = 0; i < parts.placeholders; ++i)
        PutField(out, kCookiePlaceholder, {}, parts.cookie.size());

    const Bytes sealed = c2s.Seal(parts.nonce, out, {});
    Bytes value;
    PutU16(value, parts.nonce.size());
    PutU16(value, sealed.size());
    value.insert(value.end(), parts.nonce.begin(), parts.nonce.end());
    value.insert(value.end(), Padded(parts.nonce.size()) - parts.nonce.size(), 0);
    value.insert(value.end(), sealed.begin(), sealed.end());
    PutField(out, kAuthenticator, value);
    return out;
}

Reply CheckReply(ByteView packet, NtpStamp sent, ByteView uniqueId, const AesSivCmac256& s2c) {
    // RFC 5905 section 7.3: a whole header first.
    if (packet.size() < kSntpPacketSize)
        return Reject("shorter than a header");
    // RFC 7822 section 3: the rest is extension fields, tiling the packet exactly.
    const auto fields = Parse(packet, kSntpPacketSize);
    if (!fields)
        return Reject("malformed extension fields");

    const Field* id = nullptr;
    const Field* authenticator = nullptr;
    for (const Field& f : *fields) {
        if (f.type == kUniqueIdentifier && !id)
            id = &f;
        else if (f.type == kAuthenticator && !authenticator)
            authenticator = &f;
    }
    // RFC 8915 section 5.7: the reply must echo our Unique Identifier.
    if (!id || !SameBytes(id->value, uniqueId))
        return Reject("Unique Identifier not ours");

    // RFC 8915 section 5.7: a kiss code NTSN (stratum 0) with our identifier is an NTS NAK;
    // it carries no authenticator.
    const std::uint8_t stratum = packet[1];
    if (stratum == 0 && std::memcmp(packet.data() + 12, "NTSN", 4) == 0) {
        Reply nak;
        nak.kind = Reply::Nak;
        nak.reason = "NTS NAK";
        return nak;
    }

    // RFC 8915 section 5.7: the Authenticator must be there, once, and last: nothing after it
    // would be authenticated.
    if (!authenticator)
        return Reject("no Authenticator");
    if (authenticator != &fields->back())
        return Reject("fields after the Authenticator");
    for (const Field& f : *fields) {
        if (f.type == kAuthenticator && &f != authenticator)
            return Reject("Authenticator twice");
    }

    // RFC 8915 section 5.6: nonce length, ciphertext length, nonce and ciphertext each padded
    // to a multiple of 4, then optional padding.
    const ByteView value = authenticator->value;
    if (value.size() < 4)
        return Reject("Authenticator too short");
    const std::size_t nonceSize = GetU16(value.data());
    const std::size_t sealedSize = GetU16(value.data() + 2);
    if (4 + Padded(nonceSize) + Padded(sealedSize) > value.size())
        return Reject("Authenticator lengths run past its end");
    const ByteView nonce = value.subspan(4, nonceSize);
    const ByteView sealed = value.subspan(4 + Padded(nonceSize), sealedSize);
    // RFC 8915 section 5.6: the associated data is the packet up to the Authenticator.
    const auto plaintext = s2c.Open(nonce, packet.first(authenticator->offset), sealed);
    if (!plaintext)
        return Reject("not authentic");

    // The header checks of the plain SNTP client: mode 4, our originate timestamp, the
    // version, LI, a transmit time, a stratum from 1 to 15, the root distance.
    const SntpReply header = CheckSntpReply(packet.data(), packet.size(), sent, true);
    if (header.kind != SntpReply::Usable)
        return Reject("header check failed");

    Reply reply;
    reply.kind = Reply::Usable;
    reply.header = header;
    // RFC 8915 section 5.7: the new cookies come in the encrypted fields.
    const auto inner = Parse(*plaintext, 0);
    if (inner) {
        for (const Field& f : *inner) {
            if (f.type == kCookie && !f.value.empty())
                reply.cookies.emplace_back(f.value.begin(), f.value.end());
        }
    }
    return reply;
}

} // namespace NtsField
