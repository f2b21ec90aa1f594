// The progress bar: the Min / Position / Max invariant, the fill with steps, the vertical bar,
// the border, and painting at once when Position changes.
#include "ControlTesting.h"

#include "controls/Qor_progressbar.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool IsBlack(Rgb c) {
    return c == Rgb{0, 0, 0};
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

class ProgressBarTest : public testing::Test {
protected:
    ProgressBarTest() { Bar.resize(200, 22); }
    TQor_progressbar Bar;
};

} // namespace

TEST_F(ProgressBarTest, PositionStaysWithinMinAndMax) {
    const auto expect = [&](double min, double max, double position) {
        EXPECT_EQ(Bar.Min(), min);
        EXPECT_EQ(Bar.Max(), max);
        EXPECT_EQ(Bar.Position(), position);
    };
    Bar.SetMin(20);
    Bar.SetPosition(25);
    expect(20, 100, 25);
    Bar.SetMax(10); // Min and Position give way
    expect(10, 10, 10);
    Bar.SetMax(100);
    Bar.SetPosition(500);
    expect(10, 100, 100);
    Bar.SetPosition(-5);
    expect(10, 100, 10);
    Bar.SetMin(150); // Max and Position give way
    expect(150, 150, 150);
    Bar.SetPosition(NAN);
    Bar.SetMin(NAN);
    expect(150, 150, 150);
    Bar.SetSteps(-4);
    EXPECT_EQ(Bar.Steps(), 0);
}

TEST_F(ProgressBarTest, StepsSnapTheFillAndSeparateTheSegments) {
    // 30 % in 4 steps: one quarter of 200 pixels filled, separators at 50, 100 and 150.
    Bar.SetSteps(4);
    Bar.SetPosition(30);
    QImage image = Render(Bar);
    // Band 40 of lime to red over 200 columns.
    EXPECT_EQ(PixelAt(image, 40, 11), (Rgb{51, 204, 0}));
    EXPECT_EQ(PixelAt(image, 49, 11), (Rgb{62, 193, 0}));
    for (int x : {50, 100, 150})
        EXPECT_EQ(PixelAt(image, x, 11), ToRgb(clGray)) << x;
    for (int x : {60, 125, 180})
        EXPECT_TRUE(IsBlack(PixelAt(image, x, 11))) << x;
    // A border one pixel wide on all four sides.
    for (QPoint p : {QPoint(0, 11), QPoint(199, 11), QPoint(120, 0), QPoint(120, 21)})
        EXPECT_EQ(PixelAt(image, p.x(), p.y()), ToRgb(clGray)) << p.x() << "," << p.y();

    // 2.5 segments round to 2 (ties to even), and so do 1.5: half the bar either way.
    for (double position : {62.5, 37.5}) {
        SCOPED_TRACE(position);
        Bar.SetPosition(position);
        image = Render(Bar);
        EXPECT_FALSE(IsBlack(PixelAt(image, 90, 11)));
        EXPECT_TRUE(IsBlack(PixelAt(image, 110, 11)));
    }
}

TEST_F(ProgressBarTest, FillIsTheShareOfTheRange) {
    Bar.SetMax(150);
    Bar.SetMin(50);
    Bar.SetPosition(100);
    QImage image = Render(Bar);
    EXPECT_FALSE(IsBlack(PixelAt(image, 99, 11)));
    EXPECT_TRUE(IsBlack(PixelAt(image, 100, 11)));
    // Min = Max: nothing filled.
    Bar.SetMax(50);
    image = Render(Bar);
    EXPECT_TRUE(IsBlack(PixelAt(image, 5, 11)));
}

TEST_F(ProgressBarTest, NegativeBorderBecomesNone) {
    Bar.SetBorderWidth(-3);
    Bar.SetPosition(100);
    const QImage image = Render(Bar);
    EXPECT_EQ(Bar.BorderWidth(), 0);
    EXPECT_EQ(PixelAt(image, 0, 0), ToRgb(clLime));
    EXPECT_EQ(PixelAt(image, 199, 21), (Rgb{254, 1, 0}));
}

TEST_F(ProgressBarTest, VerticalBarFillsFromTheBottom) {
    Bar.resize(30, 100);
    Bar.SetBorderWidth(0);
    Bar.SetVertical(true);
    Bar.SetPosition(25);
    const QImage image = Render(Bar);
    EXPECT_TRUE(IsBlack(PixelAt(image, 15, 0)));
    EXPECT_TRUE(IsBlack(PixelAt(image, 15, 74)));
    // The lower quarter of the gradient from red at the top to lime at the bottom.
    EXPECT_EQ(PixelAt(image, 15, 75), (Rgb{64, 191, 0}));
    EXPECT_EQ(PixelAt(image, 15, 99), (Rgb{3, 252, 0}));
}

TEST_F(ProgressBarTest, PositionPaintsAtOnceOtherPropertiesLater) {
    PaintCounter counter;
    Bar.installEventFilter(&counter);
    Bar.show();
    ASSERT_TRUE(WaitUntil([&] { return counter.Paints > 0; }));
    const int before = counter.Paints;
    Bar.SetPosition(40);
    EXPECT_EQ(counter.Paints, before + 1);
    Bar.SetSteps(3);
    EXPECT_EQ(counter.Paints, before + 1);
    EXPECT_TRUE(WaitUntil([&] { return counter.Paints == before + 2; }));
}
