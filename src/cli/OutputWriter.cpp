// Standard output written by a thread of its own.
#include "cli/OutputWriter.h"

#include "common/Error.h"
#include "common/Text.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Interrupts a write that waits for a reader: sent to the writer's thread alone, and handled
// by doing nothing (without SA_RESTART), so that the write returns EINTR.
constexpr int kInterruptSignal = SIGUSR1;

void Interrupted(int) {}

} // namespace

OutputWriter::OutputWriter(int fd) : FFd(fd), FFailedEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FFailedEvent < 0)
        throw KelvorError("Cannot create an event descriptor: " + SystemErrorText(errno));
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(kInterruptSignal, &action, nullptr);
    FThread = std::thread([this] { Run(); });
}

OutputWriter::~OutputWriter() {
    Finish(std::chrono::milliseconds(0));
    close(FFailedEvent);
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
        const bool written = WriteAll(text);
        lock.lock();
        if (!written) {
            if (!FAbandon) {
                const std::uint64_t one = 1;
                (void)!write(FFailedEvent, &one, sizeof one);
            }
            break;
        }
    }
    FEnded = true;
    FChanged.notify_all();
}

bool OutputWriter::WriteAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(FFd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR && !FAbandon)
            continue;
        else
            return false; // EPIPE (the reader has gone), another error, or abandoned
    }
    return true;
}
