// The version record: reading it from a file, and the record of our own executables.
#include "platform/VersionRecord.h"

#include "platform/Descriptor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::uint32_t kSignatureWord = 0xFEEF04BDu;
constexpr std::uint32_t kStructureVersion = 0x00010000u;

// The record's words, most of them built from the numbers.
constexpr std::array<std::uint32_t, 13> RecordWords(FileVersionNumbers v, std::uint32_t signature,
                                                    std::uint32_t structureVersion) {
    const std::uint32_t high = (std::uint32_t(v.major & 0xFFFF) << 16) | (v.minor & 0xFFFF);
    const std::uint32_t low = (std::uint32_t(v.release & 0xFFFF) << 16) | (v.build & 0xFFFF);
    return {signature, structureVersion,
            high,      low, // file version
            high,      low, // product version
            0x3Fu,     0u,  // flags mask, flags
            0u,        1u,
            0u,             // operating system unknown, an application, no subtype
            0u,        0u}; // no date
}

constexpr VersionRecordBytes RecordBytes(const std::array<std::uint32_t, 13>& words) {
    VersionRecordBytes bytes{};
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    return bytes;
}

// The two leading words, read through volatile objects: the compiler cannot fold them into
// the code, where an instruction's immediate bytes could look like a record to the search.
volatile std::uint32_t gSignatureComplement = ~kSignatureWord;
volatile std::uint32_t gStructureComplement = ~kStructureVersion;
std::uint32_t SignatureWord() {
    return ~gSignatureComplement;
}
std::uint32_t StructureWord() {
    return ~gStructureComplement;
}

std::uint32_t Word(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The record that starts at p (kVersionRecordSize bytes readable there), if it is one.
std::optional<FileVersionNumbers> RecordAt(const unsigned char* p, std::uint32_t signature,
                                           std::uint32_t structure) {
    if (Word(p) != signature || Word(p + 4) != structure)
        return std::nullopt;
    const std::uint32_t mask = Word(p + 24), flags = Word(p + 28);
    if ((flags & ~mask) != 0)
        return std::nullopt;
    const std::uint32_t high = Word(p + 8), low = Word(p + 12);
    return FileVersionNumbers{int(high >> 16), int(high & 0xFFFF), int(low >> 16),
                              int(low & 0xFFFF)};
}

} // namespace

// Our executables carry this record; the linker is told to keep it in every program that links
// the core.
extern "C" {
extern const VersionRecordBytes kelvor_version_record;
[[gnu::used]] constinit const VersionRecordBytes kelvor_version_record = RecordBytes(
    RecordWords(ParseVersionText(KELVOR_VERSION, KELVOR_BUILD), kSignatureWord, kStructureVersion));
}

VersionRecordBytes EncodeVersionRecord(FileVersionNumbers numbers) {
    return RecordBytes(RecordWords(numbers, SignatureWord(), StructureWord()));
}

std::optional<FileVersionNumbers> FindVersionRecord(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t signature = SignatureWord(), structure = StructureWord();
    const auto first = static_cast<unsigned char>(signature & 0xFF);
    for (std::size_t at = 0; at + kVersionRecordSize <= bytes.size(); ++at) {
        const void* hit = std::memchr(data + at, first, bytes.size() - kVersionRecordSize + 1 - at);
        if (!hit)
            break;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        if (const auto numbers = RecordAt(data + at, signature, structure))
            return numbers;
    }
    return std::nullopt;
}

std::optional<FileVersionNumbers> ReadVersionRecord(const std::string& path) {
    // Opened without waiting (a pipe), and read only when it is a regular file: a device or a
    // pipe could feed the search for ever.
    const Descriptor fd = OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (!fd || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // The file is searched in blocks; each block keeps the tail of the one before, so a record
    // that straddles two blocks is found too.
    constexpr std::size_t kBlock = 1 << 20;
    constexpr std::size_t kCarry = kVersionRecordSize - 1;
    std::vector<char> buffer(kCarry + kBlock);
    std::size_t kept = 0;
    std::int64_t left = kVersionSearchBytes;
    std::optional<FileVersionNumbers> found;
    while (left > 0) {
        const ssize_t n = ReadSome(fd.Get(), buffer.data() + kept,
                                   static_cast<std::size_t>(std::min<std::int64_t>(kBlock, left)));
        if (n <= 0)
            break;
        left -= n;
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        found = FindVersionRecord(std::string_view(buffer.data(), filled));
        if (found)
            break;
        kept = std::min(kCarry, filled);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
    return found;
}
