// Feeds arbitrary bytes to the version record reader, in memory and as a file: the first byte
// places the rest at the start of the file or across the reader's first 1 MiB block, behind
// zeros. Both find the first record the bytes hold, if any: the signature and structure
// version in place and the flags within their mask; and a record built from the numbers found
// reads back as them.
#include "platform/VersionRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::uint32_t Word(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The first record, looked for the plain way.
std::optional<FileVersionNumbers> FirstRecord(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at + kVersionRecordSize <= bytes.size(); ++at) {
        const unsigned char* r = p + at;
        if (Word(r) == 0xFEEF04BDu && Word(r + 4) == 0x00010000u &&
            (Word(r + 28) & ~Word(r + 24)) == 0)
            return FileVersionNumbers{int(Word(r + 8) >> 16), int(Word(r + 8) & 0xFFFF),
                                      int(Word(r + 12) >> 16), int(Word(r + 12) & 0xFFFF)};
    }
    return std::nullopt;
}

// A file in memory, named by its descriptor.
struct MemoryFile {
    MemoryFile() : fd(memfd_create("kelvor-fuzz-version", MFD_CLOEXEC)) {
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { close(fd); }
    int fd;
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto expected = FirstRecord(bytes);
    const auto found = FindVersionRecord(bytes);
    if (found != expected)
        __builtin_trap();

    // Up to 127 bytes before the 1 MiB mark, so that a record can straddle it.
    static const MemoryFile file;
    const off_t offset = (data[0] & 1) ? (off_t{1} << 20) - (data[0] >> 1) : 0;
    if (ftruncate(file.fd, 0) != 0 ||
        pwrite(file.fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
        __builtin_trap();
    if (ReadVersionRecord(file.path) != expected)
        __builtin_trap();

    if (found) {
        const VersionRecordBytes record = EncodeVersionRecord(*found);
        const std::string_view recordBytes(reinterpret_cast<const char*>(record.data()),
                                           record.size());
        if (FindVersionRecord(recordBytes) != found)
            __builtin_trap();
    }
    return 0;
}
