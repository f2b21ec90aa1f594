#pragma once
// The desktop's services for tests, never the real ones: a system bus of the test's own
// (dbus-daemon on a socket in a folder of the test) and python3-dbusmock's templates on it
// (timedated, logind, networkmanager), each a plain child process stopped by its PID.
//
// The real systemd-timedated is never started: it would set the machine's clock. The mock's
// timedated only records the calls it gets (its template's SetTime has no code at all).

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

// Whether dbus-daemon and python3-dbusmock are installed.
bool SystemBusPeersInstalled();
// Fails the test when they are missing and CI is set, skips it otherwise.
#define KELVOR_REQUIRE_SYSTEM_BUS_PEERS()                                                          \
    if (!SystemBusPeersInstalled()) {                                                              \
        if (std::getenv("CI"))                                                                     \
            FAIL() << "dbus-daemon or python3-dbusmock missing";                                   \
        else                                                                                       \
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";                             \
    }

// A system bus that allows everything. While it runs, DBUS_SYSTEM_BUS_ADDRESS names it in this
// process and in every child started meanwhile; afterwards the variable is as it was.
class PrivateSystemBus {
public:
    PrivateSystemBus() = default;
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Starts dbus-daemon and waits until it takes connections.
    bool Start();
    void Stop();
    const std::string& Address() const { return FAddress; }
    // The test's own connection to the bus (not the program's).
    QDBusConnection Connection() const;
    std::string Log() { return FDaemon.StandardError(); }

private:
    TempDir FDir;
    ChildProcess FDaemon;
    std::string FAddress;
    std::optional<std::string> FOldAddress;
    bool FStarted = false;
};

// One python3-dbusmock template on a private system bus.
class DbusMock {
public:
    explicit DbusMock(PrivateSystemBus& bus) : FBus(bus) {}
    ~DbusMock() { Stop(); }
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    // Starts the template ("timedated") with its parameters (a JSON object) and waits until it
    // owns busName on the bus.
    bool Start(const std::string& templateName, const std::string& busName,
               const std::string& parametersJson = "{}");
    void Stop();

    // Calls a method of the mock's control interface (org.freedesktop.DBus.Mock) on one of its
    // objects: AddMethod, EmitSignal, ... Empty when it succeeded, else the error.
    std::string Control(const std::string& path, const std::string& method,
                        const QVariantList& arguments);

    // The calls of a method, in order, each as the arguments the mock's log shows for it
    // ("12000000 True False"; empty for none).
    std::vector<std::string> Calls(const std::string& method) const;
    // The mock's log: every call, property read and signal, one a line.
    std::string Log() const;

private:
    PrivateSystemBus& FBus;
    std::string FBusName;
    TempDir FDir;
    ChildProcess FProcess;
};

// timedated (on a DbusMock) with its NTP property as given; its SetTime refuses while NTP is on,
// as the real service does ("org.freedesktop.timedate1.AutomaticTimeSyncEnabled"). The
// template's SetTime has no code at all: it only records the call; the refusal adds a check of
// NTP and still sets nothing. True when the mock runs.
bool StartTimedatedMock(DbusMock& timedated, bool ntp);
// logind's PrepareForSleep(start) and NetworkManager's StateChanged(state), sent by their mocks
// from the objects the real services send them from. Empty when sent, else the error.
std::string EmitPrepareForSleep(DbusMock& logind, bool start);
std::string EmitNetworkState(DbusMock& networkManager, uint state);
