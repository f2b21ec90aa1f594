#pragma once
// The version record: the fixed part of a version resource (signature 0xFEEF04BD, then the
// structure version 1.0, the file and product versions, flags, type and date, thirteen 32-bit
// little-endian words), as a Windows program carries it in its resources and as our own
// executables carry it in their data. Reading finds the record in any file by its first two
// words, so a Windows program reads as well as ours.

#include "common/TextRules.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FileVersionNumbers {
    int major = 0, minor = 0, release = 0, build = 0;
    friend bool operator==(const FileVersionNumbers&, const FileVersionNumbers&) = default;
};

inline constexpr std::size_t kVersionRecordSize = 52;
using VersionRecordBytes = std::array<unsigned char, kVersionRecordSize>;

// The record of an application with the given numbers (each taken modulo 65536). Built at run
// time only: the record's leading words appear nowhere in a program but in its own record.
VersionRecordBytes EncodeVersionRecord(FileVersionNumbers numbers);

// "1.2.0" as numbers: up to three dot-separated decimal fields, missing ones 0.
constexpr FileVersionNumbers ParseVersionText(std::string_view text, int build) {
    const std::array<int, 3> fields = DottedNumbers(text);
    return {fields[0], fields[1], fields[2], build};
}

// How far into a file the record is looked for: the first 64 MiB.
inline constexpr std::int64_t kVersionSearchBytes = std::int64_t{64} << 20;

// The numbers of the first record in the file; nothing when the file holds none within its
// first kVersionSearchBytes, is no regular file or cannot be read. A record counts when its
// signature and structure version are in place and its flags lie within its flags mask.
std::optional<FileVersionNumbers> ReadVersionRecord(const std::string& path);
// The same for bytes in memory.
std::optional<FileVersionNumbers> FindVersionRecord(std::string_view bytes);
