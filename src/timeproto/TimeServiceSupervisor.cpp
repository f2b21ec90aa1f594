// The supervision of the time services.
#include "timeproto/TimeServiceSupervisor.h"

#include "common/Error.h"
#include "common/Text.h"

#include <cerrno>
#include <sys/socket.h>

TimeServiceSupervisor::TimeServiceSupervisor(TimeServiceOwner& owner, const Clock& clock,
                                             const Zone& zone)
    : FOwner(owner), FClock(clock), IdTimeServer1(ServiceThread, clock, zone),
      IdTimeUDPServer1(ServiceThread, clock, zone) {
    IdTimeUDPServer1.OnUDPRead = [this](TIdCustomTimeUDPServer&, const std::string& peer) {
        IdTimeUDPServer1UDPRead(peer);
    };
    IdTimeUDPServer1.OnUDPReadMore = [this](TIdCustomTimeUDPServer&, std::uint64_t count) {
        ServedMore(count);
    };
}

void TimeServiceSupervisor::Timer2Timer() {
    // The label shows the state found at the start of the tick.
    if (IdTimeUDPServer1.Active()) {
        if (!FOwner.StartServerTicked()) {
            try {
                StopTimeServers();
            } catch (const std::exception&) {
            }
            ResetCounter();
        }
        FOwner.SetServiceStateLabel("Running", clGreen);
    } else {
        if (FOwner.StartServerTicked()) {
            try {
                StartTimeServers();
                ResetCounter();
                // One family serves: the box stays ticked and the message names the other.
                if (!FStartFailures.empty())
                    FOwner.ShowServiceError(StartFailureMessage(true));
            } catch (const std::exception&) {
                try {
                    StopTimeServers();
                } catch (const std::exception&) {
                }
                // Unticked before the message box shows, so ticks while it is open do not
                // try again.
                FOwner.UntickStartServer();
                FOwner.ShowServiceError(StartFailureMessage(false));
            }
        }
        FOwner.SetServiceStateLabel("Stopped", clRed);
    }
    if (FServiceMark > 0)
        FOwner.SetServiceCounterLabel(IntToText(FServedCounter) + " (" +
                                      ElapsedText(FClock.Now() - FServiceMark) + ") ");
    else
        FOwner.SetServiceCounterLabel("");
}

void TimeServiceSupervisor::StartTimeServers() {
    FStartFailures.clear();
    auto start = [this](TimeServiceBase& service) {
        try {
            service.SetActive(true);
        } catch (const KelvorError&) {
            FStartFailures.insert(FStartFailures.end(), service.Failures().begin(),
                                  service.Failures().end());
            throw;
        }
        FStartFailures.insert(FStartFailures.end(), service.Failures().begin(),
                              service.Failures().end());
    };
    start(IdTimeServer1);
    start(IdTimeUDPServer1);
    // TCP and UDP serve the same families: one that failed for either is closed for both.
    for (const BindingFailure& failure : FStartFailures) {
        IdTimeServer1.CloseFamily(failure.family);
        IdTimeUDPServer1.CloseFamily(failure.family);
    }
    if (!IdTimeUDPServer1.Active())
        throw KelvorError(FStartFailures.front().message);
}

std::string TimeServiceSupervisor::StartFailureMessage(bool running) const {
    // Linux refuses ports below 1024 to a process without the right to bind them.
    for (const BindingFailure& failure : FStartFailures)
        if (failure.error == EACCES)
            return kNoRightToBindMessage;
    if (!running)
        return kPortInUseMessage;
    const char* family = FStartFailures.front().family == AF_INET6 ? "IPv6" : "IPv4";
    return std::string("Time TCP/UDP Port (37) already in use on ") + family +
           ",\rcheck if there is another instance\rof Kelvor already running.";
}

void TimeServiceSupervisor::StopTimeServers() {
    IdTimeServer1.SetActive(false);
    IdTimeUDPServer1.SetActive(false);
}

void TimeServiceSupervisor::IdTimeUDPServer1UDPRead(const std::string& peerAddress) {
    const std::string text = "Time served to " + peerAddress + ".";
    ++FServedCounter;
    FOwner.WriteLogLine(text);
}

void TimeServiceSupervisor::ServedMore(std::uint64_t count) {
    FServedCounter += static_cast<std::int64_t>(count);
    FOwner.WriteLogLine("Time served to " + IntToText(static_cast<std::int64_t>(count)) +
                        " more clients.");
}

void TimeServiceSupervisor::FormDestroy() {
    if (!IdTimeUDPServer1.Active())
        return;
    for (TimeServiceBase* service : {static_cast<TimeServiceBase*>(&IdTimeUDPServer1),
                                     static_cast<TimeServiceBase*>(&IdTimeServer1)}) {
        try {
            service->SetActive(false);
        } catch (const std::exception&) {
        }
    }
}

void TimeServiceSupervisor::ResetCounter() {
    FServedCounter = 0;
    FServiceMark = FClock.Now();
}
