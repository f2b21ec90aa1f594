// The file helpers: file dates, version records, the accounting file stream, the user's
// folders and drives.
#include "update/Qor_files.h"
#include "update/Qor_filestream.h"

#include "common/Error.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/VersionRecord.h"
#include "support/TestSupport.h"

#include "UpdateTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::Each;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// ---- FileDate ----------------------------------------------------------------------------

TDateTime Local(int year, int month, int day, int hour, int minute, int second) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0, 0});
}

TEST(FileDate, LocalTimeInWholePairsOfSecondsOrMinusOne) {
    TempDir dir;
    WriteFileBytes(dir.File("odd"), "x");
    SetLastWrite(dir.File("odd"), 2024, 3, 9, 14, 25, 37);
    WriteFileBytes(dir.File("even"), "x");
    SetLastWrite(dir.File("even"), 2009, 3, 2, 0, 0, 0);

    EXPECT_EQ(FileDate(dir.File("odd")), Local(2024, 3, 9, 14, 25, 36));
    EXPECT_EQ(FileDate(dir.File("even")), 39874.0);
    EXPECT_EQ(FileDate(dir.File("missing")), -1);
    EXPECT_EQ(FileDate(dir.File("*.none")), -1);
    EXPECT_EQ(FileDate(dir.File("nofolder/*")), -1);
}

TEST(FileDate, WildcardsTakeTheFirstMatchInNameOrderOfEveryKind) {
    TempDir dir;
    WriteFileBytes(dir.File("b.txt"), "b");
    SetLastWrite(dir.File("b.txt"), 2020, 1, 1);
    WriteFileBytes(dir.File("a.txt"), "a");
    SetLastWrite(dir.File("a.txt"), 2021, 6, 6);
    fs::create_directory(dir.File("sub.d"));
    SetLastWrite(dir.File("sub.d"), 2019, 2, 2);

    struct Case {
        const char* pattern;
        TDateTime expected;
    } cases[] = {
        {"*.txt", Local(2021, 6, 6, 12, 0, 0)},
        {"?.txt", Local(2021, 6, 6, 12, 0, 0)},
        {"b*", Local(2020, 1, 1, 12, 0, 0)},
        {"*.d", Local(2019, 2, 2, 12, 0, 0)}, // a folder counts too
        {"*", Local(2021, 6, 6, 12, 0, 0)},
        {"[ab].txt", -1}, // only '*' and '?' are wildcards
        {"??.txt", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FileDate(dir.File(c.pattern)), c.expected);
    }
}

TEST(WildcardMatch, StarAndQuestionMark) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},        {"*", ".hidden", true},  {"a*b", "ab", true},
        {"a*b", "axxb", true},  {"a*b", "axxbc", false}, {"*b*", "abc", true},
        {"?", "", false},       {"a?c", "abc", true},    {"*.*", "noext", false},
        {"a**c", "abbc", true}, {"[a]", "a", false},     {"a*c*e", "abcdcxe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
    }
}

// ---- Version records -----------------------------------------------------------------------

std::string RecordText(FileVersionNumbers numbers) {
    const VersionRecordBytes bytes = EncodeVersionRecord(numbers);
    return std::string(bytes.begin(), bytes.end());
}

TEST(GetFileVersion, OurExecutablesCarryTheirVersion) {
    for (const std::string& program : {ExecutablePath(), BuiltProgram("kelvor-cli")}) {
        SCOPED_TRACE(program);
        int major = -1, minor = -1, release = -1, build = -1;
        ASSERT_TRUE(GetFileVersion(program, major, minor, release, build));
        EXPECT_EQ((FileVersionNumbers{major, minor, release, build}),
                  (FileVersionNumbers{1, 2, 0, 16}));
    }
}

TEST(GetFileVersion, FindsTheFirstValidRecordAnywhereInAFile) {
    TempDir dir;
    // A Windows program's version resource: the VS_VERSIONINFO header with its UTF-16 key, then
    // the record.
    std::string resource = std::string("\x5c\x03\x34\x00\x00\x00", 6);
    for (const char c : std::string("VS_VERSION_INFO"))
        resource += std::string(1, c) + '\0';
    resource += std::string(4, '\0');
    const std::string pe = "MZ" + std::string(5000, '\x90') + resource +
                           RecordText({5, 1, 2600, 5512}) + std::string(300, '\0');
    // A record that straddles the reader's 1 MiB blocks, after one whose flags lie outside its
    // mask and one cut short by the end of a block's search range.
    std::string broken = RecordText({9, 9, 9, 9});
    broken[28] = '\x40'; // a flag outside the mask 0x3F
    const std::string straddling = std::string((1 << 20) - 20 - broken.size(), 'x') + broken +
                                   RecordText({3, 4, 5, 6}) + "tail";
    std::string wrongStructure = RecordText({7, 7, 7, 7});
    wrongStructure[6] = '\x02'; // structure version 2.0

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<FileVersionNumbers> expected;
    } cases[] = {
        {"windows program", pe, FileVersionNumbers{5, 1, 2600, 5512}},
        {"across blocks", straddling, FileVersionNumbers{3, 4, 5, 6}},
        {"16-bit fields", RecordText({65535, 0, 1, 65535}), FileVersionNumbers{65535, 0, 1, 65535}},
        {"wrong structure version", "abc" + wrongStructure, std::nullopt},
        {"cut short", RecordText({1, 1, 1, 1}).substr(0, 51), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("f"), c.bytes);
        int major = -7, minor = -7, release = -7, build = -7;
        const bool found = GetFileVersion(dir.File("f"), major, minor, release, build);
        ASSERT_EQ(found, c.expected.has_value());
        const FileVersionNumbers read{major, minor, release, build};
        EXPECT_EQ(read, c.expected.value_or(FileVersionNumbers{-7, -7, -7, -7}));
    }
    int untouched = 42;
    EXPECT_FALSE(GetFileVersion(dir.File("missing"), untouched, untouched, untouched, untouched));
    EXPECT_EQ(untouched, 42);
}

// Runs fn on a thread of its own and gives its result, or nothing when it has not returned
// within the time (the thread is then left to itself).
std::optional<bool> ResultWithin(std::function<bool()> fn, std::chrono::seconds limit) {
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> result = promise->get_future();
    std::thread([promise, fn] { promise->set_value(fn()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

TEST(GetFileVersion, OnlyRegularFilesAndOnlyTheirFirstBytes) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // A writer keeps the pipe open, so a reader would wait for it.
    const int writer = open(dir.File("fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (const std::string& path : {std::string("/dev/zero"), dir.File("fifo"), dir.Path()}) {
        SCOPED_TRACE(path);
        const auto found = ResultWithin(
            [path] {
                int n = 0;
                return GetFileVersion(path, n, n, n, n);
            },
            std::chrono::seconds(10));
        EXPECT_EQ(found, std::optional<bool>(false));
    }
    close(writer);

    // A record that ends where the search ends is found; one a byte further is not.
    const std::string record = RecordText({4, 3, 2, 1});
    const auto foundAt = [&](std::int64_t offset) {
        const std::string path = dir.File("sparse");
        fs::remove(path);
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_EQ(pwrite(fd, record.data(), record.size(), offset),
                  static_cast<ssize_t>(record.size()));
        close(fd);
        int major = 0, minor = 0, release = 0, build = 0;
        return GetFileVersion(path, major, minor, release, build) && build == 1;
    };
    EXPECT_TRUE(foundAt(kVersionSearchBytes - kVersionRecordSize));
    EXPECT_FALSE(foundAt(kVersionSearchBytes - kVersionRecordSize + 1));
}

TEST(VersionText, NumbersOfTheBuildVersion) {
    EXPECT_EQ(ParseVersionText("1.2.0", 16), (FileVersionNumbers{1, 2, 0, 16}));
    EXPECT_EQ(ParseVersionText("10.20", 3), (FileVersionNumbers{10, 20, 0, 3}));
    EXPECT_EQ(ParseVersionText("1.2.3.4", 5), (FileVersionNumbers{1, 2, 3, 5}));
}

// ---- TQor_filestream ----------------------------------------------------------------------

struct Progress {
    std::vector<std::int64_t> totals;
    std::vector<std::int64_t> expected;
    TTransferProgressEvent Event() {
        return
            [this](const std::string&, const std::string&, std::int64_t total, std::int64_t size) {
                totals.push_back(total);
                expected.push_back(size);
            };
    }
};

TEST(Qor_filestream, ExpectedSizeOfMinusOneIsTheFileSize) {
    TempDir dir;
    WriteFileBytes(dir.File("f"), std::string(500, 'a'));
    Progress progress;
    {
        TQor_filestream stream(dir.File("f"), fmOpenRead, 0, 0, -1);
        EXPECT_EQ(stream.ExpectedSize(), 500);
        stream.OnProgress = progress.Event();
        char buffer[200];
        while (stream.Read(buffer, sizeof buffer) > 0) {
        }
    }
    EXPECT_EQ(progress.totals, (std::vector<std::int64_t>{200, 400, 500, 500}));
    EXPECT_THAT(progress.expected, Each(500));
}

TEST(Qor_filestream, CountsWritesAndReportsTheTransferWhenDestroyed) {
    TempDir dir;
    WriteFileBytes(dir.File("f"), "old contents");
    Progress progress;
    std::string id;
    struct Done {
        std::string name, id;
        std::int64_t position = -1, size = -1, read = -1, written = -1;
        double elapsed = -1;
    } done;
    {
        TQor_filestream stream(dir.File("f"), fmCreate | fmShareExclusive, 0, 0, 1000, id);
        EXPECT_EQ(id, stream.TransferId());
        stream.OnProgress = progress.Event();
        stream.OnDone = [&done](const std::string& name, const std::string& transfer,
                                std::int64_t position, std::int64_t size, std::int64_t read,
                                std::int64_t written, double elapsed) {
            done = {name, transfer, position, size, read, written, elapsed};
        };
        EXPECT_EQ(ReadFileBytes(dir.File("f")), ""); // created empty
        stream.Write("12345", 5);
        stream.Write("678", 3);
        stream.Seek(2, soBeginning);
        // A second exclusive stream fails and leaves the file as it is.
        EXPECT_THROW(TQor_filestream(dir.File("f"), fmCreate | fmShareExclusive, 0, 0, 0),
                     KelvorError);
        EXPECT_EQ(ReadFileBytes(dir.File("f")), "12345678");
    }
    EXPECT_THAT(id, MatchesRegex("[0-9]+"));
    EXPECT_LE(std::stoll(id), 2147483646);
    EXPECT_EQ(progress.totals, (std::vector<std::int64_t>{5, 8}));
    EXPECT_THAT(progress.expected, Each(1000));
    EXPECT_EQ(done.name, dir.File("f"));
    EXPECT_EQ(done.id, id);
    EXPECT_EQ(done.position, 2);
    EXPECT_EQ(done.size, 8);
    EXPECT_EQ(done.read, 0);
    EXPECT_EQ(done.written, 8);
    EXPECT_GE(done.elapsed, 0);
}

TEST(Qor_filestream, ExclusiveCreationMakesANewFileOnly) {
    TempDir dir, outside;
    WriteFileBytes(dir.File("existing"), "old");
    WriteFileBytes(outside.File("target"), "precious");
    fs::create_symlink(outside.File("target"), dir.File("link"));
    fs::create_symlink(outside.File("nothing"), dir.File("dangling"));
    for (const char* name : {"existing", "link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(
            TQor_filestream(dir.File(name), fmCreate | fmExclusive | fmShareExclusive, 0, 0, 0),
            KelvorError);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("existing")), "old");
    EXPECT_EQ(ReadFileBytes(outside.File("target")), "precious");
    EXPECT_FALSE(fs::exists(outside.File("nothing")));
    {
        TQor_filestream stream(dir.File("new"), fmCreate | fmExclusive, 0, 0, 0);
        stream.Write("n", 1);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("new")), "n");
}

TEST(Qor_filestream, RateLimitStretchesEachCall) {
    TempDir dir;
    TQor_filestream stream(dir.File("f"), fmCreate, 0, 1000, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stream.Write(std::string(500, 'x').data(), 500), 500);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Qor_filestream, AFileThatCannotBeOpenedFailsBeforeAnyEvent) {
    TempDir dir;
    try {
        TQor_filestream stream(dir.File("missing/f"), fmCreate, 0, 0, 0);
        FAIL() << "opened";
    } catch (const KelvorError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Cannot create file \"" + dir.File("missing/f") + "\""));
    }
    EXPECT_THROW(TQor_filestream(dir.File("none"), fmOpenRead, 0, 0, 0), KelvorError);
}

TEST(Qor_filestream, ElapsedTicksAcrossTheWrap) {
    EXPECT_EQ(TicksBetween(5, 10), 5u);
    EXPECT_EQ(TicksBetween(7, 7), 0u);
    EXPECT_EQ(TicksBetween(4294967290u, 5), 10u); // 4294967295 - start + now
}

// ---- TQor_files ------------------------------------------------------------------------

// Sets environment variables for the lifetime of the object.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::string> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            FOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, old] : FOld) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};

TEST(Qor_files, SpecialFoldersFromTheXdgUserFolders) {
    TempDir home;
    const ScopedEnvironment env({{"HOME", home.Path()},
                                 {"XDG_CONFIG_HOME", home.File("config")},
                                 {"XDG_DATA_HOME", home.File("data")}});
    fs::create_directories(home.File("config"));
    fs::create_directories(home.File("Schreibtisch"));
    fs::create_directories(home.File("data/applications"));
    WriteFileBytes(home.File("config/user-dirs.dirs"),
                   "# written by hand\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                   "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n");
    TQor_files files(ExecutablePath());
    EXPECT_EQ(files._Desktop(), home.File("Schreibtisch"));
    EXPECT_EQ(files._Personal(), home.Path()); // no documents folder named: the home folder
    EXPECT_EQ(files._Programs(), home.File("data/applications"));
    EXPECT_EQ(files._Startup(), ""); // no autostart folder yet
    fs::create_directories(home.File("config/autostart"));
    EXPECT_EQ(files._Startup(), home.File("config/autostart")); // read at every call
    EXPECT_EQ(files.SpecialFolder(99), "");

    WriteFileBytes(home.File("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"/nonexistent/desk\"\n");
    EXPECT_EQ(files._Desktop(), ""); // a folder that does not exist
}

TEST(Qor_files, DriveSerialAndLocalDrives) {
    TQor_files files(ExecutablePath());
    EXPECT_EQ(files.Version(), "r1.23/" + std::string(kMakerContact));
    EXPECT_THAT(files.DiskSerial(), MatchesRegex("[0-9A-F]{8}"));
    EXPECT_EQ(files.DriveSerial("C:"), files.DiskSerial());
    EXPECT_EQ(files.DriveSerial("c:\\"), files.DiskSerial());
    EXPECT_EQ(files.DriveSerial("D"), "");
    EXPECT_EQ(files.DriveSerial("/no/such/folder"), "");
    EXPECT_EQ(SerialText(0x1A2B), "00001A2B");
    EXPECT_EQ(SerialText(0xDEADBEEF), "DEADBEEF");

    EXPECT_FALSE(files.IsLocalDrive("no-such-folder/file"));
    struct statfs info {};
    if (statfs("/dev/shm", &info) == 0 && info.f_type == 0x01021994) {
        EXPECT_FALSE(files.IsLocalDrive("/dev/shm"));
        EXPECT_FALSE(files.IsLocalDrive("/dev/shm/not/there/yet")); // its nearest folder
        // The drive of the executable it is given.
        EXPECT_FALSE(TQor_files("/dev/shm/kelvor").OnlocalDrive());
    }
}

} // namespace
