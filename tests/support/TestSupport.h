#pragma once
// Helpers for tests: temporary folders, files, waiting with a deadline, child processes,
// private network namespaces and the programs the tests start.

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Whether this process holds CAP_SYS_TIME in its permitted set.
bool ProcessMaySetClock();

// The simulated clock's file the test main gives each test (KELVOR_SIMULATED_CLOCK).
std::string ClockFile();

// The "Difference NNNms" of a sync's outcome, or -1.
long DifferenceMs(const std::string& out);

// Moves this process into a new network namespace with the loopback interface up.
bool EnterPrivateNetwork(std::string* error);

// Runs the event loop until the predicate holds or the time is up; returns the predicate.
bool WaitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program built by this project (build/<preset>/NAME).
std::string BuiltProgram(const std::string& name);
// The full path of a program on PATH or in the system folders, or empty.
std::string FindProgram(const std::string& name);
// Fails the test when a peer program is missing and CI is set, skips it otherwise.
#define KELVOR_REQUIRE_PROGRAM(path_var, name)                                                     \
    const std::string path_var = FindProgram(name);                                                \
    if (path_var.empty()) {                                                                        \
        if (std::getenv("CI"))                                                                     \
            FAIL() << "peer program missing: " << (name);                                          \
        else                                                                                       \
            GTEST_SKIP() << "peer program missing: " << (name);                                    \
    }

// A locale of the system's sources ("de_DE.UTF-8", "fi_FI.UTF-8") built with localedef into a
// folder of this test process (once per process), so the machine's locales stay as they are:
// the folder to name in LOCPATH, or empty when it cannot be built.
std::string BuiltLocaleFolder(const std::string& name);
// Fails the test when the locale cannot be built and CI is set, skips it otherwise.
#define KELVOR_REQUIRE_LOCALE(folder_var, name)                                                    \
    const std::string folder_var = BuiltLocaleFolder(name);                                        \
    if (folder_var.empty()) {                                                                      \
        if (std::getenv("CI"))                                                                     \
            FAIL() << "locale cannot be built: " << (name);                                        \
        else                                                                                       \
            GTEST_SKIP() << "locale cannot be built: " << (name);                                  \
    }

// This process under the user's locale `name` from the folder (LOCPATH, LC_ALL), as the program
// runs for a user who has it: the environment, the process's global C locale (which the
// application object sets from the environment when it is made) and the user's locale settings
// the program reads. Everything is restored afterwards.
class ScopedUserLocale {
public:
    ScopedUserLocale(const std::string& folder, const std::string& name);
    ~ScopedUserLocale();
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;

private:
    std::optional<std::string> FLocPath, FLcAll;
    std::string FGlobal;
};

// A child process run directly (no shell, no wrapper that forks), stopped by its PID; it gets
// SIGTERM when the test process dies without stopping it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args; extraEnv entries are added to (or replace) the environment.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& extraEnv = {});
    // Set before Start: the file (a terminal, say) the program reads as its standard input.
    std::string StandardInputFile;
    // Waits for the end; false on time-out (the process is then left running).
    bool WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // SIGTERM, then SIGKILL after a grace period.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    bool Running() const;
    qint64 Pid() const;
    int ExitCode() const;
    std::string StandardOutput();
    std::string StandardError();

private:
    std::unique_ptr<QProcess> FProcess;
    std::string FOut, FErr;
};

// Runs a program to its end and returns its exit code (-1 when it did not end in time).
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extraEnv = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
