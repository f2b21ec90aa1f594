#pragma once
// The desktop's notification area as the tray icon component drives it: one icon that can be
// added, modified and deleted with its picture and tip, what the user does with the pointer on
// the icon (presses, releases, clicks and double clicks of a button, moves), the end of the
// session, and the pointer and modifier keys at the moment an event is handled.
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

// What the pointer did on the icon. An area that sees the button go down and up reports Press
// and Release; one that learns of a click only once it is over reports Click, which stands for
// a press and a release at once. DoubleClick is the second press of a double click; its
// release follows as Release.
struct NotifyIconEvent {
    enum Kind { Move, Press, Release, Click, DoubleClick };
    Kind kind = Move;
    // The button of a press, release or click; Qt::NoButton for a move.
    Qt::MouseButton button = Qt::NoButton;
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
    // Whether the icon reports pointer moves over it (Move events); without them the pointer
    // need not be watched.
    virtual bool ReportsPointerMoves() const { return true; }
    // Whether the area says when a notification area appears, goes or is replaced
    // (TrayChanged); without that it has to be looked for from time to time.
    virtual bool ReportsTrayChanges() const { return false; }
    virtual Qt::KeyboardModifiers KeyState() const = 0;

    // Receives what the pointer did on the icon; set by the component.
    std::function<void(const NotifyIconEvent&)> IconEvent;
    // Told that the desktop session ends; set by the component.
    std::function<void()> SessionEnds;
    // Told that the notification area changed; set by the component.
    std::function<void()> TrayChanged;

protected:
    void SendIconEvent(NotifyIconEvent::Kind kind, Qt::MouseButton button) {
        if (IconEvent)
            IconEvent({kind, button});
    }
    void SendSessionEnds() {
        if (SessionEnds)
            SessionEnds();
    }
    void SendTrayChanged() {
        if (TrayChanged)
            TrayChanged();
    }
};

// The notification area of the desktop through QSystemTrayIcon. A tray host must be running
// (a panel's tray, or a StatusNotifierItem host); without one Add fails. Clicks arrive as
// activations and are passed on as clicks, once the platform has finished with them; the
// platform reports no presses, releases or pointer moves over the icon. On X11 the platform
// says when a tray appears or goes. The end of the session arrives from the session manager.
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
