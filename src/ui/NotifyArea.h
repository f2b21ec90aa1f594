#pragma once
// The desktop's notification area as the tray icon component drives it: one icon that can be
// added, modified and deleted with its picture and tip, the messages the icon sends back
// (button presses and releases, pointer moves, the end of the session), and the pointer and
// modifier keys at the moment a message is handled.
//
// SystemNotifyArea is the driver on QSystemTrayIcon. Tests drive the component through a
// notify area of their own.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <string>

// What an add or modify carries (the flags say which fields count).
inline constexpr unsigned NIF_MESSAGE = 0x1;
inline constexpr unsigned NIF_ICON = 0x2;
inline constexpr unsigned NIF_TIP = 0x4;

struct NotifyIconData {
    unsigned Flags = 0;
    QIcon Icon;
    // The whole hint; a carriage return starts a new line.
    std::string Tip;
};

// The messages of the icon's window: the session's end, and the icon's callback message whose
// second parameter names the mouse event.
inline constexpr unsigned WM_QUERYENDSESSION = 17;
inline constexpr unsigned WM_ENDSESSION = 22;
inline constexpr unsigned WM_MOUSEMOVE = 512;
inline constexpr unsigned WM_LBUTTONDOWN = 513;
inline constexpr unsigned WM_LBUTTONUP = 514;
inline constexpr unsigned WM_LBUTTONDBLCLK = 515;
inline constexpr unsigned WM_RBUTTONDOWN = 516;
inline constexpr unsigned WM_RBUTTONUP = 517;
inline constexpr unsigned WM_RBUTTONDBLCLK = 518;
inline constexpr unsigned WM_MBUTTONDOWN = 519;
inline constexpr unsigned WM_MBUTTONUP = 520;
inline constexpr unsigned WM_MBUTTONDBLCLK = 521;
// The icon's callback message (the first user message number + 1).
inline constexpr unsigned WM_TRAYCALLBACK = 1025;

struct TMessage {
    unsigned Msg = 0;
    std::intptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

class NotifyArea {
public:
    virtual ~NotifyArea() = default;

    // Puts the icon into the notification area; false when there is none to take it.
    virtual bool Add(const NotifyIconData& data) = 0;
    // Changes the icon in place; false when it is not there.
    virtual bool Modify(const NotifyIconData& data) = 0;
    // Takes the icon out; false when it was not there.
    virtual bool Delete() = 0;
    // The notification area as it stands: 0 when there is none, and another value for every
    // new one that appears.
    virtual std::intptr_t FindTrayWindow() = 0;
    // The pointer's screen position and the modifier keys held now.
    virtual QPoint CursorPos() const = 0;
    // Whether the icon reports pointer moves over it (WM_MOUSEMOVE); without them the pointer
    // need not be watched.
    virtual bool ReportsPointerMoves() const { return true; }
    // Whether the area says when a notification area appears, goes or is replaced
    // (TrayChanged); without that it has to be looked for from time to time.
    virtual bool ReportsTrayChanges() const { return false; }
    virtual Qt::KeyboardModifiers KeyState() const = 0;

    // Receives the icon's messages; set by the component.
    std::function<void(TMessage&)> WndProc;
    // Told that the notification area changed; set by the component.
    std::function<void()> TrayChanged;

protected:
    void Send(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
        TMessage message{msg, wParam, lParam, 0};
        if (WndProc)
            WndProc(message);
    }
    void SendTrayChanged() {
        if (TrayChanged)
            TrayChanged();
    }
};

// The notification area of the desktop through QSystemTrayIcon. A tray host must be running
// (a panel's tray, or a StatusNotifierItem host); without one Add fails. Clicks arrive as
// activations and are passed on as press-and-release pairs, once the click has been handled;
// the platform reports no pointer moves over the icon. On X11 the platform says when a tray
// appears or goes. The end of the session arrives as WM_ENDSESSION.
class SystemNotifyArea final : public QObject, public NotifyArea {
    Q_OBJECT
public:
    explicit SystemNotifyArea(QObject* parent = nullptr);

    bool Add(const NotifyIconData& data) override;
    bool Modify(const NotifyIconData& data) override;
    bool Delete() override;
    std::intptr_t FindTrayWindow() override;
    QPoint CursorPos() const override;
    bool ReportsPointerMoves() const override { return false; }
    bool ReportsTrayChanges() const override { return FReportsTrayChanges; }
    Qt::KeyboardModifiers KeyState() const override;

private Q_SLOTS:
    void SystemTrayWindowChanged();

private:
    void Show(const NotifyIconData& data);
    void Activated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon FIcon;
    bool FAvailable = false;
    std::intptr_t FGeneration = 0;
    bool FReportsTrayChanges = false;
};
