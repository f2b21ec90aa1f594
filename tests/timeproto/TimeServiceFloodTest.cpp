// A UDP flood from several sockets while the UI thread is busy: every datagram the kernel
// delivered is answered, the UI's count equals the number answered, and the report queue
// stays within its bound.
#include "timeproto/TimeServiceSupervisor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

// Adds up the requests the log lines speak of: one per address, n per folded line.
class CountingOwner final : public TimeServiceOwner {
public:
    bool StartServerTicked() const override { return true; }
    void UntickStartServer() override {}
    void SetServiceStateLabel(const std::string&, TColor) override {}
    void SetServiceCounterLabel(const std::string&) override {}
    void ShowServiceError(const std::string& text) override { ADD_FAILURE() << text; }
    void WriteLogLine(const std::string& text) override {
        static const std::regex more(R"(Time served to (\d+) more clients\.)");
        std::smatch m;
        if (std::regex_match(text, m, more)) {
            Logged += std::stoll(m[1]);
            ++FoldedLines;
        } else {
            EXPECT_EQ(text, "Time served to 127.0.0.1.");
            ++Logged;
        }
    }

    std::int64_t Logged = 0;
    int FoldedLines = 0;
};

std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

TEST(TimeServiceFlood, EveryDatagramIsAnsweredAndCountedWhileTheUiIsBusy) {
    CountingOwner owner;
    SimulatedClock clock;
    SystemZone zone(clock);
    TimeServiceSupervisor supervisor(owner, clock, zone);

    // Started before the service thread: a process with threads should not fork.
    ChildProcess flood;
    ASSERT_TRUE(flood.Start(BuiltProgram("kelvor-timeload"),
                            {"udp", "127.0.0.1", "37", "--seconds", "4", "--sockets", "4",
                             "--inflight", "16", "--loss-ms", "2000", "--delay-ms", "300"}));
    supervisor.Timer2Timer();
    ASSERT_TRUE(supervisor.IdTimeUDPServer1.Active());
    // The UI thread is busy for most of the flood: no event runs, the reports wait.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < busyUntil) {
    }
    ASSERT_TRUE(flood.WaitForExit(std::chrono::seconds(10)));
    auto load = KeyValues(flood.StandardOutput());
    ASSERT_EQ(flood.ExitCode(), 0) << flood.StandardError();
    const std::uint64_t answered = std::stoull(load["answered"]);
    std::cout << "flood: " << answered << " answered, " << load["rate"] << "/s, p99 "
              << load["p99_us"] << " us\n";

    EXPECT_EQ(load["lost"], "0");
    EXPECT_EQ(load["sent"], load["answered"]);
    EXPECT_EQ(supervisor.IdTimeUDPServer1.Answered(), answered);
    ASSERT_TRUE(WaitUntil([&] {
        return supervisor.ServedCounter() == static_cast<std::int64_t>(answered);
    })) << supervisor.ServedCounter()
        << " of " << answered;
    EXPECT_EQ(owner.Logged, static_cast<std::int64_t>(answered));
    // The busy UI let the queue fill up to its bound and no further; the rest was folded.
    EXPECT_EQ(supervisor.IdTimeUDPServer1.PeakPendingReports(),
              supervisor.IdTimeUDPServer1.MaxPendingReports);
    EXPECT_GE(owner.FoldedLines, 1);
}

} // namespace
