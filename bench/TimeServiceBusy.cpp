// kelvor-timeservice-busy PORT: the time services and their supervision as the main window
// runs them, with the UI thread kept busy: it spins for 200 ms at a time and lets the event
// loop (and so the served reports) run only in between. Ends on SIGTERM or SIGINT and prints
// the answers given and the requests counted. A server for bench/timeservice.sh.
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "timeproto/TimeServiceSupervisor.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/signalfd.h>

namespace {

class QuietOwner final : public TimeServiceOwner {
public:
    bool StartServerTicked() const override { return true; }
    void UntickStartServer() override {}
    void SetServiceStateLabel(const std::string&, TColor) override {}
    void SetServiceCounterLabel(const std::string&) override {}
    void ShowServiceError(const std::string&) override {}
    void WriteLogLine(const std::string&) override { ++Lines; }
    std::uint64_t Lines = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kelvor-timeservice-busy PORT\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    QCoreApplication app(argc, argv);
    QSocketNotifier stopNotifier(signalfd(-1, &stop, SFD_CLOEXEC), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    SystemZone zone(*clock);
    QuietOwner owner;
    TimeServiceSupervisor supervisor(owner, *clock, zone);
    supervisor.IdTimeServer1.DefaultPort = static_cast<std::uint16_t>(std::atoi(argv[1]));
    supervisor.IdTimeUDPServer1.DefaultPort = supervisor.IdTimeServer1.DefaultPort;
    supervisor.StartTimeServers();

    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    busy.start(0);
    QCoreApplication::exec();
    supervisor.StopTimeServers();
    std::cerr << "answered=" << supervisor.IdTimeUDPServer1.Answered()
              << " counted=" << supervisor.ServedCounter() << " lines=" << owner.Lines << "\n";
    return 0;
}
