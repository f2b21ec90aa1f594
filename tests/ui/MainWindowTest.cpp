// The configuration window on the offscreen platform: loading the settings, every handler on
// its main paths, the password gate and the change dialog, list export and import, the status
// operations, and the errors that reach the error box.
#include "ui/Unit2.h"

#include "common/Text.h"
#include "config/PasswordDigest.h"
#include "config/Settings.h"
#include "config/upassword.h"
#include "support/Fakes.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include "FakeNotifyArea.h"
#include "ScriptedDialogs.h"
#include "config/ConfigTestSupport.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

// Kept at global scope, outside the anonymous namespace, so the name has external linkage and code
// elsewhere in the test program can link to it; this program answers true.
bool KelvorTestWantsPrivateNetwork() {
    return true;
}

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Messages = std::vector<ScriptedDialogs::Message>;

// A zone whose query always succeeds and reports only the given bias in minutes.
class FixedZone final : public Zone {
public:
    explicit FixedZone(int bias) { FInfo.Bias = bias; }
    std::optional<ZoneInformation> Query() const override { return FInfo; }

private:
    ZoneInformation FInfo;
};

// Clicks at the centre of the control's own rectangle, so both the press and the release fall
// inside it and the control takes them as a click.
void Click(QWidget& control) {
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, control.rect().center());
}

// The variables point the program's home and both XDG config folders into a fresh temporary
// folder, so each test starts with no settings, list or autostart entry. Members are destroyed in
// reverse order. The set-password dialog goes first. Next goes the window, with the notify area it
// took over. Only then are the variables restored and the folder removed.
class MainWindow : public testing::Test {
protected:
    // The window over the files written so far.
    TFKelvorSetup& Window() {
        // The window is built on the first call, so a test writes its files before and the window
        // loads them; files written after that call do not change what it loaded. The fake notify
        // area moves into the window here, and area remains the way to reach it.
        if (!window) {
            window = std::make_unique<TFKelvorSetup>(clock, zone, dialogs, std::move(ownArea));
            // Wired in before ShowAtStart, so the change-password button finds the dialog from the
            // start.
            setPassword = std::make_unique<Tfsetpassword>(window.get());
            window->fsetpassword = setPassword.get();
            window->ShowAtStart();
        }
        return *window;
    }
    void WriteList(const Strings& entries) {
        WriteFileBytes(home.File("TimeServers.Lst"), ServerListText(entries));
    }
    // Every settings file gets the one "[general]" header, so callers pass only key=value lines,
    // each ending in a newline.
    void WriteSettings(const std::string& lines) {
        WriteFileBytes(home.File("Kelvor.INI"), "[general]\n" + lines);
    }
    // Clicks the list's line with that text.
    void ClickLine(const std::string& text) {
        TQor_listbox& list = Window().Qor_listbox1;
        const auto& items = list.Items();
        // When the text is missing, find returns the end, the index equals Count, and the ASSERT
        // below ends this helper with a failure.
        const int index =
            static_cast<int>(std::find(items.begin(), items.end(), text) - items.begin());
        ASSERT_LT(index, list.Count()) << text;
        const TRect r = list.ItemRect(index);
        // The item rectangle is taken in the coordinates of the viewport, where the list draws its
        // items, so the click lands in the middle of that line.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    }
    // The password prompt, answered: Enter after typing the text, or closed when nothing.
    static void AnswerPrompt(ScriptedDialogs& answers, std::optional<std::string> text) {
        // The hook runs when the window opens a modal dialog. It checks that the dialog is the
        // password prompt and that it opened empty, then types the text and presses Enter. An
        // empty optional returns without Enter, which the gate takes as a closed prompt and
        // refuses.
        answers.Modal = [text](QDialog& window) {
            auto* prompt = dynamic_cast<Tfpassword*>(&window);
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(prompt->Qor_edit1.text(), "") << "every prompt opens empty";
            if (!text)
                return; // closed with its close button
            QTest::keyClicks(&prompt->Qor_edit1, QString::fromStdString(*text));
            QTest::keyClick(&prompt->Qor_edit1, Qt::Key_Return);
            EXPECT_FALSE(prompt->isVisible()) << "Enter closes the prompt";
        };
    }
    // The autostart entry under the first folder of XDG_CONFIG_DIRS, which the fixture points into
    // the temporary home; its presence shows that starting with the session is on.
    std::string MachineEntry() const { return home.File("etc-xdg") + "/autostart/Kelvor.desktop"; }

    TempDir home;
    ScopedEnv kelvorHome{"KELVOR_HOME", home.Path()};
    ScopedEnv machineDirs{"XDG_CONFIG_DIRS", home.File("etc-xdg")};
    ScopedEnv userDir{"XDG_CONFIG_HOME", home.File("config")};
    FakeClock clock;
    FixedZone zone{0};
    ScriptedDialogs dialogs;
    // Created here so a test can set the area up before the window exists; area stays usable after
    // the window takes ownership, for as long as the window lives.
    std::unique_ptr<FakeNotifyArea> ownArea = std::make_unique<FakeNotifyArea>();
    FakeNotifyArea* area = ownArea.get();
    std::unique_ptr<TFKelvorSetup> window;
    std::unique_ptr<Tfsetpassword> setPassword;
};

// The list is written unsorted and loads sorted. Each key ticks its box: runonwinstart CheckBox1,
// logtofile CheckBox3, admincheck CheckBox5 and custominterval CheckBox6. With no minimizeonstart
// key, CheckBox2 stays clear, and starttime becomes the cycle's reference time.
TEST_F(MainWindow, CreationLoadsTheSettingsAndTheSortedList) {
    WriteList({"c", "A", "b"});
    WriteSettings("runonwinstart=1\nlogtofile=1\nlogfilename=" + home.File("kelvor.log") +
                  "\nstartserver=0\nadmincheck=1\nadminpass=plain\nupdateinterval=90s\n"
                  "custominterval=1\nstarttime=45000.5\n");
    TFKelvorSetup& w = Window();

    EXPECT_EQ(w.windowTitle(), "Kelvor (GMT)");
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"A", "b", "c"}));
    EXPECT_TRUE(w.CheckBox1.isChecked());
    EXPECT_FALSE(w.CheckBox2.isChecked());
    EXPECT_TRUE(w.CheckBox3.isChecked());
    EXPECT_TRUE(w.CheckBox5.isChecked());
    EXPECT_TRUE(w.CheckBox6.isChecked());
    EXPECT_EQ(w.Edit2.text(), "90s");
    EXPECT_EQ(w.IntervalText(), "90s");
    EXPECT_EQ(w.FEngine.Cycle.ReferenceTime(), 45000.5);
    EXPECT_EQ(w.Qor_logfile1.Filename(), home.File("kelvor.log"));
    // A ticked "Run Kelvor on Windows Startup" writes the autostart entry again at every start.
    EXPECT_TRUE(fs::exists(MachineEntry()));
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(dialogs.Messages.empty());

    // Unticking it removes the entry.
    w.CheckBox1.setChecked(false);
    EXPECT_FALSE(fs::exists(MachineEntry()));
}

TEST_F(MainWindow, FirstStartWithoutFiles) {
    TFKelvorSetup& w = Window();
    // Without a list file the window falls back to six built-in servers and an interval of 3600,
    // and the tray icon shows image 0 of ImageList1.
    EXPECT_EQ(w.Qor_listbox1.Count(), 6);
    EXPECT_EQ(w.Edit2.text(), "3600");
    for (QCheckBox* box :
         {&w.CheckBox1, &w.CheckBox2, &w.CheckBox3, &w.CheckBox4, &w.CheckBox5, &w.CheckBox6})
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    EXPECT_EQ(w.Label3.text(), "--");
    EXPECT_EQ(w.FEngine.Cycle.ReferenceTime(), 0);
    EXPECT_FALSE(fs::exists(MachineEntry()));
    EXPECT_EQ(w.Qor_trayicon1.Icon().cacheKey(), w.ImageList1[0].cacheKey());
}

// Each case builds a window over its own zone without ShowAtStart, so the title is set on
// construction. The hour offset is minus the bias over 60: 210 minutes gives -3.5, and -120 gives
// +2.
TEST_F(MainWindow, TitleShowsTheZonesBaseBias) {
    struct Case {
        int bias;
        const char* title;
    } cases[] = {{0, "Kelvor (GMT)"}, {-120, "Kelvor (GMT+2)"}, {210, "Kelvor (GMT-3.5)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FixedZone other(c.bias);
        TFKelvorSetup w(clock, other, dialogs, std::make_unique<FakeNotifyArea>());
        EXPECT_EQ(w.windowTitle(), c.title);
    }
}

// Each pass gives the window a new area, owned through the unique_ptr; notify stays valid until w
// goes at the end of the pass. With TrayWindow 0 the area refuses the icon, so the window
// minimises but stays on the taskbar instead of hiding.
TEST_F(MainWindow, StartMinimisedGoesToTheTrayOrWithoutOneToTheTaskbar) {
    WriteSettings("minimizeonstart=1\n");
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        auto* notify = new FakeNotifyArea;
        notify->TrayWindow = tray ? 1 : 0;
        TFKelvorSetup w(clock, zone, dialogs, std::unique_ptr<NotifyArea>(notify));
        w.ShowAtStart();
        EXPECT_TRUE(w.isMinimized());
        EXPECT_EQ(w.isVisible(), !tray);
        EXPECT_EQ(w.Qor_trayicon1.HiddenToTray(), tray);
        EXPECT_EQ(notify->Present, tray);
    }
}

// Qor_grbutton1 adds, Qor_grbutton2 modifies and Qor_grbutton3 deletes the selected entry; each
// change that happens clears the host box, and the list stays sorted throughout.
TEST_F(MainWindow, ListEditing) {
    WriteList({"a", "c"});
    TFKelvorSetup& w = Window();

    Click(w.Qor_grbutton1); // nothing to add
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "c"}));

    w.Qor_edit1.SetText("b");
    Click(w.Qor_grbutton1);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(w.Qor_edit1.Text(), "");

    // Buttons that need a selection do nothing without one.
    w.Qor_listbox1.SetItemIndex(-1);
    w.Qor_edit1.SetText("x");
    Click(w.Qor_grbutton2);
    Click(w.Qor_grbutton3);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(w.Qor_edit1.Text(), "x");

    // A click on a line puts its text into the host box.
    ClickLine("a");
    EXPECT_EQ(w.Qor_edit1.Text(), "a");
    EXPECT_EQ(w.focusWidget(), &w.Qor_edit1);

    // Modify: the entry takes the new text and its place in the order, and stays selected.
    w.Qor_edit1.SetText("d");
    Click(w.Qor_grbutton2);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"b", "c", "d"}));
    // Changing "a" to "d" re-sorts the list to b, c, d, and the selection follows the entry to its
    // new index 2.
    EXPECT_EQ(w.Qor_listbox1.ItemIndex(), 2);
    EXPECT_EQ(w.Qor_edit1.Text(), "");
    Click(w.Qor_grbutton2); // an empty host box changes nothing
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"b", "c", "d"}));

    ClickLine("c");
    Click(w.Qor_grbutton3);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"b", "d"}));
    EXPECT_EQ(w.Qor_edit1.Text(), "");
    EXPECT_EQ(w.focusWidget(), &w.Qor_edit1);
    EXPECT_TRUE(dialogs.Messages.empty());
}

// Qor_grbutton12 syncs to the selected server. Without a selection it shows an error and changes
// nothing. With one, it sets ManualTarget and puts the cycle's reference time to 0.
TEST_F(MainWindow, SyncToSelected) {
    WriteList({"a", "b"});
    TFKelvorSetup& w = Window();
    // A reference time other than 0 lets the check after the refused click tell "unchanged" from
    // "reset".
    w.FEngine.Cycle.SetReferenceTime(clock.Now());

    Click(w.Qor_grbutton12);
    EXPECT_EQ(dialogs.Messages, Messages({{"No server selected.", TMsgDlgType::mtError}}));
    EXPECT_EQ(w.FEngine.Cycle.ReferenceTime(), clock.Now());

    ClickLine("b");
    Click(w.Qor_grbutton12);
    EXPECT_EQ(w.FEngine.Cycle.ManualTarget(), "b");
    EXPECT_EQ(w.FEngine.Cycle.ReferenceTime(), 0);

    // The list's context menu: "Sync to Selected", and "Calcel", which does nothing.
    ClickLine("a");
    w.Calcel1->trigger();
    EXPECT_EQ(w.FEngine.Cycle.ManualTarget(), "b");
    // Only "Sync to Selected" changes the target, and the error from the first click stays the
    // only message.
    w.SynctoSelected1->trigger();
    EXPECT_EQ(w.FEngine.Cycle.ManualTarget(), "a");
    EXPECT_EQ(dialogs.Messages.size(), 1u);

    // A mouse context-menu event on the list's viewport opens PopupMenu1, which is hidden again so
    // that no popup stays open.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                           w.Qor_listbox1.viewport()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(w.Qor_listbox1.viewport(), &menu);
    EXPECT_TRUE(w.PopupMenu1.isVisible());
    w.PopupMenu1.hide();
}

// Qor_grbutton5 minimises. With CheckBox2 ticked it does so at once; otherwise it asks first. Yes
// hides the window to the tray and also ticks CheckBox2, and No leaves the window as it was.
TEST_F(MainWindow, CancelMinimisesOrAsksFirst) {
    struct Case {
        const char* name;
        bool ticked;
        bool answer;
        bool asked;
        bool minimised;
    } cases[] = {
        {"ticked: at once", true, true, false, true},
        {"asked, Yes", false, true, true, true},
        {"asked, No", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs answers;
        // One scripted answer for the confirmation; the ticked case never uses it.
        answers.Answers = {c.answer};
        TFKelvorSetup w(clock, zone, answers, std::make_unique<FakeNotifyArea>());
        w.ShowAtStart();
        w.CheckBox2.setChecked(c.ticked);
        Click(w.Qor_grbutton5);
        if (c.asked)
            EXPECT_EQ(answers.Messages,
                      Messages({{"Minimize Kelvor to Tray?", TMsgDlgType::mtConfirmation}}));
        else
            EXPECT_TRUE(answers.Messages.empty());
        EXPECT_EQ(w.isVisible(), !c.minimised);
        EXPECT_EQ(w.Qor_trayicon1.HiddenToTray(), c.minimised);
        EXPECT_EQ(w.CheckBox2.isChecked(), c.minimised);
    }
}

// Qor_grbutton6 opens a save dialog in the folder of the path in Edit1. The chosen file goes into
// Edit1, and the log takes it at once, which creates the file.
TEST_F(MainWindow, BrowseStartsInTheLogFoldersAndNamesTheLogAtOnce) {
    TFKelvorSetup& w = Window();
    const std::string folder = home.File("logs");
    fs::create_directories(folder);
    w.Edit1.setText(QString::fromStdString(folder + "/old.txt"));

    dialogs.Choice = folder + "/new.txt";
    Click(w.Qor_grbutton6);
    ASSERT_EQ(dialogs.FileDialogs.size(), 1u);
    const auto& [kind, setup] = dialogs.FileDialogs[0];
    EXPECT_EQ(kind, "save");
    EXPECT_EQ(setup.InitialDir, folder);
    EXPECT_EQ(setup.DefaultExt, ".txt");
    EXPECT_EQ(setup.Filter, "Text files (*.txt)|*.txt");
    EXPECT_EQ(w.Edit1.text().toStdString(), folder + "/new.txt");
    // The log uses it before "Apply Settings".
    EXPECT_EQ(w.Qor_logfile1.Filename(), folder + "/new.txt");
    EXPECT_TRUE(fs::exists(folder + "/new.txt"));

    // An empty box starts in the program folder; a cancelled dialog changes nothing.
    w.Edit1.clear();
    dialogs.Choice.reset();
    Click(w.Qor_grbutton6);
    // With Edit1 empty the dialog starts in the home KELVOR_HOME points at, while its file name is
    // still the one chosen before.
    EXPECT_EQ(dialogs.FileDialogs.back().second.InitialDir, home.Path());
    EXPECT_EQ(dialogs.FileDialogs.back().second.FileName, folder + "/new.txt")
        << "the dialog keeps the name chosen last";
    EXPECT_EQ(w.Edit1.text(), "");
    EXPECT_EQ(w.Qor_logfile1.Filename(), folder + "/new.txt");
}

// Each case writes its own settings, builds a window without showing it and calls the gate
// directly. With checking off nobody is asked. An empty stored password passes only an empty
// entry. A digest passes the exact, case-sensitive password. A stored value that is not a digest
// is compared as plain text.
TEST_F(MainWindow, PasswordGate) {
    const std::string digest = MakePasswordDigest("s3cret", kPasswordDigestMinIterations);
    struct Case {
        const char* name;
        bool checking;
        std::string stored;
        std::optional<std::string> entry; // nothing: the prompt is closed
        bool prompted;
        bool passes;
    } cases[] = {
        {"checking off", false, digest, std::nullopt, false, true},
        {"no password, Enter", true, "", "", true, true},
        {"no password, a text", true, "", "x", true, false},
        {"right password", true, digest, "s3cret", true, true},
        {"wrong password", true, digest, "S3cret", true, false},
        {"prompt closed", true, digest, std::nullopt, true, false},
        {"plain stored password", true, "plain", "plain", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(std::string("admincheck=") + (c.checking ? "1" : "0") +
                      "\nadminpass=" + c.stored + "\n");
        ScriptedDialogs gate;
        TFKelvorSetup w(clock, zone, gate, std::make_unique<FakeNotifyArea>());
        AnswerPrompt(gate, c.entry);
        EXPECT_EQ(w.CheckAdminPassword(), c.passes);
        EXPECT_EQ(gate.Shown, c.prompted ? Strings{"Enter Password (Kelvor)"} : Strings{});
        EXPECT_TRUE(gate.Messages.empty()) << "a refusal shows nothing";
    }
}

// With the window hidden to the tray, the icon's mouse messages reach the window through the fake
// area, and each prompt is answered by the hook set just before the click.
TEST_F(MainWindow, ATrayClickPassesTheGateAndRestoresTheWindow) {
    WriteSettings("admincheck=1\nadminpass=plain\n");
    TFKelvorSetup& w = Window();
    w.MinimizeApplication();
    ASSERT_FALSE(w.isVisible());
    ASSERT_TRUE(area->Present);

    // The middle button does nothing, not even the prompt.
    area->Mouse(WM_MBUTTONDOWN);
    area->Mouse(WM_MBUTTONUP);
    EXPECT_TRUE(dialogs.Shown.empty());
    EXPECT_FALSE(w.isVisible());

    AnswerPrompt(dialogs, "wrong");
    area->Mouse(WM_LBUTTONDOWN);
    area->Mouse(WM_LBUTTONUP);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(area->Present);

    // Left and right clicks both open the gate. The wrong answer keeps the window hidden and the
    // icon in the tray. The right one restores the window and removes the icon, two prompts in
    // all.
    AnswerPrompt(dialogs, "plain");
    area->Mouse(WM_RBUTTONDOWN);
    area->Mouse(WM_RBUTTONUP);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_FALSE(w.Qor_trayicon1.HiddenToTray());
    EXPECT_FALSE(area->Present) << "the icon goes when the window is back";
    EXPECT_EQ(dialogs.Shown.size(), 2u);
    EXPECT_TRUE(dialogs.Messages.empty());
}

// The prompt is a window of the main window, so the tray icon stays reachable while it is open.
// A window manager offers to minimise it anyway: a minimised prompt comes back by itself, and a
// click on the icon while the prompt is open brings that prompt back instead of a second one.
TEST_F(MainWindow, AMinimisedPromptComesBackAndATrayClickOpensNoSecondOne) {
    // minimizeonstart hides the window to the tray at creation, so the prompt opens while the main
    // window is hidden.
    WriteSettings("minimizeonstart=1\nadmincheck=1\nadminpass=plain\n");
    TFKelvorSetup& w = Window();
    ASSERT_TRUE(w.Qor_trayicon1.HiddenToTray());
    int prompts = 0;
    // The hook runs while the prompt is shown and minimises it twice. The first time checks that
    // it returns on its own. The second checks that a tray click restores it rather than opening
    // another. Then it answers, and prompts counts the modal openings.
    dialogs.Modal = [&](QDialog& shown) {
        ++prompts;
        auto& prompt = dynamic_cast<Tfpassword&>(shown);
        EXPECT_EQ(prompt.windowModality(), Qt::WindowModal);
        EXPECT_EQ(prompt.parentWidget(), &w);
        prompt.showMinimized();
        // WaitUntil keeps checking until the prompt is restored and visible, since it does not
        // come back within showMinimized itself.
        EXPECT_TRUE(WaitUntil([&] { return !prompt.isMinimized() && prompt.isVisible(); }))
            << "it comes back by itself";
        prompt.showMinimized();
        area->Mouse(WM_LBUTTONDOWN);
        area->Mouse(WM_LBUTTONUP);
        EXPECT_FALSE(prompt.isMinimized()) << "the click brings it back at once";
        EXPECT_TRUE(prompt.isVisible());
        QTest::keyClicks(&prompt.Qor_edit1, "plain");
        QTest::keyClick(&prompt.Qor_edit1, Qt::Key_Return);
    };
    area->Mouse(WM_RBUTTONDOWN);
    area->Mouse(WM_RBUTTONUP);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(w.isVisible());
    // Once answered, the window no longer holds a prompt.
    EXPECT_EQ(w.Prompt(), nullptr);
}

// Qor_grbutton11 opens the set-password dialog. The hook types both boxes and presses Apply only
// when told to. Messages are cleared before each click, so each check sees only that click's box.
TEST_F(MainWindow, ChangePassword) {
    WriteSettings("admincheck=1\nadminpass=old\n");
    TFKelvorSetup& w = Window();
    Tfsetpassword& dialog = *setPassword;
    // The user types both boxes and closes the dialog with "Apply" (or with its close button).
    auto answer = [&](const char* password, const char* confirmation, bool apply) {
        dialogs.Modal = [=, &dialog](QDialog& shown) {
            ASSERT_EQ(&shown, &dialog);
            // Qor_edit1 is left holding "left over" below, and the dialog's own show keeps that
            // box's text, so this check shows that the window empties it before opening.
            EXPECT_EQ(dialog.Qor_edit1.text(), "");
            EXPECT_EQ(dialog.Qor_edit2.text(), "");
            QTest::keyClicks(&dialog.Qor_edit1, password);
            QTest::keyClicks(&dialog.Qor_edit2, confirmation);
            if (apply)
                Click(dialog.Qor_grbutton4);
        };
        dialogs.Messages.clear();
        Click(w.Qor_grbutton11);
    };

    dialog.Qor_edit1.setText("left over");
    answer("new", "new", false);
    EXPECT_TRUE(dialogs.Messages.empty());
    EXPECT_EQ(w.AdminPassword(), "old");

    // The confirmation is compared case-sensitively: "new" against "New" is refused, and the old
    // password stays.
    answer("new", "New", true);
    EXPECT_EQ(
        dialogs.Messages,
        Messages({{"Confirmation didn't match with password.\rAdmin password was not changed.",
                   TMsgDlgType::mtError}}));
    EXPECT_EQ(w.AdminPassword(), "old");

    answer("n3w", "n3w", true);
    EXPECT_EQ(dialogs.Messages,
              Messages({{"Admin password changed.", TMsgDlgType::mtInformation}}));
    EXPECT_TRUE(ParsePasswordDigest(w.AdminPassword()));
    EXPECT_TRUE(PasswordMatches("n3w", w.AdminPassword()));
    // Setting a password also ticks the admin check, and removing it with two empty boxes clears
    // the tick again.
    EXPECT_TRUE(w.CheckBox5.isChecked());
    EXPECT_EQ(dialog.Qor_edit1.text(), "") << "the typed password is not kept";

    answer("", "", true);
    EXPECT_EQ(dialogs.Messages,
              Messages({{"Admin password removed.", TMsgDlgType::mtInformation}}));
    EXPECT_EQ(w.AdminPassword(), "");
    EXPECT_FALSE(w.CheckBox5.isChecked());
}

// Qor_grbutton8 exports and Qor_grbutton9 imports, through dialogs that start in the program home.
// Export writes the sorted list with CRLF line ends, and import replaces the list instead of
// adding to it.
TEST_F(MainWindow, ExportThenImport) {
    WriteList({"b", "a"});
    TFKelvorSetup& w = Window();
    const std::string file = home.File("out/list.CSV");
    fs::create_directories(home.File("out"));

    dialogs.Choice = file;
    Click(w.Qor_grbutton8);
    const auto& exported = dialogs.FileDialogs.back().second;
    EXPECT_EQ(exported.InitialDir, home.Path());
    EXPECT_EQ(exported.FileName, "KelvorExport.CSV");
    EXPECT_EQ(exported.DefaultExt, ".CSV");
    EXPECT_EQ(exported.Filter, "CSV Files (*.CSV)|*.CSV");
    // The list, written as b, a, is exported sorted as a, b.
    EXPECT_EQ(ReadFileBytes(file), "a\r\nb\r\n");
    EXPECT_EQ(dialogs.Messages.back(),
              (ScriptedDialogs::Message{"List exported succesfully into:\r" + file,
                                        TMsgDlgType::mtInformation}));

    // A file whose lines end in LF alone, with a line that is not split at its semicolon.
    const std::string lf = home.File("lf.CSV");
    WriteFileBytes(lf, "z\nx;y\n");
    dialogs.Choice = lf;
    Click(w.Qor_grbutton9);
    EXPECT_EQ(dialogs.FileDialogs.back().first, "open");
    EXPECT_EQ(dialogs.FileDialogs.back().second.InitialDir, home.Path());
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"x;y", "z"}));
    EXPECT_EQ(dialogs.Messages.back(),
              (ScriptedDialogs::Message{"List imported succesfully from:\r" + lf,
                                        TMsgDlgType::mtInformation}));

    // Importing the exported file replaces x;y and z with a and b, so nothing of the list before
    // stays.
    dialogs.Choice = file;
    Click(w.Qor_grbutton9);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "b"}));

    // Files that cannot be read leave the list as it was; cancelling shows nothing.
    for (const std::string& unreadable : {home.File("out"), home.File("missing.CSV")}) {
        SCOPED_TRACE(unreadable);
        dialogs.Choice = unreadable;
        Click(w.Qor_grbutton9);
        EXPECT_EQ(dialogs.Messages.back(),
                  (ScriptedDialogs::Message{"Failed to import list.", TMsgDlgType::mtError}));
        EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "b"}));
    }
    // With Choice reset both dialogs are cancelled, and neither import nor export shows a message.
    const std::size_t shown = dialogs.Messages.size();
    dialogs.Choice.reset();
    Click(w.Qor_grbutton9);
    Click(w.Qor_grbutton8);
    EXPECT_EQ(dialogs.Messages.size(), shown);

    // A target inside folders that do not exist cannot be written, so export reports the failure.
    dialogs.Choice = home.File("no/such/folder/list.CSV");
    Click(w.Qor_grbutton8);
    EXPECT_EQ(dialogs.Messages.back(),
              (ScriptedDialogs::Message{"Failed to export list.", TMsgDlgType::mtError}));
}

// Qor_grbutton4 saves the list and the settings together; the list file as it was before the save
// is kept as TimeServers.Bak, here the single entry a.
TEST_F(MainWindow, ApplySettings) {
    WriteList({"a"});
    WriteSettings("adminpass=plain\nadmincheck=1\n");
    TFKelvorSetup& w = Window();
    w.Qor_edit1.SetText("b");
    Click(w.Qor_grbutton1);
    w.CheckBox4.setChecked(true);
    w.Edit2.setText("120");

    Click(w.Qor_grbutton4);
    EXPECT_EQ(dialogs.Messages,
              Messages({{"Settings applied succesfully.", TMsgDlgType::mtInformation}}));
    const Settings saved = LoadSettings(home.Path());
    EXPECT_EQ(saved.TimeServers, (Strings{"a", "b"}));
    EXPECT_TRUE(saved.StartServer);
    EXPECT_EQ(saved.UpdateInterval, "120");
    EXPECT_EQ(ReadFileBytes(home.File("TimeServers.Bak")), "a\r\n");
    // The password in plain is stored as its digest, and still opens the gate.
    EXPECT_TRUE(ParsePasswordDigest(saved.AdminPass));
    EXPECT_EQ(w.AdminPassword(), saved.AdminPass);
    EXPECT_TRUE(PasswordMatches("plain", w.AdminPassword()));

    // With "Minimize to Tray on Startup" ticked the window goes to the tray without a message.
    dialogs.Messages.clear();
    w.CheckBox2.setChecked(true);
    Click(w.Qor_grbutton4);
    EXPECT_TRUE(dialogs.Messages.empty());
    EXPECT_TRUE(w.Qor_trayicon1.HiddenToTray());
    // Brings the window back from the tray so the following clicks act on a shown window.
    w.RestoreApplication();

    // A list file that cannot be written.
    fs::remove(home.File("TimeServers.Lst"));
    // A non-empty folder at the list file's name makes the list impossible to write, and Apply
    // reports it in the text ListSaveFailedText gives for the home.
    fs::create_directories(home.File("TimeServers.Lst/x"));
    Click(w.Qor_grbutton4);
    EXPECT_EQ(dialogs.Messages.back(),
              (ScriptedDialogs::Message{ListSaveFailedText(home.Path()), TMsgDlgType::mtError}));

    // A settings file that cannot be written: the error's own text in the error box.
    fs::remove(home.File("Kelvor.INI"));
    // The same on Kelvor.INI makes the settings write fail, and the box carries the error's own
    // text, which names the file.
    fs::create_directories(home.File("Kelvor.INI/x"));
    dialogs.Messages.clear();
    Click(w.Qor_grbutton4);
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0].type, TMsgDlgType::mtError);
    EXPECT_NE(dialogs.Messages[0].text.find("Kelvor.INI"), std::string::npos)
        << dialogs.Messages[0].text;
}

// Apply rewrites the settings file without dropping what the window does not show. updatekey, the
// unknown colour key and the comment line come back in place, next to the new startserver=1.
TEST_F(MainWindow, ApplyWritesBackWhatTheWindowDoesNotShow) {
    // A key of the user's own for updates, a key this version does not know, and a comment.
    const std::string log = home.File("my log.txt");
    // The log name is quoted because it holds a space; the window reads it without the quotes and
    // saves it so that it loads back the same.
    WriteSettings("updatekey=RWQforeign/key+1\n; mine\ncolour=blue\nlogfilename=\"" + log + "\"\n");
    TFKelvorSetup& w = Window();
    EXPECT_EQ(w.Edit1.text().toStdString(), log);
    w.CheckBox4.setChecked(true);
    Click(w.Qor_grbutton4);
    ASSERT_EQ(dialogs.Messages,
              Messages({{"Settings applied succesfully.", TMsgDlgType::mtInformation}}));
    const std::string text = ReadFileBytes(home.File("Kelvor.INI"));
    EXPECT_NE(text.find("\nupdatekey=RWQforeign/key+1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n; mine\ncolour=blue\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nstartserver=1\n"), std::string::npos) << text;
    EXPECT_EQ(LoadSettings(home.Path()).UpdateKey, "RWQforeign/key+1");
    EXPECT_EQ(LoadSettings(home.Path()).LogFileName, log);
}

// At start an entry with a NUL byte is left out with an error box; at import the same is reported
// inside the success message, after a blank line. A UTF-16 file with its byte-order mark is read
// as text.
TEST_F(MainWindow, ListFilesWithUtf16OrNulBytesAtStartAndImport) {
    // At start: an entry holding a NUL byte is left out, and the error box names it.
    WriteFileBytes(home.File("TimeServers.Lst"), std::string("b\r\nx\0y\r\na\r\n", 11));
    TFKelvorSetup& w = Window();
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "b"}));
    EXPECT_EQ(dialogs.Messages, Messages({{"Left out of " + home.File("TimeServers.Lst") +
                                               ": 1 entry holds a NUL byte: \"x\\0y\".",
                                           TMsgDlgType::mtError}}));
    // Apply saves what is left.
    dialogs.Messages.clear();
    Click(w.Qor_grbutton4);
    EXPECT_EQ(dialogs.Messages.back().text, "Settings applied succesfully.");
    EXPECT_EQ(ReadFileBytes(home.File("TimeServers.Lst")), "a\r\nb\r\n");

    // Import: a file saved as UTF-16 with its byte-order mark reads as its text.
    const std::string utf16 = home.File("utf16.CSV");
    // FF FE marks little-endian UTF-16, so each character takes two bytes, 14 in all, and the code
    // unit E4 comes out as its two UTF-8 bytes.
    WriteFileBytes(utf16, std::string("\xFF\xFEz\0\r\0\n\0\xE4\0\r\0\n\0", 14));
    dialogs.Choice = utf16;
    Click(w.Qor_grbutton9);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"z", "\xC3\xA4"}));
    EXPECT_EQ(dialogs.Messages.back(),
              (ScriptedDialogs::Message{"List imported succesfully from:\r" + utf16,
                                        TMsgDlgType::mtInformation}));
    // Any other entry with a NUL byte is left out, and the message names it.
    const std::string nul = home.File("nul.CSV");
    // The explicit 14 bytes keep the NUL that starts the second line; that entry is left out and
    // shown escaped as \0.
    WriteFileBytes(nul, std::string("h1\r\n\0bad\r\nh2\r\n", 14));
    dialogs.Choice = nul;
    Click(w.Qor_grbutton9);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"h1", "h2"}));
    EXPECT_EQ(
        dialogs.Messages.back(),
        (ScriptedDialogs::Message{"List imported succesfully from:\r" + nul + "\r\rLeft out of " +
                                      nul + ": 1 entry holds a NUL byte: \"\\0bad\".",
                                  TMsgDlgType::mtInformation}));
    // Nothing stands in the way of the next save.
    dialogs.Messages.clear();
    Click(w.Qor_grbutton4);
    EXPECT_EQ(dialogs.Messages,
              Messages({{"Settings applied succesfully.", TMsgDlgType::mtInformation}}));
    EXPECT_EQ(ReadFileBytes(home.File("TimeServers.Lst")), "h1\r\nh2\r\n");
}

// With the list file read-only, Apply reports it by name and leaves its content as it was.
TEST_F(MainWindow, ApplyReportsAListFileItLeftAsItIs) {
    WriteList({"a"});
    TFKelvorSetup& w = Window();
    fs::permissions(home.File("TimeServers.Lst"), fs::perms::owner_read);
    Click(w.Qor_grbutton4);
    EXPECT_EQ(dialogs.Messages, Messages({{"Failed to save list of time servers.\r" +
                                               home.File("TimeServers.Lst") + ": it is read-only.",
                                           TMsgDlgType::mtError}}));
    EXPECT_EQ(ReadFileBytes(home.File("TimeServers.Lst")), "a\r\n");
}

// The status text takes the given colour, and clRed shows as pure red.
TEST_F(MainWindow, StatusOperations) {
    TFKelvorSetup& w = Window();
    w.SetStatusLine("Trying server (1/1): a", clRed);
    EXPECT_EQ(w.Label3.text(), "Trying server (1/1): a");
    EXPECT_EQ(w.Label3.palette().color(QPalette::WindowText), QColor(255, 0, 0));

    // Logged only while "Log to File:" is ticked, stamped with the clock's time.
    const std::string log = home.File("kelvor.log");
    w.Edit1.setText(QString::fromStdString(log));
    w.SetLogFileName(log);
    // CheckBox3 is still clear, so nothing is written; the file ends up holding only the second
    // line, stamped with the clock's time and ending in CRLF.
    w.WriteLogLine("not logged");
    w.CheckBox3.setChecked(true);
    w.WriteLogLine("logged");
    EXPECT_EQ(ReadFileBytes(log), DateTimeText(clock.Now()) + "> logged\r\n");

    w.SetTrayHint("TIME CHECKED\rAt noon");
    EXPECT_EQ(w.Qor_trayicon1.Hint(), "TIME CHECKED\rAt noon");

    for (int n : {1, 2, 3}) {
        w.ShowStateIcon(n);
        EXPECT_EQ(w.Qor_trayicon1.Icon().cacheKey(), w.ImageList1[n].cacheKey()) << n;
    }
    // After 0 and then 4, the icon is still image 3, the one the loop ended on.
    w.ShowStateIcon(0);
    w.ShowStateIcon(4);
    EXPECT_EQ(w.Qor_trayicon1.Icon().cacheKey(), w.ImageList1[3].cacheKey());
}

// A symbolic link at the log's name is refused, and its target is left untouched. The failure
// replaces the next status line, in red, and later statuses show as usual. The error box appears
// once however many lines fail, until a line has been written again.
TEST_F(MainWindow, ALogThatCannotBeWrittenIsShownOnceUntilALineIsWrittenAgain) {
    TFKelvorSetup& w = Window();
    // A link planted at the log's name: refused, its target untouched.
    const std::string log = home.File("kelvor.log");
    const std::string target = home.File("someone-elses.txt");
    WriteFileBytes(target, "theirs\n");
    fs::create_symlink(target, log);
    w.Edit1.setText(QString::fromStdString(log));
    w.CheckBox3.setChecked(true);
    w.SetLogFileName(log);

    auto errors = [&] {
        // Pending events are processed first, so error boxes posted for later are in the list
        // before it is read.
        QCoreApplication::processEvents();
        Strings texts;
        for (const auto& m : dialogs.Messages)
            if (m.type == TMsgDlgType::mtError)
                texts.push_back(m.text);
        return texts;
    };
    // After this call the status line holds the refusal, in red, instead of the given text.
    w.ReportStatus("Trying server (1/1): a", clBlack);
    const std::string refused = w.Qor_logfile1.OpenError();
    EXPECT_THAT(refused, testing::HasSubstr(log + " is a symbolic link"));
    EXPECT_EQ(w.Label3.text().toStdString(), refused) << "the failure in the status line";
    EXPECT_EQ(w.Label3.palette().color(QPalette::WindowText), QColor(255, 0, 0));
    w.WriteLogLine("Time served to 127.0.0.1.");
    w.ReportStatus("Retry list (1/5)", clRed);
    EXPECT_EQ(w.Label3.text(), "Retry list (1/5)") << "later statuses show as ever";
    // The status, the log line and the second status all fail to log, yet only one box is shown,
    // starting with the refusal.
    ASSERT_EQ(errors().size(), 1u) << "one box for three lines";
    EXPECT_THAT(errors()[0], testing::StartsWith(refused + "\r"));
    EXPECT_EQ(ReadFileBytes(target), "theirs\n");
    EXPECT_TRUE(fs::is_symlink(log));

    // Once a line has been written, the next failure is shown again, once.
    fs::remove(log);
    // With the link gone the line is written, which lets the next failure show again. A folder
    // that does not exist then fails twice but adds only one box.
    w.WriteLogLine("written");
    EXPECT_EQ(ReadFileBytes(log), DateTimeText(clock.Now()) + "> written\r\n");
    EXPECT_EQ(errors().size(), 1u);
    const std::string missing = home.File("gone/kelvor.log");
    w.Edit1.setText(QString::fromStdString(missing));
    w.SetLogFileName(missing);
    w.WriteLogLine("lost");
    w.WriteLogLine("lost too");
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_THAT(errors()[1], testing::StartsWith("Failed to open " + missing + ": "));
}

// Timer2Timer starts or stops the service to match CheckBox4. The label shows the state found
// before the tick's change, so each change takes two ticks to show.
TEST_F(MainWindow, TheServiceBoxRunsTheTimeServiceOnPort37) {
    TFKelvorSetup& w = Window();
    w.CheckBox4.setChecked(true);
    w.Timer2Timer();
    EXPECT_EQ(w.Label2.text(), "Stopped") << "the tick that starts shows the state it found";
    w.Timer2Timer();
    EXPECT_EQ(w.Label2.text(), "Running");
    EXPECT_TRUE(w.FTimeService.IdTimeUDPServer1.Active());
    w.CheckBox4.setChecked(false);
    w.Timer2Timer();
    w.Timer2Timer();
    EXPECT_EQ(w.Label2.text(), "Stopped");
    EXPECT_EQ(w.Label7.text().toStdString(), "0 (0:00:00) ");
}

// The window is given plain dialogs titled like its about and update windows, and Shown records
// the title of each modal opening in order.
TEST_F(MainWindow, AboutAndUpdateOpenTheirWindowsModally) {
    TFKelvorSetup& w = Window();
    QDialog about;
    about.setWindowTitle("About..");
    QDialog update;
    update.setWindowTitle("Internet Update");
    w.fabout = &about;
    w.F_Update = &update;
    Click(w.Qor_grbutton10);
    Click(w.Qor_grbutton7);
    EXPECT_EQ(dialogs.Shown, (Strings{"About..", "Internet Update"}));
}

// Resizing by 100 in each direction shows each control's anchors. A control tied to both opposite
// edges grows by 100: the list goes from 292x244 to 392x344. A control tied to the right or bottom
// alone moves by 100: Qor_grbutton5 goes from 361,467 to 461,567.
TEST_F(MainWindow, ControlsAtTheirPlacesFollowTheWindowEdges) {
    TFKelvorSetup& w = Window();
    EXPECT_EQ(w.size(), QSize(435, 497));
    EXPECT_EQ(w.minimumSize(), QSize(398, 456));
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.Qor_listbox1.geometry(), QRect(8, 88, 292, 244));
    EXPECT_EQ(w.Qor_grbutton5.geometry(), QRect(361, 467, 66, 22));
    EXPECT_EQ(w.Qor_grbutton6.ColorBorder(), clBlack);
    EXPECT_EQ(w.Qor_grbutton4.ColorBorder(), clWhite);

    w.resize(535, 597);
    EXPECT_EQ(w.Qor_listbox1.geometry(), QRect(8, 88, 392, 344)) << "all four edges";
    EXPECT_EQ(w.Qor_edit1.geometry(), QRect(406, 88, 121, 21)) << "top and right";
    EXPECT_EQ(w.Qor_grbutton5.geometry(), QRect(461, 567, 66, 22)) << "right and bottom";
    EXPECT_EQ(w.Qor_grbutton4.geometry(), QRect(8, 567, 97, 22)) << "left and bottom";
    EXPECT_EQ(w.Label3.geometry(), QRect(8, 56, 519, 13)) << "left, top and right";
    EXPECT_EQ(w.Edit1.geometry(), QRect(88, 521, 374, 17)) << "left, right and bottom";
}

// From the keyboard: Tab visits the controls in the order of the design, every button among
// them, and Space or Enter press the focused button.
TEST_F(MainWindow, TabVisitsTheControlsInTheirOrderAndKeysPressTheButtons) {
    // The loop starts at the list, and each Tab must land on the next control in order, wrapping
    // from Qor_grbutton5 back to the list.
    WriteList({"a"});
    TFKelvorSetup& w = Window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const std::vector<QWidget*> order = {
        &w.Qor_listbox1,   &w.Qor_edit1,     &w.Qor_grbutton1,  &w.Qor_grbutton2, &w.Qor_grbutton3,
        &w.Qor_grbutton12, &w.Qor_grbutton8, &w.Qor_grbutton9,  &w.CheckBox1,     &w.CheckBox2,
        &w.CheckBox4,      &w.CheckBox5,     &w.Qor_grbutton11, &w.CheckBox3,     &w.Edit1,
        &w.Qor_grbutton6,  &w.CheckBox6,     &w.Edit2,          &w.Qor_grbutton4, &w.Qor_grbutton10,
        &w.Qor_grbutton7,  &w.Qor_grbutton5, &w.Qor_listbox1};
    w.Qor_listbox1.setFocus();
    // Captured before Edit1 has focus, to compare its top row with the focused capture.
    const QImage unfocused = w.Edit1.grab().toImage();
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
        if (order[i] == &w.Edit1) { // the flat edit's focus: dots along its edge
            const QImage focused = w.Edit1.grab().toImage();
            int dots = 0;
            for (int x = 0; x < focused.width(); ++x)
                dots += focused.pixelColor(x, 0) != unfocused.pixelColor(x, 0);
            // More than a quarter of the top row must differ, so a few changed pixels do not pass
            // as the dotted edge.
            EXPECT_GT(dots, focused.width() / 4);
        }
    }

    w.Qor_edit1.setText("b");
    w.Qor_grbutton1.setFocus();
    // Space and Enter on the focused add button each add the typed host, giving a, b, c.
    QTest::keyClick(&w.Qor_grbutton1, Qt::Key_Space);
    w.Qor_edit1.setText("c");
    w.Qor_grbutton1.setFocus();
    QTest::keyClick(&w.Qor_grbutton1, Qt::Key_Return);
    EXPECT_EQ(w.Qor_listbox1.Items(), (Strings{"a", "b", "c"}));
}

// The check boxes show the silver the design gives them, as the labels beside them do, and the
// captions keep their designed widths in the faces the windows are designed with.
TEST_F(MainWindow, CheckBoxesAreSilverAndCaptionsFitTheirPlaces) {
    // The colour checks read pixels from one capture of the whole window, at spots where only the
    // box itself lies.
    TFKelvorSetup& w = Window();
    const QImage image = w.grab().toImage();
    // Right of each caption, where no other control lies over the box.
    const std::pair<QCheckBox*, int> faces[] = {
        {&w.CheckBox1, 290}, {&w.CheckBox2, 290}, {&w.CheckBox4, 180}, {&w.CheckBox5, 290}};
    for (const auto& [box, x] : faces)
        EXPECT_EQ(image.pixelColor(x, box->y() + 2), QColor(192, 192, 192))
            << box->text().toStdString();
    EXPECT_EQ(image.pixelColor(w.Label8.x() + w.Label8.width() - 2, w.Label8.y() + 2),
              QColor(192, 192, 192));

    // The width checks need the design faces. Without Tahoma they are skipped, except when CI is
    // set, where the missing faces fail the test.
    if (QFontInfo(TFont{}.ToQFont()).family() != "Tahoma") {
        if (std::getenv("CI"))
            FAIL() << "the design faces are missing (fonts-wine)";
        GTEST_SKIP() << "the design faces are missing (fonts-wine)";
    }
    // "Update Interval" ends before its interval box, "Modify Selected Host" inside its button.
    EXPECT_LE(w.CheckBox6.x() + w.CheckBox6.sizeHint().width(), w.Edit2.x());
    // A canvas over a 1x1 image measures text in the button's font, and the caption must fit with
    // 8 pixels to spare.
    TCanvas canvas;
    QImage scratch(1, 1, QImage::Format_RGB32);
    canvas.SetImage(&scratch);
    canvas.Font = w.Qor_grbutton2.Font();
    EXPECT_LE(canvas.TextWidth("Modify Selected Host"), w.Qor_grbutton2.width() - 8);
}

// The password prompt and the set-password dialog on their own.

TEST(PasswordPrompt, EnterClosesItAsEnteredAndEveryOpeningStartsEmpty) {
    // A prompt built alone, without a window. Every show empties the box and clears Entered. Enter
    // sets Entered and closes the prompt, and Escape closes it without setting it.
    Tfpassword prompt;
    EXPECT_EQ(prompt.windowTitle(), "Enter Password (Kelvor)");
    EXPECT_EQ(prompt.size(), QSize(282, 38));
    EXPECT_EQ(prompt.Qor_edit1.geometry(), QRect(8, 8, 266, 21));
    EXPECT_EQ(prompt.Qor_edit1.echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt.Qor_edit1.PasswordChar(), QChar('#'));

    prompt.Qor_edit1.setText("stale");
    prompt.SetEntered(true);
    prompt.show();
    EXPECT_EQ(prompt.Qor_edit1.text(), "");
    EXPECT_FALSE(prompt.Entered());
    QTest::keyClicks(&prompt.Qor_edit1, "pw");
    EXPECT_TRUE(prompt.isVisible()) << "other keys are typed";
    QTest::keyClick(&prompt.Qor_edit1, Qt::Key_Return);
    EXPECT_TRUE(prompt.Entered());
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_EQ(prompt.Qor_edit1.text(), "pw");

    prompt.show();
    QTest::keyClick(&prompt.Qor_edit1, Qt::Key_Escape);
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_FALSE(prompt.Entered()) << "closed otherwise than by Enter";
}

TEST(SetPasswordDialog, ApplySetsTheFlagThatEveryOpeningClears) {
    // Showing clears only the confirmation box and the Applied flag. Apply sets the flag and
    // closes the dialog, and Cancel and Escape close it without the flag.
    Tfsetpassword dialog;
    EXPECT_EQ(dialog.windowTitle(), "Set Admin Password");
    EXPECT_EQ(dialog.size(), QSize(309, 89));
    EXPECT_EQ(dialog.Qor_edit2.geometry(), QRect(112, 35, 187, 21));
    EXPECT_EQ(dialog.Qor_grbutton4.Caption(), "Apply");
    EXPECT_EQ(dialog.Qor_grbutton1.Caption(), "Cancel");
    for (TQor_edit* edit : {&dialog.Qor_edit1, &dialog.Qor_edit2})
        EXPECT_EQ(edit->PasswordChar(), QChar('#'));

    dialog.Qor_edit1.setText("kept");
    dialog.Qor_edit2.setText("emptied");
    dialog.show();
    EXPECT_EQ(dialog.Qor_edit1.text(), "kept");
    EXPECT_EQ(dialog.Qor_edit2.text(), "");
    Click(dialog.Qor_grbutton4);
    EXPECT_TRUE(dialog.Applied());
    EXPECT_FALSE(dialog.isVisible());

    dialog.show();
    EXPECT_FALSE(dialog.Applied());
    Click(dialog.Qor_grbutton1);
    EXPECT_FALSE(dialog.Applied());
    EXPECT_FALSE(dialog.isVisible());

    // Enter in either box presses "Apply"; Escape cancels.
    for (TQor_edit* edit : {&dialog.Qor_edit1, &dialog.Qor_edit2}) {
        dialog.show();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(dialog.Applied());
        EXPECT_FALSE(dialog.isVisible());
    }
    dialog.show();
    QTest::keyClick(&dialog.Qor_edit2, Qt::Key_Escape);
    EXPECT_FALSE(dialog.Applied());
    EXPECT_FALSE(dialog.isVisible());
}

// The program's message boxes carry its name and open over the window that asks: a modal
// window open at the moment, else the main window while it is shown, else the screen.
TEST(ProgramDialogs, MessageBoxesAreTitledKelvorOverTheWindowThatAsks) {
    // Owner is the window that asks. While it is shown, boxes open over it; once it is hidden,
    // they have no parent.
    QtUserDialogs dialogs;
    QWidget owner;
    owner.setGeometry(200, 150, 300, 200);
    owner.show();
    dialogs.Owner = &owner;
    struct Seen {
        QString title;
        QWidget* parent = nullptr;
        QPoint centre;
    };
    const auto answered = [&](const std::string& text, TMsgDlgType type) {
        Seen seen;
        // The zero-delay timer fires inside the message box's own event loop, so it finds the open
        // box as the active modal widget. It records the box and answers: No when there are
        // several buttons, Ok otherwise. seen is filled before MessageDlg returns.
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = {box->windowTitle(), box->parentWidget(), box->frameGeometry().center()};
            box->button(box->buttons().size() > 1 ? QMessageBox::No : QMessageBox::Ok)->click();
        });
        dialogs.MessageDlg(text, type);
        return seen;
    };
    const Seen over = answered("Minimize Kelvor to Tray?", TMsgDlgType::mtConfirmation);
    EXPECT_EQ(over.title, "Kelvor");
    EXPECT_EQ(over.parent, &owner);
    // The box is centred on the owner's frame to within 4 pixels.
    EXPECT_LE((over.centre - owner.frameGeometry().center()).manhattanLength(), 4);

    owner.hide();
    const Seen alone = answered("No server selected.", TMsgDlgType::mtError);
    EXPECT_EQ(alone.title, "Kelvor");
    EXPECT_EQ(alone.parent, nullptr);
}

// NameFilters turns each "description|patterns" pair into "description (patterns)", with
// semicolons becoming spaces; a description that already carries its patterns is kept as it is.
// MessageText turns both CR and CRLF into LF.
TEST(UserDialogsText, FiltersAndLineBreaks) {
    EXPECT_EQ(NameFilters("CSV Files (*.CSV)|*.CSV"), QStringList{"CSV Files (*.CSV)"});
    EXPECT_EQ(NameFilters("Text|*.txt;*.log|All|*"),
              (QStringList{"Text (*.txt *.log)", "All (*)"}));
    EXPECT_EQ(MessageText("a\rb\r\nc"), "a\nb\nc");
}

} // namespace
