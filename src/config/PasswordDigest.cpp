// The stored form of the administrator password.
#include "config/PasswordDigest.h"

#include "common/Error.h"
#include "common/TextRules.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string_view>

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr char kHexDigits[] = "0123456789abcdef";

template <std::size_t N> std::string Hex(const std::array<std::uint8_t, N>& bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Exactly 2 * N lower-case hex digits.
template <std::size_t N> bool ParseHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (text.size() != 2 * N)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// A decimal count in the accepted range, digits only.
std::optional<int> ParseIterations(std::string_view text) {
    const std::optional<int> value = DigitsValue(text, 8);
    if (!value || *value < kPasswordDigestMinIterations || *value > kPasswordDigestMaxIterations)
        return std::nullopt;
    return value;
}

} // namespace

std::string Pbkdf2HmacSha256(const std::string& password, const std::string& salt, int iterations,
                             std::size_t length) {
    std::string key(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw KelvorError("Failed to derive the password key.");
    return key;
}

std::string MakePasswordDigest(const std::string& password, int iterations) {
    PasswordDigest digest;
    digest.iterations = iterations;
    if (RAND_bytes(digest.salt.data(), static_cast<int>(digest.salt.size())) != 1)
        throw KelvorError("Failed to draw a random salt for the password.");
    std::string key =
        Pbkdf2HmacSha256(password, std::string(digest.salt.begin(), digest.salt.end()), iterations,
                         digest.key.size());
    std::copy(key.begin(), key.end(), digest.key.begin());
    OPENSSL_cleanse(key.data(), key.size());
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(digest.salt) + "$" +
           Hex(digest.key);
}

std::optional<PasswordDigest> ParsePasswordDigest(const std::string& stored) {
    // Four fields: scheme, iterations, salt, key.
    std::string_view fields[4];
    std::string_view rest = stored;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dollar = rest.find('$');
        if ((dollar == std::string_view::npos) != (i == 3))
            return std::nullopt;
        fields[i] = rest.substr(0, dollar);
        rest = dollar == std::string_view::npos ? std::string_view() : rest.substr(dollar + 1);
    }
    PasswordDigest digest;
    const std::optional<int> iterations = ParseIterations(fields[1]);
    if (fields[0] != kScheme || !iterations || !ParseHex(fields[2], digest.salt) ||
        !ParseHex(fields[3], digest.key))
        return std::nullopt;
    digest.iterations = *iterations;
    return digest;
}

bool PasswordMatches(const std::string& entry, const std::string& stored) {
    if (stored.empty())
        return entry.empty();
    if (const std::optional<PasswordDigest> digest = ParsePasswordDigest(stored)) {
        std::string key =
            Pbkdf2HmacSha256(entry, std::string(digest->salt.begin(), digest->salt.end()),
                             digest->iterations, digest->key.size());
        const bool match = CRYPTO_memcmp(key.data(), digest->key.data(), key.size()) == 0;
        OPENSSL_cleanse(key.data(), key.size());
        return match;
    }
    // A password stored in plain.
    return entry.size() == stored.size() &&
           CRYPTO_memcmp(entry.data(), stored.data(), entry.size()) == 0;
}

std::string StoredPasswordForm(const std::string& stored) {
    if (stored.empty() || ParsePasswordDigest(stored))
        return stored;
    return MakePasswordDigest(stored);
}
