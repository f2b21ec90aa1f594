// The RFC 868 services over TCP and UDP on a private loopback: the value served, the
// bindings, switching on by address family, the datagrams left unanswered, the address an
// answer leaves from, a process out of descriptors, the UDP reports and their address text.
#include "timeproto/TIdTimeServer.h"
#include "timeproto/TIdTimeUDPServer.h"

#include "common/Error.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "support/TimeClients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

// A zone with a fixed bias and no daylight rules.
class FixedZone final : public Zone {
public:
    explicit FixedZone(int bias) : FBias(bias) {}
    std::optional<ZoneInformation> Query() const override {
        return ZoneInformation{FBias, 0, 0, ZoneState::NoRules};
    }

private:
    int FBias;
};

const TDateTime k2024Jan1At1 = 45292.0 + 1.0 / 24; // 2024-01-01 01:00 local

TEST(ServedTimeValue, SecondsSinceTheBaseDayInUtcModulo2To32) {
    const TDateTime wrap = EncodeDate(2036, 2, 7) + EncodeTime(6, 28, 16, 0);
    struct Case {
        const char* name;
        TDateTime local;
        double biasDays;
        TDateTime base;
        std::uint32_t value;
    } cases[] = {
        {"one hour east", k2024Jan1At1, -60.0 / 1440, 2.0, 0xE93C7F00},
        {"only the base's whole days count", k2024Jan1At1, -60.0 / 1440, 2.75, 0xE93C7F00},
        {"a later base", 45292.0, 0, 45291.0, 86400},
        {"the last second of era 0", wrap - 1.0 / 86400, 0, 2.0, 0xFFFFFFFF},
        {"era 1 starts at 0", wrap, 0, 2.0, 0},
        {"before the base wraps", 1.0, 0, 2.0, static_cast<std::uint32_t>(-86400)},
        {"fractions are cut", 45292.0 + 0.9 / 86400, 0, 45292.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServedTimeValue(c.local, c.biasDays, c.base), c.value);
    }
}

TEST(PeerAddressText, DottedIPv4ForMappedSenders) {
    auto peer = [](int family, const char* text) {
        PeerAddress p;
        p.family = static_cast<std::uint8_t>(family);
        inet_pton(family, text, p.bytes.data());
        return p;
    };
    EXPECT_EQ(PeerAddressText(peer(AF_INET, "192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(PeerAddressText(peer(AF_INET6, "::ffff:192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(PeerAddressText(peer(AF_INET6, "2001:db8::1")), "2001:db8::1");
    EXPECT_EQ(PeerAddressText(peer(AF_INET6, "::1")), "::1");
}

// Both services on one service thread, on port 37 of every address.
class TimeServiceTest : public testing::Test {
protected:
    TimeServiceTest() {
        udp.OnUDPRead = [this](TIdCustomTimeUDPServer&, const std::string& peer) {
            reports.push_back(peer);
        };
    }

    void Start() {
        tcp.SetActive(true);
        udp.SetActive(true);
    }

    FakeClock clock{k2024Jan1At1};
    FixedZone zone{-60};
    std::vector<std::string> reports;
    TimeServiceThread thread;
    TIdTimeServer tcp{thread, clock, zone};
    TIdTimeUDPServer udp{thread, clock, zone};
};

const std::string kE93C7F00("\xE9\x3C\x7F\x00", 4);

TEST_F(TimeServiceTest, BothServicesAnswerTheSameValueOverIPv4AndIPv6) {
    EXPECT_EQ(tcp.DefaultPort, 37);
    EXPECT_EQ(tcp.BaseDate, 2.0);
    Start();
    for (const char* ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(AskTcp(ip, 37), kE93C7F00); // exactly 4 bytes, then the end of the stream
        EXPECT_EQ(AskUdp(ip, 37), kE93C7F00);
    }
    ASSERT_TRUE(WaitUntil([&] { return reports.size() == 2; }));
    EXPECT_THAT(reports, testing::ElementsAre("127.0.0.1", "::1"));
    EXPECT_EQ(udp.Answered(), 2u);
}

TEST_F(TimeServiceTest, EveryDatagramGetsOneAnswerAtTheSendersPort) {
    Start();
    for (std::size_t size : {0u, 1u, 1000u, 8192u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(AskUdp("127.0.0.1", 37, std::string(size, 'x')), kE93C7F00);
    }
    // Longer than the receive buffer: not answered, not reported.
    EXPECT_EQ(AskUdp("127.0.0.1", 37, std::string(8193, 'x'), 300), std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return reports.size() == 4; }));
    EXPECT_EQ(udp.Answered(), 4u);
}

TEST_F(TimeServiceTest, TcpAnswersAreNeitherCountedNorReported) {
    Start();
    ASSERT_EQ(AskTcp("127.0.0.1", 37), kE93C7F00);
    ASSERT_EQ(AskUdp("127.0.0.1", 37), kE93C7F00); // a report that arrives after any TCP one
    ASSERT_TRUE(WaitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(TimeServiceTest, GivenBindingsAndPortsAreServed) {
    udp.Bindings = {{"127.0.0.1", 1037}, {"::1", 0}};
    tcp.Bindings = {{"127.0.0.1", 1037}};
    Start();
    EXPECT_EQ(AskUdp("127.0.0.1", 1037), kE93C7F00);
    EXPECT_EQ(AskUdp("::1", 37), kE93C7F00);
    EXPECT_EQ(AskTcp("127.0.0.1", 1037), kE93C7F00);
    EXPECT_EQ(AskUdp("127.0.0.1", 37), std::nullopt);
    EXPECT_EQ(AskTcp("::1", 1037), std::nullopt);
}

TEST_F(TimeServiceTest, OneBindingThatFailsOpensNone) {
    const int holder = OpenServiceSocket(ServiceTransport::Udp, "127.0.0.1", 1038, false);
    udp.Bindings = {{"127.0.0.1", 1037}, {"127.0.0.1", 1038}};
    try {
        udp.SetActive(true);
        FAIL() << "a taken port went unnoticed";
    } catch (const KelvorError& e) {
        EXPECT_STREQ(e.what(), "Cannot listen on UDP 127.0.0.1 port 1038: Address already in use");
    }
    EXPECT_FALSE(udp.Active());
    EXPECT_FALSE(thread.Running());
    close(OpenServiceSocket(ServiceTransport::Udp, "127.0.0.1", 1037, false)); // was closed
    close(holder);
}

TEST_F(TimeServiceTest, APortTakenOnOneFamilyLeavesTheOtherServing) {
    struct Case {
        ServiceTransport transport;
        const char* held;
        int failedFamily;
        const char* served; // on the family left
        const char* failure;
    } cases[] = {
        {ServiceTransport::Tcp, "127.0.0.1", AF_INET, "::1",
         "Cannot listen on TCP 0.0.0.0 port 37: Address already in use"},
        {ServiceTransport::Udp, "::", AF_INET6, "127.0.0.1",
         "Cannot listen on UDP :: port 37: Address already in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        const int holder = OpenServiceSocket(c.transport, c.held, 37, true);
        TimeServiceBase& service = c.transport == ServiceTransport::Tcp
                                       ? static_cast<TimeServiceBase&>(tcp)
                                       : static_cast<TimeServiceBase&>(udp);
        service.SetActive(true);
        EXPECT_TRUE(service.Active());
        ASSERT_EQ(service.Failures().size(), 1u);
        EXPECT_EQ(service.Failures()[0].family, c.failedFamily);
        EXPECT_EQ(service.Failures()[0].error, EADDRINUSE);
        EXPECT_EQ(service.Failures()[0].message, c.failure);
        EXPECT_EQ(c.transport == ServiceTransport::Tcp ? AskTcp(c.served, 37)
                                                       : AskUdp(c.served, 37),
                  kE93C7F00);
        service.SetActive(false);
        close(holder);
    }
}

TEST_F(TimeServiceTest, APortTakenOnEveryFamilyFailsTheDefaultBindings) {
    const int v4 = OpenServiceSocket(ServiceTransport::Udp, "0.0.0.0", 37, true);
    const int v6 = OpenServiceSocket(ServiceTransport::Udp, "::", 37, true);
    EXPECT_THROW(udp.SetActive(true), KelvorError);
    EXPECT_FALSE(udp.Active());
    EXPECT_EQ(udp.Failures().size(), 2u);
    EXPECT_FALSE(thread.Running());
    close(v4);
    close(v6);
}

TEST_F(TimeServiceTest, DatagramsFromServerPortsAreNeitherAnsweredNorCounted) {
    // A forged request from the port of another service that answers anything (echo,
    // daytime, chargen, time, NTP) would start the two answering each other without end.
    udp.DefaultPort = 1037;
    udp.SetActive(true);
    std::vector<int> servers;
    for (std::uint16_t port : {7, 13, 19, 37, 123}) {
        servers.push_back(BoundUdpSocket("127.0.0.1", port));
        ASSERT_GE(servers.back(), 0) << port;
        ASSERT_TRUE(SendUdp(servers.back(), "127.0.0.1", 1037, "x")) << port;
    }
    // Answered in the order asked: once this answer is here, the others would be too.
    EXPECT_EQ(AskUdp("127.0.0.1", 1037), kE93C7F00);
    for (int fd : servers) {
        char buffer[8];
        EXPECT_EQ(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1) << "answered a server port";
        close(fd);
    }
    ASSERT_TRUE(WaitUntil([&] { return !reports.empty(); }));
    EXPECT_THAT(reports, testing::ElementsAre("127.0.0.1"));
    EXPECT_EQ(udp.Answered(), 1u);
}

TEST_F(TimeServiceTest, AnswersLeaveFromTheAddressTheRequestWasSentTo) {
    // A host with several addresses; a client with a connected socket takes an answer only
    // from the address it asked.
    KELVOR_REQUIRE_PROGRAM(ip, "ip");
    for (const char* address : {"10.99.0.1/24", "10.99.0.2/24"})
        ASSERT_EQ(RunProgram(ip, {"addr", "replace", address, "dev", "lo"}).exitCode, 0);
    for (const char* address : {"fd00:99::1/64", "fd00:99::2/64"})
        ASSERT_EQ(RunProgram(ip, {"addr", "replace", address, "dev", "lo", "nodad"}).exitCode, 0);
    // The system brings an IPv6 address into use a moment after it is added: wait until a
    // datagram sent to it arrives.
    for (const char* address : {"fd00:99::1", "fd00:99::2"})
        ASSERT_TRUE(WaitUntil([&] {
            const int fd = BoundUdpSocket(address, 0);
            sockaddr_storage self{};
            socklen_t length = sizeof self;
            char byte = 'x';
            const bool arrived =
                fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
                sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self), length) == 1 &&
                recv(fd, &byte, 1, MSG_DONTWAIT) == 1;
            close(fd);
            return arrived;
        })) << address;
    udp.SetActive(true);
    const struct {
        const char* from;
        const char* to;
    } cases[] = {{"10.99.0.1", "10.99.0.2"},   {"10.99.0.2", "10.99.0.1"},
                 {"127.0.0.1", "10.99.0.2"},   {"fd00:99::1", "fd00:99::2"},
                 {"fd00:99::2", "fd00:99::1"}, {"::1", "fd00:99::2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " asks " + c.to);
        const int fd = BoundUdpSocket(c.from, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(AskUdpOn(fd, c.to, 37, {}, 1000), kE93C7F00);
        close(fd);
    }
}

TEST_F(TimeServiceTest, SwitchingOffEndsTheThreadAndFreesThePorts) {
    Start();
    EXPECT_TRUE(thread.Running());
    tcp.SetActive(false);
    EXPECT_TRUE(thread.Running()); // UDP still serves on it
    EXPECT_EQ(AskUdp("127.0.0.1", 37), kE93C7F00);
    udp.SetActive(false);
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(AskUdp("127.0.0.1", 37), std::nullopt);
    // On again at once: the closed TCP connections do not hold the port.
    ASSERT_EQ(AskTcp("127.0.0.1", 37), std::nullopt);
    Start();
    EXPECT_EQ(AskTcp("127.0.0.1", 37), kE93C7F00);
}

// Lowers this process's limit on descriptors to those open now and takes every free one below
// it with copies of fd; all undone on destruction.
class NoDescriptorsLeft {
public:
    explicit NoDescriptorsLeft(int fd) {
        getrlimit(RLIMIT_NOFILE, &FSaved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit low = FSaved;
        low.rlim_cur = static_cast<rlim_t>(highest) + 1;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int copy; (copy = fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0;)
            FCopies.push_back(copy);
        EXPECT_EQ(errno, EMFILE);
    }
    ~NoDescriptorsLeft() {
        for (int copy : FCopies)
            close(copy);
        setrlimit(RLIMIT_NOFILE, &FSaved);
    }

private:
    rlimit FSaved{};
    std::vector<int> FCopies;
};

// CPU seconds used by this process's other threads.
double OtherThreadsCpuSeconds() {
    timespec process{}, self{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &self);
    return (process.tv_sec - self.tv_sec) + (process.tv_nsec - self.tv_nsec) / 1e9;
}

TEST_F(TimeServiceTest, WithoutDescriptorsTheTcpServiceIdlesAndAnswersWhenTheyAreBack) {
    tcp.SetActive(true);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const timeval fiveSeconds{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_port = htons(37);
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double busy = 0;
    const auto starved = std::chrono::milliseconds(500);
    {
        NoDescriptorsLeft exhausted(client);
        // The system completes the connection; the service has no descriptor to take it with.
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&service), sizeof service), 0);
        // Not a wait for an event: the span over which the service's thread is measured.
        const double before = OtherThreadsCpuSeconds();
        std::this_thread::sleep_for(starved);
        busy = OtherThreadsCpuSeconds() - before;
    }
    std::cout << "starved for " << starved.count() << " ms: the service used " << busy * 1000
              << " ms of CPU\n";
    EXPECT_LT(busy, 0.1 * std::chrono::duration<double>(starved).count());

    // Descriptors are back: the waiting connection gets its answer and the end.
    std::string bytes;
    char buffer[8];
    ssize_t n;
    while ((n = recv(client, buffer, sizeof buffer, 0)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes, kE93C7F00);
    close(client);
    EXPECT_EQ(AskTcp("127.0.0.1", 37), kE93C7F00);
}

TEST_F(TimeServiceTest, ReportsBeyondTheBoundAreCountedTogether) {
    std::vector<std::uint64_t> more;
    udp.OnUDPReadMore = [&](TIdCustomTimeUDPServer&, std::uint64_t n) { more.push_back(n); };
    udp.MaxPendingReports = 3;
    udp.SetActive(true);
    // The event loop does not run while these are asked: the reports wait in the queue.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(AskUdp("127.0.0.1", 37), kE93C7F00);
    ASSERT_TRUE(WaitWithoutEvents([&] { return udp.Answered(); }, 5));
    EXPECT_EQ(udp.PeakPendingReports(), 3u);
    ASSERT_TRUE(WaitUntil([&] { return !more.empty(); }));
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_THAT(more, testing::ElementsAre(2u));
}

TEST_F(TimeServiceTest, SwitchingOffReportsWhatIsStillWaiting) {
    udp.SetActive(true);
    ASSERT_EQ(AskUdp("127.0.0.1", 37), kE93C7F00);
    ASSERT_TRUE(WaitWithoutEvents([&] { return udp.Answered(); }, 1));
    udp.SetActive(false); // before the event loop ran
    EXPECT_THAT(reports, testing::ElementsAre("127.0.0.1"));
}

} // namespace
