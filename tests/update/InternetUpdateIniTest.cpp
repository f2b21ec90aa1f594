// "InternetUpdate.ini": the update window's place and size.
#include "update/InternetUpdateIni.h"

#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace {

// A line that opens a section without closing it is skipped: the keys after it stay in the
// section before it, and the file, written at every end of the program, does not grow.
TEST(InternetUpdateIni, ALineThatOpensNoSectionIsSkipped) {
    TempDir dir;
    const std::string ini = dir.File("InternetUpdate.ini");
    WriteFileBytes(ini, "[InternetUpdate]\n[Other\nLeft=7\nTop=8\n");
    EXPECT_EQ(ReadWindowBounds(ini, {}), (WindowBounds{7, 8, 0, 0}));

    WriteWindowBounds(ini, {1, 2, 3, 4});
    const std::string once = ReadFileBytes(ini);
    WriteWindowBounds(ini, {1, 2, 3, 4});
    EXPECT_EQ(ReadFileBytes(ini), once);
    EXPECT_EQ(ReadWindowBounds(ini, {}), (WindowBounds{1, 2, 3, 4}));
}

// The reader takes a byte-order mark at the start of the file off the first name: a key before
// any section whose name begins with one must not be written first as it stands.
TEST(InternetUpdateIni, ANameThatBeginsWithTheByteOrderMarkKeepsIt) {
    TempDir dir;
    const std::string ini = dir.File("InternetUpdate.ini");
    WriteFileBytes(ini, "\n\xEF\xBB\xBF[InternetUpdate]x=1\nLeft=5\n");
    EXPECT_EQ(ReadWindowBounds(ini, {}), (WindowBounds{}));

    WriteWindowBounds(ini, {1, 2, 3, 4});
    const std::string once = ReadFileBytes(ini);
    EXPECT_THAT(once, HasSubstr("\xEF\xBB\xBF[InternetUpdate]x=1\nLeft=5\n"));
    EXPECT_EQ(ReadWindowBounds(ini, {}), (WindowBounds{1, 2, 3, 4}));
    WriteWindowBounds(ini, {1, 2, 3, 4});
    EXPECT_EQ(ReadFileBytes(ini), once);
}

} // namespace
