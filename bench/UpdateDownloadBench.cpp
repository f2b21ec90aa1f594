// Downloading a 100 MB installer from kelvor-update-server on loopback into the update
// window, whose progress bar follows every chunk, while a 10 ms timer of the window's event
// loop measures how late it fires (the window's responsiveness). The same timer on an idle
// event loop gives the lateness the machine itself adds. Runs in a network of its own.
#include "platform/Clock.h"
#include "support/Await.h"
#include "support/TestSupport.h"
#include "update/u_update.h"

#include "UpdateTestSupport.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

constexpr std::int64_t kSize = 100 * 1024 * 1024;

// A 10 ms timer on the event loop that notes how much later than due each firing comes.
class LatenessProbe {
public:
    LatenessProbe() {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            FLate.push_back(FSince.nsecsElapsed() / 1e6 - 10.0);
            FSince.restart();
        });
    }
    void Start() {
        FSince.start();
        FTimer.start(10);
    }
    void Stop() { FTimer.stop(); }

    void Report(benchmark::State& state) {
        std::sort(FLate.begin(), FLate.end());
        if (FLate.empty())
            return;
        state.counters["late_median_ms"] = FLate[FLate.size() / 2];
        state.counters["late_p99_ms"] = FLate[FLate.size() * 99 / 100];
        state.counters["late_worst_ms"] = FLate.back();
    }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    std::vector<double> FLate;
};

void BM_Download100MBIntoTheUpdateWindow(benchmark::State& state) {
    TempDir root, downloads;
    {
        std::ofstream out(root.File("KelvorInstall.exe"), std::ios::binary);
        const std::string block(1 << 20, '\x5a');
        for (std::int64_t i = 0; i < kSize / static_cast<std::int64_t>(block.size()); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    UpdateServerPeer server;
    if (!server.Start(root.Path(), 17)) {
        state.SkipWithError("kelvor-update-server did not start");
        return;
    }
    SimulatedClock clock;
    QtUserDialogs dialogs;
    TF_Update window(clock, {.ProgramFolder = downloads.Path()}, dialogs);
    window.show();
    const UpdateEndpoint endpoint = LoopbackEndpoint(kUpdatePort);

    LatenessProbe probe;
    std::int64_t updates = 0;
    for (auto _ : state) {
        probe.Start();
        const bool whole = Await(DownloadFile(
            endpoint, downloads.File("KelvorInstall.exe"), downloads.Path(),
            [&window](const std::string& text) { window.AddMessage(text); },
            [&window, &updates](const std::string&, const std::string&, std::int64_t done,
                                std::int64_t total) {
                DownloadProgress(window, done, total);
                ++updates;
            },
            kSize));
        probe.Stop();
        if (!whole || window.Qor_progressbar1->Position() != kSize)
            state.SkipWithError("the download did not complete");
        // Each run downloads a new file: emptying an old one of 100 MB costs the kernel time
        // that is not the download's.
        state.PauseTiming();
        std::filesystem::remove(downloads.File("KelvorInstall.exe"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    probe.Report(state);
    state.counters["bar_updates_per_run"] =
        static_cast<double>(updates) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Download100MBIntoTheUpdateWindow)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

// The probe alone for 300 ms on an idle event loop: what the machine's load adds.
void BM_IdleEventLoopBaseline(benchmark::State& state) {
    LatenessProbe probe;
    for (auto _ : state) {
        probe.Start();
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(300);
        Await([&wait]() -> QCoro::Task<> { co_await wait; }());
        probe.Stop();
    }
    probe.Report(state);
}
BENCHMARK(BM_IdleEventLoopBaseline)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
