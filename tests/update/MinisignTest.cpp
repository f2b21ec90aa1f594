// Minisign signatures made by the real minisign tool, checked by our verifier.
#include "platform/Minisign.h"

#include "common/Defaults.h"
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

namespace {

class MinisignTest : public testing::Test {
protected:
    void SetUp() override {
        KELVOR_REQUIRE_PROGRAM(minisign, "minisign");
        FMinisign = minisign;
        FKey.emplace(minisign);
        ASSERT_TRUE(FKey->Ok());
        WriteFileBytes(File(), "#!/bin/sh\necho installer\n");
    }

    std::string File() const { return FDir.File("KelvorInstall.exe"); }
    std::string Signature() const { return ReadFileBytes(File() + ".minisig"); }
    MinisignPublicKey Key() const { return *ParseMinisignPublicKey(FKey->PublicKeyLine()); }
    SignatureVerdict Verify(const std::string& signature) const {
        return VerifyMinisign(File(), signature, Key()).verdict;
    }

    std::string FMinisign;
    TempDir FDir;
    std::optional<SigningKey> FKey;
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerify) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        for (const std::string& contents : {std::string("#!/bin/sh\n"), std::string()}) {
            WriteFileBytes(File(), contents);
            ASSERT_TRUE(FKey->Sign(File(), legacy, "file:KelvorInstall.exe\tbuild 17"));
            const SignatureCheck check = VerifyMinisign(File(), Signature(), Key());
            EXPECT_EQ(check.verdict, SignatureVerdict::Valid);
            EXPECT_EQ(check.trustedComment, "file:KelvorInstall.exe\tbuild 17");
            // CR LF line ends read the same.
            std::string crlf;
            for (const char c : Signature())
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            EXPECT_EQ(Verify(crlf), SignatureVerdict::Valid);
        }
    }
}

TEST_F(MinisignTest, TamperedFileOtherKeyAndChangedCommentFail) {
    ASSERT_TRUE(FKey->Sign(File()));
    const std::string good = Signature();

    WriteFileBytes(File(), "#!/bin/sh\necho evil\n");
    EXPECT_EQ(Verify(good), SignatureVerdict::FileMismatch);
    WriteFileBytes(File(), "#!/bin/sh\necho installer\n");
    EXPECT_EQ(Verify(good), SignatureVerdict::Valid);

    std::string comment = good;
    comment.replace(comment.find("trusted comment: release"), 23, "trusted comment: rElease");
    EXPECT_EQ(Verify(comment), SignatureVerdict::CommentMismatch);

    const SigningKey other(FMinisign);
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(other.Sign(File()));
    EXPECT_EQ(Verify(Signature()), SignatureVerdict::OtherKey);

    EXPECT_EQ(VerifyMinisign(FDir.File("missing"), good, Key()).verdict,
              SignatureVerdict::Unreadable);
}

TEST_F(MinisignTest, MalformedSignatureFiles) {
    ASSERT_TRUE(FKey->Sign(File()));
    const std::string good = Signature();
    const std::size_t line2 = good.find('\n') + 1;
    const std::size_t line3 = good.find('\n', line2) + 1;

    std::string otherAlgorithm = good;
    otherAlgorithm[line2 + 1] = 'Q'; // "RU..." (ED) becomes "RQ...": no known algorithm
    std::string blank = good;
    blank.insert(line2 + 10, " ");
    std::string noUntrusted = good;
    noUntrusted.erase(0, 11); // "comment: ..."
    std::string noTrusted = good;
    noTrusted.replace(line3, 8, "distrust");

    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
        {"another algorithm", otherAlgorithm},
        {"a blank in the base64", blank},
        {"no untrusted comment line", noUntrusted},
        {"no trusted comment line", noTrusted},
        {"too large", good + std::string(kMaxSignatureFileBytes, '\n')},
        {"binary", std::string("\0\xff\n\n\n\n", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(c.text), SignatureVerdict::Malformed);
    }
}

TEST_F(MinisignTest, PublicKeysFromALineOrAFile) {
    EXPECT_TRUE(ParseMinisignPublicKey(FKey->PublicKeyLine()));
    EXPECT_TRUE(ParseMinisignPublicKey(ReadFileBytes(FKey->PublicKeyFile())));
    EXPECT_TRUE(ParseMinisignPublicKey(kMakerUpdateKey));
    for (const std::string& bad :
         {std::string(), std::string("RWQ"), FKey->PublicKeyLine() + "A",
          FKey->PublicKeyLine().substr(0, 54) + "==", " " + FKey->PublicKeyLine(),
          FKey->PublicKeyLine() + "\n" + FKey->PublicKeyLine()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseMinisignPublicKey(bad));
    }
}

} // namespace
