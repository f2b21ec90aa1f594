// What the package ships, checked from the build: kelvor-cli reports the version record it
// carries, and the scalable icon shows what the icon's pictures show.
#include "platform/VersionRecord.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(KelvorCliVersion, IsTheVersionRecordTheExecutableCarries) {
    const std::string built = BuiltProgram("kelvor-cli");
    const std::optional<FileVersionNumbers> own = ReadVersionRecord(built);
    ASSERT_TRUE(own);
    EXPECT_EQ(RunProgram(built, {"--version"}).out, "kelvor-cli 1.2.0 (build 16)\n");

    // A copy whose record says otherwise reports what its record says.
    TempDir dir;
    std::string bytes = ReadFileBytes(built);
    const auto text = [](const VersionRecordBytes& record) {
        return std::string(record.begin(), record.end());
    };
    const std::size_t at = bytes.find(text(EncodeVersionRecord(*own)));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, kVersionRecordSize, text(EncodeVersionRecord({3, 4, 5, 678})));
    const std::string copy = dir.File("kelvor-cli");
    WriteFileBytes(copy, bytes);
    fs::permissions(copy, fs::perms::owner_all);
    const RunResult r = RunProgram(copy, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "kelvor-cli 3.4.5 (build 678)\n");
}

// The mean difference of two pictures of one size, per colour channel and pixel (0 to 255).
double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

TEST(ApplicationIconFiles, TheScalableDrawingShowsThePicture) {
    const std::string icons = std::string(KELVOR_BINARY_DIR) + "/icons/org.kelvor.Kelvor";
    QSvgRenderer drawing(QString::fromStdString(icons + ".svg"));
    ASSERT_TRUE(drawing.isValid());
    for (int size : {48, 256}) {
        SCOPED_TRACE(size);
        const QImage picture(QString::fromStdString(icons + "-" + std::to_string(size) + ".png"));
        ASSERT_EQ(picture.size(), QSize(size, size));
        QImage rendered(size, size, QImage::Format_ARGB32_Premultiplied);
        rendered.fill(Qt::transparent);
        QPainter p(&rendered);
        drawing.render(&p);
        p.end();
        // Smaller sizes leave out the ticks and the second hand: only the large ones compare.
        EXPECT_LT(MeanDifference(rendered.convertToFormat(QImage::Format_ARGB32),
                                 picture.convertToFormat(QImage::Format_ARGB32)),
                  1.0);
    }
}

} // namespace
