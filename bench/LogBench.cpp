// What naming an existing log costs, by its size: without a line limit (nothing is read), with
// one (the lines are counted by scanning the file), and, for comparison, reading the whole file
// into lines as LoadTextLines does. peak_MiB is how far the resident memory's peak rose.
#include "log/Qor_logfile.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>

namespace {

// A log of about megabytes MiB of stamped lines, made once per size.
const std::string& LogOf(int megabytes) {
    static TempDir dir;
    static std::map<int, std::string> made;
    auto [it, fresh] = made.emplace(megabytes, dir.File(std::to_string(megabytes) + ".log"));
    if (fresh) {
        std::ofstream out(it->second, std::ios::binary);
        const std::string line = "12/16/26 09:49:41> (0.pool.ntp.org, ntp) 12/16/26 09:49:53 "
                                 "Updated.\r\n";
        const std::size_t lines = (static_cast<std::size_t>(megabytes) << 20) / line.size();
        std::string block;
        for (int i = 0; i < 1000; ++i)
            block += line;
        for (std::size_t i = 0; i < lines; i += 1000)
            out << block;
    }
    return it->second;
}

long long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    long long value = 0;
    while (status >> word)
        if (word == key && status >> value)
            return value;
    return 0;
}

// Runs body once per iteration and reports the rise of the resident memory's peak over the
// memory resident before it.
template <class Body> void Measure(benchmark::State& state, Body body) {
    long long peakRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long long before = StatusKiB("VmRSS:");
        state.ResumeTiming();
        body();
        state.PauseTiming();
        peakRise = std::max(peakRise, StatusKiB("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = static_cast<double>(peakRise) / 1024;
}

void BM_NameLogWithoutLimit(benchmark::State& state) {
    const std::string& path = LogOf(static_cast<int>(state.range(0)));
    FakeClock clock;
    TQor_logfile log(clock);
    Measure(state, [&] {
        log.SetFilename(path);
        log.SetFilename("");
    });
}
BENCHMARK(BM_NameLogWithoutLimit)->Arg(1)->Arg(207)->Unit(benchmark::kMicrosecond);

void BM_NameLogWithLimit(benchmark::State& state) {
    const std::string& path = LogOf(static_cast<int>(state.range(0)));
    FakeClock clock;
    TQor_logfile log(clock);
    log.SetMaxLines(1000000000);
    Measure(state, [&] {
        log.SetFilename(path);
        benchmark::DoNotOptimize(log.LineCount());
        log.SetFilename("");
    });
}
BENCHMARK(BM_NameLogWithLimit)->Arg(1)->Arg(207)->Unit(benchmark::kMillisecond);

void BM_LoadTextLinesWhole(benchmark::State& state) {
    const std::string& path = LogOf(static_cast<int>(state.range(0)));
    Measure(state, [&] {
        std::vector<std::string> lines;
        LoadTextLines(path, lines);
        benchmark::DoNotOptimize(lines.size());
    });
}
BENCHMARK(BM_LoadTextLinesWhole)->Arg(1)->Arg(207)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
