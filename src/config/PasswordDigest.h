#pragma once
// The stored form of the administrator password.
//
// An empty password is stored as an empty text. Any other password is stored as its digest,
// four fields separated by '$':
//     pbkdf2-sha256$<iterations>$<salt: 32 lower-case hex digits>$<key: 64 lower-case hex digits>
// the key being PBKDF2 with HMAC-SHA-256 over the password's bytes, the 16-byte salt and the
// iteration count. A stored text that is not a valid digest (another field count, other than
// lower-case hex digits, an iteration count outside 100000 to 10000000) is a password stored
// in plain, turned into its digest the next time the settings are saved.
//
// Passwords never reach a log line, the status line or a message.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr int kPasswordDigestIterations = 600000;
inline constexpr int kPasswordDigestMinIterations = 100000;
inline constexpr int kPasswordDigestMaxIterations = 10000000;

struct PasswordDigest {
    int iterations = 0;
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> key{};
};

// PBKDF2 with HMAC-SHA-256 (RFC 8018): length bytes derived from password and salt.
// Throws KelvorError when the crypto library fails.
std::string Pbkdf2HmacSha256(const std::string& password, const std::string& salt, int iterations,
                             std::size_t length);

// The digest of a password with a fresh random salt. Throws KelvorError when no random bytes
// can be had.
std::string MakePasswordDigest(const std::string& password,
                               int iterations = kPasswordDigestIterations);

// The fields of a valid digest; nothing for any other text.
std::optional<PasswordDigest> ParsePasswordDigest(const std::string& stored);

// Whether an entry opens the gate of a stored text: an empty stored text takes only an empty
// entry; a digest takes the entry whose key matches (compared in constant time); a password
// stored in plain takes exactly that text, with regard to case.
bool PasswordMatches(const std::string& entry, const std::string& stored);

// The stored text as it is written to the settings file: a password still in plain becomes
// its digest; an empty text and a digest stay as they are.
std::string StoredPasswordForm(const std::string& stored);
