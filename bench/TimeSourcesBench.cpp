// What a host costs the sources of the walk: a silent host for the two UDP sources together
// (their receive time-outs), and the HTTP date source against a host without a web server
// (connection refused) and against one that accepts and never answers (its time-outs).
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "support/Await.h"
#include "support/FakeUdpServer.h"
#include "sync/SyncEngine.h"

#include <QTcpServer>

#include <benchmark/benchmark.h>

namespace {

// Asks the source and swallows its failure, as the walk does; true when it found a time.
bool Ask(TimeSource& source) {
    try {
        return Await(source.Ask("127.0.0.1")).found;
    } catch (const std::exception&) {
        return false;
    }
}

// A port on loopback where nothing listens.
quint16 ClosedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Sources {
    SimulatedClock clock;
    SystemZone zone{clock};
    TimeSourceSet set{clock, zone};
};

void BM_SilentHostBothUdpSources(benchmark::State& state) {
    FakeUdpServer silent; // receives and never answers
    Sources s;
    s.set.IdSNTP1.Port = silent.Port();
    s.set.IdTimeUDP1.Port = silent.Port();
    for (auto _ : state) {
        if (Ask(s.set.SntpSource) || Ask(s.set.TimeUdpSource))
            state.SkipWithError("a silent host answered");
    }
}
BENCHMARK(BM_SilentHostBothUdpSources)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_HttpConnectionRefused(benchmark::State& state) {
    Sources s;
    s.set.IdHTTP1.Port = ClosedPort();
    for (auto _ : state) {
        if (Ask(s.set.HttpSource))
            state.SkipWithError("a closed port answered");
    }
}
BENCHMARK(BM_HttpConnectionRefused)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpServerNeverAnswers(benchmark::State& state) {
    QTcpServer mute; // the system accepts the connections; nobody reads or answers
    mute.listen(QHostAddress::LocalHost, 0);
    Sources s;
    s.set.IdHTTP1.Port = mute.serverPort();
    for (auto _ : state) {
        if (Ask(s.set.HttpSource))
            state.SkipWithError("a mute server answered");
    }
}
BENCHMARK(BM_HttpServerNeverAnswers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A host that is down but reachable: both UDP sources silent, no web server.
void BM_DownHostAllThreeSources(benchmark::State& state) {
    FakeUdpServer silent;
    Sources s;
    s.set.IdSNTP1.Port = silent.Port();
    s.set.IdTimeUDP1.Port = silent.Port();
    s.set.IdHTTP1.Port = ClosedPort();
    for (auto _ : state) {
        for (TimeSource* source : s.set.InWalkOrder())
            if (source->Serves("127.0.0.1") && Ask(*source))
                state.SkipWithError("a down host answered");
    }
}
BENCHMARK(BM_DownHostAllThreeSources)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace
