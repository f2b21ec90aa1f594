// The shared main of the core tests (no display): the guards, then a QCoreApplication.
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QNetworkProxy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const bool running = KelvorTestGuards(argc, argv);
    QCoreApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    testing::InitGoogleMock(&argc, argv);
    if (running)
        KelvorTestInstallListeners();
    return RUN_ALL_TESTS();
}
