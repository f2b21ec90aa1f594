#pragma once
// The drawing ground of the control library.
//
// Colours are resolved against the application palette at the moment they are used. A TFont is
// a face, a pixel height and a colour. TCanvas draws on a 32-bit off-screen image by the rules
// the controls' pictures are measured by: rectangles exclude their right and bottom edge, a line
// leaves out its end point, pen, brush and font stay set between calls, and text is laid out in
// a rectangle with alignment and word-break flags. PaintGradient fills a rectangle with a
// two-colour gradient drawn band by band.

#include "common/Color.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// A system colour reference as the user's current colour (taken from the application palette);
// a plain colour comes back unchanged.
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

// Resolves the colour, then yields its low byte as red, the second as green, the third as blue.
void SplitColor(TColor color, int& red, int& green, int& blue);

// A rectangle whose right and bottom edges lie just outside it: (0, 0, 4, 2) covers the
// columns 0 to 3 and the rows 0 and 1.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font as the controls describe it. Height below 0 is the character height in pixels (the
// usual form, -11 for an 11 pixel font); above 0 it is taken as the same pixel height.
struct TFont {
    std::string Name = "Tahoma";
    int Height = -11;
    TColor Color = clWindowText;
    unsigned Style = 0; // TFontStyle bits

    bool operator==(const TFont&) const = default;

    // The face at this height; a face that is not installed falls back to the closest sans
    // face at the same pixel height.
    QFont ToQFont() const;
};

// Where Debian's fonts-wine keeps faces with the metrics of the faces the windows are designed
// with: a folder fontconfig does not scan.
inline constexpr const char* kDesignFacesFolder = "/usr/share/wine/fonts";
// Adds Tahoma (regular and bold) and MS Sans Serif from the folder to the application's fonts,
// so the captions keep their designed widths; without them the windows fall back to DejaVu
// Sans. Returns the families added. Call once the application object exists.
QStringList AddDesignFaces(const QString& folder = QString::fromLatin1(kDesignFacesFolder));

enum TPenStyle { psSolid, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// Layout flags of TCanvas::DrawText.
enum TTextFormat : unsigned {
    tfLeft = 0,
    tfCenter = 1,
    tfRight = 2,
    tfWordBreak = 0x10,
    tfExpandTabs = 0x40,
    tfCalcRect = 0x400,
    tfNoPrefix = 0x800, // without it "&x" draws x underlined and "&&" one ampersand
};

class TCanvas {
public:
    explicit TCanvas(QImage* image = nullptr) : FImage(image) {}

    // The surface: a 32-bit image (RGB32 or ARGB32 premultiplied). Pen, brush, font and the
    // pen position stay when it changes.
    void SetImage(QImage* image) { FImage = image; }
    QImage* Image() const { return FImage; }
    // The whole surface.
    TRect ClipRect() const;

    TPen Pen;
    TBrush Brush;
    TFont Font;

    // Fills the rectangle with the brush (nothing with a clear brush).
    void FillRect(const TRect& r);
    void MoveTo(int x, int y);
    // A line from the pen position to (x, y), which becomes the pen position; the end point
    // itself is not painted. A wider pen widens the line to both sides of it.
    void LineTo(int x, int y);
    // The outline on the rectangle's outermost pixels with the pen, the inside with the brush.
    void Rectangle(int left, int top, int right, int bottom);
    // The ellipse that fills the rectangle, outlined with the pen, filled with the brush.
    void Ellipse(int left, int top, int right, int bottom);
    // Inverts every other pixel of the rectangle's outline (the keyboard focus mark).
    void DrawFocusRect(const TRect& r);

    // Copies the image with its top-left corner at (x, y).
    void Draw(int x, int y, const QImage& image);
    // Copies the source rectangle of the image into the destination, stretching as needed.
    void CopyRect(const TRect& dest, const QImage& image, const TRect& source);
    // As CopyRect, but source pixels of the key colour take the brush colour.
    void BrushCopy(const TRect& dest, const QImage& image, const TRect& source, TColor key);

    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
    // Text with its top-left corner at (x, y); with a solid brush on a box of the brush colour.
    void TextOut(int x, int y, const QString& text);
    // As TextOut, clipped to the rectangle.
    void TextRect(const TRect& clip, int x, int y, const QString& text);
    // Lays the text out in the rectangle (line breaks, word breaks and alignment by the
    // format) and draws it clipped to the rectangle, over the background. With tfCalcRect it
    // draws nothing and moves rect's right and bottom edge to the text's extent instead.
    // Returns the height of the text.
    int DrawText(const QString& text, TRect& rect, unsigned format);

private:
    void FillPixels(int left, int top, int right, int bottom, TColor color);
    void Stamp(int x, int y, int width, TColor color);
    void DrawLine(int x, int y, const TRect* clip, const QString& text);
    const QFont& QtFont() const;

    QImage* FImage;
    mutable TFont FCachedFor;
    mutable QFont FCachedFont;
    mutable bool FFontCached = false;
    int FPenX = 0;
    int FPenY = 0;
};

// Any other value paints the start colour only.
enum TGradientStyle : int { gsHorizontal, gsVertical, gsEllipse };

// Fills the rectangle with the start colour, then draws the bands from the start towards the
// end colour: one column per band (gsHorizontal), one row per band (gsVertical), or one filled
// ellipse per ring shrinking towards the centre (gsEllipse; its rings are measured from the
// canvas origin). The brush and the pen are left in the last colours used.
void PaintGradient(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor,
                   TGradientStyle style);
