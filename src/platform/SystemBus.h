#pragma once
// The system bus, where the desktop's own services live: the connection, and the signals of
// logind (the end of a suspend) and NetworkManager (the network connected) the program listens
// to. Without a bus, or without these services, nothing is heard and nothing fails.

#include <QDBusConnection>
#include <QObject>

#include <functional>

// The system bus named by DBUS_SYSTEM_BUS_ADDRESS, else the standard socket. A connection that
// was lost (the bus restarted) is made anew at the next call; the result is not connected when
// there is no bus. UI thread only.
QDBusConnection SystemBus();

// The signals of the system's services that call for a sync at once.
class SystemEvents final : public QObject {
    Q_OBJECT

public:
    // NetworkManager's NM_STATE_CONNECTED_GLOBAL: full connectivity.
    static constexpr unsigned kConnectedGlobal = 70;

    // Starts listening on the system bus, when there is one.
    SystemEvents();

    // logind's PrepareForSleep(false): the machine has just resumed.
    std::function<void()> OnResumed;
    // NetworkManager's StateChanged to full connectivity.
    std::function<void()> OnNetworkConnected;

private Q_SLOTS:
    void PrepareForSleep(bool start);
    void StateChanged(uint state);
};
