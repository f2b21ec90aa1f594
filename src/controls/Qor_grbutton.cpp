// The gradient push button.
#include "controls/Qor_grbutton.h"

#include "common/DateTime.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

// The link calls the virtual FollowLinkedTo when the button should follow its control, and passes
// that control's enabled state to SetEnabled, which only stores FEnabled: it decides whether a
// click flips the LED and leaves the widget enabled.
TQor_grbutton::TQor_grbutton(QWidget* parent)
    : TQor_Custom_Panel("r1.10/", parent),
      FLink(
          *this, [this] { FollowLinkedTo(); }, [this](bool enabled) { SetEnabled(enabled); }) {
    // Paint covers every pixel, so nothing behind the button is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached with Tab and pressed with Space or Enter, like any push button of the desktop.
    setFocusPolicy(Qt::StrongFocus);
    // A copy of the font as it is now, so later changes to Font do not reach the hover font.
    FFontMouseOver = FFont;
    resize(80, 22);
}

void TQor_grbutton::SetCaption(const std::string& value) {
    StoreAndRepaint(*this, FCaption, value);
}
void TQor_grbutton::SetGradientEnd(TColor value) {
    StoreAndRepaint(*this, FGradientEnd, value);
}
void TQor_grbutton::SetGradientStyle(TGradientStyle value) {
    StoreAndRepaint(*this, FGradientStyle, value);
}
void TQor_grbutton::SetColorBorder(TColor value) {
    StoreAndRepaint(*this, FColorBorder, value);
}
void TQor_grbutton::SetBorderWidth(int value) {
    StoreAndRepaint(*this, FBorderWidth, value);
}
void TQor_grbutton::SetAlignment(TAlignment value) {
    StoreAndRepaint(*this, FAlignment, value);
}
void TQor_grbutton::SetVerticalAlignment(TVerticalAlignment value) {
    StoreAndRepaint(*this, FVerticalAlignment, value);
}
void TQor_grbutton::SetWordWrap(bool value) {
    StoreAndRepaint(*this, FWordWrap, value);
}
void TQor_grbutton::SetShowCaption(bool value) {
    StoreAndRepaint(*this, FShowCaption, value);
}
void TQor_grbutton::SetFontMouseOver(const TFont& value) {
    StoreAndRepaint(*this, FFontMouseOver, value);
}
void TQor_grbutton::SetLedExists(bool value) {
    StoreAndRepaint(*this, FLedExists, value);
}
void TQor_grbutton::SetLedState(bool value) {
    StoreAndRepaint(*this, FLedState, value);
}
void TQor_grbutton::SetLedColorOn(TColor value) {
    StoreAndRepaint(*this, FLedColorOn, value);
}
void TQor_grbutton::SetLedColorOff(TColor value) {
    StoreAndRepaint(*this, FLedColorOff, value);
}
void TQor_grbutton::SetLedStyle(tledstyle value) {
    StoreAndRepaint(*this, FLedStyle, value);
}
void TQor_grbutton::SetLedPosition(tledposition value) {
    StoreAndRepaint(*this, FLedPosition, value);
}

// Converted to 32-bit RGB, which drops any alpha; there is no comparison with the old glyph, so
// every call repaints.
void TQor_grbutton::SetGlyph(const QImage& value) {
    FGlyph = value.convertToFormat(QImage::Format_RGB32);
    update();
}

void TQor_grbutton::paintEvent(QPaintEvent*) {
    Paint();
    QPainter(this).drawImage(0, 0, FBitmap);
}

// Layers in order: gradient, glyph, LED, caption, border, focus mark, each over the ones before.
// The gradient fills every pixel, so a freshly allocated bitmap needs no clearing.
void TQor_grbutton::Paint() {
    if (FBitmap.size() != size())
        FBitmap = QImage(size(), QImage::Format_RGB32);
    // The pointer not over gives the panel's Color; over, ColorDown while pressed and ColorOver
    // otherwise. A press dragged off the button shows Color, because FOver is then false.
    TColor state = FColor;
    FCanvas.Font = FFont;
    if (FOver) {
        FCanvas.Font = FFontMouseOver;
        state = FPressed ? FColorDown : FColorOver;
    }
    const TRect all{0, 0, width(), height()};
    if (FGradinetFlip)
        PaintGradient(FCanvas, all, FGradientEnd, state, FGradientStyle);
    else
        PaintGradient(FCanvas, all, state, FGradientEnd, FGradientStyle);
    if (!FGlyph.isNull())
        DrawGlyph();
    // Reset before the LED so that DrawCaption narrows the caption area only when DrawLed has run
    // in this paint.
    FLedWidth = 0;
    if (FLedExists)
        DrawLed();
    if (FShowCaption)
        DrawCaption();
    if (FBorderWidth > 0) {
        // The pen stays this wide for the next paint's gradient lines.
        FCanvas.Pen = {FColorBorder, FBorderWidth, psSolid};
        FCanvas.Brush.Style = bsClear;
        FCanvas.Rectangle(FBorderWidth / 2, FBorderWidth / 2, width(), height());
    }
    // The keyboard's focus: a dotted rectangle one pixel inside the border.
    if (hasFocus()) {
        // Border width 1 gives inset 2: on an 80 by 22 button the mark spans (2, 2, 78, 20).
        const int inset = std::max(FBorderWidth, 0) + 1;
        FCanvas.DrawFocusRect({inset, inset, width() - inset, height() - inset});
    }
}

void TQor_grbutton::DrawGlyph() {
    const int gw = FGlyph.width();
    const int gh = FGlyph.height();
    // Centred, then shifted one pixel right and down: an 80 pixel button and a 16 pixel glyph give
    // left 40 - 8 + 1 = 33.
    const int left = width() / 2 - gw / 2 + 1;
    const int top = height() / 2 - gh / 2 + 1;
    // Pixels matching the glyph's top-left colour take the canvas brush colour, which at this
    // point is whatever PaintGradient left: its last band's colour.
    FCanvas.BrushCopy({left, top, left + gw, top + gh}, FGlyph, {0, 0, gw, gh},
                      FromQColor(FGlyph.pixelColor(0, 0)));
}

void TQor_grbutton::DrawLed() {
    const int bw = FBorderWidth;
    // Both branches give an 8 pixel wide LED, 4 pixels inside the border on the chosen side; on an
    // 80 pixel button with border 1 the right LED spans 67 to 75.
    const int x1 = FLedPosition == lpright ? width() - 12 - bw : bw + 4;
    const int x2 = FLedPosition == lpright ? width() - 4 - bw : bw + 12;
    // Rounded half to even around the middle: height 22 gives rows 7 to 15, height 21 gives 6.5
    // and 14.5, rounded to 6 and 14.
    const int y1 = static_cast<int>(RoundHalfEven(height() / 2.0 - 4));
    const int y2 = static_cast<int>(RoundHalfEven(height() / 2.0 + 4));
    FLedWidth = x2 - x1;
    FCanvas.Brush = {FLedState ? FLedColorOn : FLedColorOff, bsSolid};
    switch (FLedStyle) {
    case lssquare:
        FCanvas.FillRect({x1, y1, x2, y2});
        break;
    case lsellipse:
        // Outlined with the pen the gradient left: its last band's colour.
        FCanvas.Ellipse(x1, y1, x2, y2);
        break;
    case lsbox:
        // Here and in the check style the pen takes the LED colour at width 2, and both stay on
        // the canvas after this paint.
        FCanvas.Pen.Color = FCanvas.Brush.Color;
        FCanvas.Pen.Width = 2;
        FCanvas.MoveTo(x1, y1);
        FCanvas.LineTo(x1, y2);
        FCanvas.LineTo(x2, y2);
        FCanvas.LineTo(x2, y1);
        FCanvas.LineTo(x1 - bw, y1);
        break;
    case lscheck:
        FCanvas.Pen.Color = FCanvas.Brush.Color;
        FCanvas.Pen.Width = 2;
        FCanvas.MoveTo(x1, y1);
        FCanvas.LineTo(x2, y2);
        FCanvas.MoveTo(x1, y2);
        FCanvas.LineTo(x2, y1);
        break;
    }
}

void TQor_grbutton::DrawCaption() {
    const int bw = FBorderWidth;
    // The area inside the border, with FLedWidth taken off the side the LED sits on; without an
    // LED FLedWidth is 0 and nothing is taken off.
    TRect area{bw, bw, width() - bw, height() - bw};
    if (FLedPosition == lpleft)
        area.Left += FLedWidth;
    else
        area.Right -= FLedWidth;
    FCanvas.Brush.Style = bsClear;
    const unsigned format =
        tfNoPrefix | (FWordWrap ? tfWordBreak : 0u) | AlignmentFormat(FAlignment);
    const QString text = QString::fromStdString(FCaption);
    TRect box = area;
    // A measuring pass only. The box keeps its left and top, and its right and bottom move to the
    // text's extent. The flags match the drawing pass, so the measured height is the one drawn.
    FCanvas.DrawText(text, box, format | tfCalcRect);
    // Centred case: an area from 1 to 79 (78 wide) with text 40 wide gives dx 19, moving the box
    // from 1..41 to 20..60.
    int dx = (area.Width() - box.Width()) / 2;
    if (FAlignment == taLeftJustify)
        dx = area.Left;
    else if (FAlignment == taRightJustify)
        dx = area.Right - box.Right;
    int dy = (area.Height() - box.Height()) / 2;
    if (FVerticalAlignment == taAlignTop)
        dy = area.Top;
    else if (FVerticalAlignment == taAlignBottom)
        dy = area.Bottom - box.Height();
    box = {box.Left + dx, box.Top + dy, box.Right + dx, box.Bottom + dy};
    FCanvas.DrawText(text, box, format);
}

void TQor_grbutton::MouseEntered() {
    FOver = true;
    update();
    TQor_Custom_Panel::MouseEntered();
}

void TQor_grbutton::MouseLeft() {
    // FPressed stays set, so coming back with the button still held shows ColorDown again.
    FOver = false;
    update();
    TQor_Custom_Panel::MouseLeft();
}

void TQor_grbutton::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    TQor_Custom_Panel::MouseDown(button, shift, x, y);
    // The pressed colour shows at the next repaint.
    if (button == Qt::LeftButton)
        FPressed = true;
}

void TQor_grbutton::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    TQor_Custom_Panel::MouseUp(button, shift, x, y);
    FPressed = false;
}

void TQor_grbutton::Click() {
    TQor_Custom_Panel::Click();
    // Flipped after the base class has run and without a repaint, so the new LED state shows at
    // the next paint.
    if (FEnabled && FLedChangeOnClick)
        FLedState = !FLedState;
}

void TQor_grbutton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // One click per press; a held key does not repeat it.
        if (!event->isAutoRepeat())
            Click();
        event->accept();
        break;
    default:
        TQor_Custom_Panel::keyPressEvent(event);
    }
}

void TQor_grbutton::focusInEvent(QFocusEvent* event) {
    TQor_Custom_Panel::focusInEvent(event);
    update();
}

void TQor_grbutton::focusOutEvent(QFocusEvent* event) {
    TQor_Custom_Panel::focusOutEvent(event);
    update();
}

void TQor_grbutton::resizeEvent(QResizeEvent* event) {
    TQor_Custom_Panel::resizeEvent(event);
    FLink.TakeOffsets();
}
