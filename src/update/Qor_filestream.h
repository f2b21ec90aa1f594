#pragma once
// A file stream that accounts for a transfer: it counts the bytes read and written, can hold
// reads and writes to a rate limit, reports every read and write (OnProgress) and, when it is
// destroyed, the whole transfer (OnDone). Each stream has a random transfer id that both
// events carry.

#include "platform/FileStream.h"

#include <cstdint>
#include <functional>
#include <string>

// fileName, transferId, bytes so far (read after a read, written after a write), expected size.
using TTransferProgressEvent =
    std::function<void(const std::string&, const std::string&, std::int64_t, std::int64_t)>;
// fileName, transferId, position, size, bytes read, bytes written, elapsed milliseconds.
using TTransferDoneEvent = std::function<void(const std::string&, const std::string&, std::int64_t,
                                              std::int64_t, std::int64_t, std::int64_t, double)>;

// The system's millisecond tick counter (monotonic, wrapping at 2^32).
std::uint32_t TickCount();
// Milliseconds from start to now on that counter; across a wrap, 4294967295 - start + now.
std::uint32_t TicksBetween(std::uint32_t start, std::uint32_t now);

class TQor_filestream : public TFileStream {
public:
    // Opens the file (failing with the file-open error, before any event). speedLimit is in
    // bytes per second, 0 for none; a negative expectedSize stands for the file's current size.
    TQor_filestream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights,
                    std::uint32_t speedLimit, std::int64_t expectedSize, std::string& transferId);
    TQor_filestream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights,
                    std::uint32_t speedLimit, std::int64_t expectedSize);
    // Raises OnDone, then closes the file.
    ~TQor_filestream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    const std::string& TransferId() const { return FTransferId; }
    std::uint32_t SpeedLimit() const { return FSpeedLimit; }
    std::int64_t ExpectedSize() const { return FExpectedSize; }
    std::int64_t BytesRead() const { return FBytesRead; }
    std::int64_t BytesWritten() const { return FBytesWritten; }

    TTransferProgressEvent OnProgress;
    TTransferDoneEvent OnDone;

private:
    // Stretches a call that moved n bytes since t0 to the time they take at the limit, then
    // reports the new total.
    void Account(std::int64_t n, std::uint32_t t0, std::int64_t total);

    std::string FTransferId;
    std::uint32_t FSpeedLimit;
    std::string FFileName;
    std::uint32_t FStartTick;
    std::int64_t FBytesRead = 0;
    std::int64_t FExpectedSize;
    std::int64_t FBytesWritten = 0;
};
