// The gradient panel.
#include "controls/Qor_gradient.h"

#include <QCursor>
#include <QPainter>

// The timer is only set up here; it starts with SetAutoHide(true). The opaque-paint flag lets Qt
// skip clearing the background, since paintEvent covers every pixel with the image.
TQor_gradient::TQor_gradient(QWidget* parent) : TQor_Custom_Panel("r1.07/", parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    FColor = FColorStart;
    FTimer.setInterval(100);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { AutoHideTick(); });
}

// Returning on an equal value skips both the Color update and the repaint.
void TQor_gradient::SetColorStart(TColor value) {
    if (value == FColorStart)
        return;
    SetColor(value);
    StoreAndRepaint(*this, FColorStart, value);
}

void TQor_gradient::SetColorEnd(TColor value) {
    StoreAndRepaint(*this, FColorEnd, value);
}
void TQor_gradient::SetGradientStyle(TGradientStyle value) {
    StoreAndRepaint(*this, FGradientStyle, value);
}

void TQor_gradient::SetNumberofColors(int value) {
    StoreAndRepaint(*this, FNumberofColors, value);
}

void TQor_gradient::SetAutoHide(bool value) {
    FAutoHide = value;
    if (value)
        FTimer.start();
    else
        FTimer.stop();
}

// The bounds are strict, so for a panel at global (10,10), 50 wide, a pointer at x 10 counts as
// outside and x 11 to 59 as inside.
void TQor_gradient::AutoHideTick() {
    if (!FAutoHide)
        return;
    const QPoint p = mapToGlobal(QPoint(0, 0));
    const QPoint c = QCursor::pos();
    const bool inside =
        p.x() < c.x() && c.x() < p.x() + width() && p.y() < c.y() && c.y() < p.y() + height();
    if (inside && isHidden())
        show();
    else if (!inside && !isHidden())
        hide();
}

void TQor_gradient::Loaded() {
    if (FAutoHide && !isHidden())
        hide();
}

// The image is rebuilt only when the size changes, and FCanvas keeps drawing into it because it
// holds FBitmap's address. The whole image is repainted on every event because PaintGradient fills
// the full ClipRect first.
void TQor_gradient::paintEvent(QPaintEvent*) {
    if (FBitmap.size() != size())
        FBitmap = QImage(size(), QImage::Format_RGB32);
    PaintGradient(FCanvas, FCanvas.ClipRect(), FColorStart, FColorEnd, FGradientStyle);
    QPainter(this).drawImage(0, 0, FBitmap);
}
