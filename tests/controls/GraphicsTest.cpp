// The canvas rules and the gradient painter, on pixels of off-screen images.
#include "ControlTesting.h"

#include "controls/Qor_graphics.h"

#include <gtest/gtest.h>

namespace {

QImage Blank(int w, int h, TColor fill = clWhite) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(ToQColor(fill));
    return image;
}

} // namespace

TEST(PaintGradient, WorkedExampleRoundsHalfStepsToEven) {
    // Black to (10,10,10) over 4 columns: steps of 2.5 give 0, 2.5, 5, 7.5 -> 0, 2, 5, 8.
    QImage image = Blank(4, 3);
    TCanvas canvas(&image);
    PaintGradient(canvas, {0, 0, 4, 3}, clBlack, RGBColor(10, 10, 10), gsHorizontal);
    const int expected[] = {0, 2, 5, 8};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(PixelAt(image, x, y), (Rgb{expected[x], expected[x], expected[x]}))
                << x << "," << y;
}

TEST(PaintGradient, VerticalBandsStopOneStepShortOfTheEndColour) {
    QImage image = Blank(3, 4);
    TCanvas canvas(&image);
    PaintGradient(canvas, {0, 0, 3, 4}, clBlack, RGBColor(40, 80, 120), gsVertical);
    EXPECT_EQ(PixelAt(image, 1, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(image, 1, 1), (Rgb{10, 20, 30}));
    EXPECT_EQ(PixelAt(image, 1, 3), (Rgb{30, 60, 90}));
}

TEST(PaintGradient, EmptyAndOnePixelRectangles) {
    const TColor start = RGBColor(10, 20, 30);
    const TColor end = RGBColor(250, 240, 230);
    struct Case {
        const char* name;
        TRect rect;
        TGradientStyle style;
    };
    const Case cases[] = {{"width 0, horizontal", {2, 0, 2, 4}, gsHorizontal},
                          {"height 0, vertical", {0, 2, 4, 2}, gsVertical}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Blank(4, 4);
        TCanvas canvas(&image);
        PaintGradient(canvas, c.rect, start, end, c.style);
        EXPECT_EQ(image, Blank(4, 4));
    }
    QImage image = Blank(3, 2);
    TCanvas canvas(&image);
    PaintGradient(canvas, {1, 0, 2, 2}, start, end, gsHorizontal);
    EXPECT_EQ(PixelAt(image, 1, 0), ToRgb(start));
    EXPECT_EQ(PixelAt(image, 1, 1), ToRgb(start));
    EXPECT_EQ(PixelAt(image, 0, 0), ToRgb(clWhite));
    EXPECT_EQ(PixelAt(image, 2, 1), ToRgb(clWhite));
}

TEST(PaintGradient, EqualColoursAndUnknownStylesFillUniformly) {
    const TColor colour = RGBColor(12, 34, 56);
    struct Case {
        TGradientStyle style;
        TColor end;
    };
    const Case cases[] = {{gsHorizontal, colour},
                          {gsVertical, colour},
                          {gsEllipse, colour},
                          {static_cast<TGradientStyle>(7), clWhite},
                          {static_cast<TGradientStyle>(-1), clWhite}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        QImage image = Blank(30, 20, clBlack);
        TCanvas canvas(&image);
        PaintGradient(canvas, {0, 0, 30, 20}, colour, c.end, c.style);
        EXPECT_EQ(image, Blank(30, 20, colour));
    }
}

TEST(PaintGradient, SystemColourStartIsTheCurrentPaletteColour) {
    const ScopedPaletteColor face(QPalette::Button, QColor(10, 100, 200));
    for (TGradientStyle style : {gsHorizontal, gsVertical, gsEllipse}) {
        SCOPED_TRACE(int(style));
        QImage image = Blank(40, 20);
        TCanvas canvas(&image);
        PaintGradient(canvas, {0, 0, 40, 20}, clBtnFace, clBlack, style);
        EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{10, 100, 200}));
        // The brush keeps the reference itself, resolved again at every use.
        if (style != gsEllipse) {
            EXPECT_EQ(canvas.Brush.Color, clBtnFace);
        }
    }
}

TEST(PaintGradient, EllipseRingsFromTheEdgesToTheCentre) {
    // 100 x 20: N = 20, half-steps 2.5 and 0.5, rings 0 .. 20. Ring i starts on the middle row
    // at column Round(i * 2.5) (ties to even) and has the colour of band i.
    QImage image = Blank(100, 20, clWhite);
    TCanvas canvas(&image);
    const TColor end = RGBColor(200, 100, 40);
    PaintGradient(canvas, {0, 0, 100, 20}, clBlack, end, gsEllipse);
    const auto band = [](int i) { return Rgb{10 * i, 5 * i, 2 * i}; };
    EXPECT_EQ(PixelAt(image, 0, 0), band(0));  // the corner keeps the solid fill
    EXPECT_EQ(PixelAt(image, 0, 10), band(0)); // ring 0 touches the edges
    EXPECT_EQ(PixelAt(image, 99, 10), band(0));
    const int startColumn[] = {0, 2, 5, 8, 10, 12, 15, 18, 20, 22, 25, 28, 30, 32, 35, 38, 40};
    for (int i = 1; i <= 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PixelAt(image, startColumn[i], 10), band(i));
        EXPECT_EQ(PixelAt(image, startColumn[i] - 1, 10), band(i - 1));
    }
    // Rings 19 and 20 collapse to nothing on 20 rows; ring 18 is the last one seen.
    EXPECT_EQ(PixelAt(image, 50, 10), band(18));
    // Brush and pen are left in the last ring's colour: the end colour.
    EXPECT_EQ(canvas.Brush.Color, end);
    EXPECT_EQ(canvas.Pen.Color, end);
}

TEST(PaintGradient, LeavesTheStartBrushAndTheLastBandPen) {
    QImage image = Blank(4, 4);
    TCanvas canvas(&image);
    PaintGradient(canvas, {0, 0, 4, 4}, clBlack, RGBColor(10, 10, 10), gsHorizontal);
    EXPECT_EQ(canvas.Brush.Color, clBlack);
    EXPECT_EQ(canvas.Brush.Style, bsSolid);
    EXPECT_EQ(canvas.Pen.Color, RGBColor(8, 8, 8));
}

TEST(Canvas, LinesLeaveOutTheirEndPoint) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        std::vector<QPoint> painted;
        std::vector<QPoint> left;
    };
    const Case cases[] = {
        {"right", 1, 1, 4, 1, {{1, 1}, {2, 1}, {3, 1}}, {{4, 1}, {0, 1}}},
        {"left", 4, 1, 1, 1, {{4, 1}, {3, 1}, {2, 1}}, {{1, 1}, {5, 1}}},
        {"down", 2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}, {{2, 3}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}, {{3, 3}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Blank(6, 5);
        TCanvas canvas(&image);
        canvas.Pen.Color = clRed;
        canvas.MoveTo(c.x0, c.y0);
        canvas.LineTo(c.x1, c.y1);
        for (QPoint p : c.painted)
            EXPECT_EQ(PixelAt(image, p.x(), p.y()), ToRgb(clRed)) << p.x() << "," << p.y();
        for (QPoint p : c.left)
            EXPECT_EQ(PixelAt(image, p.x(), p.y()), ToRgb(clWhite)) << p.x() << "," << p.y();
    }
}

TEST(Canvas, RectangleOutlineStaysOnTheOutermostPixels) {
    for (int width : {1, 2}) {
        SCOPED_TRACE(width);
        QImage image = Blank(10, 8);
        TCanvas canvas(&image);
        canvas.Pen = {clBlue, width, psSolid};
        canvas.Brush.Style = bsClear;
        canvas.Rectangle(width / 2, width / 2, 10, 8);
        for (int i = 0; i < width; ++i) {
            EXPECT_EQ(PixelAt(image, i, 4), ToRgb(clBlue));
            EXPECT_EQ(PixelAt(image, 9 - i, 4), ToRgb(clBlue));
            EXPECT_EQ(PixelAt(image, 5, i), ToRgb(clBlue));
            EXPECT_EQ(PixelAt(image, 5, 7 - i), ToRgb(clBlue));
        }
        EXPECT_EQ(PixelAt(image, width, 4), ToRgb(clWhite));
        EXPECT_EQ(PixelAt(image, 9 - width, 4), ToRgb(clWhite));
    }
}

TEST(Canvas, BrushCopyPaintsTheKeyColourWithTheBrush) {
    QImage glyph(2, 2, QImage::Format_RGB32);
    glyph.fill(QColor(255, 0, 255));
    glyph.setPixelColor(1, 1, QColor(0, 0, 0));
    QImage image = Blank(4, 4);
    TCanvas canvas(&image);
    canvas.Brush = {clGreen, bsSolid};
    canvas.BrushCopy({1, 1, 3, 3}, glyph, {0, 0, 2, 2}, RGBColor(255, 0, 255));
    EXPECT_EQ(PixelAt(image, 1, 1), ToRgb(clGreen));
    EXPECT_EQ(PixelAt(image, 2, 2), ToRgb(clBlack));
    EXPECT_EQ(PixelAt(image, 0, 0), ToRgb(clWhite));
    EXPECT_EQ(PixelAt(image, 3, 3), ToRgb(clWhite));
}

TEST(Canvas, DrawTextMeasuresFromTheLeftTopCorner) {
    TCanvas canvas;
    struct Case {
        unsigned format;
        QString measured;
    };
    // Without tfNoPrefix an ampersand marks the next character and is not drawn.
    const Case cases[] = {{tfNoPrefix, "A&B"}, {0, "AB"}, {tfCenter | tfNoPrefix, "A&B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TRect rect{10, 5, 200, 50};
        const int height = canvas.DrawText("A&B", rect, c.format | tfCalcRect);
        EXPECT_EQ(rect.Left, 10);
        EXPECT_EQ(rect.Top, 5);
        EXPECT_NEAR(rect.Width(), canvas.TextWidth(c.measured), 2); // kerning and bearings
        EXPECT_EQ(rect.Height(), height);
        EXPECT_EQ(height, canvas.TextHeight(c.measured));
    }
    TRect wrapped{0, 0, canvas.TextWidth("word word") - 1, 100};
    canvas.DrawText("word word", wrapped, tfWordBreak | tfCalcRect);
    EXPECT_GT(wrapped.Height(), canvas.TextHeight("word")); // more than one line
}
