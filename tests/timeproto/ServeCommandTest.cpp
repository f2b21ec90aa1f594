// kelvor-cli serve and its standard output: a reader that stops reading never keeps it from
// stopping, and a reader that goes away ends it cleanly. Each test process has its own
// network, so port 37 is free.
#include "support/TestSupport.h"
#include "support/TimeClients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

// kelvor-cli serve on port 37 with its standard output on the descriptor out and its
// standard error on a pipe of the test's, started directly (no shell), killed and reaped when
// the test is done with it.
class ServeProcess {
public:
    explicit ServeProcess(int out) {
        const std::string program = BuiltProgram("kelvor-cli");
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("serve"), nullptr};
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return;
        FErr = err[0];
        fcntl(FErr, F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        FStarted = posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
    }
    ~ServeProcess() {
        if (FStarted && !FStatus) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        if (FErr >= 0)
            close(FErr);
    }

    bool Started() const { return FStarted; }
    // Waits until it says that both services are on.
    bool Serving() {
        return WaitUntil(
            [&] {
                char buffer[256];
                ssize_t n;
                while ((n = read(FErr, buffer, sizeof buffer)) > 0)
                    FErrText.append(buffer, static_cast<std::size_t>(n));
                return FErrText.find("serving the time") != std::string::npos;
            },
            std::chrono::seconds(10));
    }
    void Signal(int signal) const { kill(FPid, signal); }
    // The wait status once it has ended (at most timeout), or nothing.
    std::optional<int> Ended(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        WaitUntil(
            [&] {
                int status = 0;
                if (waitpid(FPid, &status, WNOHANG) == FPid)
                    FStatus = status;
                return FStatus.has_value();
            },
            timeout);
        return FStatus;
    }

private:
    pid_t FPid = 0;
    int FErr = -1;
    std::string FErrText;
    bool FStarted = false;
    std::optional<int> FStatus;
};

std::string StatusText(std::optional<int> status) {
    if (!status)
        return "still running";
    if (WIFSIGNALED(*status))
        return std::string("killed by ") + strsignal(WTERMSIG(*status));
    return "exit " + std::to_string(WEXITSTATUS(*status));
}

TEST(ServeCommand, SignalsEndItWhileNobodyReadsItsOutput) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int capacity = fcntl(out[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ServeProcess serve(out[1]);
    close(out[1]);
    ASSERT_TRUE(serve.Started());
    ASSERT_TRUE(serve.Serving());

    // One served line per UDP request: the first shows the output flows, the rest (over 40
    // bytes each) are more than the pipe holds, so its writer ends up waiting for a reader.
    ASSERT_TRUE(AskUdp("127.0.0.1", 37));
    ASSERT_TRUE(WaitUntil([&] {
        int queued = 0;
        ioctl(out[0], FIONREAD, &queued);
        return queued > 0;
    }));
    for (int i = 0; i < 3 * capacity / 40; ++i) // all answered all the same
        ASSERT_TRUE(AskUdp("127.0.0.1", 37)) << i;

    serve.Signal(SIGTERM);
    const std::optional<int> status = serve.Ended();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << StatusText(status);
    EXPECT_EQ(AskTcp("127.0.0.1", 37), std::nullopt);
    close(out[0]);
}

TEST(ServeCommand, AClosedOutputEndsItCleanly) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ServeProcess serve(out[1]);
    close(out[1]);
    ASSERT_TRUE(serve.Started());
    ASSERT_TRUE(serve.Serving());
    close(out[0]); // the reader goes away

    EXPECT_EQ(AskUdp("127.0.0.1", 37).value_or("").size(), 4u); // answered, then printed
    const std::optional<int> status = serve.Ended();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << StatusText(status);
}

} // namespace
