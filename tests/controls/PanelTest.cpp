// The gradient panel: its picture and the auto-hiding by the pointer's place.
#include "ControlTesting.h"

#include "controls/Qor_gradient.h"
#include "support/TestSupport.h"

#include <QCursor>

#include <gtest/gtest.h>

TEST(GradientPanel, MainWindowPanelRunsFromSilverToNearlyWhite) {
    TQor_gradient panel;
    panel.resize(121, 114);
    panel.SetColorStart(clSilver);
    panel.SetColorEnd(clWhite);
    EXPECT_EQ(panel.Color(), clSilver);
    const QImage image = Render(panel);
    EXPECT_EQ(PixelAt(image, 0, 0), ToRgb(clSilver));
    EXPECT_EQ(PixelAt(image, 0, 113), ToRgb(clSilver));
    // 192 + 120 * 63 / 121 = 254.48
    EXPECT_EQ(PixelAt(image, 120, 57), (Rgb{254, 254, 254}));
    // The bands follow the pixel size, whatever NumberofColors says.
    panel.SetNumberofColors(16);
    EXPECT_EQ(Render(panel), image);
}

TEST(GradientPanel, AutoHideShowsThePanelOnlyWithThePointerStrictlyInside) {
    QWidget window;
    window.resize(300, 200);
    TQor_gradient panel(&window);
    panel.setGeometry(20, 30, 121, 114);
    window.show();
    panel.SetAutoHide(true);
    panel.Loaded();
    EXPECT_TRUE(panel.isHidden());

    const QPoint p = panel.mapToGlobal(QPoint(0, 0));
    struct Case {
        const char* name;
        QPoint at;
        bool visible;
    };
    const Case cases[] = {
        {"middle", {60, 57}, true},      {"left column", {0, 57}, false},
        {"top row", {60, 0}, false},     {"rightmost column", {120, 57}, true},
        {"bottom row", {60, 113}, true}, {"right of it", {121, 57}, false},
        {"below it", {60, 114}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(p + c.at);
        ASSERT_EQ(QCursor::pos(), p + c.at);
        panel.AutoHideTick();
        EXPECT_EQ(!panel.isHidden(), c.visible);
    }

    // A panel the program hid comes back when the pointer passes over it; the timer looks.
    panel.hide();
    QCursor::setPos(p + QPoint(60, 57));
    EXPECT_TRUE(WaitUntil([&] { return !panel.isHidden(); }));
    QCursor::setPos(p - QPoint(5, 5));
    EXPECT_TRUE(WaitUntil([&] { return panel.isHidden(); }));

    panel.SetAutoHide(false);
    panel.show();
    panel.AutoHideTick();
    EXPECT_FALSE(panel.isHidden());
}
