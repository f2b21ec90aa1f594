// Feeds arbitrary bytes to the NTS extension-field parser and the reply check. The first byte
// chooses the input's use: a raw reply, or a reply head and an inner plaintext that the fuzzer
// seals with the server-to-client key (so the check gets past the authenticator and parses
// the encrypted fields too). The request's transmit timestamp and Unique Identifier are fixed.
#include "timeproto/NtsExtensionFields.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr NtpStamp kSent{0xE93C7F00, 0x12345678};

AesSivCmac256::Key Key() {
    AesSivCmac256::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

void Check(ByteView packet, const AesSivCmac256& s2c, ByteView uniqueId) {
    // The fields tile exactly what they were given.
    if (const auto fields = NtsField::Parse(packet, 0)) {
        std::size_t covered = 0;
        for (const auto& f : *fields)
            covered += 4 + f.value.size();
        if (covered != packet.size())
            __builtin_trap();
    }
    const NtsField::Reply r = NtsField::CheckReply(packet, kSent, uniqueId, s2c);
    if (r.kind == NtsField::Reply::Usable) {
        if (r.header.transmit.seconds == 0 && r.header.transmit.fraction == 0)
            __builtin_trap();
        for (const Bytes& cookie : r.cookies) {
            if (cookie.empty())
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const AesSivCmac256 s2c(Key());
    static const Bytes uniqueId(NtsField::kUniqueIdSize, 0x5A);
    if (size < 3)
        return 0;
    const ByteView input(data + 3, size - 3);
    if ((data[0] & 1) == 0) {
        Check(input, s2c, uniqueId);
        return 0;
    }
    // Sealed: the first part is the reply up to the authenticator, the rest its plaintext.
    const std::size_t split = std::min<std::size_t>((data[1] << 8) | data[2], input.size());
    Bytes packet(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes nonce(NtsField::kNonceSize, 0x33);
    const Bytes sealed = s2c.Seal(nonce, packet, input.subspan(split));
    const std::size_t length = 4 + 4 + nonce.size() + ((sealed.size() + 3) & ~std::size_t{3});
    if (length > 0xFFFF)
        return 0;
    for (const std::size_t v :
         {std::size_t{NtsField::kAuthenticator}, length, nonce.size(), sealed.size()}) {
        packet.push_back(static_cast<std::uint8_t>(v >> 8));
        packet.push_back(static_cast<std::uint8_t>(v));
    }
    packet.insert(packet.end(), nonce.begin(), nonce.end());
    packet.insert(packet.end(), sealed.begin(), sealed.end());
    packet.resize(packet.size() + (length - 8 - nonce.size() - sealed.size()), 0);
    Check(packet, s2c, uniqueId);
    return 0;
}
