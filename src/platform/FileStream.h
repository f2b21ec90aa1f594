#pragma once
// A stream over one open file: reads and writes at the current position, its size, and the
// open modes of the window framework's file stream.
//
// The low bits of a mode choose reading, writing or both; fmCreate creates the file or empties
// it, and with fmExclusive creates a new file only (a name that exists, a symbolic link
// included, fails and is left alone). The share bits become an advisory lock (flock) that other
// streams honour: fmShareExclusive an exclusive one, fmShareDenyWrite a shared one; an open
// that would break a lock fails. Errors are KelvorError with the framework's texts ("Cannot
// create file ...").

#include "platform/Descriptor.h"

#include <cstdint>
#include <string>

inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmExclusive = 0x0004;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
inline constexpr std::uint16_t fmCreate = 0xFF00;

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TFileStream {
public:
    // rights: the permission bits of a file that is created (0: rw for all, less the umask).
    TFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights = 0);
    virtual ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Bytes read, 0 at the end of the file.
    virtual std::int64_t Read(void* buffer, std::int64_t count);
    // Writes all count bytes and gives count; a refused write raises "Stream write error".
    virtual std::int64_t Write(const void* buffer, std::int64_t count);

    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
    std::int64_t Position() const;
    std::int64_t Size() const;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    Descriptor FHandle;
};
