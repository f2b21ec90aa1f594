// The log file component against real files: naming, counting, the line limit, the events,
// the stamp, and lines from several threads.
#include "log/Qor_logfile.h"

#include "common/Error.h"
#include "common/Text.h"
#include "log/LogLine.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using testing::ElementsAre;

namespace {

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
