// The stored form of the administrator password.
#include "config/PasswordDigest.h"

#include <gtest/gtest.h>

namespace {

// Each byte gives two lowercase digits, high nibble first: byte 0x3C becomes 3c. Iterating as
// unsigned char keeps b >> 4 within 0 to 15 for bytes above 0x7F.
std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// PBKDF2-HMAC-SHA256 vectors in the manner of RFC 6070 (which gives them for SHA-1), and the
// one of RFC 7914 section 11.
TEST(Pbkdf2HmacSha256, KnownAnswers) {
    // One known answer: password and salt as raw bytes, the iteration count, the key length in
    // bytes, and the expected key in lowercase hex.
    struct Case {
        std::string password, salt;
        int iterations;
        std::size_t length;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, 32,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "89b69d0516f829893c696226650a8687"},
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    // Each case is traced by its expected key, so a failure names the vector. Lengths 16, 32, 40
    // and 64 give keys shorter than, equal to and longer than one 32-byte SHA-256 output. The NUL
    // case checks that inputs are not cut at a zero byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ToHex(Pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.length)), c.key);
    }
}

TEST(PasswordDigest, AStoredDigestOpensWithItsPasswordOnly) {
    // Made elsewhere: salt 00 01 ... 0f, 100000 iterations, the password's UTF-8 bytes.
    const std::string stored = "pbkdf2-sha256$100000$000102030405060708090a0b0c0d0e0f$"
                               "24fe304247ed754111fb362ac1e12806e0b480eb1d2f71b9e2365bc9106b6e6a";
    // The password is p, then ä as the UTF-8 bytes C3 A4, then ssword, a blank and 1.
    EXPECT_TRUE(PasswordMatches("p\xC3\xA4ssword 1", stored));
    // Near misses: empty, shortened, different case and a trailing blank. The last is the stored
    // string itself, which must not open as if it were its own plain password.
    for (const char* wrong : {"", "p\xC3\xA4ssword", "P\xC3\xA4ssword 1", "p\xC3\xA4ssword 1 ",
                              "pbkdf2-sha256$100000$000102030405060708090a0b0c0d0e0f$"
                              "24fe304247ed754111fb362ac1e12806e0b480eb1d2f71b9e2365bc9106b6e6a"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(PasswordMatches(wrong, stored));
    }
}

TEST(PasswordDigest, TwoDigestsOfOnePasswordDifferAndBothOpen) {
    const std::string a = MakePasswordDigest("secret", kPasswordDigestMinIterations);
    const std::string b = MakePasswordDigest("secret", kPasswordDigestMinIterations);
    // Each digest draws its own salt, so two digests of one password differ as whole strings.
    EXPECT_NE(a, b);
    for (const std::string& stored : {a, b}) {
        SCOPED_TRACE(stored);
        const std::optional<PasswordDigest> digest = ParsePasswordDigest(stored);
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->iterations, kPasswordDigestMinIterations);
        // 21 characters: the scheme and its $ (14) plus 100000$ (7), so the least count is 100000.
        EXPECT_EQ(stored.substr(0, 21), "pbkdf2-sha256$100000$");
        EXPECT_TRUE(PasswordMatches("secret", stored));
        EXPECT_FALSE(PasswordMatches("Secret", stored));
        // A text that already is a valid digest is stored as it stands and is never hashed a
        // second time.
        EXPECT_EQ(StoredPasswordForm(stored), stored);
    }
    EXPECT_NE(ParsePasswordDigest(a)->salt, ParsePasswordDigest(b)->salt);
}

TEST(PasswordDigest, TheDefaultCountAndThePlainForm) {
    // (Settings tests check that such a digest opens with its password.)
    const std::string stored = StoredPasswordForm("plain pw");
    const std::optional<PasswordDigest> digest = ParsePasswordDigest(stored);
    ASSERT_TRUE(digest);
    // Without a count given, StoredPasswordForm uses 600000 iterations.
    EXPECT_EQ(digest->iterations, 600000);
    EXPECT_EQ(StoredPasswordForm(""), "");
    // An empty stored form stands for no password: only the empty text matches it.
    EXPECT_TRUE(PasswordMatches("", ""));
    EXPECT_FALSE(PasswordMatches("x", ""));
}

TEST(PasswordDigest, AnythingButAValidDigestIsAPlainPassword) {
    const std::string salt = "000102030405060708090a0b0c0d0e0f";
    const std::string key = "24fe304247ed754111fb362ac1e12806e0b480eb1d2f71b9e2365bc9106b6e6a";
    const std::string cases[] = {
        "plain",
        "pbkdf2-sha256$100000$" + salt,                   // three fields
        "pbkdf2-sha256$100000$" + salt + "$" + key + "$", // five fields
        "pbkdf2-sha1$100000$" + salt + "$" + key,         // another scheme
        "PBKDF2-SHA256$100000$" + salt + "$" + key,
        "pbkdf2-sha256$99999$" + salt + "$" + key,            // below the least count
        "pbkdf2-sha256$10000001$" + salt + "$" + key,         // absurdly high
        "pbkdf2-sha256$4294967296100000$" + salt + "$" + key, // beyond any integer
        "pbkdf2-sha256$+100000$" + salt + "$" + key,
        "pbkdf2-sha256$$" + salt + "$" + key,
        "pbkdf2-sha256$100000$" + salt.substr(2) + "$" + key,           // short salt
        "pbkdf2-sha256$100000$" + salt + "00$" + key,                   // long salt
        "pbkdf2-sha256$100000$000102030405060708090A0B0C0D0E0F$" + key, // upper case
        "pbkdf2-sha256$100000$" + salt + "$" + key.substr(0, 63) + "g", // not hex
        "pbkdf2-sha256$100000$" + salt + "$" + key.substr(1),           // short key
    };
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        EXPECT_FALSE(ParsePasswordDigest(stored));
        // A text that fails to parse is compared as plain text. Only the same bytes match it, so
        // one extra blank fails.
        EXPECT_TRUE(PasswordMatches(stored, stored));
        EXPECT_FALSE(PasswordMatches(stored + " ", stored));
        // The password of the valid digest opens none of these near-digests either.
        EXPECT_FALSE(PasswordMatches("p\xC3\xA4ssword 1", stored));
    }
    // The bounds themselves are valid.
    EXPECT_TRUE(ParsePasswordDigest("pbkdf2-sha256$10000000$" + salt + "$" + key));
    EXPECT_TRUE(ParsePasswordDigest("pbkdf2-sha256$100000$" + salt + "$" + key));
}

} // namespace
