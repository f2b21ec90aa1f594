#pragma once
// Real peers for tests, each run as a plain child process and stopped by its PID:
// chronyd as an NTP server (never touching the clock), xinetd's internal RFC 868 time service,
// python3's http.server as a web server with a Date: header. A server can run off the real
// clock through libfaketime.

#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libfaketime's preload library, or empty when it is not installed.
std::string FakeTimeLibrary();

// The environment that runs a server with its clock off the real one: "+12s", "-5s" or an
// absolute "@2036-02-07 06:28:20".
std::map<std::string, std::string> FakeTimeEnvironment(const std::string& faketime);

// Sends one SNTP client request and waits for the answer; true when a synchronised server
// (LI not 3, stratum 1 to 15) answered within the time.
bool SntpServerAnswers(const std::string& address, int port, int timeoutMs = 200);

// True when a TCP connection to address:port is accepted.
bool TcpPortAccepts(const std::string& address, int port);

// Connects to an RFC 868 TCP time service; true when it sent its 4 bytes within the time.
bool TcpTimeServerAnswers(const std::string& address, int port, int timeoutMs = 200);

// A peer daemon bound to one address and port, run as our own child in the foreground and
// stopped by its PID; what libfaketime leaves behind is removed after it.
class PeerProcess {
public:
    ~PeerProcess();
    void Stop();
    std::string Log() const;
    qint64 Pid() const { return FPid; }
    // What it wrote on its standard output so far.
    std::string Output() const;

protected:
    PeerProcess(std::string bindAddress, int port)
        : FAddress(std::move(bindAddress)), FPort(port) {}

    // Starts the program, with its clock off by faketime (libfaketime's FAKETIME) when that is
    // not empty, and waits up to 2 s until ready() holds.
    bool StartAndWait(const std::string& program, const std::vector<std::string>& args,
                      const std::string& faketime, const std::function<bool()>& ready);

    const std::string FAddress;
    const int FPort;
    TempDir FDir;

private:
    ChildProcess FProcess;
    qint64 FPid = 0;
};

class ChronydPeer : public PeerProcess {
public:
    explicit ChronydPeer(std::string bindAddress = "127.0.0.1", int port = 123)
        : PeerProcess(std::move(bindAddress), port) {}

    // Starts chronyd -x (it never touches the clock) and waits until it answers.
    // faketime: libfaketime's FAKETIME for a server whose clock is off, or empty.
    bool Start(const std::string& faketime = {});
};

// xinetd's internal time service (RFC 868) over UDP and TCP on the same port.
class XinetdTimePeer : public PeerProcess {
public:
    explicit XinetdTimePeer(std::string bindAddress = "127.0.0.1", int port = 37)
        : PeerProcess(std::move(bindAddress), port) {}

    // Starts xinetd and waits until the service answers.
    bool Start(const std::string& faketime = {});
};

// python3 -m http.server on an empty folder: answers HEAD / with a Date: header.
class HttpServerPeer : public PeerProcess {
public:
    explicit HttpServerPeer(std::string bindAddress = "127.0.0.1", int port = 80)
        : PeerProcess(std::move(bindAddress), port) {}

    // Starts the server and waits until it accepts connections.
    bool Start(const std::string& faketime = {});
};
