// The shared main of the widget tests: the same guards as the core tests, and a QApplication
// on the offscreen platform unless the environment names another, with the program's faces.
#include "controls/Qor_graphics.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QNetworkProxy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Test discovery runs the binary at build time without the test environment.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const bool running = KelvorTestGuards(argc, argv);
    QApplication app(argc, argv);
    // The faces the program itself adds, so the windows are measured as users see them.
    AddDesignFaces();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    testing::InitGoogleMock(&argc, argv);
    if (running)
        KelvorTestInstallListeners();
    return RUN_ALL_TESTS();
}
