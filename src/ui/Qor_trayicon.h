#pragma once
// The tray icon component: one icon in the desktop's notification area with a hint text, the
// icon's clicks as mouse events, and the owner window's minimise and restore taken over so
// that a minimised window leaves the taskbar and lives only in the notification area. A watch
// timer (100 ms) notices the pointer entering and leaving the icon and, every 21st tick, a
// notification area that has appeared or been replaced, and puts the icon back there. The timer
// runs only for what there is to watch: where the icon reports no pointer moves it only looks
// for the notification area, every 2.1 s, and not at all where the platform says when that
// changes.
//
// Two flags carry the state: whether the notification area holds the icon (registered), and
// whether the owner is hidden to the tray. Where there is no notification area at all,
// minimising leaves the window minimised on the taskbar (as with DoNotHide), since a window
// hidden there could never be brought back.

#include "common/Qor_component.h"
#include "controls/Qor_base.h"
#include "ui/NotifyArea.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// The keys held and the button of a press or release.
enum TShiftStateFlag : unsigned {
    ssShift = 0x1,
    ssAlt = 0x2,
    ssCtrl = 0x4,
    ssLeft = 0x8,
    ssRight = 0x10,
    ssMiddle = 0x20,
};
using TShiftState = unsigned;

class TQor_trayicon : public QObject, public TQor_Custom_Component {
public:
    using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift,
                                           int X, int Y)>;
    using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int X, int Y)>;

    static constexpr int kWatchIntervalMs = 100;
    // The taskbar watch runs on every (kTrayCheckTicks + 1)-th tick.
    static constexpr int kTrayCheckTicks = 20;

    // owner: the window that minimises to the tray (the application's main window).
    TQor_trayicon(QWidget& owner, std::unique_ptr<NotifyArea> area);
    ~TQor_trayicon() override;

    bool DoNotHide = false;
    bool HideTitle = false;
    bool AutoShowIcon = true;
    bool AutoHideIcon = true;
    // Kept as a setting; nothing uses it.
    unsigned HintDelay = 500;
    bool MinimizeOnStartup = false;
    // Shown at the pointer on a right-button press.
    QPointer<QMenu> PopupMenu;

    const std::string& Hint() const { return FHint; }
    // Every assignment, even of the same text, drops the tip first and shows it anew.
    void SetHint(const std::string& value);
    // Empty: the application's icon is shown.
    const QIcon& Icon() const { return FIcon; }
    void SetIcon(const QIcon& value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

    // The owner's properties are set: start minimised when asked to.
    void Loaded();

    // The application minimises: into the tray where there is one (the window is hidden, not
    // iconified), else onto the taskbar. A minimise by the window manager takes the same way
    // from the owner's state change.
    void Minimize();
    // The application comes back from the tray or the taskbar.
    void Restore();

    // Brings the icon in line with Visible, Hint and Icon.
    void UpdateIcon();
    void HideToTray();
    void ShowFromTray();
    // One tick of the watch timer.
    void WatchTick();
    // The taskbar watch: a notification area that appeared, went or was replaced.
    void CheckTrayWindow();
    // The watch timer's interval while it runs, 0 while it does not.
    int WatchInterval() const { return FWatchTimer.isActive() ? FWatchTimer.interval() : 0; }

    // The notification area holds the icon.
    bool IconRegistered() const { return FRegistered; }
    // The owner is hidden to the tray.
    bool HiddenToTray() const { return FHiddenToTray; }
    // Minimising hides the owner: DoNotHide is off and there is a notification area.
    bool HidesOnMinimize() const { return !DoNotHide && FTrayWindow != 0; }
    // What the notification area would show now.
    const NotifyIconData& IconData() const { return FData; }
    NotifyArea& Area() { return *FArea; }

    virtual void PopupAtCursor();
    virtual void Click();
    virtual void DblClick();
    virtual void RemoveIcon();
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void WndProc(TMessage& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AppMinimize();
    void AppRestore();
    TShiftState ShiftStateNow() const;

    QWidget& FOwner;
    std::unique_ptr<NotifyArea> FArea;
    std::string FHint;
    QIcon FIcon;
    bool FVisible = false;

    NotifyIconData FData;
    bool FRegistered = false;
    bool FHiddenToTray = false;
    QString FSavedTitle;
    bool FClickPending = false;
    bool FMouseOver = false;
    int FHoverCountdown = 0;
    QPoint FLastPos;
    std::intptr_t FTrayWindow = 0;
    int FTickCounter = 0;
    // The owner's state is being set by the component itself.
    bool FSettingState = false;
    QTimer FWatchTimer;
};
