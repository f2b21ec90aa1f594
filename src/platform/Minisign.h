#pragma once
// Checks a file against a minisign signature: the signature over the file itself ("Ed") or over
// its BLAKE2b-512 digest ("ED"), made by the Ed25519 key whose id the signature names, and the
// global signature over that signature and the trusted comment.
//
// A signature file has four lines: "untrusted comment: " and any text; the base64 of the
// algorithm (2 bytes), the key id (8 bytes) and the signature (64 bytes); "trusted comment: "
// and the text the signer vouches for; the base64 of the global signature (64 bytes).
// A public key is the base64 of "Ed", the key id and the 32-byte Ed25519 public key.

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct MinisignPublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

// The key of a public key line ("RWQ..."), or of a whole public key file (its comment line and
// its key line); nothing for anything else.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

enum class SignatureVerdict {
    Valid,
    Malformed,       // not a signature file of a known algorithm
    OtherKey,        // made by a key with another id
    FileMismatch,    // the file is not the one that was signed
    CommentMismatch, // the trusted comment is not the one that was signed
    Unreadable,      // the file could not be read
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::Malformed;
    // The trusted comment, when the signature file has one.
    std::string trustedComment;
};

// The largest signature file that is read: comments of 1024 and 8192 bytes and the two lines
// of base64 fit with room to spare.
inline constexpr std::size_t kMaxSignatureFileBytes = 16384;

// The trusted comment of a signature file's text, read without checking anything else; nothing
// when the text has not the form of a signature file.
std::optional<std::string> MinisignTrustedComment(std::string_view signatureText);

// Checks the file at filePath against the text of its signature file.
SignatureCheck VerifyMinisign(const std::string& filePath, std::string_view signatureText,
                              const MinisignPublicKey& key);

// A few words for people: "valid", "the signature is malformed", ...
std::string SignatureVerdictText(SignatureVerdict verdict);
