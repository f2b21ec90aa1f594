// The about box on the offscreen platform.
#include "ui/uabout.h"

#include "common/Defaults.h"
#include "platform/ProgramFolder.h"
#include "platform/VersionRecord.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// The context of this test program: its own executable carries the version record.
ProgramContext ThisProgram() {
    return {.ExecutablePath = ExecutablePath()};
}

TEST(About, TheVersionOfTheExecutableAtEveryShow) {
    Tfabout box(ThisProgram());
    EXPECT_EQ(box.windowTitle(), "About..");
    EXPECT_EQ(box.size(), QSize(259, 141));
    EXPECT_EQ(box.Qor_label2->Caption(), "Revision info");
    box.show();
    EXPECT_EQ(box.Qor_label2->Caption(), "Rev. 1.2.0 (build 16)");

    // An executable without a version record shows zeros; the next show reads again.
    TempDir dir;
    WriteFileBytes(dir.File("plain"), "#!/bin/sh\n");
    box.ExecutablePath = dir.File("plain");
    QTest::mouseClick(box.Qor_grbutton4, Qt::LeftButton); // "ok"
    EXPECT_FALSE(box.isVisible());
    box.show();
    EXPECT_EQ(box.Qor_label2->Caption(), "Rev. 0.0.0 (build 0)");
}

TEST(About, TheExecutableIsTheContexts) {
    TempDir dir;
    const VersionRecordBytes record = EncodeVersionRecord({3, 4, 5, 6});
    WriteFileBytes(dir.File("kelvor"), "program" + std::string(record.begin(), record.end()));
    Tfabout box({.ExecutablePath = dir.File("kelvor")});
    box.show();
    EXPECT_EQ(box.Qor_label2->Caption(), "Rev. 3.4.5 (build 6)");
}

TEST(About, TheLinkToTheMaker) {
    Tfabout box(ThisProgram());
    EXPECT_EQ(box.Qor_label3->Caption(), kMakerWebAddress);
    EXPECT_EQ(box.Qor_label3->GotoUrl(), kMakerWebAddress);
    EXPECT_EQ(box.Qor_label3->geometry(), QRect(40, 77, 169, 13));
    EXPECT_EQ(box.Qor_label2->geometry(), QRect(40, 64, 169, 13));
    EXPECT_EQ(box.Qor_grbutton4->geometry(), QRect(8, 111, 241, 22));
    EXPECT_EQ(box.Qor_grbutton4->Caption(), "ok");
    EXPECT_EQ(box.Qor_files1.Version().substr(0, 6), "r1.23/");
    // Hovering turns the text blue, leaving black again.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(box.Qor_label3, &enter);
    EXPECT_EQ(box.Qor_label3->Font().Color, clBlue);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(box.Qor_label3, &leave);
    EXPECT_EQ(box.Qor_label3->Font().Color, clBlack);
}

} // namespace
