// What a host costs the SNTP source: a silent one (the receive time-out), and a whole sync
// over loopback (request, answer, decision, simulated set).
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "support/Await.h"
#include "support/FakeUdpServer.h"
#include "sync/SyncEngine.h"
#include "timeproto/TIdSNTP.h"

#include <benchmark/benchmark.h>

namespace {

class QuietOwner final : public SyncOwner {
public:
    void SetStatusLine(const std::string&, TColor) override {}
    void WriteLogLine(const std::string&) override {}
    void SetTrayHint(const std::string&) override {}
    void ShowStateIcon(int) override {}
    bool LogToFile() const override { return false; }
    std::string LogFileBoxText() const override { return {}; }
    void SetLogFileName(const std::string&) override {}
    bool CustomInterval() const override { return false; }
    std::string IntervalText() const override { return {}; }
    int ServerCount() const override { return 1; }
    std::string ServerAt(int) const override { return "127.0.0.1"; }
    void StopSyncTimer() override {}
    void StartSyncTimer() override {}
};

void BM_SilentHost(benchmark::State& state) {
    FakeUdpServer silent; // receives and never answers
    SimulatedClock clock;
    SystemZone zone(clock);
    TIdSNTP client(clock, zone);
    client.Host = "127.0.0.1";
    client.Port = silent.Port();
    client.ReceiveTimeout = 250;
    for (auto _ : state) {
        client.SetActive(true);
        benchmark::DoNotOptimize(Await(client.QueryTime()));
        client.SetActive(false);
    }
}
BENCHMARK(BM_SilentHost)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A server twelve seconds ahead of the clock: every sync sets the (simulated) clock.
void BM_LoopbackSync(benchmark::State& state) {
    SimulatedClock clock;
    SystemZone zone(clock);
    FakeUdpServer server;
    server.SetResponder([&](const FakeUdpServer::Request& req) {
        return std::vector<QByteArray>{SntpReplyAt(req.data, clock.UnixNow() + 12)};
    });
    QuietOwner owner;
    SyncEngine engine(owner, clock, zone);
    engine.IdSNTP1.Port = server.Port();
    for (auto _ : state) {
        engine.Cycle.SetReferenceTime(0);
        Await(engine.Cycle.Timer1Timer());
        if (engine.Cycle.LastOutcome() != SyncOutcome::Updated)
            state.SkipWithError("the sync did not update the clock");
    }
}
BENCHMARK(BM_LoopbackSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
