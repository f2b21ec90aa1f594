// The gradient progress bar.
#include "controls/Qor_progressbar.h"

#include "common/DateTime.h"
#include "controls/DecimalText.h"

#include <QPainter>

#include <cmath>

// New bars are 150 by 22 pixels, with white text.
TQor_progressbar::TQor_progressbar(QWidget* parent) : TQor_Custom_PaintBox("r1.09/", parent) {
    // Paint covers every pixel, so nothing behind the bar is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    TFont font = Font();
    font.Color = clWhite;
    SetFont(font);
    resize(150, 22);
}

void TQor_progressbar::SetMin(double value) {
    if (value == FMin || std::isnan(value))
        return;
    FMin = value;
    // Setting Min 120 while Max is 100 raises Max to 120 and lifts Position to at least 120.
    if (FMin > FMax)
        FMax = FMin;
    if (FPosition < FMin)
        FPosition = FMin;
    update();
}

void TQor_progressbar::SetMax(double value) {
    if (value == FMax || std::isnan(value))
        return;
    FMax = value;
    if (FMin > FMax)
        FMin = FMax;
    if (FPosition > FMax)
        FPosition = FMax;
    update();
}

void TQor_progressbar::SetPosition(double value) {
    if (std::isnan(value))
        return;
    FPosition = value;
    if (FPosition > FMax)
        FPosition = FMax;
    if (FPosition < FMin)
        FPosition = FMin;
    // repaint paints before returning, where update only schedules a paint.
    repaint();
}

void TQor_progressbar::SetSteps(int value) {
    if (value == FSteps)
        return;
    FSteps = value < 0 ? 0 : value;
    update();
}

void TQor_progressbar::SetVertical(bool value) {
    if (value == FVertical)
        return;
    FVertical = value;
    repaint();
}

void TQor_progressbar::SetColorEnd(TColor value) {
    if (value == FColorEnd)
        return;
    FColorEnd = value;
    repaint();
}

void TQor_progressbar::SetColorStart(TColor value) {
    StoreAndRepaint(*this, FColorStart, value);
}
void TQor_progressbar::SetColorBack(TColor value) {
    StoreAndRepaint(*this, FColorBack, value);
}
void TQor_progressbar::SetColorBorder(TColor value) {
    StoreAndRepaint(*this, FColorBorder, value);
}
void TQor_progressbar::SetBorderWidth(int value) {
    StoreAndRepaint(*this, FBorderWidth, value);
}
void TQor_progressbar::SetValueAsText(bool value) {
    StoreAndRepaint(*this, FValueAsText, value);
}
void TQor_progressbar::SetAddToText(const std::string& value) {
    StoreAndRepaint(*this, FAddToText, value);
}

void TQor_progressbar::SetAlignment(TAlignment value) {
    FAlignment = value;
    update();
}

void TQor_progressbar::SetCaption(const std::string& value) {
    FCaption = value;
    update();
}

void TQor_progressbar::paintEvent(QPaintEvent*) {
    Paint();
    QPainter(this).drawImage(0, 0, FBitmap);
}

void TQor_progressbar::Paint() {
    // The canvas holds the address of the FBitmap member. Assigning a new image keeps the canvas
    // on it, and the image is only replaced when the widget's size has changed.
    if (FBitmap.size() != size())
        FBitmap = QImage(size(), QImage::Format_RGB32);
    const int w = width();
    const int h = height();

    double f = 0;
    // Min 0, Max 200 and Position 50 give f 0.25. A Position at or below Min, or Min equal to Max,
    // leaves the bar empty.
    if (FMax - FMin != 0 && FPosition > FMin)
        f = (FPosition - FMin) / std::fabs(FMax - FMin);
    if (FSteps > 0)
        f = static_cast<double>(RoundHalfEven(f * FSteps)) / FSteps;
    if (FBorderWidth < 0)
        FBorderWidth = 0;
    const int bw = FBorderWidth;
    const int length = FVertical ? h : w;
    // s is one step's length in pixels: width 150 with Steps 4 gives 37.5, which rounds to 38,
    // putting separators at 38, 76 and 114.
    const int s = FSteps > 0 ? static_cast<int>(RoundHalfEven(double(length) / FSteps)) : 0;

    // ColorStart lies at the empty end either way. The pen keeps the width it had.
    FCanvas.Pen.Style = psSolid;
    // The gradient covers the whole bar, and the background fill then hides the empty part. A
    // vertical bar fills from the bottom, so ColorEnd is at the top.
    if (FVertical)
        PaintGradient(FCanvas, FCanvas.ClipRect(), FColorEnd, FColorStart, gsVertical);
    else
        PaintGradient(FCanvas, FCanvas.ClipRect(), FColorStart, FColorEnd, gsHorizontal);

    FCanvas.Brush = {FColorBack, bsSolid};
    if (FVertical)
        FCanvas.FillRect({0, 0, w, static_cast<int>(RoundHalfEven(h * (1 - f)))});
    else
        FCanvas.FillRect({static_cast<int>(RoundHalfEven(f * w)), 0, w, h});

    if (bw > 0 && FSteps > 0 && s > 0) {
        FCanvas.Pen = {FColorBorder, bw, psSolid};
        // Draws Steps minus 1 separators, inset by the border width at both ends.
        for (int i = 1; i < FSteps; ++i) {
            const int p = i * s;
            if (FVertical) {
                FCanvas.MoveTo(bw, p);
                FCanvas.LineTo(w - bw, p);
            } else {
                FCanvas.MoveTo(p, bw);
                FCanvas.LineTo(p, h - bw);
            }
        }
    }

    if (bw > 0) {
        // bw pixels on every side, the odd widths included.
        const int b = bw / 2;
        FCanvas.Pen = {FColorBorder, bw, psSolid};
        FCanvas.Brush.Style = bsClear;
        FCanvas.Rectangle(b, b, w - bw + b + 1, h - bw + b + 1);
    }

    const QString text =
        QString::fromStdString(FValueAsText ? FormatFixed(FPosition, 2) + FAddToText : FCaption);
    FCanvas.Font = FFont;
    FCanvas.Brush.Style = bsClear;
    const int tw = FCanvas.TextWidth(text);
    const int th = FCanvas.TextHeight(text);
    // Centred by default. Left and right justification sit 2 pixels inside the border, and the
    // text is always centred vertically.
    int left = w / 2 - tw / 2;
    if (FAlignment == taLeftJustify)
        left = bw + 2;
    else if (FAlignment == taRightJustify)
        left = w - bw - tw - 2;
    FCanvas.TextOut(left, h / 2 - th / 2, text);
}
