// kelvor-update-server as clients see it, over raw connections (in the network of its own that
// every process of this test program has, so the server has port 4995).
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <QTcpSocket>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

// A client that sends its bytes at once and keeps all it receives.
struct RawClient {
    explicit RawClient(const std::string& request) {
        socket.connectToHost("127.0.0.1", kUpdatePort);
        socket.write(request.data(), static_cast<qint64>(request.size()));
        QObject::connect(&socket, &QIODevice::readyRead,
                         [this] { received += socket.readAll().toStdString(); });
    }
    bool Closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    std::string received;
};

// The whole reply to one request, once the server has closed the connection.
std::string Reply(const std::string& request) {
    RawClient client(request);
    EXPECT_TRUE(WaitUntil([&] { return client.Closed(); }));
    return client.received;
}

std::string Request(const std::string& header, const std::string& command,
                    const std::string& name) {
    return header + "\r\n" + command + "\r\n" + name + "\r\n";
}

// A client on a plain socket with a receive buffer of a few KB that reads only when told: a
// server that sends it a large file soon has to wait.
class StalledClient {
public:
    explicit StalledClient(const std::string& request)
        : FSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int size = 4096;
        setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kUpdatePort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!request.empty()) {
            EXPECT_EQ(send(FSocket, request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
        }
    }
    ~StalledClient() { close(FSocket); }
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;

    // Up to n of the bytes that wait, left where they are.
    std::string Peek(std::size_t n) const {
        std::string bytes(n, '\0');
        const ssize_t got = recv(FSocket, bytes.data(), n, MSG_PEEK | MSG_DONTWAIT);
        return bytes.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    // Everything until the server closes the connection (nothing more within the time).
    std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string bytes;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{FSocket, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(FSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ADD_FAILURE() << "the server did not close the connection";
        return bytes;
    }
    // Whether the server has closed the connection (the bytes before are dropped).
    bool ClosedByServer() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n < 0)
                return false;
        }
    }

private:
    int FSocket;
};

// A field of /proc/PID/status in kB ("VmHWM", the peak resident size).
long StatusKiB(qint64 pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The processor time the process has used so far, in seconds.
double CpuSeconds(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name (which stands in parentheses): utime is the 12th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A file of the size that reads as zeros and takes no room.
void SparseFile(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

class UpdateServerTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(root.File("KelvorInstall.exe"), "0123456789");
        SetLastWrite(root.File("KelvorInstall.exe"), 2009, 3, 2, 23, 59, 58);
        WriteFileBytes(outside.File("secret"), "secret");
    }

    TempDir root, outside;
    UpdateServerPeer server;
};

TEST_F(UpdateServerTest, RepliesOfTheProtocol) {
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--idle-timeout", "300"}));
    const std::string secret = "../" + fs::path(outside.Path()).filename().string() + "/secret";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"build", Request("KelvorUpdate", "GETBUILD", "KelvorInstall.exe"), "YES\r\n17\r\n"},
        {"day of the last write", Request("KelvorUpdate", "GETDATE", "KelvorInstall.exe"),
         "YES\r\n39874\r\n"},
        {"file", Request("KelvorUpdate", "GETFILE", "KelvorInstall.exe"),
         "YES\r\n10\r\n0123456789"},
        {"lines ending in LF alone", "KelvorUpdate\nGETFILE\nKelvorInstall.exe\n",
         "YES\r\n10\r\n0123456789"},
        {"another header", Request("kelvorupdate", "GETBUILD", "KelvorInstall.exe"), "HDR\r\n"},
        {"unknown command", Request("KelvorUpdate", "GETALL", "KelvorInstall.exe"), "UCM\r\n"},
        {"missing file", Request("KelvorUpdate", "GETFILE", "Other.exe"), "FNF\r\n"},
        {"a path", Request("KelvorUpdate", "GETFILE", secret), "FNF\r\n"},
        {"an absolute path", Request("KelvorUpdate", "GETFILE", outside.File("secret")), "FNF\r\n"},
        {"dot dot", Request("KelvorUpdate", "GETBUILD", ".."), "FNF\r\n"},
        {"a NUL", Request("KelvorUpdate", "GETFILE", std::string("KelvorInstall.exe\0x", 19)),
         "FNF\r\n"},
        {"the folder itself", Request("KelvorUpdate", "GETDATE", "."), "FNF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reply(c.request), c.reply);
    }
}

TEST_F(UpdateServerTest, ManyClientsAtOnceAndStalledOnesAreDropped) {
    const std::string big(3 << 20, 'b');
    WriteFileBytes(root.File("Big.bin"), big);
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--idle-timeout", "300"}));

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(
            std::make_unique<RawClient>(Request("KelvorUpdate", "GETFILE", "Big.bin")));
    // One that never ends its request, and one that sends nothing at all.
    RawClient silent("");
    RawClient halfway("KelvorUpdate\r\nGETFILE\r\n");
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& c : clients)
            if (!c->Closed())
                return false;
        return silent.Closed() && halfway.Closed();
    }));
    for (const auto& c : clients)
        EXPECT_EQ(c->received, "YES\r\n3145728\r\n" + big);
    EXPECT_EQ(silent.received, "");
    EXPECT_EQ(halfway.received, "");

    // A line longer than the protocol allows ends the connection at once.
    EXPECT_EQ(Reply(std::string(20000, 'K') + "\r\n"), "");
}

TEST_F(UpdateServerTest, OnlyRegularFilesWhoseRealPathLiesInsideTheRoot) {
    fs::create_symlink(outside.File("secret"), root.File("out"));
    fs::create_symlink(outside.Path(), root.File("outdir"));
    fs::create_symlink("KelvorInstall.exe", root.File("in"));
    fs::create_directory(root.File("sub"));
    WriteFileBytes(root.File("sub/deep"), "deep");
    fs::create_symlink("sub/deep", root.File("indeep"));
    ASSERT_EQ(mkfifo(root.File("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--idle-timeout", "300"}));
    struct Case {
        const char* name;
        const char* reply; // to GETFILE
    } cases[] = {
        {"out", "FNF\r\n"},
        {"outdir", "FNF\r\n"},
        {"sub", "FNF\r\n"},
        {"fifo", "FNF\r\n"},
        {"in", "YES\r\n10\r\n0123456789"},
        {"indeep", "YES\r\n4\r\ndeep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reply(Request("KelvorUpdate", "GETFILE", c.name)), c.reply);
        const bool found = std::string(c.reply) != "FNF\r\n";
        for (const char* command : {"GETBUILD", "GETDATE"})
            EXPECT_EQ(Reply(Request("KelvorUpdate", command, c.name)).substr(0, 3),
                      found ? "YES" : "FNF");
    }
}

TEST_F(UpdateServerTest, ExactlyTheAnnouncedBytesFromTheFileAsItWasOpened) {
    const std::string first(4 << 20, 'a');
    const std::string head = "YES\r\n4194304\r\n";
    ASSERT_TRUE(server.Start(root.Path(), 17));
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"grows",
         [&] { std::ofstream(root.File("Big.bin"), std::ios::app) << std::string(1 << 20, 'b'); }},
        {"is replaced",
         [&] {
             WriteFileBytes(root.File("Big.new"), std::string(5 << 20, 'c'));
             fs::rename(root.File("Big.new"), root.File("Big.bin"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(root.File("Big.bin"), first);
        StalledClient client(Request("KelvorUpdate", "GETFILE", "Big.bin"));
        ASSERT_TRUE(WaitUntil([&] { return client.Peek(head.size()) == head; }));
        c.change();
        const std::string received = client.ReadToEnd();
        EXPECT_EQ(received.size(), head.size() + first.size());
        EXPECT_TRUE(received == head + first);
    }
}

TEST_F(UpdateServerTest, TheIdleTimeCountsPerLineNotPerByte) {
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--idle-timeout", "500"}));
    // A client that sends its request one byte every 100 ms: its first line would take 1.4 s.
    const std::string request = Request("KelvorUpdate", "GETBUILD", "KelvorInstall.exe");
    QTcpSocket trickle;
    std::string received;
    std::size_t sent = 0;
    QObject::connect(&trickle, &QIODevice::readyRead,
                     [&] { received += trickle.readAll().toStdString(); });
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (sent < request.size() && trickle.state() == QAbstractSocket::ConnectedState)
            trickle.write(request.data() + sent++, 1);
    });
    trickle.connectToHost("127.0.0.1", kUpdatePort);
    drip.start(100);
    ASSERT_TRUE(WaitUntil([&] { return trickle.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_LT(sent, std::string("KelvorUpdate\r\n").size());
    EXPECT_EQ(received, "");

    // One whole line every 300 ms: each comes within the idle time, though the whole request
    // takes longer.
    QTcpSocket lines;
    received.clear();
    QObject::connect(&lines, &QIODevice::readyRead,
                     [&] { received += lines.readAll().toStdString(); });
    const std::vector<std::string> parts = {"KelvorUpdate\r\n", "GETBUILD\r\n",
                                            "KelvorInstall.exe\r\n"};
    std::size_t next = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (next < parts.size())
            lines.write(parts[next++].c_str());
    });
    lines.connectToHost("127.0.0.1", kUpdatePort);
    pace.start(300);
    ASSERT_TRUE(WaitUntil([&] { return lines.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(received, "YES\r\n17\r\n");
}

TEST_F(UpdateServerTest, ClientsBeyondMaxClientsAreRefusedAtOnce) {
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--max-clients", "2"}));
    // A whole exchange first: the server has closed its earlier connections by its end.
    ASSERT_EQ(Reply(Request("KelvorUpdate", "GETBUILD", "KelvorInstall.exe")), "YES\r\n17\r\n");
    auto first = std::make_unique<StalledClient>("");
    StalledClient second("");
    StalledClient third("");
    // Refused long before the idle time (30 s) has passed.
    EXPECT_EQ(third.ReadToEnd(std::chrono::seconds(5)), "ERR\r\n");
    EXPECT_EQ(second.Peek(8), "");

    // A place that becomes free is taken by the next client.
    first.reset();
    std::string reply;
    ASSERT_TRUE(WaitUntil([&] {
        reply = StalledClient(Request("KelvorUpdate", "GETBUILD", "KelvorInstall.exe")).ReadToEnd();
        return reply != "ERR\r\n";
    }));
    EXPECT_EQ(reply, "YES\r\n17\r\n");
}

// The server's resident size with 500 clients that each asked for a large file and take
// nothing, as the README states it.
constexpr long kStalledFloodResidentKiB = 64 * 1024;

TEST_F(UpdateServerTest, FiveHundredStalledClientsStayWithinTheResidentSize) {
    SparseFile(root.File("Big.bin"), 64 << 20);
    ASSERT_TRUE(server.Start(root.Path(), 17, {"--max-clients", "600"}));
    std::vector<std::unique_ptr<StalledClient>> clients;
    for (int i = 0; i < 500; ++i)
        clients.push_back(
            std::make_unique<StalledClient>(Request("KelvorUpdate", "GETFILE", "Big.bin")));
    // Each has its reply's head and more bytes than its receive buffer takes at once.
    const std::string head = "YES\r\n67108864\r\n";
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& c : clients)
                if (c->Peek(head.size() + 2048).size() < head.size() + 2048)
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    const long peak = StatusKiB(server.Pid(), "VmHWM");
    RecordProperty("peak_resident_kib", static_cast<int>(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kStalledFloodResidentKiB);
    // A new client is served all the same.
    EXPECT_EQ(Reply(Request("KelvorUpdate", "GETFILE", "KelvorInstall.exe")),
              "YES\r\n10\r\n0123456789");
}

TEST_F(UpdateServerTest, AtTheDescriptorLimitAcceptingWaitsInsteadOfSpinning) {
    KELVOR_REQUIRE_PROGRAM(prlimit, "prlimit");
    ASSERT_TRUE(
        server.Start(root.Path(), 17, {"--idle-timeout", "2000"}, {prlimit, "--nofile=32:32"}));
    // More silent clients than the server has descriptors (but no more than wait in the
    // kernel's queue of a listening socket by default): the rest wait to be accepted.
    std::vector<std::unique_ptr<StalledClient>> clients;
    for (int i = 0; i < 45; ++i)
        clients.push_back(std::make_unique<StalledClient>(""));
    const double cpuBefore = CpuSeconds(server.Pid());
    const auto start = std::chrono::steady_clock::now();
    // Until the idle time drops the first ones, the server has nothing to do but wait.
    ASSERT_TRUE(WaitUntil([&] { return clients.front()->ClosedByServer(); }));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    const double cpu = CpuSeconds(server.Pid()) - cpuBefore;
    RecordProperty("cpu_share_percent", static_cast<int>(100 * cpu / waited.count()));
    EXPECT_LT(cpu, 0.1 * waited.count())
        << cpu << " s of processor time in " << waited.count() << " s";

    // Once the descriptors are free again, a new client is served.
    clients.clear();
    EXPECT_EQ(Reply(Request("KelvorUpdate", "GETBUILD", "KelvorInstall.exe")), "YES\r\n17\r\n");
}

TEST_F(UpdateServerTest, SignaturesWithoutTheReleaseWordsAreWarnedAboutAtStart) {
    const auto signature = [&](const std::string& name, const std::string& comment) {
        WriteFileBytes(root.File(name),
                       "untrusted comment: x\nRWQ=\ntrusted comment: " + comment + "\nAAAA\n");
    };
    signature("KelvorInstall.exe.minisig", "file:KelvorInstall.exe build:17");
    signature("Old.exe.minisig", "file:Old.exe build:12");
    signature("Other.exe.minisig", "file:KelvorInstall.exe build:17");
    signature("Plain.exe.minisig", "timestamp:1 file:Plain.exe");
    WriteFileBytes(root.File("Broken.exe.minisig"), "not a signature");
    ASSERT_TRUE(server.Start(root.Path(), 17));
    ASSERT_TRUE(WaitUntil([&] { return server.Log().find("Broken.exe") != std::string::npos; }));
    const std::string log = server.Log();
    EXPECT_THAT(log, Not(HasSubstr("KelvorInstall.exe.minisig")));
    for (const char* warned :
         {"Old.exe.minisig", "Other.exe.minisig", "Plain.exe.minisig", "Broken.exe.minisig"})
        EXPECT_THAT(log, HasSubstr(std::string("warning: ") + warned)) << log;
    EXPECT_THAT(log, HasSubstr("-t \"file:Old.exe build:17\""));
}

} // namespace
