// The "Internet Update" window on the offscreen platform, against kelvor-update-server (each
// test in a network of its own, so the server has port 4995) and scripted servers.
#include "update/u_update.h"

#include "platform/Clock.h"
#include "support/TestSupport.h"
#include "update/InternetUpdateIni.h"

#include "UpdateTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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
    // The window becomes active again as the window system makes it after one of its dialogs
    // closed, or when the user comes back from another program: another window is active
    // first, then this one.
    void Reactivate() {
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return !window->isActiveWindow(); }));
        window->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
    }
    // "Check for Update" again: "Close", then the window shown anew.
    void CloseAndShowAgain() {
        QTest::mouseClick(window->Qor_grbutton1, Qt::LeftButton);
        ASSERT_FALSE(window->isVisible());
        window->show();
        window->activateWindow();
    }
    // The checks the server has seen: each begins with a build request.
    int ServerChecks() const {
        const std::string log = server.Output();
        int count = 0;
        for (std::size_t at = log.find(" GETBUILD "); at != std::string::npos;
             at = log.find(" GETBUILD ", at + 1))
            ++count;
        return count;
    }
    int ListedChecks() const {
        const std::vector<std::string> messages = Messages();
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
            return m.rfind("Checking updates on ", 0) == 0;
        }));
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

    // Yes: the installer starts, and once the check has returned the application quits. The
    // application's own loop waits for that: a quit outside of it would end every later
    // modal loop of the test program at once.
    QAbstractButton* yes = window->MessageBox1->button(QMessageBox::Yes);
    QTimer::singleShot(0, yes, [yes] { yes->click(); });
    QTimer deadline; // gone with the test, so it can end no later test's loop
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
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
    EXPECT_EQ(window->MessageBox1->windowTitle(), "Kelvor");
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

    window->removeEventFilter(&counter);

    // Coming back from another program starts none either; "Check for Update" does.
    Reactivate();
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(scripted.Requests().size(), 3u);
    CloseAndShowAgain();
    EXPECT_TRUE(WaitUntil([&] { return scripted.Requests().size() > 3; }));
    EXPECT_TRUE(WaitUntil([&] { return !window->Busy(); }));
}

// The window system activates the window again whenever one of the check's dialogs closes, and
// when the user comes back from another program: only "Check for Update" starts a check.
TEST_F(UpdateWindow, TheChecksOwnDialogsAndOtherProgramsStartNoFurtherCheck) {
    KELVOR_REQUIRE_PROGRAM(minisign, "minisign");
    const SigningKey key(minisign);
    ASSERT_TRUE(key.Ok());
    window->Check().UpdateKey = key.PublicKeyLine();
    const std::string installer(5000, 'i');
    WriteFileBytes(root.File("KelvorInstall.exe"), installer);
    ASSERT_TRUE(key.Sign(root.File("KelvorInstall.exe"), false, "file:KelvorInstall.exe build:17"));
    ASSERT_TRUE(server.Start(root.Path(), 17));
    const auto saveDialogOpen = [&] {
        return window->SaveDialog1 && window->SaveDialog1->isVisible();
    };

    // The save dialog, cancelled.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil(saveDialogOpen));
    static_cast<QDialog&>(*window->SaveDialog1).reject();
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
    EXPECT_EQ(Messages().back(), "Updating interrupted");
    for (int i = 0; i < 2; ++i) { // after the dialog, and from another program
        Reactivate();
        EXPECT_FALSE(window->Busy());
        EXPECT_FALSE(saveDialogOpen());
        EXPECT_EQ(Messages().back(), "Updating interrupted");
    }
    EXPECT_EQ(ListedChecks(), 1);

    // The installer downloaded and verified, and No to the run question.
    CloseAndShowAgain();
    ASSERT_TRUE(WaitUntil(saveDialogOpen));
    SaveInto(downloads.Path());
    ASSERT_TRUE(WaitUntil([&] { return window->MessageBox1 && window->MessageBox1->isVisible(); }));
    EXPECT_EQ(window->MessageBox1->windowTitle(), "Kelvor");
    EXPECT_EQ(window->MessageBox1->text(), "Run KelvorInstall.exe now?");
    window->MessageBox1->button(QMessageBox::No)->click();
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
    Reactivate();
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(Messages().back(), "Updating finished");
    EXPECT_EQ(ListedChecks(), 1);
    EXPECT_EQ(window->Qor_progressbar1->Caption(), "Update Downloaded");
    // The bar ends full, measured against the installer; the signature shows in the list.
    EXPECT_EQ(window->Qor_progressbar1->Max(), installer.size());
    EXPECT_EQ(window->Qor_progressbar1->Position(), installer.size());
    EXPECT_THAT(Messages(), testing::Contains("Downloading KelvorInstall.exe.minisig.."));

    // The installer is there now: the question before it is replaced; No returns to the
    // dialog, which is then cancelled.
    CloseAndShowAgain();
    ASSERT_TRUE(WaitUntil(saveDialogOpen));
    QFileDialog& dialog = *window->SaveDialog1;
    dialog.setDirectory(QString::fromStdString(downloads.Path()));
    dialog.selectFile("KelvorInstall.exe");
    // The question runs modally inside the dialog's accept; it is answered from there.
    QString title, question;
    QTimer::singleShot(0, &dialog, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            question = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    static_cast<QDialog&>(dialog).accept();
    EXPECT_EQ(title, "Kelvor");
    EXPECT_EQ(question.toStdString(),
              downloads.File("KelvorInstall.exe") + " already exists.\nDo you want to replace it?");
    EXPECT_TRUE(saveDialogOpen());
    static_cast<QDialog&>(dialog).reject();
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
    Reactivate();
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(ListedChecks(), 1);
    EXPECT_TRUE(WaitUntil([&] { return ServerChecks() == 3; })) << server.Output();
    EXPECT_EQ(ReadFileBytes(downloads.File("KelvorInstall.exe")), installer);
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

// A saved place and size are held within the screen's available area, and above a minimum
// size; the border stays fixed at that size.
TEST_F(UpdateWindow, TheSavedPlaceAndSizeFitTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        WindowBounds saved;
        QRect expected;
    } cases[] = {
        {"larger than the screen", {0, 0, 30000, 30000}, area},
        {"left of and above the screen", {-500, -400, 181, 479}, {area.topLeft(), QSize(479, 181)}},
        {"right of and below the screen",
         {area.right() + 5000, area.bottom() + 5000, 181, 479},
         {area.right() - 478, area.bottom() - 180, 479, 181}},
        {"too small to show anything", {100, 120, 10, 20}, {100, 120, 240, 100}},
    };
    const std::string ini = home.File("InternetUpdate.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        WriteWindowBounds(ini, c.saved);
        window.emplace(clock);
        EXPECT_EQ(window->geometry(), c.expected);
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a fixed border";
        EXPECT_EQ(window->Qor_memo1->geometry(),
                  QRect(0, 25, c.expected.width(), c.expected.height() - 25));
    }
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
