#pragma once
// The supervision of the time services as the main window runs it: the service timer keeps
// both services in step with the "Start Time Server(s)" box, shows their state and the
// number of UDP requests served since the last start or stop, and logs every request.
//
// The window binds its controls through TimeServiceOwner; the command line's serve command
// is an owner too. Everything here runs on the UI thread.

#include "common/Color.h"
#include "common/DateTime.h"
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "timeproto/TIdTimeServer.h"
#include "timeproto/TIdTimeUDPServer.h"
#include "timeproto/TimeServiceThread.h"

#include <cstdint>
#include <string>
#include <vector>

// What the supervision reads from and does to its owner.
class TimeServiceOwner {
public:
    virtual ~TimeServiceOwner() = default;

    // "Start Time Server(s)" (CheckBox4): whether it is ticked, and unticking it.
    virtual bool StartServerTicked() const = 0;
    virtual void UntickStartServer() = 0;
    // The state label (Label2) shows the text in the colour.
    virtual void SetServiceStateLabel(const std::string& text, TColor colour) = 0;
    // The counter label (Label7).
    virtual void SetServiceCounterLabel(const std::string& text) = 0;
    // The modal message box with the error icon and an OK button; "\r" starts a new line.
    virtual void ShowServiceError(const std::string& text) = 0;
    // When logging is on: one log line, stamped (StampedLogLine).
    virtual void WriteLogLine(const std::string& text) = 0;
};

class TimeServiceSupervisor {
public:
    // The service timer's interval (Timer2).
    static constexpr int kTimer2IntervalMs = 1000;
    static constexpr const char* kPortInUseMessage =
        "Time TCP/UDP Port (37) already in use,\rcheck if there is another instance\rof Kelvor "
        "already running.";
    static constexpr const char* kNoRightToBindMessage =
        "Time TCP/UDP Port (37) needs root or the capability CAP_NET_BIND_SERVICE.";

    TimeServiceSupervisor(TimeServiceOwner& owner, const Clock& clock, const Zone& zone);

    // One tick of the service timer.
    void Timer2Timer();
    // TCP on, then UDP, on the address families (IPv4, IPv6) where both could bind; those
    // that could not are kept in StartFailures(). Raises KelvorError when no family could.
    void StartTimeServers();
    // What failed at the last StartTimeServers.
    const std::vector<BindingFailure>& StartFailures() const { return FStartFailures; }
    // TCP off, then UDP.
    void StopTimeServers();
    // One UDP request served: count it and log "Time served to " + address + ".".
    void IdTimeUDPServer1UDPRead(const std::string& peerAddress);
    // count UDP requests served while the report queue was full: counted, logged in one line.
    void ServedMore(std::uint64_t count);
    // The window's destruction: UDP off, then TCP, errors ignored.
    void FormDestroy();

    // UDP requests served since the last start or stop. (64 bits: a flood passes 2^31.)
    std::int64_t ServedCounter() const { return FServedCounter; }
    // The moment of the last start or stop; 0 before the first.
    TDateTime ServiceMark() const { return FServiceMark; }

private:
    void ResetCounter();
    // The message box text for what failed at the start; running: a family is served.
    std::string StartFailureMessage(bool running) const;

    TimeServiceOwner& FOwner;
    const Clock& FClock;
    std::int64_t FServedCounter = 0;
    TDateTime FServiceMark = 0;
    std::vector<BindingFailure> FStartFailures;

public:
    // Both services share one service thread, which outlives them.
    TimeServiceThread ServiceThread;
    TIdTimeServer IdTimeServer1;
    TIdTimeUDPServer IdTimeUDPServer1;
};
