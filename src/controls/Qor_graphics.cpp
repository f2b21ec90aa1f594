// Colours, fonts, the off-screen canvas and the gradient painter of the control library.
#include "controls/Qor_graphics.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The roles of the system colour references, by their index.
QColor SystemColor(unsigned index) {
    // The application palette is read on every call, so system colours follow palette changes.
    // Indices 10 and 11 both give Button, and any index above 24 gives Window.
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    case 0:
        return palette.color(QPalette::Mid); // scroll bar
    case 1:
        return palette.color(QPalette::Dark); // desktop
    case 2:
        return palette.color(QPalette::Highlight); // active caption
    case 3:
        return palette.color(QPalette::Mid); // inactive caption
    case 4:
        return palette.color(QPalette::Window); // menu
    case 5:
        return palette.color(QPalette::Base); // window
    case 6:
        return palette.color(QPalette::Shadow); // window frame
    case 7:
        return palette.color(QPalette::WindowText); // menu text
    case 8:
        return palette.color(QPalette::Text); // window text
    case 9:
        return palette.color(QPalette::HighlightedText); // caption text
    case 10:                                             // active border
    case 11:
        return palette.color(QPalette::Button); // inactive border
    case 12:
        return palette.color(QPalette::Mid); // application workspace
    case 13:
        return palette.color(QPalette::Highlight); // highlight
    case 14:
        return palette.color(QPalette::HighlightedText); // highlighted text
    case 15:
        return palette.color(QPalette::Button); // button face
    case 16:
        return palette.color(QPalette::Dark); // button shadow
    case 17:
        return palette.color(QPalette::Disabled, QPalette::Text); // grey text
    case 18:
        return palette.color(QPalette::ButtonText); // button text
    case 19:
        return palette.color(QPalette::WindowText); // inactive caption text
    case 20:
        return palette.color(QPalette::Light); // button highlight
    case 21:
        return palette.color(QPalette::Shadow); // dark 3-D shadow
    case 22:
        return palette.color(QPalette::Midlight); // 3-D light
    case 23:
        return palette.color(QPalette::ToolTipText); // hint text
    case 24:
        return palette.color(QPalette::ToolTipBase); // hint background
    default:
        return palette.color(QPalette::Window);
    }
}

// System colour references are resolved first, and qRgb always gives an opaque pixel.
QRgb ToQRgb(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return qRgb(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// QRect is built from a width and a height because its own right() and bottom() are inclusive,
// while TRect's Right and Bottom lie just past the area.
QRect ToQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// Round to nearest, ties to the even neighbour, in extended precision.
long double RoundHalfEvenExtended(long double value) {
    // For example, 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3, the fraction is 0.5 and
    // fmod(-3, 2) is -1, so the result is -2.
    const long double below = std::floor(value);
    const long double fraction = value - below;
    if (fraction > 0.5L)
        return below + 1;
    if (fraction < 0.5L)
        return below;
    return std::fmod(below, 2.0L) == 0 ? below : below + 1;
}

int RoundHalfEvenInt(double value) {
    // The value is widened to long double first, so the cast only drops the zero fraction of an
    // already rounded number.
    return static_cast<int>(RoundHalfEvenExtended(value));
}

// Line breaks as the text layout understands them.
QString UnifiedLineBreaks(const QString& text) {
    // Text without a carriage return comes back unchanged. CRLF pairs are replaced first so
    // "a\r\nb" becomes "a\nb"; replacing lone CRs first would give two breaks.
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// Text always starts at the top. Centre wins over right when both flags are set. Mnemonics show
// unless tfNoPrefix is set, so "&x" draws an underlined x.
int TextFlags(unsigned format) {
    int flags = Qt::AlignTop;
    if (format & tfCenter)
        flags |= Qt::AlignHCenter;
    else if (format & tfRight)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (format & tfWordBreak)
        flags |= Qt::TextWordWrap;
    if (format & tfExpandTabs)
        flags |= Qt::TextExpandTabs;
    if (!(format & tfNoPrefix))
        flags |= Qt::TextShowMnemonic;
    return flags;
}

// The columns of row y covered by the ellipse that fills the rectangle: the pixels whose
// centres lie inside it. False when the row has none.
bool EllipseSpan(int left, int top, int right, int bottom, int y, int& first, int& last) {
    // Worked case: a 4 by 4 box at the origin, row 0. Here cx is 2, py is -0.75 and half is about
    // 1.32, so first is ceil(0.18) = 1 and last is floor(2.82) = 2.
    if (y < top || y >= bottom || right <= left)
        return false;
    const double cx = (left + right) / 2.0;
    const double cy = (top + bottom) / 2.0;
    const double rx = (right - left) / 2.0;
    const double ry = (bottom - top) / 2.0;
    // The row is sampled at its pixel centre and scaled so that the ellipse's edge lies at 1.
    const double py = (y + 0.5 - cy) / ry;
    const double q = 1.0 - py * py;
    if (q < 0)
        return false;
    const double half = rx * std::sqrt(q);
    first = static_cast<int>(std::ceil(cx - 0.5 - half));
    last = static_cast<int>(std::floor(cx - 0.5 + half));
    return first <= last;
}

} // namespace

// For a system colour, the low byte picks the palette role. Any other value keeps its low 24 bits
// and drops the top byte.
TColor ColorToRGB(TColor color) {
    if (IsSystemColor(color))
        return FromQColor(SystemColor(color & 0xFF));
    return color & 0xFFFFFF;
}

QColor ToQColor(TColor color) {
    return QColor::fromRgb(ToQRgb(color));
}

// The alpha channel is dropped.
TColor FromQColor(const QColor& color) {
    return RGBColor(static_cast<unsigned>(color.red()), static_cast<unsigned>(color.green()),
                    static_cast<unsigned>(color.blue()));
}

void SplitColor(TColor color, int& red, int& green, int& blue) {
    const TColor rgb = ColorToRGB(color);
    red = static_cast<int>(RedOf(rgb));
    green = static_cast<int>(GreenOf(rgb));
    blue = static_cast<int>(BlueOf(rgb));
}

// DejaVu Sans is the fallback when Name is not installed. The sign of Height is ignored, so -11
// gives 11 pixels, and 0 gives 1 pixel.
QFont TFont::ToQFont() const {
    QFont font;
    font.setFamilies({QString::fromStdString(Name), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, std::abs(Height)));
    font.setBold(Style & fsBold);
    font.setItalic(Style & fsItalic);
    font.setUnderline(Style & fsUnderline);
    font.setStrikeOut(Style & fsStrikeOut);
    return font;
}

// A file that fails to load is skipped, and a family shared by several files is listed once. The
// result is empty when nothing loads.
QStringList AddDesignFaces(const QString& folder) {
    QStringList families;
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(folder + QLatin1Char('/') +
                                                         QString::fromLatin1(file));
        if (id < 0)
            continue;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!families.contains(family))
                families << family;
    }
    return families;
}

// The clip is the whole image; without an image it is an empty rectangle.
TRect TCanvas::ClipRect() const {
    return FImage ? TRect{0, 0, FImage->width(), FImage->height()} : TRect{};
}

// Right and bottom are exclusive, and the area is clipped to the image, so an area that lies fully
// outside draws nothing. Pixels are written as 32-bit QRgb values.
void TCanvas::FillPixels(int left, int top, int right, int bottom, TColor color) {
    if (!FImage)
        return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, FImage->width());
    bottom = std::min(bottom, FImage->height());
    if (left >= right || top >= bottom)
        return;
    const QRgb pixel = ToQRgb(color);
    // One look at the image's memory for the whole fill (scanLine() checks for sharing each time).
    uchar* const bits = FImage->bits();
    const qsizetype stride = FImage->bytesPerLine();
    for (int y = top; y < bottom; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(line + left, line + right, pixel);
    }
}

// A square of width pixels is drawn around the point, one extra pixel up and left when width is
// even. Width 3 at 10 covers 9 to 11; width 4 covers 8 to 11.
void TCanvas::Stamp(int x, int y, int width, TColor color) {
    const int from = width / 2;
    FillPixels(x - from, y - from, x - from + width, y - from + width, color);
}

// Any brush style other than solid draws nothing.
void TCanvas::FillRect(const TRect& r) {
    if (Brush.Style == bsSolid)
        FillPixels(r.Left, r.Top, r.Right, r.Bottom, Brush.Color);
}

void TCanvas::MoveTo(int x, int y) {
    FPenX = x;
    FPenY = y;
}

// The pen position moves even with a clear pen, so the next LineTo starts here. The end point
// itself is never drawn.
void TCanvas::LineTo(int x, int y) {
    const int x0 = FPenX;
    const int y0 = FPenY;
    FPenX = x;
    FPenY = y;
    if (Pen.Style == psClear)
        return;
    const int w = std::max(1, Pen.Width);
    const int from = w / 2;
    if (y0 == y) {
        // Left to right covers x0 .. x-1, right to left x+1 .. x0.
        const int a = x > x0 ? x0 : x + 1;
        const int b = x > x0 ? x : x0 + 1;
        FillPixels(a, y - from, b, y - from + w, Pen.Color);
        return;
    }
    if (x0 == x) {
        const int a = y > y0 ? y0 : y + 1;
        const int b = y > y0 ? y : y0 + 1;
        FillPixels(x - from, a, x - from + w, b, Pen.Color);
        return;
    }
    // Bresenham's line, stopping before the end point.
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    int cx = x0;
    int cy = y0;
    while (cx != x || cy != y) {
        Stamp(cx, cy, w, Pen.Color);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            cx += sx;
        }
        if (e2 <= dx) {
            err += dx;
            cy += sy;
        }
    }
}

// The corners are put in order, the solid fill goes first, and the outline is then drawn over it.
void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    if (Brush.Style == bsSolid)
        FillPixels(left, top, right, bottom, Brush.Color);
    if (Pen.Style == psClear || right == left || bottom == top)
        return;
    // The pen runs along the outermost pixels, as wide as it is, centred on them.
    const int w = std::max(1, Pen.Width);
    const int from = w / 2;
    const int ol = left - from;
    const int ot = top - from;
    const int orr = right - 1 - from + w;
    const int ob = bottom - 1 - from + w;
    const int il = ol + w;
    const int it = ot + w;
    const int ir = orr - w;
    const int ib = ob - w;
    // A pen too thick to leave an inside fills the whole outer box with the pen colour.
    if (il >= ir || it >= ib) {
        FillPixels(ol, ot, orr, ob, Pen.Color);
        return;
    }
    FillPixels(ol, ot, orr, it, Pen.Color);
    FillPixels(ol, ib, orr, ob, Pen.Color);
    FillPixels(ol, it, il, ib, Pen.Color);
    FillPixels(ir, it, orr, ib, Pen.Color);
}

// Each row is filled between the outer span and the span of the box shrunk by the pen width. The
// part in between gets the pen colour and the inner span gets the brush. With a clear pen, w is 0,
// so both spans are the same.
void TCanvas::Ellipse(int left, int top, int right, int bottom) {
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    const bool outline = Pen.Style != psClear;
    const int w = outline ? std::max(1, Pen.Width) : 0;
    for (int y = top; y < bottom; ++y) {
        int a = 0;
        int b = 0;
        if (!EllipseSpan(left, top, right, bottom, y, a, b))
            continue;
        // The inside is the ellipse of the rectangle narrowed by the pen on every side.
        int c = 0;
        int d = 0;
        const bool inside = EllipseSpan(left + w, top + w, right - w, bottom - w, y, c, d);
        // Rows above or below the inner ellipse are all ring: pen colour, or brush colour when
        // there is no pen.
        if (!inside) {
            if (outline)
                FillPixels(a, y, b + 1, y + 1, Pen.Color);
            else if (Brush.Style == bsSolid)
                FillPixels(a, y, b + 1, y + 1, Brush.Color);
            continue;
        }
        if (Brush.Style == bsSolid)
            FillPixels(c, y, d + 1, y + 1, Brush.Color);
        if (outline) {
            FillPixels(a, y, c, y + 1, Pen.Color);
            FillPixels(d + 1, y, b + 1, y + 1, Pen.Color);
        }
    }
}

// XOR flips only the colour bits and keeps alpha, so drawing the same rectangle twice restores the
// pixels. Only pixels where x+y is even are touched, which gives a dotted line.
void TCanvas::DrawFocusRect(const TRect& r) {
    if (!FImage || r.Right <= r.Left || r.Bottom <= r.Top)
        return;
    auto invert = [this](int x, int y) {
        if (x < 0 || y < 0 || x >= FImage->width() || y >= FImage->height() || (x + y) % 2)
            return;
        auto* line = reinterpret_cast<QRgb*>(FImage->scanLine(y));
        line[x] ^= 0x00FFFFFF;
    };
    // The top and bottom rows include the corners, and the side loops skip them, so no corner is
    // flipped twice. A one-pixel-tall or one-pixel-wide rectangle is not flipped twice either.
    for (int x = r.Left; x < r.Right; ++x) {
        invert(x, r.Top);
        if (r.Bottom - 1 > r.Top)
            invert(x, r.Bottom - 1);
    }
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        invert(r.Left, y);
        if (r.Right - 1 > r.Left)
            invert(r.Right - 1, y);
    }
}

void TCanvas::Draw(int x, int y, const QImage& image) {
    if (!FImage || image.isNull())
        return;
    QPainter painter(FImage);
    // Source mode copies the pixels, alpha included, instead of blending them over the target.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(x, y, image);
}

void TCanvas::CopyRect(const TRect& dest, const QImage& image, const TRect& source) {
    if (!FImage || image.isNull() || dest.Width() <= 0 || dest.Height() <= 0)
        return;
    QPainter painter(FImage);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The source rectangle is stretched to fill the destination.
    painter.drawImage(ToQRect(dest), image, ToQRect(source));
}

// The source part is scaled to the destination with nearest-neighbour sampling. Pixels equal to
// the key colour (alpha ignored) become the brush colour; all others are copied as opaque.
// Brush.Style is not checked.
void TCanvas::BrushCopy(const TRect& dest, const QImage& image, const TRect& source, TColor key) {
    if (!FImage || image.isNull() || dest.Width() <= 0 || dest.Height() <= 0)
        return;
    QImage part = image.copy(ToQRect(source));
    if (part.size() != QSize(dest.Width(), dest.Height()))
        part =
            part.scaled(dest.Width(), dest.Height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    part = part.convertToFormat(QImage::Format_RGB32);
    const QRgb keyPixel = ToQRgb(key) & 0xFFFFFF;
    const QRgb brushPixel = ToQRgb(Brush.Color);
    for (int y = 0; y < part.height(); ++y) {
        const int ty = dest.Top + y;
        if (ty < 0 || ty >= FImage->height())
            continue;
        const auto* from = reinterpret_cast<const QRgb*>(part.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(FImage->scanLine(ty));
        for (int x = 0; x < part.width(); ++x) {
            const int tx = dest.Left + x;
            if (tx < 0 || tx >= FImage->width())
                continue;
            to[tx] = (from[x] & 0xFFFFFF) == keyPixel ? brushPixel : (from[x] | 0xFF000000);
        }
    }
}

// The QFont is rebuilt only when Font differs from the copy it was made from. The returned
// reference stays the same object across rebuilds.
const QFont& TCanvas::QtFont() const {
    if (!FFontCached || !(FCachedFor == Font)) {
        FCachedFor = Font;
        FCachedFont = Font.ToQFont();
        FFontCached = true;
    }
    return FCachedFont;
}

int TCanvas::TextWidth(const QString& text) const {
    return QFontMetrics(QtFont()).horizontalAdvance(text);
}

// The text is ignored: the result is the font's line height.
int TCanvas::TextHeight(const QString&) const {
    return QFontMetrics(QtFont()).height();
}

// A solid brush first paints the text's box from its width and line height.
void TCanvas::TextOut(int x, int y, const QString& text) {
    if (Brush.Style == bsSolid)
        FillRect({x, y, x + TextWidth(text), y + TextHeight(text)});
    DrawLine(x, y, nullptr, text);
}

// The whole clip rectangle is filled (solid brush only), and the text is cut to it.
void TCanvas::TextRect(const TRect& clip, int x, int y, const QString& text) {
    FillRect(clip);
    DrawLine(x, y, &clip, text);
}

void TCanvas::DrawLine(int x, int y, const TRect* clip, const QString& text) {
    if (!FImage || text.isEmpty())
        return;
    QPainter painter(FImage);
    if (clip)
        painter.setClipRect(ToQRect(*clip));
    const QFont& font = QtFont();
    painter.setFont(font);
    painter.setPen(ToQColor(Font.Color));
    // (x, y) is the text's top-left corner; the painter places it by its base line.
    painter.drawText(QPoint(x, y + QFontMetrics(font).ascent()), text);
}

// With tfCalcRect, only the text is measured: Right and Bottom are set from the laid-out size and
// nothing is drawn. Negative sizes are measured as 0. The height is returned in every case, even
// without an image.
int TCanvas::DrawText(const QString& text, TRect& rect, unsigned format) {
    const QString laidOut = UnifiedLineBreaks(text);
    const QFont& font = QtFont();
    const int flags = TextFlags(format);
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(
        QRect(rect.Left, rect.Top, std::max(0, rect.Width()), std::max(0, rect.Height())), flags,
        laidOut);
    if (format & tfCalcRect) {
        rect.Right = rect.Left + bounds.width();
        rect.Bottom = rect.Top + bounds.height();
        return bounds.height();
    }
    if (!FImage)
        return bounds.height();
    // Only the text's bounding box gets the brush, not the whole rectangle.
    FillRect(TRect{bounds.left(), bounds.top(), bounds.left() + bounds.width(),
                   bounds.top() + bounds.height()});
    QPainter painter(FImage);
    painter.setClipRect(ToQRect(rect));
    painter.setFont(font);
    painter.setPen(ToQColor(Font.Color));
    painter.drawText(ToQRect(rect), flags, laidOut);
    return bounds.height();
}

void PaintGradient(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor,
                   TGradientStyle style) {
    int r1, g1, b1, r2, g2, b2;
    SplitColor(startColor, r1, g1, b1);
    SplitColor(endColor, r2, g2, b2);

    // The start colour fill covers the whole rectangle, so styles that draw no bands leave it
    // filled with the start colour.
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = startColor;
    canvas.FillRect(rect);

    const int w = rect.Right - rect.Left;
    const int h = rect.Bottom - rect.Top;
    // There is one band per column for horizontal and one per row for vertical. Ellipse uses the
    // smaller side. The count is at least 1, so an empty rectangle does not divide by zero.
    int n = style == gsHorizontal ? w : style == gsVertical ? h : std::min(w, h);
    if (n < 1)
        n = 1;
    // Worked case: black to 128 grey over 256 columns gives a step of 0.5. Column 1 rounds 0.5 to
    // 0 and column 3 rounds 1.5 to 2. The last column is 255, which gives 128 (127.5 rounded to
    // even), the end colour.
    const long double dr = static_cast<long double>(r2 - r1) / n;
    const long double dg = static_cast<long double>(g2 - g1) / n;
    const long double db = static_cast<long double>(b2 - b1) / n;
    const auto band = [&](int i) {
        const auto channel = [i](long double step, int base) {
            // Each channel is kept in one byte.
            return static_cast<unsigned>(
                       static_cast<long long>(RoundHalfEvenExtended(i * step + base))) &
                   0xFFu;
        };
        return RGBColor(channel(dr, r1), channel(dg, g1), channel(db, b1));
    };

    switch (style) {
    case gsHorizontal:
        for (int x = rect.Left; x < rect.Right; ++x) {
            canvas.Pen.Color = band(x - rect.Left);
            canvas.MoveTo(x, rect.Top);
            // LineTo stops before its end point, so each column covers exactly Top to Bottom-1.
            canvas.LineTo(x, rect.Bottom);
        }
        break;
    case gsVertical:
        for (int y = rect.Top; y < rect.Bottom; ++y) {
            canvas.Pen.Color = band(y - rect.Top);
            canvas.MoveTo(rect.Left, y);
            canvas.LineTo(rect.Right, y);
        }
        break;
    case gsEllipse: {
        // Each ring shrinks by sx and sy on every side. It runs to i equal to n, so the innermost
        // ellipse gets exactly the end colour.
        const double sx = static_cast<double>(w) / n / 2;
        const double sy = static_cast<double>(h) / n / 2;
        for (int i = 0; i <= n; ++i) {
            const int x1 = RoundHalfEvenInt(i * sx);
            const int y1 = RoundHalfEvenInt(i * sy);
            const TColor colour = band(i);
            canvas.Brush.Color = colour;
            canvas.Pen.Color = colour;
            canvas.Ellipse(x1, y1, w - x1, h - y1);
        }
        break;
    }
    // Any other style leaves only the start colour fill.
    default:
        break;
    }
}
