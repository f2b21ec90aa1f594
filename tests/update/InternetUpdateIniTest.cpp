// "InternetUpdate.ini": the update window's place and size.
#include "update/InternetUpdateIni.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
