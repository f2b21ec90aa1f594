// The desktop's notification area through QSystemTrayIcon.
#include "ui/NotifyArea.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSessionManager>

SystemNotifyArea::SystemNotifyArea(QObject* parent) : QObject(parent) {
    // Queued: a click may take the icon out of the tray (the window comes back), and the
    // platform still delivers events to the icon's own widget after the activation (a
    // context-menu event follows a right-button press), so nothing of it may go before that.
    QObject::connect(
        &FIcon, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); },
        Qt::QueuedConnection);
    // The session manager asks the program to commit its data when the session ends.
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
                     [this](QSessionManager&) { Send(WM_ENDSESSION, 1, 0); });
    // The X11 platform watches the tray's selection and tells when a tray appears, goes or is
    // replaced (the toolkit's own tray icon listens to the same signal).
    // The native interface is a QObject (its only base); its class is not public.
    auto* platform = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (platform &&
        platform->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        FReportsTrayChanges = QObject::connect(platform, SIGNAL(systemTrayWindowChanged(QScreen*)),
                                               this, SLOT(SystemTrayWindowChanged()));
        // The platform watches the tray only once someone has asked for it.
        QSystemTrayIcon::isSystemTrayAvailable();
    }
}

void SystemNotifyArea::SystemTrayWindowChanged() {
    SendTrayChanged();
}

void SystemNotifyArea::Show(const NotifyIconData& data) {
    FIcon.setIcon((data.Flags & NIF_ICON) ? data.Icon : QIcon());
    QString tip;
    if (data.Flags & NIF_TIP)
        tip = QString::fromStdString(data.Tip).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    FIcon.setToolTip(tip);
}

bool SystemNotifyArea::Add(const NotifyIconData& data) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    Show(data);
    FIcon.show();
    return true;
}

bool SystemNotifyArea::Modify(const NotifyIconData& data) {
    if (!FIcon.isVisible())
        return false;
    Show(data);
    return true;
}

bool SystemNotifyArea::Delete() {
    if (!FIcon.isVisible())
        return false;
    FIcon.hide();
    return true;
}

std::intptr_t SystemNotifyArea::FindTrayWindow() {
    // A tray host that replaces another one while the icon is shown takes the icon over by
    // itself (Qt embeds it again); what needs the component's help is a tray that appears
    // where there was none, so every appearance counts as a new notification area.
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available && !FAvailable)
        ++FGeneration;
    FAvailable = available;
    return available ? FGeneration : 0;
}

QPoint SystemNotifyArea::CursorPos() const {
    return QCursor::pos();
}

Qt::KeyboardModifiers SystemNotifyArea::KeyState() const {
    return QGuiApplication::queryKeyboardModifiers();
}

void SystemNotifyArea::Activated(QSystemTrayIcon::ActivationReason reason) {
    // The platform reports a click once, as it happens; the component expects the press and
    // the release of each button.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        Send(WM_TRAYCALLBACK, 0, WM_LBUTTONDOWN);
        Send(WM_TRAYCALLBACK, 0, WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::Context:
        Send(WM_TRAYCALLBACK, 0, WM_RBUTTONDOWN);
        Send(WM_TRAYCALLBACK, 0, WM_RBUTTONUP);
        break;
    case QSystemTrayIcon::DoubleClick:
        Send(WM_TRAYCALLBACK, 0, WM_LBUTTONDBLCLK);
        Send(WM_TRAYCALLBACK, 0, WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::MiddleClick:
        Send(WM_TRAYCALLBACK, 0, WM_MBUTTONDOWN);
        Send(WM_TRAYCALLBACK, 0, WM_MBUTTONUP);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}
