// The gradient button: its looks on pixels, the LED, the caption area, clicks and LinkedTo.
#include "ControlTesting.h"

#include "controls/Qor_grbutton.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Tests the gradient button by rendering it to a QImage and checking exact pixels or the column
// span of matching ink, found by ColumnsWhere with IsDark or IsRed. Real input comes from QTest
// and from SendEnter and SendLeave. The fixture pins the palette's button face, so the gradient
// rows can be checked as exact numbers. The LinkedTo and keyboard tests build their own window,
// because geometry tracking and Tab focus need a parent and a shown widget. IsRed accepts only
// strongly red pixels, which separates a red caption or LED from the grey gradient.
bool IsRed(Rgb c) {
    return c.r > 150 && c.g < 90 && c.b < 90;
}

// Face is declared before Button, and members are built in declaration order, so the palette
// colour is already set when the button is constructed.
class ButtonTest : public testing::Test {
protected:
    // The classic button face, so the bands are exact numbers: towards white over 22 rows the
    // steps are 43/22, 47/22 and 2.5 per row.
    ScopedPaletteColor Face{QPalette::Button, QColor(212, 208, 200)};
    TQor_grbutton Button;
};

} // namespace

TEST_F(ButtonTest, DefaultLook) {
    Button.SetCaption("OK");
    const QImage image = Render(Button);
    // 80 x 22 is the default size, and every coordinate in these tests assumes it.
    ASSERT_EQ(image.size(), QSize(80, 22));
    // A black border one pixel wide covers the outer rows and columns.
    for (QPoint p : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 21), QPoint(79, 21), QPoint(40, 0),
                     QPoint(40, 21), QPoint(0, 11), QPoint(79, 11)})
        EXPECT_EQ(PixelAt(image, p.x(), p.y()), ToRgb(clBlack)) << p.x() << "," << p.y();
    // Inside it the vertical gradient from the button face towards white.
    EXPECT_EQ(PixelAt(image, 5, 1), (Rgb{214, 210, 202}));
    // Row y is face + y times the step, rounded. Row 20 gives 212+39.1, 208+42.7 and 200+50, which
    // is 251, 251, 250. At row 1 the blue 202.5 becomes 202.
    EXPECT_EQ(PixelAt(image, 5, 20), (Rgb{251, 251, 250}));
    // The caption is centred.
    const Span ink = ColumnsWhere(image, {1, 1, 79, 21}, IsDark);
    ASSERT_FALSE(ink.Empty());
    EXPECT_NEAR((ink.first + ink.last) / 2.0, 40, 2);
}

TEST_F(ButtonTest, WithoutBorderTheGradientEndsOneStepShortOfWhite) {
    Button.SetBorderWidth(0);
    const QImage image = Render(Button);
    EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{212, 208, 200}));
    EXPECT_EQ(PixelAt(image, 79, 0), (Rgb{212, 208, 200}));
    // With no border the gradient starts at row 0 with the face itself. Row 21 is 212+41.05,
    // 208+44.86 and 200+52.5, which is 253, 253, 252. White would come only at row 22.
    EXPECT_EQ(PixelAt(image, 40, 21), (Rgb{253, 253, 252}));
}

TEST_F(ButtonTest, PointerOverAndPressedStartColours) {
    Button.SetBorderWidth(0);
    Button.SetCaption("OK");
    TFont red = Button.Font();
    red.Color = clRed;
    Button.SetFontMouseOver(red);
    int entered = 0;
    Button.OnMouseEnter = [&](TObject* sender) {
        EXPECT_EQ(sender, &Button);
        ++entered;
    };
    const TRect inside{1, 1, 79, 21};
    QImage image = Render(Button);
    EXPECT_EQ(PixelAt(image, 40, 0), (Rgb{212, 208, 200}));
    EXPECT_TRUE(ColumnsWhere(image, inside, IsRed).Empty());

    SendEnter(Button);
    EXPECT_EQ(entered, 1);
    image = Render(Button);
    EXPECT_EQ(PixelAt(image, 40, 0), ToRgb(clSilver));
    // Hovering makes clSilver (192 per channel) the start colour, so row 1 is 192 + 63/22, which
    // rounds to 195.
    EXPECT_EQ(PixelAt(image, 40, 1), (Rgb{195, 195, 195}));
    EXPECT_FALSE(ColumnsWhere(image, inside, IsRed).Empty()) << "FontMouseOver";

    QTest::mousePress(&Button, Qt::LeftButton, {}, QPoint(40, 11));
    EXPECT_EQ(PixelAt(Render(Button), 40, 0), ToRgb(clGray));
    QTest::mouseRelease(&Button, Qt::LeftButton, {}, QPoint(40, 11));
    // After the release the pointer is still inside, so the look goes back to hover silver and not
    // to the face.
    EXPECT_EQ(PixelAt(Render(Button), 40, 0), ToRgb(clSilver));

    SendLeave(Button);
    image = Render(Button);
    EXPECT_EQ(PixelAt(image, 40, 0), (Rgb{212, 208, 200}));
    EXPECT_TRUE(ColumnsWhere(image, inside, IsRed).Empty());
}

TEST_F(ButtonTest, GradinetFlipRunsFromTheEndColour) {
    Button.SetBorderWidth(0);
    Button.SetGradinetFlip(true);
    QImage image = Render(Button);
    EXPECT_EQ(PixelAt(image, 40, 0), ToRgb(clWhite));
    // Flipped, row 0 is white and the last row is one step from the face, the same value as row 1
    // unflipped.
    EXPECT_EQ(PixelAt(image, 40, 21), (Rgb{214, 210, 202}));
    Button.SetGradientStyle(gsHorizontal);
    image = Render(Button);
    EXPECT_EQ(PixelAt(image, 0, 11), ToRgb(clWhite));
    // Horizontally the steps spread over 80 columns: 212+43/80, 208+47/80 and 200+55/80 round to
    // 213, 209, 201.
    EXPECT_EQ(PixelAt(image, 79, 11), (Rgb{213, 209, 201}));
}

TEST_F(ButtonTest, LedBoxAndTheCaptionAreaBesideIt) {
    // 80 x 22, border 1, LED on the right: the box x 67 .. 75, y 7 .. 15.
    Button.SetLedExists(true);
    Button.SetLedStyle(lssquare);
    Button.SetLedState(true);
    QImage image = Render(Button);
    for (int x = 66; x <= 75; ++x)
        for (int y = 6; y <= 15; ++y) {
            const bool led = x >= 67 && x <= 74 && y >= 7 && y <= 14;
            // Green fills only x 67..74 and y 7..14. The box's right and bottom edges at 75 and 15
            // stay unpainted, and the ring at 66 and 6 shows nothing spills out.
            EXPECT_EQ(PixelAt(image, x, y) == ToRgb(clGreen), led) << x << "," << y;
        }

    // The caption area ends at x 71, where the LED's width starts.
    Button.SetCaption("W");
    Button.SetAlignment(taRightJustify);
    const Span with = ColumnsWhere(Render(Button), {1, 1, 79, 21}, IsDark);
    EXPECT_GE(with.last, 66);
    // Right-justified ink must stop short of 71, because the LED's width is taken out of the
    // caption area.
    EXPECT_LE(with.last, 70);
    Button.SetLedExists(false);
    const Span without = ColumnsWhere(Render(Button), {1, 1, 79, 21}, IsDark);
    EXPECT_GE(without.last, 74);
    EXPECT_LE(without.last, 78);

    Button.SetLedExists(true);
    Button.SetCaption("");
    Button.SetLedStyle(lsellipse);
    Button.SetLedState(false);
    image = Render(Button);
    EXPECT_EQ(PixelAt(image, 70, 10), ToRgb(clRed));
    // The ellipse is red at its centre because the LED is off, but the box corner lies outside the
    // ellipse.
    EXPECT_NE(PixelAt(image, 67, 7), ToRgb(clRed));

    Button.SetLedPosition(lpleft);
    Button.SetLedStyle(lssquare);
    image = Render(Button);
    EXPECT_EQ(PixelAt(image, 5, 7), ToRgb(clRed));
    EXPECT_EQ(PixelAt(image, 12, 14), ToRgb(clRed));
    // On the left the box covers x 5..12, and column 13 is its exclusive right edge.
    EXPECT_NE(PixelAt(image, 13, 11), ToRgb(clRed));
}

TEST_F(ButtonTest, LedRowsRoundHalfToEven) {
    // H = 21: y1 = Round(6.5) = 6, y2 = Round(14.5) = 14.
    Button.resize(80, 21);
    Button.SetLedExists(true);
    Button.SetLedStyle(lssquare);
    const QImage image = Render(Button);
    EXPECT_NE(PixelAt(image, 70, 5), ToRgb(clRed));
    EXPECT_EQ(PixelAt(image, 70, 6), ToRgb(clRed));
    EXPECT_EQ(PixelAt(image, 70, 13), ToRgb(clRed));
    // The LED is off by default, so it is red. Red covers rows 6..13; row 14 is the exclusive
    // bottom edge.
    EXPECT_NE(PixelAt(image, 70, 14), ToRgb(clRed));
}

TEST_F(ButtonTest, AnAmpersandIsDrawnAsIs) {
    Button.SetCaption("&x");
    Button.SetAlignment(taLeftJustify);
    TCanvas canvas;
    canvas.Font = Button.Font();
    const Span ink = ColumnsWhere(Render(Button), {1, 1, 79, 21}, IsDark);
    ASSERT_FALSE(ink.Empty());
    // A left-aligned caption starts at twice the text area's left edge.
    EXPECT_GE(ink.first, 2);
    EXPECT_NEAR(ink.last - ink.first + 1, canvas.TextWidth("&x"), 2);
    // The ink width must match "&x" and clearly exceed "x" alone, which shows the ampersand is
    // drawn rather than taken as a mnemonic marker.
    EXPECT_GT(ink.last - ink.first + 1, canvas.TextWidth("x") + 2);
}

TEST_F(ButtonTest, LedChangeOnClickOnlyWhileEnabled) {
    int clicks = 0;
    Button.OnClick = [&](TObject*) { ++clicks; };
    Button.SetLedChangeOnClick(true);
    Button.SetEnabled(false);
    QTest::mouseClick(&Button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // While disabled, the click still reaches OnClick, but LedChangeOnClick does not toggle the
    // LED.
    EXPECT_FALSE(Button.LedState());
    Button.SetEnabled(true);
    QTest::mouseClick(&Button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(Button.LedState());
    // A press that is released off the button is no click.
    QTest::mousePress(&Button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&Button, Qt::LeftButton, {}, QPoint(200, 5));
    EXPECT_EQ(clicks, 2);
}

TEST(ButtonLink, FollowsTheLinkedControlAndTakesItsEnabledState) {
    QWidget window;
    window.resize(300, 200);
    auto* target = new QWidget(&window);
    target->setGeometry(10, 50, 100, 20);
    TQor_grbutton button(&window);
    button.setGeometry(10, 20, 80, 22);
    window.show();

    button.SetLinkedTo(target);
    target->move(100, 80);
    // Linking keeps the offset as it was at link time: button (10,20) minus target (10,50) gives
    // (0,-30), so a target at (100,80) puts the button at (100,50).
    EXPECT_EQ(button.pos(), QPoint(100, 50));
    target->resize(50, 10);
    // Only the position follows: the target's new size leaves the button's size alone.
    EXPECT_EQ(button.geometry(), QRect(100, 50, 80, 22));
    // Resizing the button takes the offsets anew.
    button.setGeometry(5, 5, 90, 22);
    target->move(110, 80);
    // The new offset is (5,5) minus (100,80), which is (-95,-75), so a target moved to (110,80)
    // puts the button at (15,5).
    EXPECT_EQ(button.pos(), QPoint(15, 5));

    target->setEnabled(false);
    EXPECT_FALSE(button.Enabled());
    target->setEnabled(true);
    EXPECT_TRUE(button.Enabled());

    delete target;
    // Deleting the linked widget clears LinkedTo, so the button holds no pointer to a destroyed
    // object.
    EXPECT_EQ(button.LinkedTo(), nullptr);
}

// From the keyboard: Tab reaches the button, which then shows a dotted rectangle one pixel
// inside its border; Space and Enter click it, a held key only once. No pressed look is added.
TEST_F(ButtonTest, TheFocusedButtonShowsItAndSpaceOrEnterClickIt) {
    QWidget window;
    QLineEdit before(&window);
    // Heap-allocated and parented, so the window deletes it.
    auto& button = *new TQor_grbutton(&window); // owned by the window
    button.move(0, 30);
    window.show();
    // Focus and key events go only to an active window, so without this wait the Tab could miss
    // the button.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage unfocused = Render(button);
    before.setFocus();
    QTest::keyClick(&before, Qt::Key_Tab);
    ASSERT_TRUE(button.hasFocus());

    const QImage focused = Render(button);
    EXPECT_NE(PixelAt(focused, 4, 2), PixelAt(unfocused, 4, 2)) << "the dotted rectangle";
    EXPECT_NE(PixelAt(focused, 2, 12), PixelAt(unfocused, 2, 12));
    // (4,2) differs but (5,2) does not, so the rectangle is dotted.
    EXPECT_EQ(PixelAt(focused, 5, 2), PixelAt(unfocused, 5, 2)) << "every other pixel";
    EXPECT_EQ(PixelAt(focused, 1, 1), PixelAt(unfocused, 1, 1)) << "inside the border only";

    int clicks = 0;
    button.OnClick = [&](TObject*) { ++clicks; };
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    QTest::keyClick(&button, Qt::Key_Enter);
    EXPECT_EQ(clicks, 3);
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QCoreApplication::sendEvent(&button, &held);
    // The autorepeat flag marks the key as held, so it adds no click.
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(PixelAt(Render(button), 40, 5), PixelAt(focused, 40, 5)) << "the normal face";
}
