// The "Internet Update" window on the offscreen platform, against kelvor-update-server (each
// test in a network of its own, so the server has port 4995) and scripted servers.
#include "update/u_update.h"

#include "platform/Clock.h"
#include "support/TestSupport.h"
#include "update/InternetUpdateIni.h"

#include "UpdateTestSupport.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

class UpdateWindow : public testing::Test {
protected:
    void SetUp() override {
        setenv("KELVOR_HOME", home.Path().c_str(), 1);
        WriteFileBytes(home.File("kelvor"), "program");
        window.emplace(clock);
        UpdateCheck& check = window->Check();
        check.Server.Host = "127.0.0.1";
        check.Server.ReadTimeout = 2000;
        check.ExecutablePath = home.File("kelvor");
        check.OwnBuild = 16;
    }
    void TearDown() override {
        window.reset();
        unsetenv("KELVOR_HOME");
    }

    // Shows the window (which activates it) and waits until its check has finished.
    void ShowAndWait() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(WaitUntil([&] {
            return !window->Busy() && !Lines().empty() && Messages().back() == "Updating finished";
        }));
    }
    // Answers the open save dialog with "KelvorInstall.exe" in the folder.
    void SaveInto(const std::string& folder) {
        QFileDialog& dialog = *window->SaveDialog1;
        dialog.setDirectory(QString::fromStdString(folder));
        dialog.selectFile("KelvorInstall.exe");
        static_cast<QDialog&>(dialog).accept();
    }
    std::vector<std::string> Lines() const { return window->Qor_memo1->Lines(); }
    // The lines without their time stamps.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            out.push_back(line.substr(line.find("> ") + 2));
        return out;
    }

    TempDir home, root, downloads;
    SimulatedClock clock;
    std::optional<TF_Update> window;
    UpdateServerPeer server;
};

TEST_F(UpdateWindow, TheDesignedLook) {
    EXPECT_EQ(window->windowTitle(), "Internet Update");
    EXPECT_EQ(window->size(), QSize(479, 181));
    EXPECT_EQ(window->Qor_progressbar1->geometry(), QRect(0, 0, 479, 25));
    EXPECT_EQ(window->Qor_progressbar1->Caption(), "testing");
    EXPECT_EQ(window->Qor_progressbar1->Max(), 100);
    EXPECT_EQ(window->Qor_progressbar1->Position(), 50);
    EXPECT_EQ(window->Qor_progressbar1->BorderWidth(), 2);
    EXPECT_EQ(window->Qor_memo1->geometry(), QRect(0, 25, 479, 156));
    EXPECT_EQ(window->Qor_memo1->ScrollBars(), ssBoth);
    EXPECT_FALSE(window->Qor_memo1->WordWrap());
    EXPECT_EQ(window->Qor_grbutton1->geometry(), QRect(391, 143, 76, 27));
    EXPECT_EQ(window->Qor_grbutton1->Caption(), "Close");
    EXPECT_EQ(window->Check().Server.Port, kUpdatePort);
    EXPECT_EQ(window->Check().Server.ConnectTimeout, 5000);
}

TEST_F(UpdateWindow, ActivationRunsTheCheckAndAReopenedWindowRunsAnother) {
    ASSERT_TRUE(server.Start(root.Path(), 17)); // nothing published: "not found" twice
    ShowAndWait();
    EXPECT_THAT(Lines().front(), MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}> Checking updates on "
                                              "127\\.0\\.0\\.1:4995\\.\\."));
    EXPECT_EQ(Messages().back(), "Updating finished");
    EXPECT_EQ(window->Qor_progressbar1->Caption(), "No Updates Available");
    EXPECT_EQ(window->Qor_progressbar1->Position(), 100);
    const std::size_t lines = Lines().size();

    // "Close" hides the window; showing it again clears the list and checks again.
    QTest::mouseClick(window->Qor_grbutton1, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    window->Qor_memo1->AddLine("an old line");
    ShowAndWait();
    EXPECT_EQ(Lines().size(), lines);
    EXPECT_EQ(Messages().back(), "Updating finished");
}

TEST_F(UpdateWindow, TheSaveDialogAndYesStartTheInstallerAndQuit) {
    KELVOR_REQUIRE_PROGRAM(minisign, "minisign");
    const SigningKey key(minisign);
    ASSERT_TRUE(key.Ok());
    window->Check().UpdateKey = key.PublicKeyLine();
    WriteFileBytes(root.File("KelvorInstall.exe"), "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
    ASSERT_TRUE(key.Sign(root.File("KelvorInstall.exe"), false, "file:KelvorInstall.exe build:17"));
    ASSERT_TRUE(server.Start(root.Path(), 17));

    window->show();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->SaveDialog1 && window->SaveDialog1->isVisible(); }));
    // Proposed in the program folder.
    EXPECT_EQ(window->SaveDialog1->directory().absolutePath().toStdString(), home.Path());
    SaveInto(downloads.Path());
    ASSERT_TRUE(WaitUntil([&] { return window->MessageBox1 && window->MessageBox1->isVisible(); }));
    EXPECT_EQ(window->MessageBox1->text(), "Run KelvorInstall.exe now?");
    EXPECT_EQ(window->Qor_progressbar1->Caption(), "Update Downloaded");

    // Yes: the installer starts, and once the check has returned the application quits.
    QAbstractButton* yes = window->MessageBox1->button(QMessageBox::Yes);
    QEventLoop loop;
    QTimer::singleShot(0, yes, [yes] { yes->click(); });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(Messages().back(), "Updating finished");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(downloads.File("ran")); }));
}

TEST_F(UpdateWindow, TheErrorBoxShowsTheErrorAndStartsNoNewCheck) {
    ScriptedUpdateServer scripted(
        {{"YES\r\n17\r\n"}, {"FNF\r\n"}, {"YES\r\n<b>1</b>\r\n"}, {"YES\r\n17\r\n"}});
    window->Check().Server.Port = scripted.Port();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->SaveDialog1 && window->SaveDialog1->isVisible(); }));
    SaveInto(downloads.Path());
    ASSERT_TRUE(WaitUntil([&] { return window->MessageBox1 && window->MessageBox1->isVisible(); }));
    EXPECT_EQ(window->MessageBox1->text(), "'<b>1</b>' is not a valid integer value");
    EXPECT_EQ(window->MessageBox1->textFormat(), Qt::PlainText);
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(Messages().back(), "Update available");

    // The window becomes active again when the box closes (the window system does that; here
    // the test does); that starts no check.
    int activations = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::WindowActivate;
            return false;
        }
    } counter(activations);
    window->installEventFilter(&counter);
    window->MessageBox1->button(QMessageBox::Ok)->click();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return activations == 1; }));
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(scripted.Requests().size(), 3u);

    // The user's next activation of the idle window runs a new check.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return !window->isActiveWindow(); }));
    window->activateWindow();
    EXPECT_TRUE(WaitUntil([&] { return scripted.Requests().size() > 3; }));
    EXPECT_TRUE(WaitUntil([&] { return !window->Busy(); }));
    window->removeEventFilter(&counter);
}

TEST_F(UpdateWindow, PlaceAndSizeLiveInInternetUpdateIni) {
    const std::string ini = home.File("InternetUpdate.ini");
    window.reset(); // writes the file
    EXPECT_EQ(ReadWindowBounds(ini, {}).Width, 479);
    EXPECT_EQ(ReadWindowBounds(ini, {}).Height, 181);

    WriteFileBytes(ini, "[InternetUpdate]\nLeft=100\nTop=120\nHeight=300\nWidth=600\n");
    window.emplace(clock);
    EXPECT_EQ(window->pos(), QPoint(100, 120));
    EXPECT_EQ(window->size(), QSize(600, 300));
    // The bar and the list fill the width; "Close" keeps to the lower right corner.
    EXPECT_EQ(window->Qor_progressbar1->width(), 600);
    EXPECT_EQ(window->Qor_memo1->geometry(), QRect(0, 25, 600, 275));
    EXPECT_EQ(window->Qor_grbutton1->geometry(), QRect(512, 262, 76, 27));
    window->move(40, 50);
    window.reset();
    EXPECT_EQ(ReadWindowBounds(ini, {}), (WindowBounds{40, 50, 300, 600}));
}

TEST_F(UpdateWindow, TheEnvironmentNamesAPrivateUpdateServer) {
    setenv("KELVOR_UPDATE_SERVER", "10.1.2.3:5000", 1);
    TF_Update named(clock);
    unsetenv("KELVOR_UPDATE_SERVER");
    EXPECT_EQ(named.Check().Server.Host, "10.1.2.3");
    EXPECT_EQ(named.Check().Server.Port, 5000);
    EXPECT_EQ(window->Check().Server.Port, kUpdatePort);
}

TEST_F(UpdateWindow, AnUnusableServerInTheEnvironmentShowsAnErrorBox) {
    ASSERT_TRUE(server.Start(root.Path(), 17)); // the built-in port, asked by nobody
    setenv("KELVOR_UPDATE_SERVER", "127.0.0.1:99999", 1);
    window.emplace(clock);
    unsetenv("KELVOR_UPDATE_SERVER");
    window->Check().Server.ReadTimeout = 2000;
    window->show();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->MessageBox1 && window->MessageBox1->isVisible(); }));
    EXPECT_EQ(window->MessageBox1->text().toStdString(),
              "KELVOR_UPDATE_SERVER names no update server: '127.0.0.1:99999' (HOST or HOST:PORT, "
              "port 1 to 65535)");
    EXPECT_EQ(window->MessageBox1->icon(), QMessageBox::Critical);
    EXPECT_EQ(window->Qor_progressbar1->Caption(), "Update Failed");
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(window->Busy());
}

} // namespace
