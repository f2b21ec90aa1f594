// The descriptor kit: a descriptor is closed exactly once and moves with its owner; reads and
// writes go on after a signal interrupts them and after short transfers, and say how far they
// got when they stop.
#include "platform/Descriptor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int OpenDevNull() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

// A pipe whose two ends close with the test.
struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read.Reset(fds[0]);
        write.Reset(fds[1]);
    }
    Descriptor read;
    Descriptor write;
};

// Text of the given size whose bytes tell their position, so a lost or repeated piece shows.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

TEST(Descriptor, ClosesWhatItHoldsOnceWhenItGoesOrIsReset) {
    const int first = OpenDevNull();
    const int second = OpenDevNull();
    {
        Descriptor d(first);
        EXPECT_TRUE(d.Valid());
        EXPECT_EQ(d.Get(), first);
        d.Reset(second);
        EXPECT_FALSE(IsOpen(first));
        EXPECT_TRUE(IsOpen(second));
    }
    EXPECT_FALSE(IsOpen(second));

    Descriptor empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Get(), -1);
    EXPECT_EQ(empty.Close(), 0);
}

TEST(Descriptor, ACloseIsNeverRepeated) {
    Descriptor d(OpenDevNull());
    const int number = d.Get();
    const int other = OpenDevNull();
    EXPECT_EQ(d.Close(), 0);
    EXPECT_FALSE(d.Valid());
    EXPECT_FALSE(IsOpen(number));
    // Another file now has the same number: neither a second Close nor the end may touch it.
    ASSERT_EQ(dup2(other, number), number);
    close(other);
    EXPECT_EQ(d.Close(), 0);
    d.Reset();
    { Descriptor gone = std::move(d); }
    EXPECT_TRUE(IsOpen(number));
    close(number);
}

TEST(Descriptor, CloseReportsItsFailureAndLetsGo) {
    const int fd = OpenDevNull();
    Descriptor d(fd);
    close(fd); // closed behind its back
    EXPECT_EQ(d.Close(), EBADF);
    EXPECT_FALSE(d.Valid());
}

TEST(Descriptor, ClosingKeepsErrno) {
    const int fd = OpenDevNull();
    {
        Descriptor d(fd);
        close(fd); // its own close fails with EBADF
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOENT);
}

TEST(Descriptor, MovesWithItsOwnerAndReleasesUnclosed) {
    const int first = OpenDevNull();
    Descriptor a(first);
    Descriptor b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), first);

    Descriptor c(OpenDevNull());
    const int replaced = c.Get();
    c = std::move(b);
    EXPECT_FALSE(b.Valid());
    EXPECT_EQ(c.Get(), first);
    EXPECT_FALSE(IsOpen(replaced));

    auto& self = c;
    c = std::move(self);
    EXPECT_EQ(c.Get(), first);
    EXPECT_TRUE(IsOpen(first));

    const int released = c.Release();
    EXPECT_EQ(released, first);
    EXPECT_FALSE(c.Valid());
    EXPECT_TRUE(IsOpen(first));
    close(released);
}

TEST(Descriptor, OpenFileGivesAnInvalidOneWithErrnoAndClosesOnExec) {
    TempDir dir;
    const Descriptor missing = OpenFile(dir.File("missing"), O_RDONLY);
    EXPECT_FALSE(missing.Valid());
    EXPECT_EQ(errno, ENOENT);
    const Descriptor made = OpenFile(dir.File("made"), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(made.Valid());
    EXPECT_EQ(fcntl(made.Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(DescriptorIo, ShortReadsAreJoinedUpToTheCountOrTheEnd) {
    Pipe p;
    const std::string text = Pattern(200000); // more than a pipe holds: it comes in pieces
    std::thread writer([&] {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t piece = std::min<std::size_t>(text.size() - at, 1 + at % 5000);
            if (write(p.write.Get(), text.data() + at, piece) != static_cast<ssize_t>(piece)) {
                ADD_FAILURE() << "write: " << errno;
                break;
            }
            at += piece;
        }
        p.write.Close();
    });
    std::string head(1000, '\0');
    const IoResult first = ReadAll(p.read.Get(), head.data(), head.size());
    EXPECT_TRUE(first.Ok());
    EXPECT_EQ(first.done, head.size());
    std::string rest(text.size(), '\0'); // asks for more than comes: stops at the end
    const IoResult second = ReadAll(p.read.Get(), rest.data(), rest.size());
    writer.join();
    EXPECT_TRUE(second.Ok());
    ASSERT_EQ(second.done, text.size() - head.size());
    rest.resize(second.done);
    EXPECT_TRUE(head + rest == text);
}

TEST(DescriptorIo, ReadToEndAppendsEveryPiece) {
    Pipe p;
    const std::string text = Pattern(300000);
    std::thread writer([&] {
        EXPECT_TRUE(WriteAll(p.write.Get(), text).Ok());
        p.write.Close();
    });
    std::string bytes = "kept:";
    EXPECT_EQ(ReadToEnd(p.read.Get(), bytes), 0);
    writer.join();
    EXPECT_TRUE(bytes == "kept:" + text);

    Descriptor folder = OpenFile("/", O_RDONLY | O_DIRECTORY);
    std::string none;
    EXPECT_EQ(ReadToEnd(folder.Get(), none), EISDIR);
}

TEST(DescriptorIo, AShortWriteThatCannotGoOnSaysHowFarItGot) {
    Pipe p;
    ASSERT_GE(fcntl(p.write.Get(), F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(p.write.Get(), F_SETFL, O_NONBLOCK), 0);
    const std::string text = Pattern(100000);
    const IoResult result = WriteAll(p.write.Get(), text);
    EXPECT_EQ(result.error, EAGAIN);
    const std::size_t capacity = static_cast<std::size_t>(fcntl(p.write.Get(), F_GETPIPE_SZ));
    EXPECT_EQ(result.done, capacity); // the pipe took what fitted, in one short write
    p.write.Close();
    std::string got;
    EXPECT_EQ(ReadToEnd(p.read.Get(), got), 0);
    EXPECT_TRUE(got == text.substr(0, result.done));
}

TEST(DescriptorIo, ReadSomeAtReadsAtTheOffsetAndLeavesThePosition) {
    TempDir dir;
    WriteFileBytes(dir.File("f"), "0123456789");
    Descriptor f = OpenFile(dir.File("f"), O_RDONLY);
    char buffer[4] = {};
    EXPECT_EQ(ReadSomeAt(f.Get(), buffer, sizeof buffer, 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(ReadSomeAt(f.Get(), buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(ReadSome(f.Get(), buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "01");
}

TEST(DescriptorIo, DrainEmptiesAnEventDescriptorAndAPipe) {
    const Descriptor event = OpenEventDescriptor();
    ASSERT_TRUE(event.Valid());
    std::uint64_t count = 0;
    EXPECT_EQ(read(event.Get(), &count, sizeof count), -1); // nothing signalled yet
    SignalEvent(event.Get());
    SignalEvent(event.Get());
    Drain(event.Get());
    EXPECT_EQ(read(event.Get(), &count, sizeof count), -1);
    EXPECT_EQ(errno, EAGAIN);

    Pipe p;
    ASSERT_EQ(fcntl(p.read.Get(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(WriteAll(p.write.Get(), Pattern(10000)).Ok());
    Drain(p.read.Get());
    EXPECT_EQ(read(p.read.Get(), &count, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// ---- Interrupted calls ---------------------------------------------------------------------

// A signal whose handler does nothing and does not restart calls: a blocking read or write of
// the thread it is sent to returns early (EINTR, or a short count).
class Interrupting : public testing::Test {
protected:
    static constexpr int kSignal = SIGUSR2;

    Interrupting() {
        struct sigaction action {};
        action.sa_handler = [](int) { gHandled.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        sigaction(kSignal, &action, &FOld);
    }
    ~Interrupting() override { sigaction(kSignal, &FOld, nullptr); }

    // The thread's current system call as /proc tells it: its number, or -1 when it runs.
    static long CurrentCall(pid_t tid) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        return in >> number ? number : -1;
    }

    // Waits until the thread sits in the system call, then interrupts it; repeated a few times.
    static void InterruptIn(std::thread& thread, const std::atomic<pid_t>& tid, long call,
                            int times) {
        ASSERT_TRUE(WaitUntil([&] { return tid.load() != 0; }));
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(WaitUntil([&] { return CurrentCall(tid) == call; }))
                << "the thread never waited in system call " << call;
            const int before = gHandled.load();
            pthread_kill(thread.native_handle(), kSignal);
            ASSERT_TRUE(WaitUntil([&] { return gHandled.load() > before; }));
        }
    }

    static inline std::atomic<int> gHandled{0};

private:
    struct sigaction FOld {};
};

TEST_F(Interrupting, AnInterruptedReadGoesOn) {
    Pipe p;
    std::atomic<pid_t> tid{0};
    char got[8] = {};
    IoResult result;
    std::thread reader([&] {
        tid = gettid();
        result = ReadAll(p.read.Get(), got, sizeof got);
    });
    InterruptIn(reader, tid, SYS_read, 3);
    ASSERT_TRUE(WriteAll(p.write.Get(), "12345678").Ok());
    reader.join();
    EXPECT_TRUE(result.Ok()) << result.error;
    EXPECT_EQ(result.done, sizeof got);
    EXPECT_EQ(std::string(got, sizeof got), "12345678");
}

TEST_F(Interrupting, AnInterruptedWriteGoesOnWithTheRest) {
    Pipe p;
    const std::string text = Pattern(1 << 20); // sixteen times what the pipe holds
    std::atomic<pid_t> tid{0};
    IoResult result;
    std::thread writer([&] {
        tid = gettid();
        result = WriteAll(p.write.Get(), text);
    });
    // The pipe is full and the write waits: an interruption now ends it with a short count.
    InterruptIn(writer, tid, SYS_write, 3);
    std::string got;
    std::thread closer([&] {
        writer.join();
        p.write.Close();
    });
    EXPECT_EQ(ReadToEnd(p.read.Get(), got), 0);
    closer.join();
    EXPECT_TRUE(result.Ok()) << result.error;
    EXPECT_EQ(result.done, text.size());
    EXPECT_TRUE(got == text);
}

TEST_F(Interrupting, AWriteAskedToStopEndsAtTheInterruption) {
    Pipe p;
    const std::string text = Pattern(1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> tid{0};
    IoResult result;
    std::thread writer([&] {
        tid = gettid();
        result = WriteAll(p.write.Get(), text, stop);
    });
    InterruptIn(writer, tid, SYS_write, 1); // not asked to stop yet: goes on
    stop = true;
    InterruptIn(writer, tid, SYS_write, 1);
    writer.join();
    EXPECT_EQ(result.error, EINTR);
    EXPECT_LT(result.done, text.size());
    std::string got;
    p.write.Close();
    EXPECT_EQ(ReadToEnd(p.read.Get(), got), 0);
    EXPECT_EQ(got.size(), result.done);
}

} // namespace
