// The AEAD of authenticated time, on Nettle's SIV-CMAC.
#include "timeproto/NtsAead.h"

#include "common/Error.h"

#include <nettle/siv-cmac.h>
#include <openssl/crypto.h>

// Wraps Nettle's context so the header needs no Nettle include; it lives on the heap behind
// FContext.
struct AesSivCmac256::Context {
    siv_cmac_aes128_ctx siv;
};

AesSivCmac256::AesSivCmac256(const Key& key) : FContext(std::make_unique<Context>()) {
    // The 32-byte key of AES-SIV-CMAC-256 is two AES-128 keys, hence Nettle's aes128 context.
    static_assert(kKeySize == SIV_CMAC_AES128_KEY_SIZE && kTagSize == SIV_DIGEST_SIZE);
    siv_cmac_aes128_set_key(&FContext->siv, key.data());
}

AesSivCmac256::~AesSivCmac256() {
    // The expanded key stays secret after use as well.
    OPENSSL_cleanse(&FContext->siv, sizeof FContext->siv);
}

Bytes AesSivCmac256::Seal(ByteView nonce, ByteView associated, ByteView plaintext) const {
    // Nettle requires at least SIV_MIN_NONCE_SIZE nonce bytes, so a shorter nonce throws.
    if (nonce.size() < SIV_MIN_NONCE_SIZE)
        throw KelvorError("AES-SIV needs a nonce");
    // The output is the tag followed by the ciphertext, so a 0-byte plaintext seals to 16 bytes.
    Bytes sealed(plaintext.size() + kTagSize);
    siv_cmac_aes128_encrypt_message(&FContext->siv, nonce.size(), nonce.data(), associated.size(),
                                    associated.data(), sealed.size(), sealed.data(),
                                    plaintext.data());
    return sealed;
}

std::optional<Bytes> AesSivCmac256::Open(ByteView nonce, ByteView associated,
                                         ByteView sealed) const {
    // Input that is too short yields nothing, as a failed tag does, instead of throwing.
    if (nonce.size() < SIV_MIN_NONCE_SIZE || sealed.size() < kTagSize)
        return std::nullopt;
    Bytes plaintext(sealed.size() - kTagSize);
    // A zero return means the tag did not match, and nothing is returned.
    if (!siv_cmac_aes128_decrypt_message(&FContext->siv, nonce.size(), nonce.data(),
                                         associated.size(), associated.data(), plaintext.size(),
                                         plaintext.data(), sealed.data()))
        return std::nullopt;
    return plaintext;
}
