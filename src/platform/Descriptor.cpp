// Owning a file descriptor, and the read and write loops: the program's only close(2).
#include "platform/Descriptor.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Saving errno around Close keeps the caller's own error visible after a reset on a failure path;
// a failed close of the old descriptor is dropped here without a report.
void Descriptor::Reset(int fd) noexcept {
    const int saved = errno;
    Close();
    FFd = fd;
    errno = saved;
}

// A Descriptor that holds nothing reports success without calling close.
int Descriptor::Close() noexcept {
    if (FFd < 0)
        return 0;
    // Never repeated on EINTR: Linux has released the descriptor whatever close reports, and a
    // second close could hit a descriptor another thread has opened in the meantime.
    const int fd = Release();
    // Release runs before close, so the object already holds -1 when close returns, whether it
    // succeeded or not.
    return ::close(fd) == 0 ? 0 : errno;
}

Descriptor OpenFile(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        // Only EINTR retries; any other failure returns a Descriptor that holds -1, with errno
        // still set by open.
        if (fd >= 0 || errno != EINTR)
            return Descriptor(fd);
    }
}

ssize_t ReadSome(int fd, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t ReadSomeAt(int fd, void* buffer, std::size_t count, off_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, count, offset);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

IoResult ReadAll(int fd, void* buffer, std::size_t count) {
    IoResult result;
    auto* bytes = static_cast<char*>(buffer);
    while (result.done < count) {
        const ssize_t n = ReadSome(fd, bytes + result.done, count - result.done);
        if (n < 0) {
            result.error = errno;
            break;
        }
        // A short file ends the loop with no error: asking for 10 bytes of a 6-byte file gives
        // done 6, error 0.
        if (n == 0)
            break; // the end of the file
        result.done += static_cast<std::size_t>(n);
    }
    return result;
}

int ReadToEnd(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

// Shared by both WriteAll overloads; stop is null when nothing may end the loop early.
IoResult WriteAllUnless(int fd, const void* data, std::size_t count,
                        const std::atomic<bool>* stop) {
    IoResult result;
    const auto* bytes = static_cast<const char*>(data);
    while (result.done < count) {
        const ssize_t n = ::write(fd, bytes + result.done, count - result.done);
        if (n > 0) {
            result.done += static_cast<std::size_t>(n);
            continue;
        }
        // An interrupted write is retried unless stop is set; then it falls through and reports
        // EINTR with the bytes already written in done.
        if (n < 0 && errno == EINTR && !(stop && stop->load()))
            continue;
        // A write that returns 0 would make no progress if retried, so it is reported as ENOSPC
        // instead.
        result.error = n < 0 ? errno : ENOSPC;
        break;
    }
    return result;
}

} // namespace

IoResult WriteAll(int fd, const void* data, std::size_t count) {
    return WriteAllUnless(fd, data, count, nullptr);
}

IoResult WriteAll(int fd, std::string_view bytes, const std::atomic<bool>& stop) {
    return WriteAllUnless(fd, bytes.data(), bytes.size(), &stop);
}

void Drain(int fd) {
    // The loop ends only when ReadSome returns 0 or -1, so on an empty descriptor it returns at
    // once only if that descriptor is non-blocking (EAGAIN).
    char buffer[256]; // at least the 8 bytes an event descriptor's read needs
    while (ReadSome(fd, buffer, sizeof buffer) > 0) {
    }
}

Descriptor OpenEventDescriptor() {
    return Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void SignalEvent(int fd) {
    // An eventfd write takes an 8-byte count that is added to its counter; the result is
    // discarded.
    const std::uint64_t one = 1;
    (void)WriteAll(fd, &one, sizeof one);
}

int EnableReceiveTimes(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 ? 0 : errno;
}

int ReceiveDatagram(int fd, void* buffer, std::size_t count, ReceivedDatagram& datagram) {
    iovec io{buffer, count};
    // Room for exactly one control message holding a timespec, aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &datagram.sender;
    message.msg_namelen = sizeof datagram.sender;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = -1;
    do
        n = ::recvmsg(fd, &message, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    datagram.size = static_cast<std::size_t>(n);
    // recvmsg stores at most count bytes, so size never exceeds count; MSG_TRUNC is how a longer
    // datagram shows.
    datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    // Cleared first so that a datagram without a stamp never keeps the value left over from an
    // earlier one.
    datagram.arrivedRealTime = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            // For example, tv_sec 5 and tv_nsec 250000000 give 5.25 seconds.
            datagram.arrivedRealTime =
                static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        }
    }
    return 0;
}
