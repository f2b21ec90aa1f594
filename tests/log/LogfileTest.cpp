// The log file component against real files: naming, counting, the line limit, the events,
// the stamp, lines from several threads, a write that fails part-way, a planted symbolic link
// and the cost of naming a large log.
#include "log/Qor_logfile.h"

#include "common/Error.h"
#include "common/Text.h"
#include "log/LogLine.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Files of this process may grow to at most limit bytes while it lives: a write across the
// limit is cut short, and the next one fails with EFBIG (the signal is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit tight{limit, FOld.rlim_max};
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = SIG_DFL;
};

// The bytes this process has read through read(), pread() and their kind so far.
long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// The component with every event recorded.
class LogfileTest : public testing::Test {
protected:
    void SetUp() override {
        log.OnCloseLog = [this](TQor_logfile&) { events.push_back("close"); };
        log.OnOpenFailed = [this](TQor_logfile&) { events.push_back("openfailed"); };
        log.AfterLog = [this](TQor_logfile&, const std::string& t) {
            events.push_back("after|" + t);
        };
        log.SetTimeStamp(false);
    }

    std::string Content() const { return ReadFileBytes(path); }

    TempDir dir;
    std::string path = dir.File("kelvor.log");
    std::vector<std::string> events; // outlives the component, whose closing records here
    FakeClock clock;
    TQor_logfile log{clock};
};

TEST_F(LogfileTest, NewComponentHasTheTagTheStampAndNoLimit) {
    TQor_logfile fresh(clock);
    EXPECT_EQ(fresh.Version(), "r1.15/support@kelvor.example");
    EXPECT_TRUE(fresh.TimeStamp());
    EXPECT_EQ(fresh.MaxLines(), 0);
    EXPECT_EQ(fresh.Filename(), "");
}

TEST_F(LogfileTest, LinesAreWrittenAsPassedWithCrLfAndOnDiskAtOnce) {
    log.SetFilename(path);
    const std::vector<std::string> lines = {"first", "caf\xc3\xa9 \t tab", "x"};
    std::string expected;
    for (const std::string& l : lines) {
        log.AddLine(l);
        expected += l + "\r\n";
        // Read through another handle while the component keeps the file open.
        EXPECT_EQ(Content(), expected);
    }
    EXPECT_EQ(log.LineCount(), 3);
}

TEST_F(LogfileTest, SettingTheSameNameDoesNothing) {
    log.SetFilename(path);
    log.AddLine("one");
    WriteFileBytes(path, "a\r\nb\r\nc\r\nd\r\n"); // would be counted if the file were reopened
    log.SetFilename(path);
    EXPECT_EQ(log.LineCount(), 1);
    EXPECT_THAT(events, ElementsAre("after|one"));
}

TEST_F(LogfileTest, AnEmptyNameClosesAndLaterLinesReachOnlyTheEvents) {
    log.SetFilename(path);
    log.AddLine("kept");
    log.SetFilename("");
    log.AddLine("not written");
    EXPECT_EQ(Content(), "kept\r\n");
    EXPECT_EQ(log.LineCount(), 0);
    EXPECT_THAT(events, ElementsAre("after|kept", "close", "after|not written"));
}

TEST_F(LogfileTest, AnExistingFileIsCountedAndAppendedTo) {
    WriteFileBytes(path, "one\r\ntwo\nthree\r");
    log.SetFilename(path);
    EXPECT_EQ(log.LineCount(), 3);
    log.AddLine("four");
    EXPECT_EQ(Content(), "one\r\ntwo\nthree\rfour\r\n");
    EXPECT_EQ(log.LineCount(), 4);
}

TEST_F(LogfileTest, AMissingFolderIsRetriedWithEveryLine) {
    const std::string folder = dir.File("later");
    path = folder + "/kelvor.log";
    log.SetFilename(path);
    log.AddLine("lost");
    EXPECT_THAT(events, ElementsAre("openfailed", "openfailed", "after|lost"));
    std::filesystem::create_directory(folder);
    log.AddLine("found");
    EXPECT_EQ(Content(), "found\r\n");
    EXPECT_EQ(log.LineCount(), 1);
}

TEST_F(LogfileTest, AFileHoldsAtMostMaxLinesPlusOne) {
    WriteFileBytes(path, "a\r\nb\r\n");
    int full = 0;
    log.OnLogFull = [&](TQor_logfile&, bool&) { ++full; };
    log.SetMaxLines(2);
    log.SetFilename(path);
    log.AddLine("c");
    EXPECT_EQ(Content(), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(full, 0);
    log.AddLine("d");
    EXPECT_EQ(full, 1);
    EXPECT_EQ(Content(), "d\r\n");
    EXPECT_EQ(log.LineCount(), 1);
}

TEST_F(LogfileTest, DontRemoveLinesKeepsTheFileGrowing) {
    WriteFileBytes(path, "a\r\nb\r\nc\r\n");
    int full = 0;
    log.OnLogFull = [&](TQor_logfile&, bool& dontRemove) {
        ++full;
        dontRemove = true;
    };
    log.SetMaxLines(2);
    log.SetFilename(path);
    log.AddLine("d");
    log.AddLine("e");
    EXPECT_EQ(full, 2);
    EXPECT_EQ(Content(), "a\r\nb\r\nc\r\nd\r\ne\r\n");
}

TEST_F(LogfileTest, NegativeMaxLinesIsIgnored) {
    log.SetMaxLines(7);
    log.SetMaxLines(-5);
    EXPECT_EQ(log.MaxLines(), 7);
}

TEST_F(LogfileTest, AnEmptyTextWritesNothingAndFiresNothing) {
    log.SetTimeStamp(true);
    int onLog = 0;
    log.OnLog = [&](TQor_logfile&, std::string&) { ++onLog; };
    log.SetFilename(path);
    log.AddLine("");
    EXPECT_EQ(Content(), "");
    EXPECT_EQ(onLog, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(LogfileTest, TheStampIsTheDateTimeTextOfTheClocksNow) {
    clock.NowValue = EncodeDate(2024, 3, 5) + EncodeTime(13, 4, 5, 0);
    log.SetTimeStamp(true);
    log.SetFilename(path);
    log.AddLine("abc");
    const std::string expected = DateTimeText(clock.NowValue) + "> abc";
    EXPECT_EQ(StampedLogLine(clock, "abc"), expected);
    EXPECT_EQ(Content(), expected + "\r\n");
}

TEST_F(LogfileTest, OnLogMayChangeTheLine) {
    log.OnLog = [](TQor_logfile&, std::string& t) { t = "<" + t + ">"; };
    log.SetFilename(path);
    log.AddLine("x");
    EXPECT_EQ(Content(), "<x>\r\n");
    EXPECT_THAT(events, ElementsAre("after|<x>"));
}

TEST_F(LogfileTest, LinesFromTwoThreadsNeverInterleave) {
    log.SetFilename(path);
    constexpr int kLines = 60;
    auto writer = [&](char c) {
        for (int i = 0; i < kLines; ++i)
            log.AddLine(std::string(200, c) + IntToText(i, 3));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadTextLines(path, lines));
    ASSERT_EQ(lines.size(), 2u * kLines);
    int next[2] = {0, 0};
    for (const std::string& l : lines) {
        ASSERT_EQ(l.size(), 203u) << l;
        const int who = l[0] == 'a' ? 0 : 1;
        EXPECT_EQ(l, std::string(200, l[0]) + IntToText(next[who]++, 3));
    }
    EXPECT_EQ(log.LineCount(), 2 * kLines);
}

TEST_F(LogfileTest, ALineIsWrittenWholeOrNotAtAll) {
    // The disk takes no more once the file has grown to the limit: the line "0123456789" plus
    // CR LF (12 bytes) after the 3 bytes there finds no room, room for part of it, or room for
    // all but its last byte.
    const std::string before = "a\r\n";
    for (const rlim_t limit : {3, 5, 14}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        WriteFileBytes(path, before);
        TQor_logfile fresh(clock);
        fresh.SetTimeStamp(false);
        fresh.SetFilename(path);
        ASSERT_EQ(fresh.LineCount(), 1);
        {
            const FileSizeLimit disk(limit);
            try {
                fresh.AddLine("0123456789");
                ADD_FAILURE() << "a line that could not be written raised nothing";
            } catch (const KelvorError& e) {
                EXPECT_THAT(e.what(), HasSubstr("Failed to write to " + path));
            }
        }
        EXPECT_EQ(Content(), before) << "no part of the line stays behind";
        EXPECT_EQ(fresh.LineCount(), 1);
        // With room again the next line follows the last whole one.
        fresh.AddLine("b");
        EXPECT_EQ(Content(), before + "b\r\n");
        EXPECT_EQ(fresh.LineCount(), 2);
    }
}

TEST_F(LogfileTest, ASymbolicLinkAtTheNameIsRefusedAndItsTargetStaysUntouched) {
    // A link planted at the log's name, to a file of someone else's and to a name not yet there.
    const std::string target = dir.File("precious");
    WriteFileBytes(target, "precious\n");
    const std::string missing = dir.File("created-by-nobody");
    for (const std::string& to : {target, missing}) {
        SCOPED_TRACE(to);
        events.clear();
        fs::remove(path);
        fs::create_symlink(to, path);
        log.SetFilename(path);
        log.AddLine("through the link");
        EXPECT_EQ(ReadFileBytes(target), "precious\n");
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_THAT(events, ElementsAre("openfailed", "openfailed", "after|through the link"));
        EXPECT_THAT(log.OpenError(), HasSubstr(path + " is a symbolic link"));
        log.SetFilename("");
    }
    // The file itself is written as ever, and the error is gone.
    fs::remove(path);
    log.SetFilename(path);
    log.AddLine("own file");
    EXPECT_EQ(Content(), "own file\r\n");
    EXPECT_EQ(log.OpenError(), "");
}

TEST_F(LogfileTest, OpenErrorSaysWhyTheFileCouldNotBeOpened) {
    log.SetFilename(dir.File("no-such-folder/kelvor.log"));
    EXPECT_EQ(log.OpenError(), "Failed to open " + dir.File("no-such-folder/kelvor.log") + ": " +
                                   SystemErrorText(ENOENT));
}

TEST_F(LogfileTest, NamingALargeLogReadsNothingWithoutALineLimit) {
    // 64 MiB of a log (sparse: it takes no room), then one line more.
    constexpr off_t kSize = 64 << 20;
    WriteFileBytes(path, "");
    ASSERT_EQ(truncate(path.c_str(), kSize), 0);
    const long long readBefore = BytesReadSoFar();
    ASSERT_GE(readBefore, 0);
    log.SetFilename(path);
    log.AddLine("next");
    EXPECT_LT(BytesReadSoFar() - readBefore, 65536) << "the log was read to be counted";
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(kSize) + 6);
}

TEST_F(LogfileTest, TheLineLimitCountsALargeLogByScanningIt) {
    // Line ends of every kind, one CR LF split across the scanner's 64 KiB blocks, and a last
    // line without an end: the count is the one LoadTextLines gives.
    std::string text(65535, 'x');
    text += "\r\nb\rc\n\n";
    text += std::string(200000, 'y') + "\r\nlast";
    WriteFileBytes(path, text);
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadTextLines(path, lines));
    ASSERT_EQ(lines.size(), 6u);
    int full = 0;
    log.OnLogFull = [&](TQor_logfile&, bool& dontRemove) {
        ++full;
        dontRemove = true;
    };
    log.SetMaxLines(5);
    log.SetFilename(path);
    log.AddLine("seventh");
    EXPECT_EQ(full, 1) << "6 lines are above the limit of 5";
    EXPECT_EQ(log.LineCount(), 7);
}

TEST(LoadTextLines, SplitsAtCrLfCrAndLf) {
    TempDir dir;
    std::vector<std::string> lines = {"stale"};
    EXPECT_FALSE(LoadTextLines(dir.File("missing"), lines));
    EXPECT_TRUE(lines.empty());
    WriteFileBytes(dir.File("f"), "a\r\n\r\nb\rc\nd");
    ASSERT_TRUE(LoadTextLines(dir.File("f"), lines));
    EXPECT_THAT(lines, ElementsAre("a", "", "b", "c", "d"));
}

} // namespace
