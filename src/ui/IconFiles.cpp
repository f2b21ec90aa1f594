// kelvor-icons DIR NAME: writes the application icon as NAME-<size>.png at the sizes the
// desktop's icon theme takes, and as NAME.svg for the theme's scalable folder, for installing
// beside the desktop entry.
#include "ui/Artwork.h"

#include <QPainter>
#include <QString>
#include <QSvgGenerator>

#include <cstdio>

int main(int argc, char** argv) {
    // Painting into images needs no application object: the icon holds no text.
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvor-icons DIR NAME\n");
        return 2;
    }
    const QString base = QStringLiteral("%1/%2").arg(argv[1], argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral("%1-%2.png").arg(base).arg(size);
        if (!ApplicationIconImage(size).save(file)) {
            std::fprintf(stderr, "kelvor-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }

    // The same drawing as vectors, on the 256-pixel square.
    constexpr int kScalableSize = 256;
    QSvgGenerator svg;
    svg.setFileName(base + QStringLiteral(".svg"));
    svg.setResolution(96); // so that the drawing's own size is 256 CSS pixels
    svg.setSize(QSize(kScalableSize, kScalableSize));
    svg.setViewBox(QRect(0, 0, kScalableSize, kScalableSize));
    svg.setTitle(QStringLiteral("Kelvor"));
    QPainter p;
    if (!p.begin(&svg)) {
        std::fprintf(stderr, "kelvor-icons: cannot write %s.svg\n", qPrintable(base));
        return 1;
    }
    PaintApplicationIcon(p, kScalableSize);
    return p.end() ? 0 : 1;
}
