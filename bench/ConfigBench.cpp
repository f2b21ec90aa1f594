// What the configuration costs: loading the settings with a server list of 10000 hosts,
// saving them back (every file flushed to the disk), and one check of the admin password
// at the stored digest's 600000 iterations.
#include "config/PasswordDigest.h"
#include "config/Settings.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

namespace {

Settings TenThousandHosts() {
    Settings s;
    for (int i = 0; i < 10000; ++i)
        s.TimeServers.push_back("ntp" + std::to_string(i) + ".example.org");
    s.UpdateServer = "update.example.org";
    s.LogToFile = true;
    s.LogFileName = "/var/log/kelvor.txt";
    s.AdminPass = MakePasswordDigest("secret");
    return s;
}

void BM_LoadSettings10000Hosts(benchmark::State& state) {
    TempDir dir;
    Settings s = TenThousandHosts();
    if (!SaveSettings(dir.Path(), s))
        state.SkipWithError("cannot save");
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadSettings(dir.Path()));
}
BENCHMARK(BM_LoadSettings10000Hosts)->Unit(benchmark::kMillisecond);

void BM_SaveSettings10000Hosts(benchmark::State& state) {
    TempDir dir;
    Settings s = TenThousandHosts();
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveSettings(dir.Path(), s));
}
BENCHMARK(BM_SaveSettings10000Hosts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PasswordCheck600000(benchmark::State& state) {
    const std::string stored = MakePasswordDigest("correct horse");
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordMatches("correct horse", stored));
}
BENCHMARK(BM_PasswordCheck600000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
