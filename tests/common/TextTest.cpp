// The shared text helpers.
#include "common/Text.h"

#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

namespace {

TEST(IntToText, PadsAfterTheSign) {
    struct Case {
        std::int64_t value;
        int digits;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {7, 2, "07"},
        {-5, 3, "-005"},
        {12345, 2, "12345"},
        {-1, 0, "-1"},
        {42, -1, "42"},
        {INT64_MIN, 0, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IntToText(c.value, c.digits), c.text);
    }
}

TEST(UpperText, UpperCasesAsciiAndTheFourLetters) {
    EXPECT_EQ(UpperText("Sun, mon"), "SUN, MON");
    EXPECT_EQ(UpperText("\xC3\xA5\xC3\xA4\xC3\xB6\xC3\xBC"), "\xC3\x85\xC3\x84\xC3\x96\xC3\x9C");
    // Other letters (é) and bytes stay as they are.
    EXPECT_EQ(UpperText("\xC3\xA9z1"), "\xC3\xA9Z1");
    EXPECT_EQ(UpperText(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(DateTimeText, LeavesOutAMidnightTimeWhateverTheMilliseconds) {
    // The C locale: "%x" is mm/dd/yy and "%X" is HH:MM:SS.
    EXPECT_EQ(DateTimeText(45292.0 + 1.0 / 24), "01/01/24 01:00:00");
    EXPECT_EQ(DateTimeText(45292.0), "01/01/24");
    EXPECT_EQ(DateTimeText(45292.0 + 0.999 / 86400), "01/01/24");
    EXPECT_EQ(DateTimeText(45292.0 + 1.0 / 86400), "01/01/24 00:00:01");
}

TEST(ElapsedText, HoursAreUnboundedAndSecondsCut) {
    struct Case {
        double days;
        const char* text;
    } cases[] = {
        {0, "0:00:00"},
        {1.5, "36:00:00"},
        {3725.0 / 86400, "1:02:05"},
        {3725.9 / 86400, "1:02:05"},
        {1.0 / 86400, "0:00:01"},
        {-90.0 / 86400, "0:-01:-30"}, // div and mod truncate toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ElapsedText(c.days), c.text);
    }
}

TEST(FloatToText, GeneralFormatWithTheUserSeparator) {
    EXPECT_EQ(FloatToText(5.5), "5.5");
    EXPECT_EQ(FloatToText(5.75), "5.75");
    EXPECT_EQ(FloatToText(3), "3");
    EXPECT_EQ(DecimalSeparator(), ".");
}

TEST(SystemErrorText, NamesTheErrno) {
    EXPECT_EQ(SystemErrorText(EPERM), "Operation not permitted");
}

} // namespace

#include "common/TextOrder.h"

namespace {

TEST(TextOrder, AlphabeticalWithoutRegardToCase) {
    std::vector<std::string> list = {"b", "A", "c", "", "a", "B"};
    SortNoCase(list);
    EXPECT_EQ(list, (std::vector<std::string>{"", "A", "a", "b", "B", "c"}));
    EXPECT_EQ(SortedInsertIndex(list, "b"), 5u); // after the equal entries
    EXPECT_EQ(SortedInsertIndex(list, "0"), 1u); // digits before letters, after the empty entry
    EXPECT_EQ(SortedInsertIndex(list, "zz"), 6u);
    EXPECT_LT(CompareTextNoCase("\xC3\xA4", "\xC3\x84z"), 0); // ä equals Ä
}

} // namespace

namespace {

TEST(SizeText, TheFirstUnitThatHoldsAWhole) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {1023, "1023 Byte(s)"},
        {1024, "1.00 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {0, "0 Byte(s)"},
        {-5, "-5 Byte(s)"},
        {1536, "1.50 KB"},
        {1073741824, "1.00 GB"},
        {104857600, "100.00 MB"},
        {-2048, "-2048 Byte(s)"},
        {5000000000000LL, "4656.61 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SizeText(c.bytes), c.text);
    }
}

TEST(WithTrailingBackslash, AppendsThePathSeparatorOnce) {
    EXPECT_EQ(WithTrailingBackslash("/opt/kelvor"), "/opt/kelvor/");
    EXPECT_EQ(WithTrailingBackslash("/opt/kelvor/"), "/opt/kelvor/");
    EXPECT_EQ(WithTrailingBackslash(""), "");
    EXPECT_EQ(WithTrailingBackslash("C:"), "C:/");
}

TEST(TimeText, TheUsersLongTimeFormat) {
    EXPECT_EQ(TimeText(45292.0 + 13.5 / 24), "13:30:00"); // the C locale's "%X"
}

} // namespace
