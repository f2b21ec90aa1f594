// kelvor-cli serve: the RFC 868 time services on TCP and UDP without a window, until SIGINT
// or SIGTERM or until nobody reads the output any more; every UDP request served is printed
// as a stamped log line.
#include "cli/Commands.h"

#include "cli/OutputWriter.h"
#include "common/Error.h"
#include "common/TextRules.h"
#include "log/LogLine.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/Zone.h"
#include "timeproto/TimeServiceSupervisor.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The command line as the services' owner: the box is always ticked, served lines go to
// standard output.
class CliServiceOwner final : public TimeServiceOwner {
public:
    CliServiceOwner(const Clock& clock, OutputWriter& output, bool quiet)
        : FClock(clock), FOutput(output), FQuiet(quiet) {}

    bool StartServerTicked() const override { return true; }
    void UntickStartServer() override {}
    void SetServiceStateLabel(const std::string&, TColor) override {}
    void SetServiceCounterLabel(const std::string&) override {}
    void ShowServiceError(const std::string&) override {}
    void WriteLogLine(const std::string& text) override {
        if (!FQuiet)
            FOutput.WriteLine(StampedLogLine(FClock, text));
    }

private:
    const Clock& FClock;
    OutputWriter& FOutput;
    bool FQuiet;
};

// How long the lines still queued at the end may take to be written.
constexpr std::chrono::milliseconds kFinishGrace{250};

void PrintStartFailures(const std::vector<BindingFailure>& failures) {
    bool noRight = false;
    for (const BindingFailure& failure : failures) {
        std::cerr << "kelvor-cli: serve: " << failure.message << "\n";
        noRight = noRight || failure.error == EACCES;
    }
    if (noRight)
        std::cerr << "Ports below 1024 need root or the capability CAP_NET_BIND_SERVICE.\n";
}

} // namespace

int RunServeCommand(const Arguments& args) {
    std::uint16_t port = TimeServiceBase::kDefaultPort;
    bool quiet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--quiet") {
            quiet = true;
        } else if (args[i] == "--port") {
            const auto number = i + 1 < args.size() ? ParseShortPort(args[i + 1]) : std::nullopt;
            if (!number)
                return UsageError("serve: --port needs a port number from 1 to 65535");
            port = *number;
            ++i;
        } else {
            return UsageError("serve: unknown argument '" + args[i] + "'");
        }
    }

    // SIGINT and SIGTERM arrive through a descriptor the event loop watches. They are blocked
    // before any other thread starts, so that every thread inherits the mask and none takes
    // them. A reader that goes away is an error of the output's writes, not the end.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const Descriptor stopFd(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stopFd)
        throw KelvorError("serve: cannot watch for SIGINT and SIGTERM");
    QSocketNotifier stopNotifier(stopFd.Get(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

    // The served lines go out on a thread of their own: the event loop never waits for a
    // reader, so it acts on a signal at once; a closed output ends the service as one does.
    OutputWriter output(STDOUT_FILENO);
    QSocketNotifier outputFailed(output.FailedEvent(), QSocketNotifier::Read);
    QObject::connect(&outputFailed, &QSocketNotifier::activated, [] {
        std::cerr << "kelvor-cli: serve: the output is closed; stopping" << std::endl;
        QCoreApplication::quit();
    });

    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    SystemZone zone(*clock);
    CliServiceOwner owner(*clock, output, quiet);
    TimeServiceSupervisor supervisor(owner, *clock, zone);
    supervisor.IdTimeServer1.DefaultPort = port;
    supervisor.IdTimeUDPServer1.DefaultPort = port;
    try {
        supervisor.StartTimeServers();
    } catch (const KelvorError& e) {
        supervisor.StopTimeServers();
        if (supervisor.StartFailures().empty())
            std::cerr << "kelvor-cli: serve: " << e.what() << "\n";
        PrintStartFailures(supervisor.StartFailures());
        return kExitFailed;
    }
    PrintStartFailures(supervisor.StartFailures()); // a family that is not served
    std::cerr << "kelvor-cli: serving the time on TCP and UDP port " << port;
    if (!supervisor.StartFailures().empty())
        std::cerr << (supervisor.StartFailures().front().family == AF_INET6 ? " over IPv4 only"
                                                                            : " over IPv6 only");
    std::cerr << " until SIGINT or SIGTERM" << std::endl;
    QCoreApplication::exec();
    supervisor.StopTimeServers(); // queues what was served but not printed yet
    output.Finish(kFinishGrace);
    return kExitOk;
}
