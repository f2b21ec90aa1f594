// The system bus and the signals heard on it.
#include "platform/SystemBus.h"

#include <QString>

QDBusConnection SystemBus() {
    // An unset or empty variable falls back to the standard socket path.
    const QByteArray named = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const QString address = named.isEmpty()
                                ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket")
                                : QString::fromLocal8Bit(named);
    // One connection per address, so a process that is pointed at another bus uses that one.
    const QString name = QStringLiteral("kelvor system bus ") + address;
    // A named connection that is still connected is reused. A lost one is dropped by name first,
    // because Qt's connectToBus hands back an existing connection registered under that name
    // instead of making a new one.
    if (QDBusConnection existing(name); existing.isConnected())
        return existing;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(address, name);
}

SystemEvents::SystemEvents() {
    QDBusConnection bus = SystemBus();
    // Without a bus no signal is connected, so neither callback is ever called.
    if (!bus.isConnected())
        return;
    // A failed connect is not checked: when the service is absent, its signal simply never
    // arrives.
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                this, SLOT(PrepareForSleep(bool)));
    bus.connect(QStringLiteral("org.freedesktop.NetworkManager"),
                QStringLiteral("/org/freedesktop/NetworkManager"),
                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"),
                this, SLOT(StateChanged(uint)));
}

void SystemEvents::PrepareForSleep(bool start) {
    // PrepareForSleep(true), sent before sleeping, is ignored. A callback left empty is skipped.
    if (!start && OnResumed)
        OnResumed();
}

void SystemEvents::StateChanged(uint state) {
    // Any other state value is ignored.
    if (state == kConnectedGlobal && OnNetworkConnected)
        OnNetworkConnected();
}
