// The whole program with its log on a full disk (a 64 KiB tmpfs in a private mount namespace),
// on an X display of its own: the sync still sets the (simulated) clock from an SNTP server
// 12 s ahead and the time service still answers; the failure is shown in one message box,
// however many lines are lost; and the log keeps its old lines whole, with no part of a new
// one. The box is kept as a screenshot in build/<preset>/screenshots.
#include "platform/Clock.h"
#include "support/FakeUdpServer.h"
#include "support/TestSupport.h"
#include "support/TimeClients.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

namespace fs = std::filesystem;

// A tmpfs of the given size at a folder, seen only by this process and its children (a
// private mount namespace); unmounted again at the end.
class TinyDisk {
public:
    bool Mount(const std::string& folder, const std::string& size, std::string* error) {
        fs::create_directories(folder);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  ("size=" + size).c_str()) != 0) {
            *error = std::strerror(errno);
            return false;
        }
        FFolder = folder;
        return true;
    }
    // Writes a file until the disk takes no more.
    void Fill() const {
        const int fd = open((FFolder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    ~TinyDisk() {
        if (!FFolder.empty())
            umount2(FFolder.c_str(), MNT_DETACH);
    }

private:
    std::string FFolder;
};

// Seconds between 1900 (NTP) and 1970 (Unix).
constexpr std::uint64_t kNtpToUnix = 2208988800u;

// An SNTP server's reply to the request, its transmit time the real clock's plus ahead.
QByteArray SntpReplyAhead(const QByteArray& request, std::chrono::duration<double> ahead) {
    QByteArray b(48, '\0');
    b[0] = static_cast<char>(0x24);                          // LI 0, VN 4, mode 4 (server)
    b[1] = 2;                                                // stratum 2
    std::memcpy(b.data() + 24, request.constData() + 40, 8); // originate = the request's transmit
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch() + ahead)
            .count() +
        kNtpToUnix;
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now));
    const auto fraction =
        static_cast<std::uint32_t>((now - static_cast<std::uint64_t>(now)) * 4294967296.0);
    for (int at : {32, 40})
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<char>(seconds >> (24 - 8 * i));
            b[at + 4 + i] = static_cast<char>(fraction >> (24 - 8 * i));
        }
    return b;
}

TEST(FullDisk, TheLogThatCannotBeWrittenStopsNeitherSyncNorServiceAndIsShownOnce) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (FindProgram(program).empty()) {
            if (std::getenv("CI"))
                FAIL() << "program missing: " << program;
            GTEST_SKIP() << "program missing: " << program;
        }
    }
    TempDir home;
    TinyDisk disk;
    std::string error;
    ASSERT_TRUE(disk.Mount(home.File("disk"), "64k", &error)) << error;
    // The log holds whole lines and fills its page but for 20 bytes; the rest of the disk is
    // full. A line then finds room for its first 20 bytes only.
    const std::string log = home.File("disk/kelvor.log");
    const std::string oldLines = std::string(4074, '.') + "\r\n";
    WriteFileBytes(log, oldLines);
    disk.Fill();

    FakeUdpServer sntp(QHostAddress::LocalHost, 123);
    sntp.SetResponder([](const FakeUdpServer::Request& r) {
        return std::vector{SntpReplyAhead(r.data, std::chrono::seconds(12))};
    });
    // A sync cycle at every firing of the sync timer (interval 1 s), and the time service on.
    WriteFileBytes(home.File("Kelvor.INI"), "[general]\nlogtofile=1\nlogfilename=" + log +
                                                "\ncustominterval=1\nupdateinterval=1\n"
                                                "startserver=1\n");
    WriteFileBytes(home.File("TimeServers.Lst"), "127.0.0.1\r\n");
    const std::string clockFile = home.File("clock");

    VirtualDisplay display;
    ASSERT_TRUE(display.Start());
    ChildProcess kelvor;
    ASSERT_TRUE(
        kelvor.Start(BuiltProgram("kelvor"), {},
                     {{"DISPLAY", display.Name},
                      {"KELVOR_HOME", home.Path()},
                      {"KELVOR_SIMULATED_CLOCK", clockFile},
                      {"XDG_CONFIG_DIRS", home.File("xdg")},
                      {"XDG_CONFIG_HOME", home.File("config")},
                      {"LSAN_OPTIONS", "suppressions=" KELVOR_SOURCE_DIR "/tests/lsan.supp"}}));

    // The first cycle (5 s after the start) sets the clock; the second asks again.
    ASSERT_TRUE(WaitUntil([&] { return sntp.Requests().size() >= 2 || !kelvor.Running(); },
                          std::chrono::seconds(15)))
        << "the sync stopped at the log: " << sntp.Requests().size() << " requests\n"
        << kelvor.StandardError();
    ASSERT_TRUE(kelvor.Running()) << kelvor.StandardError();
    EXPECT_NEAR(SimulatedClock::ReadOffsetFile(clockFile), 12.0, 0.5);

    // The time service answers, and its lost lines show no further box.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(AskUdp("127.0.0.1", 37).has_value()) << "request " << i;

    const std::map<std::string, std::string> env = {{"DISPLAY", display.Name}};
    const std::string xdotool = FindProgram("xdotool");
    auto boxes = [&] {
        const RunResult r =
            RunProgram(xdotool, {"search", "--onlyvisible", "--name", "^Kelvor$"}, env);
        std::istringstream ids(r.out);
        int n = 0;
        for (std::string id; std::getline(ids, id);)
            n += !id.empty();
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return boxes() >= 1; })) << "the failure was not shown";
    // A third cycle comes and goes meanwhile; still the one box.
    const std::size_t asked = sntp.Requests().size();
    ASSERT_TRUE(WaitUntil([&] { return sntp.Requests().size() > asked; }, std::chrono::seconds(8)));
    EXPECT_EQ(boxes(), 1);
    const std::string shots = std::string(KELVOR_BINARY_DIR) + "/screenshots";
    fs::create_directories(shots);
    RunProgram(FindProgram("import"), {"-window", "root", shots + "/log-full-disk.png"}, env);

    kill(static_cast<pid_t>(kelvor.Pid()), SIGTERM);
    ASSERT_TRUE(kelvor.WaitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(kelvor.ExitCode(), 0) << kelvor.StandardError();
    EXPECT_EQ(ReadFileBytes(log), oldLines) << "no part of a line stays behind";
}

} // namespace
