// The tray icon component through a notification area in memory: the messages of the icon,
// the hint and the icon it shows, the taskbar watch, minimising to and restoring from the tray.
#include "ui/Qor_trayicon.h"

#include "FakeNotifyArea.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Maps each button to a one-letter tag so that recorded events compare as plain strings. A value
// outside the three named buttons falls out of the switch and becomes "?".
std::string ButtonName(TMouseButton button) {
    switch (button) {
    case mbLeft:
        return "L";
    case mbRight:
        return "R";
    case mbMiddle:
        return "M";
    }
    return "?";
}

// Each test gets a titled owner widget and a component built on a FakeNotifyArea. Every event
// handler appends a short tag to events, so a test checks both which events were raised and their
// order by comparing one vector of strings.
class TrayIcon : public testing::Test {
protected:
    // The component has to clear this title while the window is hidden and put it back on restore;
    // the minimise test checks against it.
    TrayIcon() {
        owner.setWindowTitle("Kelvor (GMT)");
        // Ownership of the fake passes to the component through the unique_ptr, and the fixture
        // keeps the raw area pointer to drive and inspect the fake. area is set by its default
        // member initializer, which runs before this constructor body.
        tray = std::make_unique<TQor_trayicon>(owner, std::unique_ptr<NotifyArea>(area));
        tray->OnClick = [this](QObject*) { events.push_back("click"); };
        tray->OnDblClick = [this](QObject*) { events.push_back("dblclick"); };
        // The down tag carries the button, the shift state as a number and the pointer. A plain
        // left press at the fake's starting cursor gives "down L <ssLeft> 100,100".
        tray->OnMouseDown = [this](QObject*, TMouseButton b, TShiftState s, int x, int y) {
            events.push_back("down " + ButtonName(b) + " " + std::to_string(s) + " " +
                             std::to_string(x) + "," + std::to_string(y));
        };
        // The up tag leaves out the coordinates, so release checks cover only the button and the
        // keys.
        tray->OnMouseUp = [this](QObject*, TMouseButton b, TShiftState s, int, int) {
            events.push_back("up " + ButtonName(b) + " " + std::to_string(s));
        };
        tray->OnMouseEnter = [this](QObject*) { events.push_back("enter"); };
        tray->OnMouseLeave = [this](QObject*) { events.push_back("leave"); };
        tray->OnMinimize = [this](QObject*) { events.push_back("minimize"); };
        tray->OnRestore = [this](QObject*) { events.push_back("restore"); };
        tray->OnHide = [this](QObject*) { events.push_back("hide"); };
        tray->OnShow = [this](QObject*) { events.push_back("show"); };
    }

    // Ticks of the watch timer with the pointer at the given places.
    void TicksAt(const std::vector<QPoint>& places) {
        // The cursor is written before each tick so that the tick reads the pointer at that place.
        for (const QPoint& p : places) {
            area->Cursor = p;
            tray->WatchTick();
        }
    }

    QWidget owner;
    FakeNotifyArea* area = new FakeNotifyArea;
    std::unique_ptr<TQor_trayicon> tray;
    std::vector<std::string> events;
};

// Each case starts from an empty event list, feeds raw messages to the fake and compares the tags.
// Only the left button raises click, and it comes between down and up. Right and middle give only
// down and up, and a release with no press still gives up.
TEST_F(TrayIcon, MouseMessagesRaiseTheirEventsInOrder) {
    const unsigned left = ssLeft, right = ssRight, middle = ssMiddle;
    struct Case {
        const char* name;
        std::vector<unsigned> messages;
        std::vector<std::string> expected;
    } cases[] = {
        {"left press and release",
         {WM_LBUTTONDOWN, WM_LBUTTONUP},
         {"down L " + std::to_string(left) + " 100,100", "click", "up L " + std::to_string(left)}},
        {"release without a press", {WM_LBUTTONUP}, {"up L " + std::to_string(left)}},
        {"right press and release",
         {WM_RBUTTONDOWN, WM_RBUTTONUP},
         {"down R " + std::to_string(right) + " 100,100", "up R " + std::to_string(right)}},
        {"middle press and release",
         {WM_MBUTTONDOWN, WM_MBUTTONUP},
         {"down M " + std::to_string(middle) + " 100,100", "up M " + std::to_string(middle)}},
        {"double clicks of every button",
         {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK},
         {"dblclick", "dblclick", "dblclick"}},
        {"anything else", {WM_MOUSEMOVE + 100}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Mouse delivers the message through the icon's callback, using whatever Cursor and Keys
        // the fake holds at that moment.
        for (unsigned m : c.messages)
            area->Mouse(m);
        EXPECT_EQ(events, c.expected);
    }

    // The keys held and the pointer when the message is handled.
    events.clear();
    // Holding Shift and Control during a left press gives the state ssShift|ssCtrl|ssLeft and the
    // point 7,9. This shows that keys and pointer are read when the message is handled.
    area->Keys = Qt::ShiftModifier | Qt::ControlModifier;
    area->Cursor = QPoint(7, 9);
    area->Mouse(WM_LBUTTONDOWN);
    EXPECT_EQ(events, std::vector<std::string>{"down L " +
                                               std::to_string(ssShift | ssCtrl | ssLeft) + " 7,9"});
}

TEST_F(TrayIcon, RightPressShowsThePopupMenu) {
    QMenu menu;
    menu.addAction("Calcel");
    tray->PopupMenu = &menu;
    area->Cursor = QPoint(30, 40);
    // A right press pops up the assigned menu at the pointer. The menu is hidden afterwards so it
    // does not stay open after the test.
    area->Mouse(WM_RBUTTONDOWN);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

TEST_F(TrayIcon, TheWholeHintIsShownAndEveryAssignmentShowsItAnew) {
    tray->SetVisible(true);
    ASSERT_TRUE(tray->IconRegistered());

    // The refusal hint of the clock decision, longer than a Windows tip, is shown whole;
    // carriage returns stay.
    const std::string refusal = "TIME OFF BY DAYS!!!\r(time.example.org, ntp)\r"
                                "Time cannot be updated, you should check\r"
                                "your computer system time to be on correct\r"
                                "date. If system date is correct you shouldn't\r"
                                "trust on this time server!";
    // The hint must be longer than 127 characters, so the assertion below proves the text is not
    // cut to that length.
    ASSERT_GT(refusal.size(), 127u);
    tray->SetHint(refusal);
    EXPECT_EQ(area->Shown.Tip, refusal);
    EXPECT_TRUE(area->Shown.Flags & NIF_TIP);
    EXPECT_EQ(tray->Hint(), refusal);

    // The same text again: the tip is dropped, then shown again.
    area->Calls.clear();
    // Two modify calls and not zero: assigning text equal to the current hint is not skipped.
    tray->SetHint(refusal);
    EXPECT_EQ(area->Calls, (std::vector<std::string>{"modify", "modify"}));

    // An empty hint removes the tip.
    tray->SetHint("");
    // The empty hint clears NIF_TIP and the tip text, but NIF_MESSAGE stays set, so mouse
    // callbacks keep arriving.
    EXPECT_FALSE(area->Shown.Flags & NIF_TIP);
    EXPECT_TRUE(area->Shown.Tip.empty());
    EXPECT_TRUE(area->Shown.Flags & NIF_MESSAGE);
}

TEST_F(TrayIcon, IconSetWhileInvisibleShowsAtTheNextVisibleUpdate) {
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QIcon green(QPixmap::fromImage(picture));
    tray->SetIcon(green);
    tray->SetHint("TIME CHECKED");
    // While the icon is invisible, the icon and hint are only stored and nothing reaches the area.
    EXPECT_TRUE(area->Calls.empty());
    EXPECT_FALSE(tray->IconRegistered());

    tray->SetVisible(true);
    // Becoming visible makes one add that carries the message, icon and tip flags together.
    EXPECT_EQ(area->Calls, std::vector<std::string>{"add"});
    // Comparing cacheKey checks that the very icon was passed, not just an equal picture.
    EXPECT_EQ(area->Shown.Icon.cacheKey(), green.cacheKey());
    EXPECT_EQ(area->Shown.Flags, NIF_MESSAGE | NIF_ICON | NIF_TIP);

    // An empty icon shows the application's icon; without that, no icon at all.
    QImage appPicture(16, 16, QImage::Format_RGB32);
    appPicture.fill(Qt::blue);
    const QIcon application(QPixmap::fromImage(appPicture));
    QApplication::setWindowIcon(application);
    tray->SetIcon(QIcon());
    EXPECT_EQ(area->Shown.Icon.cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_TRUE(area->Shown.Flags & NIF_ICON);
    QApplication::setWindowIcon(QIcon());
    tray->SetIcon(QIcon());
    EXPECT_FALSE(area->Shown.Flags & NIF_ICON);

    // Invisible again: the icon is deleted; a refused delete keeps it registered.
    area->RefuseDelete = true;
    tray->SetVisible(false);
    EXPECT_TRUE(tray->IconRegistered());
    area->RefuseDelete = false;
    tray->SetVisible(true);
    tray->SetVisible(false);
    EXPECT_FALSE(tray->IconRegistered());
    EXPECT_FALSE(area->Present);
}

TEST_F(TrayIcon, TheWatchAddsTheIconToATrayThatAppearsOrIsReplaced) {
    auto* late = new FakeNotifyArea;
    // A TrayWindow of 0 means there is no tray, so the add is refused and hiding on minimise is
    // off.
    late->TrayWindow = 0;
    QWidget window;
    TQor_trayicon watched(window, std::unique_ptr<NotifyArea>(late));
    watched.SetVisible(true);
    EXPECT_FALSE(watched.IconRegistered()) << "no tray: the add is refused";
    EXPECT_FALSE(watched.HidesOnMinimize());

    // The tray appears. kTrayCheckTicks ticks are not enough, and the tick after them runs the
    // check, which adds the icon and turns hiding on minimise on.
    late->TrayWindow = 5;
    for (int i = 0; i < TQor_trayicon::kTrayCheckTicks; ++i)
        watched.WatchTick();
    EXPECT_FALSE(watched.IconRegistered()) << "the check runs on every 21st tick only";
    watched.WatchTick();
    EXPECT_TRUE(watched.IconRegistered());
    EXPECT_TRUE(late->Present);
    EXPECT_TRUE(watched.HidesOnMinimize());

    // A new tray takes the icon anew, with the hint it has now.
    watched.SetHint("TIME UPDATED");
    // A new TrayWindow value stands for a replaced tray. kTrayCheckTicks+1 ticks reach the check,
    // which adds the icon once with the current tip.
    late->Present = false; // the old tray went away with the icon
    late->TrayWindow = 6;
    late->Calls.clear();
    for (int i = 0; i <= TQor_trayicon::kTrayCheckTicks; ++i)
        watched.WatchTick();
    EXPECT_EQ(late->Calls, std::vector<std::string>{"add"});
    EXPECT_EQ(late->Shown.Tip, "TIME UPDATED");
}

// Idle, the program wakes only for what there is to watch: the pointer where the icon reports
// moves (every 100 ms), the notification area where nobody says when it changes (every 2.1 s).
TEST_F(TrayIcon, TheWatchTimerRunsOnlyForWhatThereIsToWatch) {
    // A 100 ms interval while pointer moves are reported, 2100 ms when nothing is reported, and 0
    // (no timer) when only tray changes are reported.
    const struct {
        const char* name;
        bool pointerMoves;
        bool trayChanges;
        int interval;
    } cases[] = {
        {"pointer moves reported", true, false, 100},
        {"pointer moves and tray changes reported", true, true, 100},
        {"nothing reported", false, false, 2100},
        {"only tray changes reported", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* fake = new FakeNotifyArea;
        fake->PointerMoves = c.pointerMoves;
        fake->TrayChanges = c.trayChanges;
        fake->TrayWindow = 0;
        QWidget window;
        TQor_trayicon component(window, std::unique_ptr<NotifyArea>(fake));
        EXPECT_EQ(component.WatchInterval(), c.interval);
        component.SetVisible(true);
        ASSERT_FALSE(component.IconRegistered());
        // A tray appears: told, or seen at the next check.
        if (c.trayChanges)
            fake->ChangeTray(7);
        else
            fake->TrayWindow = 7;
        // The loop makes at most kTrayCheckTicks+1 ticks and stops once the icon is registered. It
        // does not run at all when tray changes are reported, so that case passes only if
        // ChangeTray itself adds the icon.
        for (int tick = 0; tick <= TQor_trayicon::kTrayCheckTicks && !component.IconRegistered() &&
                           !c.trayChanges;
             ++tick)
            component.WatchTick();
        EXPECT_TRUE(component.IconRegistered());
        EXPECT_TRUE(fake->Present);
    }

    // The desktop's own notification area reports no pointer moves.
    QWidget window;
    TQor_trayicon system(window, std::make_unique<SystemNotifyArea>());
    // SystemNotifyArea reports no pointer moves, so its interval must differ from
    // kWatchIntervalMs.
    EXPECT_NE(system.WatchInterval(), TQor_trayicon::kWatchIntervalMs);
}

TEST_F(TrayIcon, MinimiseHidesToTheTrayAndRestoreBringsBack) {
    // With HideTitle, the hidden window loses its title until it is restored.
    tray->HideTitle = true;
    owner.show();
    owner.setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(events, (std::vector<std::string>{"minimize", "hide"}));
    EXPECT_TRUE(tray->HiddenToTray());
    EXPECT_FALSE(owner.isVisible());
    EXPECT_TRUE(tray->Visible());
    EXPECT_TRUE(area->Present);
    EXPECT_EQ(owner.windowTitle(), "");

    events.clear();
    owner.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(events, (std::vector<std::string>{"restore", "show"}));
    EXPECT_FALSE(tray->HiddenToTray());
    EXPECT_TRUE(owner.isVisible());
    // SetVisible is never called here, so the icon exists only while the window is hidden;
    // restoring removes it.
    EXPECT_FALSE(tray->Visible());
    EXPECT_FALSE(area->Present);
    EXPECT_EQ(owner.windowTitle(), "Kelvor (GMT)");
}

TEST_F(TrayIcon, WithDoNotHideOrWithoutATrayMinimisingStaysOnTheTaskbar) {
    // There are two cases: DoNotHide with a tray present, and no tray with DoNotHide off. Both
    // raise only minimize, and the window stays visible and minimised.
    for (const bool noTray : {false, true}) {
        SCOPED_TRACE(noTray ? "no tray" : "DoNotHide");
        FakeNotifyArea* fake = new FakeNotifyArea;
        fake->TrayWindow = noTray ? 0 : 1;
        QWidget window;
        TQor_trayicon component(window, std::unique_ptr<NotifyArea>(fake));
        component.DoNotHide = !noTray;
        std::vector<std::string> seen;
        component.OnMinimize = [&](QObject*) { seen.push_back("minimize"); };
        component.OnHide = [&](QObject*) { seen.push_back("hide"); };
        window.show();
        window.setWindowState(Qt::WindowMinimized);
        EXPECT_EQ(seen, std::vector<std::string>{"minimize"});
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.isMinimized());
        EXPECT_FALSE(component.HiddenToTray());
    }
}

TEST_F(TrayIcon, ATrayThatGoesAwayGivesTheHiddenWindowBackToTheTaskbar) {
    owner.show();
    owner.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(tray->HiddenToTray());
    // The tray vanishes along with the icon. Within kTrayCheckTicks+1 ticks the check notices this
    // and shows the window again, minimised on the taskbar.
    area->TrayWindow = 0;
    area->Present = false;
    for (int i = 0; i <= TQor_trayicon::kTrayCheckTicks; ++i)
        tray->WatchTick();
    EXPECT_FALSE(tray->HiddenToTray());
    EXPECT_TRUE(owner.isVisible());
    EXPECT_TRUE(owner.isMinimized());
}

TEST_F(TrayIcon, MinimizeOnStartupStartsHiddenInTheTray) {
    tray->MinimizeOnStartup = true;
    // Loading with MinimizeOnStartup puts the window straight into the tray without raising
    // minimize or hide.
    tray->Loaded();
    EXPECT_TRUE(owner.isMinimized());
    EXPECT_FALSE(owner.isVisible());
    EXPECT_TRUE(tray->HiddenToTray());
    EXPECT_TRUE(area->Present);
    EXPECT_TRUE(events.empty()) << "loading raises no minimise";
}

TEST_F(TrayIcon, EnterAndLeaveFollowTheIconsMoveMessages) {
    // Trace: after the callback at 100,100, the ticks at 110,100, 120,100, 120,130 and 120,140
    // change only one coordinate each and are not moves. 121,141 is move one and raises enter,
    // 122,142 is move two, the repeat of 122,142 does not count, and 123,143 is move three and
    // raises leave.
    TicksAt({{100, 100}}); // where the pointer rests
    area->Mouse(WM_MOUSEMOVE);
    TicksAt({{110, 100}, {120, 100}, {120, 130}, {120, 140}});
    EXPECT_TRUE(events.empty()) << "purely horizontal or vertical moves are no moves";

    TicksAt({{121, 141}});
    EXPECT_EQ(events, std::vector<std::string>{"enter"}) << "the first moved tick enters";
    TicksAt({{122, 142}, {122, 142}});
    EXPECT_EQ(events, std::vector<std::string>{"enter"});
    TicksAt({{123, 143}});
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}))
        << "the third moved tick after the last callback leaves";
}

TEST_F(TrayIcon, TheEndOfTheSessionRemovesTheIcon) {
    tray->SetVisible(true);
    // The query is answered with 1, which lets the session end. WM_ENDSESSION with 0 keeps the
    // icon, and with 1 deletes it from the area while IconRegistered stays true.
    EXPECT_EQ(area->Message(WM_QUERYENDSESSION, 0), 1);
    area->Message(WM_ENDSESSION, 0);
    EXPECT_TRUE(area->Present) << "a session that goes on keeps the icon";
    area->Message(WM_ENDSESSION, 1);
    EXPECT_FALSE(area->Present);
    EXPECT_TRUE(tray->IconRegistered()) << "the flag is left as it was";
}

TEST_F(TrayIcon, DestructionRemovesTheIcon) {
    EXPECT_EQ(tray->Version(), "r1.05/support@kelvor.example");
    // The default hint delay is 500.
    EXPECT_EQ(tray->HintDelay, 500u);
    // The journal is a local that outlives tray.reset(), so the delete made during destruction can
    // still be read after the fake may be gone.
    std::vector<std::string> journal;
    area->Journal = &journal;
    tray->SetVisible(true);
    tray.reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"add", "delete"}));
}

} // namespace
