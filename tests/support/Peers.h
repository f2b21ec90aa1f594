#pragma once
// Real peers for tests, each run as a plain child process and stopped by its PID:
// chronyd as an NTP server (never touching the clock). A server can run off the real clock
// through libfaketime.

#include "support/TestSupport.h"

#include <map>
#include <optional>
#include <string>

// libfaketime's preload library, or empty when it is not installed.
std::string FakeTimeLibrary();

// The environment that runs a server with its clock off the real one: "+12s", "-5s" or an
// absolute "@2036-02-07 06:28:20".
std::map<std::string, std::string> FakeTimeEnvironment(const std::string& faketime);

// Sends one SNTP client request and waits for the answer; true when a synchronised server
// (LI not 3, stratum 1 to 15) answered within the time.
bool SntpServerAnswers(const std::string& address, int port, int timeoutMs = 200);

class ChronydPeer {
public:
    explicit ChronydPeer(std::string bindAddress = "127.0.0.1", int port = 123);
    ~ChronydPeer();

    // Starts chronyd -x (it never touches the clock) and waits until it answers.
    // faketime: libfaketime's FAKETIME for a server whose clock is off, or empty.
    bool Start(const std::string& faketime = {});
    void Stop();
    std::string Log() const;

private:
    std::string FAddress;
    int FPort;
    TempDir FDir;
    ChildProcess FProcess;
    qint64 FPid = 0;
};
