// The guards every test process runs under:
// - it refuses to run while the process could set the real clock (CAP_SYS_TIME);
// - it never reaches the machine's system bus;
// - every test gets its own KELVOR_SIMULATED_CLOCK file;
// - test executables that ask for it run each test in a private network namespace.
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

__attribute__((weak)) bool KelvorTestWantsPrivateNetwork() {
    return false;
}

namespace {

class SimulatedClockPerTest final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& info) override {
        FDir = std::make_unique<TempDir>();
        // Parameterised tests have a "/" in their names.
        std::string name = info.name();
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string path = FDir->File(name + ".clock");
        setenv("KELVOR_SIMULATED_CLOCK", path.c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        unsetenv("KELVOR_SIMULATED_CLOCK");
        FDir.reset();
    }

private:
    std::unique_ptr<TempDir> FDir;
};

} // namespace

bool KelvorTestGuards(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return false;

    if (ProcessMaySetClock()) {
        std::fprintf(stderr,
                     "Refusing to run: this process holds CAP_SYS_TIME and could set the real "
                     "clock.\nRun the tests through scripts/test, or under\n"
                     "  capsh --drop=cap_sys_time -- -c '...'\n");
        std::exit(3);
    }
    // No test talks to the machine's system bus: there, timedated would set the real clock for
    // a root caller, capability or not. Tests that need the bus start one of their own.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelvor-tests-have-no-system-bus", 1);
    // The servers of the tests live on loopback and in private networks: the user's proxy
    // reaches none of them. Tests that want a proxy name one of their own.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    if (KelvorTestWantsPrivateNetwork()) {
        std::string error;
        if (!EnterPrivateNetwork(&error)) {
            std::fprintf(stderr, "Cannot enter a private network namespace: %s\n", error.c_str());
            std::exit(3);
        }
    }
    return true;
}

void KelvorTestInstallListeners() {
    testing::UnitTest::GetInstance()->listeners().Append(new SimulatedClockPerTest);
}
