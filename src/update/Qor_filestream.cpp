// A file stream that accounts for a transfer.
#include "update/Qor_filestream.h"

#include <chrono>
#include <random>
#include <thread>

// Milliseconds of the steady clock cut to 32 bits, so the count wraps roughly every 49.7 days.
std::uint32_t TickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

std::uint32_t TicksBetween(std::uint32_t start, std::uint32_t now) {
    // When now is below start, the count is taken as having wrapped, and the difference is
    // measured across the wrap.
    return now < start ? 4294967295u - start + now : now - start;
}

namespace {

// A random decimal number from 0 to 2147483646.
std::string NewTransferId() {
    std::random_device seed;
    std::mt19937 generator(seed());
    // Each stream draws its own id from a freshly seeded generator.
    return std::to_string(std::uniform_int_distribution<std::int32_t>(0, 2147483646)(generator));
}

} // namespace

TQor_filestream::TQor_filestream(const std::string& fileName, std::uint16_t mode,
                                 std::uint32_t rights, std::uint32_t speedLimit,
                                 std::int64_t expectedSize, std::string& transferId)
    : TQor_filestream(fileName, mode, rights, speedLimit, expectedSize) {
    // The other constructor does all the setup; this one only hands the new id back to the caller.
    transferId = FTransferId;
}

TQor_filestream::TQor_filestream(const std::string& fileName, std::uint16_t mode,
                                 std::uint32_t rights, std::uint32_t speedLimit,
                                 std::int64_t expectedSize)
    : TFileStream(fileName, mode, rights), FTransferId(NewTransferId()), FSpeedLimit(speedLimit),
      FFileName(fileName), FStartTick(TickCount()),
      FExpectedSize(expectedSize >= 0 ? expectedSize : Size()) {}

TQor_filestream::~TQor_filestream() {
    if (!OnDone)
        return;
    try {
        // The elapsed time is in milliseconds since the stream was opened.
        OnDone(FFileName, FTransferId, Position(), Size(), FBytesRead, FBytesWritten,
               static_cast<double>(TicksBetween(FStartTick, TickCount())));
    } catch (...) {
        // Nothing may leave a destructor; the file is closed all the same.
    }
}

std::int64_t TQor_filestream::Read(void* buffer, std::int64_t count) {
    // The tick is taken before the transfer, so time spent in the read itself counts toward the
    // time that is due.
    const std::uint32_t t0 = TickCount();
    const std::int64_t n = TFileStream::Read(buffer, count);
    FBytesRead += n;
    Account(n, t0, FBytesRead);
    return n;
}

std::int64_t TQor_filestream::Write(const void* buffer, std::int64_t count) {
    const std::uint32_t t0 = TickCount();
    const std::int64_t n = TFileStream::Write(buffer, count);
    FBytesWritten += n;
    Account(n, t0, FBytesWritten);
    return n;
}

// FSpeedLimit is in bytes per second, and 0 means no limit. Example: 65536 bytes at a limit of
// 32768 are due after 2000 ms; if the call took 300 ms, the stream sleeps 1700 ms. Progress is
// reported after every call, including one that moved no bytes.
void TQor_filestream::Account(std::int64_t n, std::uint32_t t0, std::int64_t total) {
    if (n > 0 && FSpeedLimit != 0) {
        // In 64 bits, so a large call cannot wrap the time it is due.
        const std::int64_t due = n * 1000 / FSpeedLimit;
        const std::int64_t wait = due - TicksBetween(t0, TickCount());
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    if (OnProgress)
        OnProgress(FFileName, FTransferId, total, FExpectedSize);
}
