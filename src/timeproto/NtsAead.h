#pragma once
// The AEAD of authenticated time: AEAD_AES_SIV_CMAC_256 (RFC 5297), the algorithm the key
// exchange negotiates. Sealing yields the 16-byte synthetic IV followed by the ciphertext, so
// an empty plaintext (every client request) seals to the IV alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

class AesSivCmac256 {
public:
    static constexpr std::uint16_t kAeadId = 15; // IANA AEAD registry
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kTagSize = 16;
    using Key = std::array<std::uint8_t, kKeySize>;

    explicit AesSivCmac256(const Key& key);
    ~AesSivCmac256();
    AesSivCmac256(const AesSivCmac256&) = delete;
    AesSivCmac256& operator=(const AesSivCmac256&) = delete;

    // The tag and the ciphertext of the plaintext under the nonce (at least 1 byte) and the
    // associated data.
    Bytes Seal(ByteView nonce, ByteView associated, ByteView plaintext) const;
    // The plaintext, or nothing when the sealed bytes do not authenticate.
    std::optional<Bytes> Open(ByteView nonce, ByteView associated, ByteView sealed) const;

private:
    struct Context;
    std::unique_ptr<Context> FContext;
};
