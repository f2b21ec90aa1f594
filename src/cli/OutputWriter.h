#pragma once
// Standard output of a command that runs until it is stopped: the lines are written by a
// thread of their own, so that a reader that stops reading never holds up the caller (which
// must stay free to act on signals), and a reader that goes away is reported rather than
// killing the process.
//
// The lines wait in a buffer of at most kMaxBuffered bytes; a line that finds it full is left
// out and counted, and the count is written in its place once there is room again. The
// process must ignore SIGPIPE, so that a closed output is an EPIPE error. A write that still
// waits for a reader when the output is finished is interrupted with SIGUSR1, sent to the
// writer's thread alone (the writer installs a handler that does nothing).

#include "platform/Descriptor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class OutputWriter {
public:
    static constexpr std::size_t kMaxBuffered = 1 << 20;

    // Writes to the descriptor fd, which stays open.
    explicit OutputWriter(int fd);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Queues the text and a newline; never waits for the output.
    void WriteLine(const std::string& text);

    // An event descriptor that becomes readable once the output has failed (the reader has
    // gone: EPIPE, or any other write error). Nothing more is written then.
    int FailedEvent() const { return FFailedEvent.Get(); }

    // Writes what is queued, for at most grace; then abandons a write that waits for a reader
    // and ends the thread. Nothing is written afterwards.
    void Finish(std::chrono::milliseconds grace);

private:
    void Run();

    const int FFd;
    const Descriptor FFailedEvent;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FBuffer;        // guarded by FLock
    std::uint64_t FLeftOut = 0; // lines that found the buffer full; guarded by FLock
    bool FFinishing = false;    // guarded by FLock
    bool FEnded = false;        // the thread is done; guarded by FLock
    std::atomic<bool> FAbandon{false};
    std::thread FThread;
};
