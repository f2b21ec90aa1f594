// Standard output written by a thread of its own.
#include "cli/OutputWriter.h"

#include "common/Error.h"
#include "common/Text.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace {

// Interrupts a write that waits for a reader: sent to the writer's thread alone, and handled
// by doing nothing (without SA_RESTART), so that the write returns EINTR.
constexpr int kInterruptSignal = SIGUSR1;

void Interrupted(int) {}

} // namespace

OutputWriter::OutputWriter(int fd) : FFd(fd), FFailedEvent(OpenEventDescriptor()) {
    if (!FFailedEvent)
        throw KelvorError("Cannot create an event descriptor: " + SystemErrorText(errno));
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(kInterruptSignal, &action, nullptr);
    FThread = std::thread([this] { Run(); });
}

OutputWriter::~OutputWriter() {
    Finish(std::chrono::milliseconds(0));
}

void OutputWriter::WriteLine(const std::string& text) {
    std::lock_guard lock(FLock);
    if (FEnded)
        return;
    std::string lines;
    if (FLeftOut != 0)
        lines = "kelvor-cli: " + IntToText(static_cast<std::int64_t>(FLeftOut)) +
                " lines left out: the output was not being read\n";
    lines += text + "\n";
    if (FBuffer.size() + lines.size() > kMaxBuffered) {
        ++FLeftOut;
        return;
    }
    FBuffer += lines;
    FLeftOut = 0;
    FChanged.notify_all();
}

void OutputWriter::Finish(std::chrono::milliseconds grace) {
    std::unique_lock lock(FLock);
    if (!FThread.joinable())
        return;
    FFinishing = true;
    FChanged.notify_all();
    const auto ended = [this] { return FEnded; };
    if (!FChanged.wait_for(lock, grace, ended)) {
        // A write waits for a reader: interrupt it until the thread has seen that it is over
        // (a signal that comes just before the write begins is missed, hence the repeats).
        FAbandon = true;
        do
            pthread_kill(FThread.native_handle(), kInterruptSignal);
        while (!FChanged.wait_for(lock, std::chrono::milliseconds(10), ended));
    }
    lock.unlock();
    FThread.join();
}

void OutputWriter::Run() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, kInterruptSignal);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);

    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return !FBuffer.empty() || FFinishing; });
        if (FBuffer.empty())
            break; // finishing, and everything is written
        std::string text;
        text.swap(FBuffer);
        lock.unlock();
        // Fails on EPIPE (the reader has gone), another error, or when abandoned.
        const bool written = WriteAll(FFd, text, FAbandon).Ok();
        lock.lock();
        if (!written) {
            if (!FAbandon)
                SignalEvent(FFailedEvent.Get());
            break;
        }
    }
    FEnded = true;
    FChanged.notify_all();
}
