// The simulated clock: an offset from the real clock, kept in memory and in its file.
#include "platform/Clock.h"
#include "platform/ProgramFolder.h"

#include "common/Error.h"
#include "common/Text.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr double kSecond = 1.0 / 86400;

// The simulated clock's reading, taken between two readings of the real clock, lies between
// them once its offset is taken off.
void ExpectAhead(const Clock& clock, double offsetSeconds) {
    const TDateTime before = UnixToLocal(RealUnixNow() + offsetSeconds);
    const TDateTime now = clock.Now();
    const TDateTime after = UnixToLocal(RealUnixNow() + offsetSeconds);
    EXPECT_GE(now, before - 1e-6 * kSecond);
    EXPECT_LE(now, after + 1e-6 * kSecond);
}

TEST(SimulatedClock, RunsAheadOfTheRealClockByItsOffset) {
    SimulatedClock clock(12.5);
    ExpectAhead(clock, 12.5);
}

TEST(SimulatedClock, SettingStoresTheOffsetInItsFileAtomically) {
    TempDir dir;
    const std::string path = dir.File("clock");
    SimulatedClock clock(0, path);
    // Twelve seconds ahead of the real clock, as local calendar fields.
    const double before = RealUnixNow();
    const DateTimeParts p = DecodeDateTime(UnixToLocal(before + 12));
    ASSERT_EQ(
        clock.SetLocalTime({p.year, p.month, 0, p.day, p.hour, p.minute, p.second, p.millisecond}),
        0);
    const double after = RealUnixNow();
    // The fields name a millisecond; the set happened somewhere between the two readings.
    EXPECT_LE(clock.Offset(), 12 + 0.001);
    EXPECT_GE(clock.Offset(), 12 - 0.001 - (after - before));
    EXPECT_DOUBLE_EQ(SimulatedClock::ReadOffsetFile(path), std::round(clock.Offset() * 1e6) / 1e6);
    // Only the file itself remains: the temporary copy was renamed over it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// Local calendar fields a number of seconds ahead of the clock's now.
SystemTime FieldsAhead(const Clock& clock, double seconds) {
    const DateTimeParts p = DecodeDateTime(UnixToLocal(clock.UnixNow() + seconds));
    return {p.year, p.month, 0, p.day, p.hour, p.minute, p.second, p.millisecond};
}

TEST(SimulatedClock, ASetThatCannotWriteItsFileFailsAndKeepsTheOldOffset) {
    TempDir dir;
    SimulatedClock clock(5, dir.File("no-such-folder/clock"));
    EXPECT_EQ(clock.SetLocalTime(FieldsAhead(clock, 12)), ENOENT);
    EXPECT_EQ(clock.Offset(), 5);
    EXPECT_EQ(clock.SetOffset(7), ENOENT);
    EXPECT_EQ(clock.Offset(), 5);
}

TEST(SimulatedClock, ItsFileHoldsAPointWhateverTheUsersLocale) {
    KELVOR_REQUIRE_LOCALE(locales, "de_DE.UTF-8");
    TempDir dir;
    const std::string path = dir.File("clock");
    ScopedUserLocale german(locales, "de_DE.UTF-8");
    ASSERT_EQ(DecimalSeparator(), ",");
    WriteFileBytes(path, "12.5\n");
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(path), 12.5);
    SimulatedClock clock(0, path);
    ASSERT_EQ(clock.SetOffset(-3600.25), 0);
    EXPECT_EQ(ReadFileBytes(path), "-3600.250000\n");
    WriteFileBytes(path, "12,5\n");
    EXPECT_THROW(SimulatedClock::ReadOffsetFile(path), KelvorError);
}

TEST(SystemClock, WithoutTheRightToSetTheClockTheSetIsRefused) {
    // The tests run without CAP_SYS_TIME: the real call is refused and nothing moves.
    ASSERT_FALSE(ProcessMaySetClock());
    SystemClock clock;
    EXPECT_EQ(clock.SetLocalTime(FieldsAhead(clock, 0)), EPERM);
}

TEST(SimulatedClock, ReadsOffsetFiles) {
    TempDir dir;
    struct Case {
        const char* content;
        double offset;
    } cases[] = {{"12.003\n", 12.003}, {"", 0}, {"  \n", 0}, {"-3600", -3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        WriteFileBytes(dir.File("f"), c.content);
        EXPECT_DOUBLE_EQ(SimulatedClock::ReadOffsetFile(dir.File("f")), c.offset);
    }
    EXPECT_EQ(SimulatedClock::ReadOffsetFile(dir.File("missing")), 0);
    WriteFileBytes(dir.File("bad"), "12,5");
    EXPECT_THROW(SimulatedClock::ReadOffsetFile(dir.File("bad")), KelvorError);
}

TEST(SimulatedClock, TheEnvironmentNamesIt) {
    // The test main gives every test its own clock file.
    const char* path = std::getenv("KELVOR_SIMULATED_CLOCK");
    ASSERT_NE(path, nullptr);
    WriteFileBytes(path, "100\n");
    const auto clock = MakeClockFromEnvironment();
    ASSERT_NE(dynamic_cast<SimulatedClock*>(clock.get()), nullptr);
    ExpectAhead(*clock, 100);
}

TEST(LocalTime, ConvertsBothWaysInTheZone) {
    ScopedTZ tz("XXX-1");
    // 2024-01-01 00:00:00 UTC is 01:00 local in UTC+1.
    EXPECT_NEAR(UnixToLocal(1704067200.0), 45292.0 + 1.0 / 24, 1e-9);
    EXPECT_DOUBLE_EQ(LocalToUnix({2024, 1, 0, 1, 1, 0, 0, 250}), 1704067200.25);
}

TEST(ProgramFolder, KelvorHomeWins) {
    TempDir dir;
    setenv("KELVOR_HOME", (dir.Path() + "/").c_str(), 1);
    EXPECT_EQ(ProgramFolder(ExecutablePath()).folder, dir.Path());
    unsetenv("KELVOR_HOME");
}

} // namespace
