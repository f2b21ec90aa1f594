// The supervision of the time services as the main window runs it, with a recording owner
// in place of the window, on the simulated clock and a private loopback.
#include "timeproto/TimeServiceSupervisor.h"

#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "support/TimeClients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using testing::ElementsAre;

namespace {

// The window's controls, recorded: "state|<colour>|text", "counter|text", "box|off",
// "message|text", "log|text".
class RecordingServiceOwner final : public TimeServiceOwner {
public:
    // The supervisor reads this on every tick to decide whether the services should be running.
    bool StartServerTicked() const override { return Ticked; }
    // Clearing Ticked here is what stops later ticks from trying again, so the error message is
    // recorded only once.
    void UntickStartServer() override {
        Ticked = false;
        Events.push_back("box|off");
    }
    void SetServiceStateLabel(const std::string& text, TColor colour) override {
        Events.push_back("state|" + ColourName(colour) + "|" + text);
    }
    void SetServiceCounterLabel(const std::string& text) override {
        Events.push_back("counter|" + text);
    }
    void ShowServiceError(const std::string& text) override {
        // Ticks that come while the modal box is open do not try again: they find the box
        // unticked, or the service running on the family that could bind.
        EXPECT_TRUE(!Ticked || Supervisor->IdTimeUDPServer1.Active());
        Events.push_back("message|" + text);
    }
    void WriteLogLine(const std::string& text) override { Events.push_back("log|" + text); }

    // The events since the last call.
    std::vector<std::string> Take() { return std::exchange(Events, {}); }

    // False at first, so a supervisor's first tick leaves the services stopped.
    bool Ticked = false;
    std::vector<std::string> Events;
    // Points at the supervisor whose UDP service the error check inspects; it is set before any
    // tick that can fail.
    const TimeServiceSupervisor* Supervisor = nullptr;
};

class TimeServiceSupervisorTest : public testing::Test {
protected:
    // Only the address is taken here: supervisor is declared after owner and is not yet
    // constructed, but the pointer is read only during later ticks.
    TimeServiceSupervisorTest() { owner.Supervisor = &supervisor; }

    // Moves the simulated clock on by whole seconds.
    void Advance(double seconds) { clock.SetOffset(clock.Offset() + seconds); }

    RecordingServiceOwner owner;
    SimulatedClock clock; // the service thread reads it too
    // The zone reads the same simulated clock, so Advance moves both.
    SystemZone zone{clock};
    // Declared last because members are built in declaration order, and the supervisor needs
    // owner, clock and zone to exist already.
    TimeServiceSupervisor supervisor{owner, clock, zone};
};

// Once the service has started, the counter label shows the time since the last start or stop.
// Before the first start it stays blank, but after a stop it keeps counting: 0:00:01, then
// 0:00:02.
TEST_F(TimeServiceSupervisorTest, TheLabelsShowTheStateFoundAtTheStartOfEachTick) {
    supervisor.Timer2Timer();
    EXPECT_THAT(owner.Take(), ElementsAre("state|red|Stopped", "counter|"));

    owner.Ticked = true;
    supervisor.Timer2Timer(); // starts, still shows the state it found
    EXPECT_THAT(owner.Take(), ElementsAre("state|red|Stopped", "counter|0 (0:00:00) "));
    EXPECT_TRUE(supervisor.IdTimeServer1.Active());
    EXPECT_TRUE(supervisor.IdTimeUDPServer1.Active());

    Advance(1);
    supervisor.Timer2Timer();
    EXPECT_THAT(owner.Take(), ElementsAre("state|green|Running", "counter|0 (0:00:01) "));

    owner.Ticked = false;
    Advance(5);
    supervisor.Timer2Timer(); // stops, still shows "Running"; the counter starts again
    EXPECT_THAT(owner.Take(), ElementsAre("state|green|Running", "counter|0 (0:00:00) "));
    EXPECT_FALSE(supervisor.IdTimeServer1.Active());
    EXPECT_FALSE(supervisor.IdTimeUDPServer1.Active());
    EXPECT_FALSE(supervisor.ServiceThread.Running());

    Advance(1);
    supervisor.Timer2Timer();
    EXPECT_THAT(owner.Take(), ElementsAre("state|red|Stopped", "counter|0 (0:00:01) "));
    Advance(1);
    supervisor.Timer2Timer();
    EXPECT_THAT(owner.Take(), ElementsAre("state|red|Stopped", "counter|0 (0:00:02) "));
}

TEST_F(TimeServiceSupervisorTest, UdpRequestsAreCountedAndLoggedTcpRequestsAreNot) {
    owner.Ticked = true;
    supervisor.Timer2Timer();
    owner.Take();
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(AskUdp(i % 2 ? "::1" : "127.0.0.1", 37));
    ASSERT_TRUE(AskTcp("127.0.0.1", 37));
    // The TCP request is also asked before this wait, so counting or logging it would give 13 log
    // lines instead of 12.
    ASSERT_TRUE(WaitUntil([&] { return supervisor.ServedCounter() == 12; }));
    const std::vector<std::string> logged = owner.Take();
    ASSERT_EQ(logged.size(), 12u);
    EXPECT_EQ(logged[0], "log|Time served to 127.0.0.1.");
    EXPECT_EQ(logged[1], "log|Time served to ::1.");

    // 3725 s is 1 h + 2 min + 5 s, and the counter shows it as "1:02:05".
    Advance(3725);
    supervisor.Timer2Timer();
    EXPECT_THAT(owner.Take(), ElementsAre("state|green|Running", "counter|12 (1:02:05) "));
}

// The \r characters are the line breaks inside the message text the owner receives.
const std::string kPortInUse = "Time TCP/UDP Port (37) already in use,\rcheck if there is "
                               "another instance\rof Kelvor already running.";

// With port 37 held on both loopback families, the first tick unticks the box and shows the
// message. The next two ticks find the box unticked, so they only repaint Stopped with a blank
// counter.
TEST_F(TimeServiceSupervisorTest, ATakenPortUnticksTheBoxAndShowsTheMessageOnce) {
    struct Case {
        const char* name;
        ServiceTransport transport;
    } cases[] = {{"TCP", ServiceTransport::Tcp}, {"UDP", ServiceTransport::Udp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int v4 = OpenServiceSocket(c.transport, "127.0.0.1", 37, true);
        const int v6 = OpenServiceSocket(c.transport, "::1", 37, true);
        owner.Ticked = true;
        supervisor.Timer2Timer();
        supervisor.Timer2Timer();
        supervisor.Timer2Timer();
        EXPECT_THAT(owner.Take(),
                    ElementsAre("box|off", "message|" + kPortInUse, "state|red|Stopped", "counter|",
                                "state|red|Stopped", "counter|", "state|red|Stopped", "counter|"));
        EXPECT_FALSE(supervisor.IdTimeServer1.Active());
        EXPECT_FALSE(supervisor.IdTimeUDPServer1.Active());
        close(v4);
        close(v6);
    }
}

// When only one family is held, the message names that family, the box stays ticked and the
// counter starts, because the service runs on the other family.
TEST_F(TimeServiceSupervisorTest, APortTakenOnOneFamilyNamesItAndServesTheOther) {
    struct Case {
        const char* name;
        ServiceTransport transport;
        const char* held;
        const char* served;
        const char* refused;
    } cases[] = {
        {"IPv6", ServiceTransport::Udp, "::", "127.0.0.1", "::1"},
        {"IPv4", ServiceTransport::Tcp, "127.0.0.1", "::1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int holder = OpenServiceSocket(c.transport, c.held, 37, true);
        // A fresh owner and supervisor for each case, so every case starts stopped with no events
        // left over. They share the fixture's clock and zone.
        RecordingServiceOwner window;
        TimeServiceSupervisor service(window, clock, zone);
        window.Supervisor = &service;
        window.Ticked = true;
        service.Timer2Timer();
        // Moving the clock on by one second makes the second tick show Running at 0:00:01.
        Advance(1);
        service.Timer2Timer();
        EXPECT_THAT(window.Take(),
                    ElementsAre(std::string("message|Time TCP/UDP Port (37) already in use on ") +
                                    c.name +
                                    ",\rcheck if there is another instance\rof Kelvor already "
                                    "running.",
                                "state|red|Stopped", "counter|0 (0:00:00) ", "state|green|Running",
                                "counter|0 (0:00:01) "));
        EXPECT_TRUE(window.Ticked);
        // A four-byte reply is the 32-bit time value, so this checks that both transports answer
        // on the family left free.
        EXPECT_EQ(AskUdp(c.served, 37).value_or("").size(), 4u);
        EXPECT_EQ(AskTcp(c.served, 37).value_or("").size(), 4u);
        // TCP and UDP serve the same families: the other transport is off on the one taken.
        EXPECT_EQ(c.transport == ServiceTransport::Udp ? AskTcp(c.refused, 37)
                                                       : AskUdp(c.refused, 37),
                  std::nullopt);
        // Freeing the port here lets the next case hold its own family.
        close(holder);
    }
}

// Takes a capability out of the calling thread's effective set for the object's lifetime.
class WithoutCapability {
public:
    // With version 3 the kernel uses two 32-bit data words: capability / 32 picks the word and
    // capability % 32 picks the bit. For example, capability 33 would clear bit 1 of word 1.
    explicit WithoutCapability(int capability) {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &FHeader, FSaved);
        __user_cap_data_struct lowered[2] = {FSaved[0], FSaved[1]};
        lowered[capability / 32].effective &= ~(1u << (capability % 32));
        // capset changes only the calling thread's sets, and only the effective set is lowered, so
        // the permitted set still allows the destructor to restore it.
        EXPECT_EQ(syscall(SYS_capset, &FHeader, lowered), 0);
    }
    ~WithoutCapability() { syscall(SYS_capset, &FHeader, FSaved); }

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
};

// The inner scope ends before Take, so the capability is back in place before the later assertions
// and before the next test.
TEST_F(TimeServiceSupervisorTest, NoRightToBindPort37SaysWhatIsMissing) {
    owner.Ticked = true;
    {
        WithoutCapability unprivileged(CAP_NET_BIND_SERVICE);
        supervisor.Timer2Timer();
    }
    EXPECT_THAT(owner.Take(), ElementsAre("box|off",
                                          "message|Time TCP/UDP Port (37) needs root or the "
                                          "capability CAP_NET_BIND_SERVICE.",
                                          "state|red|Stopped", "counter|"));
    EXPECT_FALSE(supervisor.IdTimeUDPServer1.Active());
}

TEST_F(TimeServiceSupervisorTest, FormDestroyStopsBothServices) {
    owner.Ticked = true;
    supervisor.Timer2Timer();
    ASSERT_TRUE(AskUdp("127.0.0.1", 37));
    // The wait runs until Answered() reaches 1, so FormDestroy is called with that request
    // answered but its report possibly still queued.
    ASSERT_TRUE(WaitWithoutEvents([&] { return supervisor.IdTimeUDPServer1.Answered(); }, 1));
    supervisor.FormDestroy();
    EXPECT_FALSE(supervisor.IdTimeUDPServer1.Active());
    EXPECT_FALSE(supervisor.IdTimeServer1.Active());
    EXPECT_FALSE(supervisor.ServiceThread.Running());
    // A refused TCP connection shows that the listening port is closed, not merely idle.
    EXPECT_EQ(AskTcp("127.0.0.1", 37), std::nullopt);
    // The request answered before the stop is still counted and logged.
    EXPECT_EQ(supervisor.ServedCounter(), 1);
}

// The bound is set before the start, so it applies to this run. Of 5 requests, 2 fit in the queue
// and 5 − 2 = 3 are folded into one line.
TEST_F(TimeServiceSupervisorTest, RequestsTheQueueCouldNotHoldAreLoggedInOneLine) {
    supervisor.IdTimeUDPServer1.MaxPendingReports = 2;
    owner.Ticked = true;
    supervisor.Timer2Timer();
    owner.Take();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(AskUdp("127.0.0.1", 37));
    // Waiting for all 5 answers before the served counter is read means every report is queued
    // before any is delivered, which is why the overflow is exactly 3.
    ASSERT_TRUE(WaitWithoutEvents([&] { return supervisor.IdTimeUDPServer1.Answered(); }, 5));
    ASSERT_TRUE(WaitUntil([&] { return supervisor.ServedCounter() == 5; }));
    EXPECT_THAT(owner.Take(),
                ElementsAre("log|Time served to 127.0.0.1.", "log|Time served to 127.0.0.1.",
                            "log|Time served to 3 more clients."));
}

} // namespace
