#pragma once
// Helpers of the control tests: a control's picture through its own paint event, its pixels
// as red-green-blue triples, the toolkit's pointer events, and where text ink lies.

#include "controls/Qor_graphics.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <functional>
#include <ostream>

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

inline void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// A colour (a system colour resolved now) as a triple.
inline Rgb ToRgb(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return {int(RedOf(rgb)), int(GreenOf(rgb)), int(BlueOf(rgb))};
}

inline Rgb PixelAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return {c.red(), c.green(), c.blue()};
}

// The control's picture as its paint event draws it.
inline QImage Render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline void SendEnter(QWidget& widget) {
    const QPointF inside(1, 1);
    QEnterEvent event(inside, inside, widget.mapToGlobal(inside));
    QCoreApplication::sendEvent(&widget, &event);
}

inline void SendLeave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

// The first and last column (inclusive) within the rectangle holding a pixel that the predicate
// accepts; first > last when there is none.
struct Span {
    int first = 1;
    int last = 0;
    bool Empty() const { return first > last; }
};

inline Span ColumnsWhere(const QImage& image, const TRect& area,
                         const std::function<bool(Rgb)>& accept) {
    Span span{area.Right, area.Left - 1};
    for (int x = area.Left; x < area.Right; ++x)
        for (int y = area.Top; y < area.Bottom; ++y)
            if (accept(PixelAt(image, x, y))) {
                span.first = std::min(span.first, x);
                span.last = std::max(span.last, x);
            }
    return span;
}

// Dark text ink on a light background.
inline bool IsDark(Rgb c) {
    return c.r < 110 && c.g < 110 && c.b < 110;
}

// One colour of the application palette set for the life of the object.
class ScopedPaletteColor {
public:
    ScopedPaletteColor(QPalette::ColorRole role, QColor colour) : FSaved(QApplication::palette()) {
        QPalette palette = FSaved;
        palette.setColor(role, colour);
        QApplication::setPalette(palette);
    }
    ~ScopedPaletteColor() { QApplication::setPalette(FSaved); }
    ScopedPaletteColor(const ScopedPaletteColor&) = delete;
    ScopedPaletteColor& operator=(const ScopedPaletteColor&) = delete;

private:
    QPalette FSaved;
};
