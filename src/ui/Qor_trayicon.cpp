// The tray icon component.
#include "ui/Qor_trayicon.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindowStateChangeEvent>

TQor_trayicon::TQor_trayicon(QWidget& owner, std::unique_ptr<NotifyArea> area)
    : TQor_Custom_Component("r1.05/"), FOwner(owner), FArea(std::move(area)) {
    FOwner.installEventFilter(this);
    FArea->WndProc = [this](TMessage& message) { WndProc(message); };
    FArea->TrayChanged = [this] { CheckTrayWindow(); };
    FTrayWindow = FArea->FindTrayWindow();
    // The timer wakes the program only for what there is to watch: the pointer, where the icon
    // reports moves; else the notification area, where nobody says when it changes.
    QObject::connect(&FWatchTimer, &QTimer::timeout, this, [this] { WatchTick(); });
    if (FArea->ReportsPointerMoves()) {
        FWatchTimer.start(kWatchIntervalMs);
    } else if (!FArea->ReportsTrayChanges()) {
        FWatchTimer.start(kWatchIntervalMs * (kTrayCheckTicks + 1));
    }
}

TQor_trayicon::~TQor_trayicon() {
    FWatchTimer.stop();
    FVisible = false;
    UpdateIcon();
    FArea->WndProc = nullptr;
    FArea->TrayChanged = nullptr;
    FOwner.removeEventFilter(this);
}

void TQor_trayicon::SetHint(const std::string& value) {
    if (!FHint.empty()) {
        FHint.clear();
        UpdateIcon();
    }
    FHint = value;
    UpdateIcon();
}

void TQor_trayicon::SetIcon(const QIcon& value) {
    FIcon = value;
    UpdateIcon();
}

void TQor_trayicon::SetVisible(bool value) {
    if (value == FVisible)
        return;
    FVisible = value;
    UpdateIcon();
}

void TQor_trayicon::UpdateIcon() {
    if (FVisible) {
        FData = NotifyIconData{};
        FData.Flags = NIF_MESSAGE;
        FData.Icon = FIcon.isNull() ? QGuiApplication::windowIcon() : FIcon;
        if (!FData.Icon.isNull())
            FData.Flags |= NIF_ICON;
        // The whole hint: the desktop's tray keeps no 127-byte tip field.
        if (!FHint.empty()) {
            FData.Tip = FHint;
            FData.Flags |= NIF_TIP;
        }
        if (!FRegistered)
            FRegistered = FArea->Add(FData);
        else
            FArea->Modify(FData);
    } else if (FRegistered) {
        FRegistered = !FArea->Delete();
    }
}

void TQor_trayicon::Loaded() {
    if (MinimizeOnStartup) {
        FSettingState = true;
        FOwner.setWindowState(FOwner.windowState() | Qt::WindowMinimized);
        FSettingState = false;
        if (HidesOnMinimize()) {
            FOwner.hide();
            FHiddenToTray = true;
            FVisible = true;
        }
    }
    UpdateIcon();
}

void TQor_trayicon::PopupAtCursor() {
    if (PopupMenu)
        PopupMenu->popup(FArea->CursorPos());
}

void TQor_trayicon::Click() {
    Raise(OnClick, this);
}

void TQor_trayicon::DblClick() {
    Raise(OnDblClick, this);
}

void TQor_trayicon::RemoveIcon() {
    FArea->Delete();
}

void TQor_trayicon::MouseMove(TShiftState shift, int x, int y) {
    FHoverCountdown = 2;
    Raise(OnMouseMove, this, shift, x, y);
}

void TQor_trayicon::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    Raise(OnMouseDown, this, button, shift, x, y);
}

void TQor_trayicon::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    Raise(OnMouseUp, this, button, shift, x, y);
}

TShiftState TQor_trayicon::ShiftStateNow() const {
    const Qt::KeyboardModifiers keys = FArea->KeyState();
    TShiftState shift = 0;
    if (keys & Qt::ShiftModifier)
        shift |= ssShift;
    if (keys & Qt::ControlModifier)
        shift |= ssCtrl;
    if (keys & Qt::AltModifier)
        shift |= ssAlt;
    return shift;
}

void TQor_trayicon::WndProc(TMessage& message) {
    message.Result = 0;
    if (message.Msg == WM_QUERYENDSESSION) {
        message.Result = 1; // the session may end
        return;
    }
    if (message.Msg == WM_ENDSESSION) {
        if (message.WParam != 0)
            RemoveIcon();
        return;
    }
    if (message.Msg != WM_TRAYCALLBACK)
        return;

    const TShiftState shift = ShiftStateNow();
    const QPoint at = FArea->CursorPos();
    const int x = at.x();
    const int y = at.y();
    switch (message.LParam) {
    case WM_MOUSEMOVE:
        MouseMove(shift, x, y);
        break;
    case WM_LBUTTONDOWN:
        MouseDown(mbLeft, shift | ssLeft, x, y);
        FClickPending = true;
        break;
    case WM_LBUTTONUP:
        if (FClickPending) {
            FClickPending = false;
            Click();
        }
        MouseUp(mbLeft, shift | ssLeft, x, y);
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        DblClick();
        break;
    case WM_RBUTTONDOWN:
        MouseDown(mbRight, shift | ssRight, x, y);
        PopupAtCursor();
        break;
    case WM_RBUTTONUP:
        MouseUp(mbRight, shift | ssRight, x, y);
        break;
    case WM_MBUTTONDOWN:
        MouseDown(mbMiddle, shift | ssMiddle, x, y);
        break;
    case WM_MBUTTONUP:
        MouseUp(mbMiddle, shift | ssMiddle, x, y);
        break;
    default:
        break;
    }
}

void TQor_trayicon::WatchTick() {
    // The enter/leave detector: the notification area reports pointer moves over the icon
    // only, each setting the countdown to 2; a tick counts as a move only when both
    // coordinates changed. Where no moves are reported there is nothing to detect, and the
    // pointer is not read.
    const bool watchPointer = FArea->ReportsPointerMoves();
    const QPoint pos = watchPointer ? FArea->CursorPos() : FLastPos;
    const bool moved = pos.x() != FLastPos.x() && pos.y() != FLastPos.y();
    if (FHoverCountdown == 0 && moved) {
        if (FMouseOver) {
            Raise(OnMouseLeave, this);
            FMouseOver = false;
        }
    } else if (moved) {
        if (!FMouseOver) {
            Raise(OnMouseEnter, this);
            FMouseOver = true;
        }
        --FHoverCountdown;
    }

    // The taskbar watch, on every 21st tick; on every tick where only it is watched.
    if (FTickCounter >= kTrayCheckTicks || !watchPointer) {
        CheckTrayWindow();
        FTickCounter = 0;
    } else {
        ++FTickCounter;
    }
    FLastPos = pos;
}

void TQor_trayicon::CheckTrayWindow() {
    // A new notification area gets the icon anew.
    const std::intptr_t tray = FArea->FindTrayWindow();
    if (tray == FTrayWindow)
        return;
    FTrayWindow = tray;
    FRegistered = false;
    UpdateIcon();
    // With the notification area gone, a window hidden there could not come back: it goes to
    // the taskbar, minimised.
    if (tray == 0 && FHiddenToTray) {
        FHiddenToTray = false;
        FOwner.showMinimized();
    }
}

void TQor_trayicon::Minimize() {
    // Bound for the tray, the window is not iconified first: a window manager asked to
    // iconify a window that is then hidden may carry the request out late, after the window
    // has come back.
    if (HidesOnMinimize()) {
        AppMinimize();
        return;
    }
    FOwner.setWindowState(FOwner.windowState() | Qt::WindowMinimized);
}

void TQor_trayicon::Restore() {
    if (FHiddenToTray) {
        AppRestore();
        return;
    }
    FOwner.setWindowState(FOwner.windowState() & ~Qt::WindowMinimized);
}

void TQor_trayicon::AppMinimize() {
    Raise(OnMinimize, this);
    if (HidesOnMinimize())
        HideToTray();
}

void TQor_trayicon::AppRestore() {
    Raise(OnRestore, this);
    if (FHiddenToTray)
        ShowFromTray();
}

void TQor_trayicon::HideToTray() {
    Raise(OnHide, this);
    FOwner.hide();
    if (AutoShowIcon) {
        FVisible = true;
        UpdateIcon();
    }
    // The owner's title is what the taskbar and the window list show.
    if (HideTitle && !FOwner.windowTitle().isEmpty() && FSavedTitle.isEmpty()) {
        FSavedTitle = FOwner.windowTitle();
        FOwner.setWindowTitle(QString());
    }
    FHiddenToTray = true;
}

void TQor_trayicon::ShowFromTray() {
    if (!FSavedTitle.isEmpty() && FOwner.windowTitle().isEmpty()) {
        FOwner.setWindowTitle(FSavedTitle);
        FSavedTitle.clear();
    }
    Raise(OnShow, this);
    // A window the window manager iconified comes back as it was before.
    FSettingState = true;
    FOwner.setWindowState(FOwner.windowState() & ~Qt::WindowMinimized);
    FSettingState = false;
    FOwner.show();
    if (AutoHideIcon) {
        FVisible = false;
        UpdateIcon();
    }
    FHiddenToTray = false;
}

bool TQor_trayicon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &FOwner && event->type() == QEvent::WindowStateChange && !FSettingState) {
        const bool was =
            static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        const bool now = FOwner.windowState() & Qt::WindowMinimized;
        if (!was && now)
            AppMinimize();
        else if (was && !now)
            AppRestore();
    }
    return QObject::eventFilter(watched, event);
}
