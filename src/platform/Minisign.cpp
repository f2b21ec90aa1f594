// Checks a file against a minisign signature with OpenSSL's Ed25519 and BLAKE2b-512.
#include "platform/Minisign.h"

#include "platform/Descriptor.h"

#include <openssl/evp.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Standard base64 with padding, nothing else (no blanks, no line breaks); nothing unless it
// decodes to exactly `size` bytes.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, std::size_t size) {
    if (text.size() % 4 != 0 || text.size() / 4 * 3 < size || text.size() / 4 * 3 > size + 2)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            value = 0;
        if (value < 0)
            return std::nullopt;
        if (c == '=')
            ++padding;
        else if (padding > 0)
            return std::nullopt; // '=' only at the end
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(bits >> 16));
            out.push_back(static_cast<unsigned char>(bits >> 8));
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (padding > 2 || out.size() - padding != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

// The text's lines, split at LF with one CR before it dropped.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool Ed25519Verify(const MinisignPublicKey& key, const unsigned char* signature,
                   const unsigned char* message, std::size_t size) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 wants a valid pointer even for an empty message.
    static const unsigned char kNothing = 0;
    return EVP_DigestVerify(ctx.get(), signature, 64, size ? message : &kNothing, size) == 1;
}

// The regular file's size, or nothing.
std::optional<std::size_t> RegularFileSize(int fd) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::size_t>(info.st_size);
}

// The signature over the file's bytes as they stand (the legacy form), read through a mapping.
std::optional<bool> VerifyWholeFile(const std::string& path, const MinisignPublicKey& key,
                                    const unsigned char* signature) {
    const Descriptor file = OpenFile(path, O_RDONLY | O_NONBLOCK);
    const auto size = RegularFileSize(file.Get());
    if (!size)
        return std::nullopt;
    if (*size == 0)
        return Ed25519Verify(key, signature, nullptr, 0);
    void* map = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, file.Get(), 0);
    if (map == MAP_FAILED)
        return std::nullopt;
    const bool ok = Ed25519Verify(key, signature, static_cast<const unsigned char*>(map), *size);
    munmap(map, *size);
    return ok;
}

// The signature over the file's BLAKE2b-512 digest (the prehashed form).
std::optional<bool> VerifyFileDigest(const std::string& path, const MinisignPublicKey& key,
                                     const unsigned char* signature) {
    const Descriptor file = OpenFile(path, O_RDONLY | O_NONBLOCK);
    if (!RegularFileSize(file.Get()))
        return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ReadSome(file.Get(), buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 64)
        return std::nullopt;
    return Ed25519Verify(key, signature, digest, length);
}

} // namespace

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
    std::vector<std::string_view> lines = Lines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    // A whole key file: its comment line, then the key.
    if (lines.size() == 2 && lines[0].substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix)
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return std::nullopt;
    const auto bytes = DecodeBase64(lines[0], 2 + 8 + 32);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

namespace {

// The lines of a signature file's text, when it has the form of one: a comment line, the
// signature, the trusted comment, the global signature.
std::optional<std::vector<std::string_view>> SignatureLines(std::string_view signatureText) {
    if (signatureText.size() > kMaxSignatureFileBytes)
        return std::nullopt;
    std::vector<std::string_view> lines = Lines(signatureText);
    if (lines.size() < 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
        lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
        return std::nullopt;
    return lines;
}

} // namespace

std::optional<std::string> MinisignTrustedComment(std::string_view signatureText) {
    const auto lines = SignatureLines(signatureText);
    if (!lines)
        return std::nullopt;
    return std::string((*lines)[2].substr(kTrustedPrefix.size()));
}

SignatureCheck VerifyMinisign(const std::string& filePath, std::string_view signatureText,
                              const MinisignPublicKey& key) {
    SignatureCheck check;
    const auto signatureLines = SignatureLines(signatureText);
    if (!signatureLines)
        return check;
    const std::vector<std::string_view>& lines = *signatureLines;
    const auto signature = DecodeBase64(lines[1], 2 + 8 + 64);
    const auto global = DecodeBase64(lines[3], 64);
    if (!signature || !global)
        return check;
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return check;
    check.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));

    if (std::memcmp(signature->data() + 2, key.keyId.data(), key.keyId.size()) != 0) {
        check.verdict = SignatureVerdict::OtherKey;
        return check;
    }
    const unsigned char* fileSignature = signature->data() + 10;
    const std::optional<bool> fileOk = algorithm == "ED"
                                           ? VerifyFileDigest(filePath, key, fileSignature)
                                           : VerifyWholeFile(filePath, key, fileSignature);
    if (!fileOk) {
        check.verdict = SignatureVerdict::Unreadable;
        return check;
    }
    if (!*fileOk) {
        check.verdict = SignatureVerdict::FileMismatch;
        return check;
    }
    // The global signature covers the file's signature followed by the trusted comment.
    std::vector<unsigned char> signedComment(fileSignature, fileSignature + 64);
    signedComment.insert(signedComment.end(), check.trustedComment.begin(),
                         check.trustedComment.end());
    check.verdict = Ed25519Verify(key, global->data(), signedComment.data(), signedComment.size())
                        ? SignatureVerdict::Valid
                        : SignatureVerdict::CommentMismatch;
    return check;
}

std::string SignatureVerdictText(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::Valid:
        return "valid";
    case SignatureVerdict::Malformed:
        return "the signature is malformed";
    case SignatureVerdict::OtherKey:
        return "the signature was made by another key";
    case SignatureVerdict::FileMismatch:
        return "the file does not match its signature";
    case SignatureVerdict::CommentMismatch:
        return "the trusted comment does not match its signature";
    case SignatureVerdict::Unreadable:
        return "the file cannot be read";
    }
    return {};
}
