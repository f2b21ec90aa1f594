// kelvor-icons DIR: writes the application icon as kelvor-<size>.png at the sizes the desktop's
// icon theme takes, for installing beside the desktop entry.
#include "ui/Artwork.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    // Painting into images needs no application object: the icon holds no text.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvor-icons DIR\n");
        return 2;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral("%1/kelvor-%2.png").arg(argv[1]).arg(size);
        if (!ApplicationIconImage(size).save(file)) {
            std::fprintf(stderr, "kelvor-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
