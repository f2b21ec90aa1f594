// The shared main of the benchmarks: the test guards (no right to set the clock, a private
// network where asked), a simulated clock file, then Google Benchmark.
#include "support/TestMain.h"
#include "support/TestSupport.h"

#ifdef KELVOR_BENCH_WIDGETS
#include <QApplication>
#endif
#include <QCoreApplication>
#include <QNetworkProxy>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv) {
    KelvorTestGuards(argc, argv);
    TempDir dir;
    if (!std::getenv("KELVOR_SIMULATED_CLOCK"))
        setenv("KELVOR_SIMULATED_CLOCK", dir.File("clock").c_str(), 1);
        // Widget benchmarks paint; they need a QApplication (offscreen unless told otherwise).
#ifdef KELVOR_BENCH_WIDGETS
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
