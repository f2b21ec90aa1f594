// Authenticated time, piece by piece: list entries, the key exchange's records, the AEAD, and
// the NTPv4 request and reply with their NTS extension fields.
#include "timeproto/NtsAead.h"
#include "timeproto/NtsClient.h"
#include "timeproto/NtsExtensionFields.h"
#include "timeproto/NtsKeRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>

using testing::ElementsAre;

namespace {

// Each value is cast to a byte, so only its low eight bits are kept.
Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A key-exchange record: the type word (critical bit included) and the body.
Bytes Record(int typeWord, const Bytes& body) {
    // The body length goes in as a big-endian 16-bit word, so Record(0x8004, B({0, 15})) gives 80
    // 04 00 02 00 0F. Bodies of 65536 bytes or more would lose their high length bits when B
    // truncates them.
    return Concat({B({typeWord >> 8, typeWord & 0xFF, static_cast<int>(body.size()) >> 8,
                      static_cast<int>(body.size()) & 0xFF}),
                   body});
}

// All three fixed records carry the critical bit 0x8000: Next Protocol offering only protocol 0,
// AEAD offering only algorithm 15, and an End of Message with an empty body.
const Bytes kNextProtocol = Record(0x8001, B({0, 0}));
const Bytes kAead = Record(0x8004, B({0, 15}));
const Bytes kEnd = Record(0x8000, {});
// Cookie records (type 5, no critical bit) are filled with one byte value, so a parsed cookie
// shows which record it came from by its fill.
Bytes Cookie(int fill, std::size_t size = 100) {
    return Record(0x0005, Bytes(size, static_cast<std::uint8_t>(fill)));
}

// The bytes run fill, fill+1, and so on, wrapping past 255. KeyOf(0x40) and KeyOf(0x41) therefore
// differ in every byte.
AesSivCmac256::Key KeyOf(int fill) {
    AesSivCmac256::Key key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(fill + i);
    return key;
}

// ---------------------------------------------------------------------------------------------
// List entries

TEST(NtsEntryTest, HostAndKeyExchangePort) {
    struct Case {
        const char* entry;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"nts://time.example", true, "time.example", 4460},
        {"nts://time.example:4461", true, "time.example", 4461},
        {"NTS://Time.Example", true, "Time.Example", 4460},
        {"nts://127.0.0.1:1", true, "127.0.0.1", 1},
        {"nts://127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"nts://", false, "", 0},
        {"nts://:4460", false, "", 0},
        {"nts://a:0", false, "", 0},
        {"nts://a:65536", false, "", 0},
        {"nts://a:", false, "", 0},
        {"nts://a:12x", false, "", 0},
        {"nts://a b", false, "", 0},
        {"nts://a/", false, "", 0},
        {"nts://::1", false, "", 0},
        {"nts://[::1]", true, "::1", 4460},
        {"nts://[2001:db8::1]:4461", true, "2001:db8::1", 4461},
        {"nts://[a b]", false, "", 0},
        {"time.example", false, "", 0},
        {"ntp://time.example", false, "", 0},
    };
    // The port falls back to 4460 when none is given and must lie in 1..65535. IPv6 literals are
    // accepted only inside brackets, and the brackets are stripped from host. The host keeps its
    // case. For invalid entries only the empty result is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto target = ParseNtsEntry(c.entry);
        ASSERT_EQ(target.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(target->host, c.host);
            EXPECT_EQ(target->port, c.port);
        }
    }
    EXPECT_TRUE(IsNtsEntry("nts://a b")); // the scheme alone decides who asks it
    EXPECT_FALSE(IsNtsEntry("nts:/a"));
}

// ---------------------------------------------------------------------------------------------
// Key-exchange records (RFC 8915 section 4)

TEST(NtsKeRecordsTest, TheRequestAsksForNtpV4AndAesSivCmac256) {
    // The request is a fixed 16 bytes, and any change to the record order or to the offered values
    // breaks this byte-for-byte comparison.
    EXPECT_EQ(NtsKe::Request(),
              B({0x80, 0x01, 0x00, 0x02, 0x00, 0x00, // Next Protocol: NTPv4
                 0x80, 0x04, 0x00, 0x02, 0x00, 0x0F, // AEAD: AEAD_AES_SIV_CMAC_256
                 0x80, 0x00, 0x00, 0x00}));          // End of Message
}

TEST(NtsKeRecordsTest, AResponseGivesCookiesServerAndPort) {
    // The Port body 0x30 0x39 is the big-endian word 12345, and the second cookie is 64 bytes
    // long, to show that cookie sizes come from each record.
    const Bytes response =
        Concat({kNextProtocol, kAead, Record(0x0006, Bytes{'n', 't', 's', '.', 'e', 'x'}),
                Record(0x0007, B({0x30, 0x39})), Cookie(1), Cookie(2, 64), kEnd});
    const auto r = NtsKe::ParseResponse(response.data(), response.size());
    ASSERT_EQ(r.status, NtsKe::ParseResult::Complete) << r.reason;
    ASSERT_EQ(r.response.cookies.size(), 2u);
    EXPECT_EQ(r.response.cookies[0], Bytes(100, 1));
    EXPECT_EQ(r.response.cookies[1], Bytes(64, 2));
    EXPECT_EQ(r.response.server, "nts.ex");
    EXPECT_EQ(r.response.port, 12345);

    // Every cut before the End of Message is only incomplete; bytes after it are not read.
    for (std::size_t cut = 0; cut < response.size(); ++cut) {
        // Every prefix must report Incomplete and never Refused, including an empty one and one
        // cut inside a record header or body. This keeps a short read distinct from a bad
        // response.
        SCOPED_TRACE(cut);
        EXPECT_EQ(NtsKe::ParseResponse(response.data(), cut).status,
                  NtsKe::ParseResult::Incomplete);
    }
    Bytes trailing = Concat({response, B({0xFF, 0xFF, 0xFF})});
    EXPECT_EQ(NtsKe::ParseResponse(trailing.data(), trailing.size()).status,
              NtsKe::ParseResult::Complete);
}

// The reason strings are compared exactly, so rewording a refusal breaks these cases. An unknown
// critical type is reported in decimal after the critical bit is removed: 0x8123 gives 0x123,
// which is 291. Next Protocol must hold exactly the single value 0, so an empty body and a pair of
// values are refused alike.
TEST(NtsKeRecordsTest, ResponsesThatAreRefused) {
    struct Case {
        const char* name;
        Bytes response;
        const char* reason;
    } cases[] = {
        {"error", Concat({Record(0x8002, B({0, 1})), kEnd}), "Error 1"},
        {"error after the rest",
         Concat({kNextProtocol, kAead, Cookie(1), Record(0x8002, B({0, 2})), kEnd}), "Error 2"},
        {"warning", Concat({kNextProtocol, kAead, Cookie(1), Record(0x8003, B({0, 7})), kEnd}),
         "Warning 7"},
        {"unknown critical record",
         Concat({kNextProtocol, kAead, Record(0x8123, {}), Cookie(1), kEnd}),
         "unknown critical record 291"},
        {"no protocol agreed", Concat({Record(0x8001, {}), kAead, Cookie(1), kEnd}),
         "NTPv4 not offered"},
        {"another protocol", Concat({Record(0x8001, B({0x80, 0})), kAead, Cookie(1), kEnd}),
         "NTPv4 not offered"},
        {"two protocols", Concat({Record(0x8001, B({0, 0, 0, 0})), kAead, Cookie(1), kEnd}),
         "NTPv4 not offered"},
        {"protocol twice", Concat({kNextProtocol, kNextProtocol, kAead, Cookie(1), kEnd}),
         "Next Protocol twice"},
        {"no protocol record", Concat({kAead, Cookie(1), kEnd}), "no Next Protocol"},
        {"another AEAD", Concat({kNextProtocol, Record(0x8004, B({0, 30})), Cookie(1), kEnd}),
         "AEAD_AES_SIV_CMAC_256 not offered"},
        {"no AEAD record", Concat({kNextProtocol, Cookie(1), kEnd}), "no AEAD algorithm"},
        {"no cookie", Concat({kNextProtocol, kAead, kEnd}), "no cookie"},
        {"empty cookie", Concat({kNextProtocol, kAead, Record(0x0005, {}), kEnd}), "empty cookie"},
        {"port of 3 bytes",
         Concat({kNextProtocol, kAead, Cookie(1), Record(0x0007, B({0, 1, 2})), kEnd}),
         "malformed NTPv4 Port"},
        {"port 0", Concat({kNextProtocol, kAead, Cookie(1), Record(0x0007, B({0, 0})), kEnd}),
         "malformed NTPv4 Port"},
        {"server with a blank",
         Concat({kNextProtocol, kAead, Cookie(1), Record(0x0006, Bytes{'a', ' '}), kEnd}),
         "malformed NTPv4 Server"},
        {"end with a body", Concat({kNextProtocol, kAead, Cookie(1), Record(0x8000, B({0, 0}))}),
         "End of Message with a body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = NtsKe::ParseResponse(c.response.data(), c.response.size());
        EXPECT_EQ(r.status, NtsKe::ParseResult::Refused);
        EXPECT_EQ(r.reason, c.reason);
    }
}

// Type 0x4000 lacks the critical bit and is skipped. Of ten cookies filled 0 to 9, only the first
// eight are kept, so the last kept is fill 7. With no Server or Port record, both optionals stay
// empty.
TEST(NtsKeRecordsTest, UnknownPlainRecordsAreSkippedAndEightCookiesKept) {
    Bytes response = Concat({kNextProtocol, Record(0x4000, B({1, 2, 3})), kAead});
    for (int i = 0; i < 10; ++i)
        response = Concat({response, Cookie(i)});
    response = Concat({response, kEnd});
    const auto r = NtsKe::ParseResponse(response.data(), response.size());
    ASSERT_EQ(r.status, NtsKe::ParseResult::Complete) << r.reason;
    ASSERT_EQ(r.response.cookies.size(), 8u);
    EXPECT_EQ(r.response.cookies.back(), Bytes(100, 7));
    EXPECT_FALSE(r.response.server);
    EXPECT_FALSE(r.response.port);
}

// ---------------------------------------------------------------------------------------------
// AEAD_AES_SIV_CMAC_256 (RFC 5297)

// The same sealing by OpenSSL's own AES-SIV (associated data, then the nonce, as RFC 5297's
// AEAD interface orders them): the IV and the ciphertext.
Bytes SealWithOpenSsl(const AesSivCmac256::Key& key, const Bytes& nonce, const Bytes& ad,
                      const Bytes& plaintext) {
    // The 32-byte key of AEAD_AES_SIV_CMAC_256 is what OpenSSL's AES-128-SIV takes, since SIV
    // splits it into two 128-bit halves.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(16 + plaintext.size());
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())), 1);
    // Each update with a null output adds one associated-data component. The nonce must go in
    // after ad, because swapping these two calls changes the IV and the comparison below fails.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, nonce.data(), static_cast<int>(nonce.size())), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + 16, &n, plaintext.data(),
                                static_cast<int>(plaintext.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + 16 + n, &n), 1);
    // The tag is read only after Final and is written into the first 16 bytes, giving the same
    // layout of IV then ciphertext that Seal returns.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data()), 1);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

TEST(NtsAeadTest, SealsAsRfc5297AndOpensOnlyWhatItSealed) {
    const AesSivCmac256::Key key = KeyOf(0x40);
    const AesSivCmac256 aead(key);
    const Bytes nonce(16, 0xA5);
    const Bytes ad = {'a', 's', 's', 'o', 'c', 'i', 'a', 't', 'e', 'd'};
    const Bytes plaintext = {0x01, 0x04, 0x00, 0x24, 0x11, 0x22, 0x33};

    const Bytes sealed = aead.Seal(nonce, ad, plaintext);
    // Seal must match an independent implementation byte for byte, and Open must return the exact
    // plaintext.
    EXPECT_EQ(sealed, SealWithOpenSsl(key, nonce, ad, plaintext));
    EXPECT_EQ(aead.Open(nonce, ad, sealed), plaintext);

    // One flipped bit anywhere, or another key, and nothing opens.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        Bytes bad = sealed;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        // This loop covers every bit of the IV and the ciphertext alike: sealed.size() * 8 flips,
        // and each must fail to open.
        EXPECT_FALSE(aead.Open(nonce, ad, bad)) << "sealed bit " << bit;
    }
    for (std::size_t bit = 0; bit < ad.size() * 8; ++bit) {
        Bytes bad = ad;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(aead.Open(nonce, bad, sealed)) << "associated bit " << bit;
    }
    Bytes otherNonce = nonce;
    // Changing one bit of the nonce's last byte is enough to stop it opening, so the nonce is
    // authenticated as well as the associated data.
    otherNonce[15] ^= 1;
    EXPECT_FALSE(aead.Open(otherNonce, ad, sealed));
    EXPECT_FALSE(AesSivCmac256(KeyOf(0x41)).Open(nonce, ad, sealed));
}

TEST(NtsAeadTest, AnEmptyPlaintextSealsToTheIvAlone) {
    // Every client request seals nothing but authenticates the packet.
    const AesSivCmac256 aead(KeyOf(7));
    const Bytes nonce(16, 1);
    const Bytes ad(200, 2);
    const Bytes sealed = aead.Seal(nonce, ad, {});
    // With nothing to encrypt, the output is only the 16-byte IV that authenticates the 200 bytes
    // of associated data.
    ASSERT_EQ(sealed.size(), AesSivCmac256::kTagSize);
    const auto opened = aead.Open(nonce, ad, sealed);
    // An opened empty plaintext is an engaged optional holding nothing, which is distinct from the
    // empty optional that means failure.
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

// ---------------------------------------------------------------------------------------------
// NTPv4 with NTS extension fields (RFC 8915 section 5)

TEST(NtsFieldsTest, FieldsMustTileThePacket) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
        std::size_t count;
    } cases[] = {
        {"none", {}, true, 0},
        {"one of 16", Concat({B({0x01, 0x04, 0x00, 0x10}), Bytes(12, 9)}), true, 1},
        {"two", Concat({B({0x02, 0x04, 0x00, 0x08}), Bytes(4, 1), B({0x03, 0x04, 0x00, 0x04})}),
         true, 2},
        {"length 0", B({0x01, 0x04, 0x00, 0x00}), false, 0},
        {"length 2", B({0x01, 0x04, 0x00, 0x02}), false, 0},
        {"length not a multiple of 4", Concat({B({0x01, 0x04, 0x00, 0x06}), Bytes(4, 0)}), false,
         0},
        {"length past the end", Concat({B({0x01, 0x04, 0x00, 0x14}), Bytes(12, 0)}), false, 0},
        {"two stray bytes", Concat({B({0x01, 0x04, 0x00, 0x04}), B({0, 0})}), false, 0},
    };
    // A field's length counts its own 4-byte header, so "one of 16" is 4 + 12 bytes, and a 4-byte
    // field with no value is accepted. Length 0, length 2, lengths that are not multiples of 4,
    // overruns and leftover bytes all make the whole list empty. The second argument is where
    // fields start, here 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fields = NtsField::Parse(c.bytes, 0);
        ASSERT_EQ(fields.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(fields->size(), c.count);
        }
    }
}

// kSent is the client's transmit stamp, written big-endian at bytes 40..47 of the request. The
// server echoes it at bytes 24..31 as the originate. kServerTransmit matches the eight bytes
// ServerReply writes at offset 40.
constexpr NtpStamp kSent{0xE93C7F00, 0x12345678};
constexpr NtpStamp kServerTransmit{0xE93C7F0C, 0x80000000};

// Two distinct keys, so a reply sealed with the client-to-server key can be told apart from an
// authentic one.
struct RequestFixture {
    Bytes uniqueId = Bytes(32, 0x11);
    Bytes cookie = Bytes(100, 0xC0);
    Bytes nonce = Bytes(16, 0x22);
    AesSivCmac256 c2s{KeyOf(0x10)};
    AesSivCmac256 s2c{KeyOf(0x20)};

    Bytes Request(std::size_t placeholders) const {
        NtsField::RequestParts parts;
        parts.uniqueId = uniqueId;
        parts.cookie = cookie;
        parts.placeholders = placeholders;
        parts.nonce = nonce;
        return NtsField::Request(kSent, parts, c2s);
    }
};

TEST(NtsFieldsTest, TheRequestCarriesIdCookiePlaceholdersAndAnAuthenticatorLast) {
    const RequestFixture f;
    const Bytes request = f.Request(3);
    EXPECT_EQ(request[0], 0x23); // LI 0, VN 4, mode 3
    EXPECT_EQ(Bytes(request.begin() + 40, request.begin() + 48),
              B({0xE9, 0x3C, 0x7F, 0x00, 0x12, 0x34, 0x56, 0x78}));
    // Fields start after the 48-byte header. The types are Unique Identifier, Cookie, three Cookie
    // Placeholders and the Authenticator, which must come last.
    const auto fields = NtsField::Parse(request, 48);
    ASSERT_TRUE(fields);
    std::vector<int> types;
    for (const auto& field : *fields)
        types.push_back(field.type);
    EXPECT_THAT(types, ElementsAre(0x0104, 0x0204, 0x0304, 0x0304, 0x0304, 0x0404));
    EXPECT_EQ(Bytes((*fields)[0].value.begin(), (*fields)[0].value.end()), f.uniqueId);
    EXPECT_EQ(Bytes((*fields)[1].value.begin(), (*fields)[1].value.end()), f.cookie);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ((*fields)[i].value.size(), f.cookie.size()); // as long as the cookie

    // The server opens the authenticator with the client-to-server key over all before it.
    const auto& auth = fields->back();
    // The Authenticator value is the nonce length 16, the ciphertext length 16, the 16-byte nonce,
    // and then the 16-byte IV alone, since the request seals an empty plaintext: 4 + 16 + 16
    // bytes.
    ASSERT_EQ(auth.value.size(), 4u + 16 + 16);
    EXPECT_THAT(Bytes(auth.value.begin(), auth.value.begin() + 4), ElementsAre(0, 16, 0, 16));
    // auth.offset is where the Authenticator field starts, so the associated data is the header
    // and every field before it.
    const auto opened = f.c2s.Open(auth.value.subspan(4, 16), ByteView(request).first(auth.offset),
                                   auth.value.subspan(20, 16));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

// A server's reply to the fixture's request: header, our Unique Identifier, and an
// Authenticator sealing the new cookies under the key; edit() changes the header first.
Bytes ServerReply(const RequestFixture& f, const AesSivCmac256& key, std::vector<Bytes> cookies,
                  const std::function<void(Bytes&)>& edit = {}) {
    Bytes reply(48, 0);
    // Byte 1 is the stratum, 2 here; the "stratum 16" case below overwrites it.
    reply[0] = 0x24; // LI 0, VN 4, mode 4
    reply[1] = 2;
    // The originate is copied from the fixture's own request, so it always matches kSent.
    std::memcpy(reply.data() + 24, f.Request(0).data() + 40, 8);
    const Bytes transmit = B({0xE9, 0x3C, 0x7F, 0x0C, 0x80, 0, 0, 0});
    std::copy(transmit.begin(), transmit.end(), reply.begin() + 40);
    // edit runs on the 48-byte header before the fields are added and before sealing, so an edited
    // header is still authentic. Those cases fail on header checks, not on the seal.
    if (edit)
        edit(reply);
    // Length 0x24 is 36: 4 header bytes plus the 32-byte identifier.
    reply = Concat({reply, B({0x01, 0x04, 0x00, 0x24}), f.uniqueId});
    Bytes plaintext;
    for (const Bytes& c : cookies)
        plaintext = Concat({plaintext, B({0x02, 0x04, 0, static_cast<int>(4 + c.size())}), c});
    const Bytes nonce(16, 0x77);
    // The associated data is the header and the Unique Identifier field, which is everything
    // before the Authenticator.
    const Bytes sealed = key.Seal(nonce, reply, plaintext);
    // For example, one 100-byte cookie gives 104 bytes of plaintext, 120 sealed, and an
    // Authenticator of 4 + 4 + 16 + 120 = 144 bytes. With no cookies it is 40 bytes.
    const std::size_t length = 4 + 4 + 16 + sealed.size();
    return Concat(
        {reply,
         B({0x04, 0x04, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF), 0, 16,
            static_cast<int>(sealed.size() >> 8), static_cast<int>(sealed.size() & 0xFF)}),
         nonce, sealed});
}

TEST(NtsFieldsTest, AnAuthenticReplyGivesItsTimeAndNewCookies) {
    const RequestFixture f;
    const Bytes reply = ServerReply(f, f.s2c, {Bytes(100, 0xA1), Bytes(100, 0xA2)});
    const auto r = NtsField::CheckReply(reply, kSent, f.uniqueId, f.s2c);
    ASSERT_EQ(r.kind, NtsField::Reply::Usable) << r.reason;
    EXPECT_EQ(r.header.transmit, kServerTransmit);
    // The new cookies come back in the order they were sealed.
    EXPECT_THAT(r.cookies, ElementsAre(Bytes(100, 0xA1), Bytes(100, 0xA2)));
}

TEST(NtsFieldsTest, EveryFlippedBitOfAReplyIsRejected) {
    const RequestFixture f;
    const Bytes reply = ServerReply(f, f.s2c, {Bytes(100, 0xA1)});
    for (std::size_t bit = 0; bit < reply.size() * 8; ++bit) {
        Bytes bad = reply;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        // No single-bit flip may yield Usable or Nak. This holds for the header, the identifier
        // and the Authenticator.
        EXPECT_EQ(NtsField::CheckReply(bad, kSent, f.uniqueId, f.s2c).kind,
                  NtsField::Reply::Rejected)
            << "bit " << bit;
    }
}

TEST(NtsFieldsTest, RepliesThatAreNotAnAuthenticatedAnswer) {
    const RequestFixture f;
    const auto check = [&](const Bytes& reply) {
        return NtsField::CheckReply(reply, kSent, f.uniqueId, f.s2c);
    };
    const Bytes good = ServerReply(f, f.s2c, {});
    // plain is the bare 48-byte header, and withoutAuth adds only the 36-byte Unique Identifier
    // field.
    const Bytes plain(good.begin(), good.begin() + 48);
    const Bytes withoutAuth(good.begin(), good.begin() + 48 + 36);
    const Bytes otherId = [&] {
        RequestFixture g;
        g.uniqueId[0] ^= 1;
        // otherId is sealed with the right key, so it is refused for its identifier and not for
        // authenticity.
        return ServerReply(g, f.s2c, {});
    }();

    struct Case {
        const char* name;
        Bytes reply;
        const char* reason;
    } cases[] = {
        {"a plain NTP answer", plain, "Unique Identifier not ours"},
        {"no authenticator", withoutAuth, "no Authenticator"},
        {"another identifier", otherId, "Unique Identifier not ours"},
        {"sealed with the client-to-server key", ServerReply(f, f.c2s, {}), "not authentic"},
        {"a field after the authenticator",
         Concat({good, B({0x05, 0x00, 0x00, 0x10}), Bytes(12, 0)}),
         "fields after the Authenticator"},
        {"short", Bytes(good.begin(), good.begin() + 47), "shorter than a header"},
        {"LI 3", ServerReply(f, f.s2c, {}, [](Bytes& b) { b[0] = 0xE4; }), "header check failed"},
        {"stratum 16", ServerReply(f, f.s2c, {}, [](Bytes& b) { b[1] = 16; }),
         "header check failed"},
        {"not our originate", ServerReply(f, f.s2c, {}, [](Bytes& b) { b[31] ^= 1; }),
         "header check failed"},
        {"no transmit time",
         ServerReply(f, f.s2c, {}, [](Bytes& b) { std::fill(b.begin() + 40, b.end(), 0); }),
         "header check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = check(c.reply);
        EXPECT_EQ(r.kind, NtsField::Reply::Rejected);
        EXPECT_STREQ(r.reason, c.reason);
    }
}

// The kiss has LI 3, "NTSN" in bytes 12..15, our originate and a Unique Identifier field, but no
// Authenticator. Nak depends only on the identifier matching.
TEST(NtsFieldsTest, AKissNtsnWithOurIdentifierIsANak) {
    const RequestFixture f;
    const auto kiss = [&](const Bytes& id) {
        Bytes b(48, 0);
        b[0] = static_cast<std::uint8_t>(0xE4); // LI 3, VN 4, mode 4
        std::memcpy(b.data() + 12, "NTSN", 4);
        std::memcpy(b.data() + 24, f.Request(0).data() + 40, 8);
        return Concat({b, B({0x01, 0x04, 0x00, 0x24}), id});
    };
    EXPECT_EQ(NtsField::CheckReply(kiss(f.uniqueId), kSent, f.uniqueId, f.s2c).kind,
              NtsField::Reply::Nak);
    // Anyone could send a kiss; one without our identifier changes nothing.
    EXPECT_EQ(NtsField::CheckReply(kiss(Bytes(32, 0)), kSent, f.uniqueId, f.s2c).kind,
              NtsField::Reply::Rejected);
}

} // namespace
