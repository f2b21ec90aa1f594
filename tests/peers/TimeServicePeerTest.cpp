// kelvor-cli serve against real clients: rdate (-p only: it never sets the clock) over TCP
// and UDP, and python3 clients, on port 37 of a private loopback and on another port.
#include "platform/Clock.h"
#include "support/TestSupport.h"
#include "support/TimeClients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

// The simulated clock runs three days and seven seconds ahead, so an answer taken from the
// real clock cannot pass.
constexpr double kOffset = 3 * 86400 + 7;

// Answers "<size> <answer hex> <answer's source port>" for each datagram size, from one
// socket, and "tcp <hex> eof" for a connection that sends nothing.
const char* kPythonClient = R"(
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ':' in host else socket.AF_INET
u = socket.socket(family, socket.SOCK_DGRAM)
u.settimeout(2)
for size in (0, 1, 1000):
    u.sendto(b'x' * size, (host, port))
    data, sender = u.recvfrom(64)
    print(size, data.hex(), sender[1])
t = socket.create_connection((host, port), timeout=2)
data = b''
while True:
    chunk = t.recv(64)
    if not chunk:
        break
    data += chunk
print('tcp', data.hex(), 'eof')
)";

class TimeServicePeerTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(std::getenv("KELVOR_SIMULATED_CLOCK"), std::to_string(kOffset) + "\n");
    }

    // Starts kelvor-cli serve with the arguments and waits until it says that both services
    // are on (TCP comes first: a TCP answer alone does not mean UDP is there yet).
    void Serve(ChildProcess& server, std::uint16_t port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"serve"};
        if (port != 37)
            args.insert(args.end(), {"--port", std::to_string(port)});
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server.Start(BuiltProgram("kelvor-cli"), args, {{"TZ", "UTC"}}));
        ASSERT_TRUE(WaitUntil(
            [&] { return server.StandardError().find("serving the time") != std::string::npos; },
            std::chrono::seconds(5)))
            << server.StandardError();
    }

    // The RFC 868 time the service should serve now.
    static double Expected1900() { return RealUnixNow() + kOffset + 2208988800.0; }
};

// A served whole second lies between the simulated times before and after the question
// (cut to the second), however long a loaded machine takes to start the client.
#define EXPECT_SERVED_BETWEEN(value, before, after)                                                \
    do {                                                                                           \
        EXPECT_GE(static_cast<double>(value), std::floor(before) - 1);                             \
        EXPECT_LE(static_cast<double>(value), (after) + 1);                                        \
    } while (0)

// rdate -p prints the time it got, as ctime text in the zone it runs in.
double RdateUnixTime(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(\w{3} \w{3} +\d+ \d\d:\d\d:\d\d UTC \d{4})")))
        return -1;
    std::tm tm{};
    if (!strptime(m.str().c_str(), "%a %b %d %H:%M:%S UTC %Y", &tm))
        return -1;
    return static_cast<double>(timegm(&tm));
}

TEST_F(TimeServicePeerTest, RdatePrintsTheSimulatedTimeOverTcpAndUdp) {
    KELVOR_REQUIRE_PROGRAM(rdate, "rdate");
    for (std::uint16_t port : {37, 1037}) {
        ChildProcess server;
        Serve(server, port);
        for (const std::vector<std::string>& flags :
             {std::vector<std::string>{"-p"}, {"-p", "-u"}, {"-p", "-u", "-6"}}) {
            std::vector<std::string> args = {"5", rdate};
            args.insert(args.end(), flags.begin(), flags.end());
            if (port != 37)
                args.insert(args.end(), {"-o", std::to_string(port)});
            args.push_back(flags.back() == "-6" ? "::1" : "127.0.0.1");
            SCOPED_TRACE(testing::PrintToString(args));
            const double before = RealUnixNow() + kOffset;
            const RunResult r = RunProgram("/usr/bin/timeout", args, {{"TZ", "UTC"}});
            const double after = RealUnixNow() + kOffset;
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_SERVED_BETWEEN(RdateUnixTime(r.out), before, after);
        }
        server.Stop();
        EXPECT_EQ(server.ExitCode(), 0);
        // One served line per UDP question; TCP ones are not printed.
        const std::string out = server.StandardOutput();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
        EXPECT_THAT(out, testing::HasSubstr("> Time served to 127.0.0.1.\n"));
        EXPECT_THAT(out, testing::HasSubstr("> Time served to ::1.\n"));
    }
}

TEST_F(TimeServicePeerTest, PythonClientsGetOneFourByteAnswerEach) {
    KELVOR_REQUIRE_PROGRAM(python, "python3");
    ChildProcess server;
    Serve(server, 37, {"--quiet"});
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const double before = Expected1900();
        const RunResult r = RunProgram(python, {"-c", kPythonClient, host, "37"});
        const double after = Expected1900();
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::regex line(R"((\w+) ([0-9a-f]*) (\w+)\n)");
        int lines = 0;
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
             it != std::sregex_iterator(); ++it, ++lines) {
            const std::smatch& m = *it;
            SCOPED_TRACE(m.str());
            ASSERT_EQ(m[2].length(), 8); // exactly 4 bytes
            EXPECT_SERVED_BETWEEN(std::stoul(m[2], nullptr, 16), before, after);
            EXPECT_EQ(m[3], m[1] == "tcp" ? "eof" : "37"); // from the service's port
        }
        EXPECT_EQ(lines, 4) << r.out;
    }
    server.Stop();
    EXPECT_EQ(server.StandardOutput(), ""); // --quiet
}

TEST_F(TimeServicePeerTest, ATakenPortIsReportedInPlainWords) {
    ChildProcess server;
    Serve(server, 1037);
    const RunResult r = RunProgram(BuiltProgram("kelvor-cli"), {"serve", "--port", "1037"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, testing::HasSubstr("port 1037: Address already in use"));
    EXPECT_TRUE(server.Running());
}

} // namespace
