#pragma once
// Owning a file descriptor, and the read and write loops every holder of one needs.
//
// A Descriptor owns one descriptor (a file, a socket, an event or signal descriptor) and
// closes it exactly once: when the object goes, when it is reset to another descriptor, or
// through Close(), which also says whether the close itself failed. It moves and never copies.
// Closing keeps errno as it was, so a caller can close on its way out and still report the
// error that made it give up.
//
// The I/O helpers repeat a call that a signal interrupted (EINTR) and go on after a short
// read or write until the whole count is done, the end of the file, or a real error. They
// report how many bytes moved and the errno value of the failure, so that a caller can undo a
// partial write. Nothing here blocks on its own: a descriptor opened non-blocking reports
// EAGAIN as an error.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

class Descriptor {
public:
    Descriptor() noexcept = default;
    // Takes ownership of fd (a negative value holds nothing).
    explicit Descriptor(int fd) noexcept : FFd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : FFd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The descriptor, -1 when none is held.
    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives the descriptor up to the caller, unclosed; nothing is held afterwards.
    int Release() noexcept {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds fd instead.
    void Reset(int fd = -1) noexcept;
    // Closes the descriptor now: 0, or the errno value of a failed close (after which the
    // descriptor is gone all the same: it is never closed twice). 0 when none is held.
    int Close() noexcept;

private:
    int FFd = -1;
};

// open(2) with close-on-exec added: the descriptor, or an invalid one with errno set.
Descriptor OpenFile(const std::string& path, int flags, mode_t mode = 0);

// How far a read or write got: the bytes that moved, and 0 or the errno value of the failure
// that stopped it.
struct IoResult {
    std::size_t done = 0;
    int error = 0;

    bool Ok() const { return error == 0; }
};

// One read of at most count bytes, repeated when interrupted: the bytes read, 0 at the end
// of the file, -1 with errno set on failure.
ssize_t ReadSome(int fd, void* buffer, std::size_t count);
// The same at an offset of the file (pread: the file position stays).
ssize_t ReadSomeAt(int fd, void* buffer, std::size_t count, off_t offset);

// Reads until count bytes have come or the file ends (done < count then, with no error).
IoResult ReadAll(int fd, void* buffer, std::size_t count);
// Appends everything up to the end of the file to bytes; 0 or the errno value. What was read
// before a failure stays appended.
int ReadToEnd(int fd, std::string& bytes);

// Writes all count bytes. A write that moves nothing counts as a full device (ENOSPC).
IoResult WriteAll(int fd, const void* data, std::size_t count);
inline IoResult WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}
// As WriteAll, but an interrupted write is given up (EINTR) once stop is set: a thread that
// must end can be freed from a write that waits for a reader by a signal.
IoResult WriteAll(int fd, std::string_view bytes, const std::atomic<bool>& stop);

// Reads and drops whatever is waiting on a non-blocking descriptor (a pipe, a socket, an
// event descriptor), until it would block or ends.
void Drain(int fd);

// An event descriptor (eventfd, non-blocking): one thread signals it, another one that
// watches it for reading wakes up and drains it. Invalid with errno set when the system has
// none to give.
Descriptor OpenEventDescriptor();
// Makes the event descriptor readable (adds 1 to its count).
void SignalEvent(int fd);

// Asks the kernel to stamp every datagram the socket receives with the moment it arrived
// (SO_TIMESTAMPNS); 0 or the errno value.
int EnableReceiveTimes(int fd);

// One datagram read with its sender and the kernel's arrival stamp.
struct ReceivedDatagram {
    std::size_t size = 0;   // the bytes stored in the buffer
    bool truncated = false; // the datagram was longer than the buffer (the rest is dropped)
    sockaddr_storage sender{};
    // Seconds since 1970 on the real clock (CLOCK_REALTIME) when the datagram arrived; 0 when
    // the kernel gave no stamp.
    double arrivedRealTime = 0;
};

// One recvmsg of at most count bytes, repeated when interrupted: 0, or the errno value.
int ReceiveDatagram(int fd, void* buffer, std::size_t count, ReceivedDatagram& datagram);
