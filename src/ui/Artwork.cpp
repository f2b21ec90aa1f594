// The program's pictures, drawn with the toolkit's painter.
#include "ui/Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace {

const QColor kNavy(0x1B, 0x3A, 0x66);
const QColor kBlue(0x2E, 0x6D, 0xB4);
const QColor kHand(0x1A, 0x1A, 0x1A);

QImage TransparentImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A point at an angle on a circle; 0 degrees is twelve o'clock, clockwise.
QPointF OnDial(QPointF centre, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {centre.x() + radius * std::sin(a), centre.y() - radius * std::cos(a)};
}

QColor StateColour(ClockState state) {
    switch (state) {
    case ClockState::Initial:
        return QColor(0xE0, 0x1E, 0xD8);
    case ClockState::TimeRight:
        return QColor(0x1F, 0xA8, 0x3A);
    case ClockState::TimeSet:
        return QColor(0xFF, 0xD4, 0x1A);
    case ClockState::Failed:
        return QColor(0xE0, 0x1F, 0x1F);
    }
    return Qt::gray;
}

// The large clock of the icon and the banner, filling a square of `size` pixels at origin.
void PaintDial(QPainter& p, QPointF origin, double size) {
    const QPointF c(origin.x() + size / 2, origin.y() + size / 2);
    const double r = size / 2 - size * 0.03;

    // A soft shadow below the ring.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(QPointF(c.x(), c.y() + size * 0.025), r, r);

    // The ring, lit from the top.
    QLinearGradient ring(c.x(), c.y() - r, c.x(), c.y() + r);
    ring.setColorAt(0, kBlue);
    ring.setColorAt(1, kNavy);
    p.setBrush(ring);
    p.drawEllipse(c, r, r);

    // The face.
    const double face = r * 0.80;
    QRadialGradient light(c.x() - face * 0.3, c.y() - face * 0.35, face * 1.6);
    light.setColorAt(0, Qt::white);
    light.setColorAt(1, QColor(0xDD, 0xE4, 0xEE));
    p.setBrush(light);
    p.drawEllipse(c, face, face);

    // Twelve ticks, the quarters longer, where the size allows them.
    if (size >= 24) {
        for (int i = 0; i < 12; ++i) {
            const bool quarter = i % 3 == 0;
            QPen tick(kNavy, std::max(1.0, size * (quarter ? 0.035 : 0.02)), Qt::SolidLine,
                      Qt::RoundCap);
            p.setPen(tick);
            p.drawLine(OnDial(c, face * (quarter ? 0.74 : 0.82), i * 30.0),
                       OnDial(c, face * 0.92, i * 30.0));
        }
    }

    // Ten past ten, and a green second hand.
    p.setPen(QPen(kNavy, std::max(1.5, size * 0.07), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, OnDial(c, face * 0.50, 305));
    p.setPen(QPen(kNavy, std::max(1.2, size * 0.05), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, OnDial(c, face * 0.72, 60));
    if (size >= 24) {
        p.setPen(QPen(QColor(0x1F, 0xA8, 0x3A), std::max(1.0, size * 0.02), Qt::SolidLine,
                      Qt::RoundCap));
        p.drawLine(OnDial(c, face * 0.18, 180 + 150), OnDial(c, face * 0.80, 150));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    p.drawEllipse(c, size * 0.05, size * 0.05);
}

} // namespace

QImage StateClockImage(ClockState state) {
    QImage image = TransparentImage(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = StateColour(state);
    const QPointF c(8, 8);

    // The face in the state's colour, lit from the top left, with a dark rim.
    QRadialGradient face(5.5, 5, 11);
    face.setColorAt(0, colour.lighter(150));
    face.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(230), 1.0));
    p.setBrush(face);
    p.drawEllipse(c, 7.0, 7.0);

    // Three o'clock: the hands read as a clock even at this size.
    p.setPen(QPen(kHand, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, OnDial(c, 3.6, 90));
    p.setPen(QPen(kHand, 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, OnDial(c, 5.0, 0));
    return image;
}

void PaintApplicationIcon(QPainter& p, double size) {
    p.setRenderHint(QPainter::Antialiasing);
    PaintDial(p, QPointF(0, 0), size);
}

QImage ApplicationIconImage(int size) {
    QImage image = TransparentImage(size, size);
    QPainter p(&image);
    PaintApplicationIcon(p, size);
    return image;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(ApplicationIconImage(size)));
    return icon;
}

QImage BannerImage() {
    QImage image = TransparentImage(205, 44);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    PaintDial(p, QPointF(2, 2), 40);

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setStyleHint(QFont::SansSerif);
    name.setPixelSize(25);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(name);
    p.setPen(kNavy);
    p.drawText(QPointF(50, 26), QStringLiteral("Kelvor"));

    QFont line(QStringLiteral("DejaVu Sans"));
    line.setStyleHint(QFont::SansSerif);
    line.setPixelSize(10);
    line.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(line);
    p.setPen(QColor(0x5A, 0x6B, 0x80));
    p.drawText(QPointF(51, 39), QStringLiteral("TIME SYNCHRONISATION"));
    return image;
}
