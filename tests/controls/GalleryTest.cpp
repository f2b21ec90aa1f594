// controls-gallery starts, shows its window and saves its picture.
#include "support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

TEST(ControlsGallery, ShowsEveryControlAndSavesItsPicture) {
    TempDir dir;
    const std::string file = dir.File("gallery.png");
    const RunResult run = RunProgram(BuiltProgram("controls-gallery"), {"--grab", file},
                                     {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage picture(QString::fromStdString(file));
    ASSERT_EQ(picture.size(), QSize(1000, 710));
    // The focused edit shows its focus colour (ColorIn, light green).
    bool focusColour = false;
    for (int y = 0; y < picture.height() && !focusColour; ++y)
        for (int x = 0; x < picture.width() && !focusColour; ++x)
            focusColour = picture.pixelColor(x, y) == QColor(202, 255, 202);
    EXPECT_TRUE(focusColour);
}
