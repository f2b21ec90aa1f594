// The desktop's services for tests: a private system bus and python3-dbusmock on it.
#include "support/SystemBusPeers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// The system's python3, not a shim on PATH that takes long to start.
std::string Python() {
    // Prefers the fixed path when it is executable and falls back to FindProgram otherwise; an
    // empty result means no python3 was found, and SystemBusPeersInstalled then reports the peers
    // as missing.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : FindProgram("python3");
}

} // namespace

// The static local computes the answer once per process. The checks run in order and stop at the
// first failure, so the dbusmock import, with its 20-second limit, only runs when both dbus-daemon
// and python3 exist. A time-out leaves exitCode at -1, which counts as missing.
bool SystemBusPeersInstalled() {
    static const bool installed =
        !FindProgram("dbus-daemon").empty() && !Python().empty() &&
        RunProgram(Python(), {"-c", "import dbusmock"}, {}, std::chrono::seconds(20)).exitCode == 0;
    return installed;
}

PrivateSystemBus::~PrivateSystemBus() {
    Stop();
}

bool PrivateSystemBus::Start() {
    // Both files live in this object's own temporary folder, so two buses in one process never
    // share a socket path.
    const std::string socket = FDir.File("system_bus_socket");
    const std::string config = FDir.File("bus.conf");
    // A system bus (its name is what the services claim), no service files (nothing is ever
    // started on demand), and a policy that lets every connection own, send and receive.
    WriteFileBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>system</type>\n"
                           "  <listen>unix:path=" +
                               socket +
                               "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow user=\"*\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "    <allow send_destination=\"*\"/>\n"
                               "    <allow receive_sender=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n");
    // --nofork keeps dbus-daemon as the direct child that ChildProcess stops. On failure the
    // environment is still untouched and FStarted stays false, so Stop does nothing.
    if (!FDaemon.Start(FindProgram("dbus-daemon"), {"--config-file=" + config, "--nofork"}))
        return false;
    FAddress = "unix:path=" + socket;
    // The earlier value is saved before it is overwritten so Stop can put it back; when it was
    // unset, FOldAddress stays empty and Stop unsets the variable.
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        FOldAddress = old;
    // ChildProcess::Start builds each child's environment from
    // QProcessEnvironment::systemEnvironment, so every peer started from now on inherits this
    // address.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
    // Set before the wait, so a failed wait still lets Stop and the destructor stop the daemon and
    // restore the variable.
    FStarted = true;
    // Connection() retries the connect on each poll. The predicate also ends the wait early when
    // the daemon exits, and the trailing Running check turns that case into false.
    return WaitUntil([this] { return !FDaemon.Running() || Connection().isConnected(); },
                     std::chrono::seconds(5)) &&
           FDaemon.Running();
}

void PrivateSystemBus::Stop() {
    if (!FStarted)
        return;
    QDBusConnection::disconnectFromBus(QString::fromStdString("kelvor test " + FAddress));
    FDaemon.Stop();
    if (FOldAddress)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", FOldAddress->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    FStarted = false;
}

// One connection per bus is shared through a name built from the address. A registered but
// disconnected entry is removed first, because connectToBus returns any existing connection of
// that name instead of opening a new one.
QDBusConnection PrivateSystemBus::Connection() const {
    const QString name = QString::fromStdString("kelvor test " + FAddress);
    if (QDBusConnection existing(name); existing.isConnected())
        return existing;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QString::fromStdString(FAddress), name);
}

bool DbusMock::Start(const std::string& templateName, const std::string& busName,
                     const std::string& parametersJson) {
    // The address is passed explicitly as well as inherited. The log file in the mock's own folder
    // is what Log and Calls read.
    if (!FProcess.Start(Python(),
                        {"-m", "dbusmock", "--system", "--template", templateName, "--logfile",
                         FDir.File("mock.log"), "--parameters", parametersJson},
                        {{"DBUS_SYSTEM_BUS_ADDRESS", FBus.Address()}}))
        return false;
    // Control addresses this name, so it only works after Start has got this far.
    FBusName = busName;
    const QString name = QString::fromStdString(busName);
    return WaitUntil(
               [&] {
                   // The wait also ends when the mock process exits, for example on an unknown
                   // template or bad parameters, so such a failure does not use the full 10
                   // seconds.
                   return !FProcess.Running() ||
                          FBus.Connection().interface()->isServiceRegistered(name).value();
               },
               std::chrono::seconds(10)) &&
           FProcess.Running();
}

void DbusMock::Stop() {
    FProcess.Stop();
    // A mock started after this one logs anew.
    std::remove(FDir.File("mock.log").c_str());
}

std::string DbusMock::Control(const std::string& path, const std::string& method,
                              const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromStdString(FBusName), QString::fromStdString(path),
        QStringLiteral("org.freedesktop.DBus.Mock"), QString::fromStdString(method));
    call.setArguments(arguments);
    // Blocks for up to 10 seconds. A time-out also arrives as an ErrorMessage, so it too yields a
    // non-empty string of the form "name: message".
    const QDBusMessage reply = FBus.Connection().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
    return {};
}

// Example for method "SetTime": the line "1000.5 SetTime 12000000 True False" adds "12000000 True
// False", the line "1000.5 SetTime" adds an empty string, and "1000.5 SetTime raised: ..." is
// skipped. The required space after the name keeps "Set" from matching "SetTime ...".
std::vector<std::string> DbusMock::Calls(const std::string& method) const {
    std::vector<std::string> calls;
    std::istringstream lines(Log());
    std::string line;
    while (std::getline(lines, line)) {
        // "<time stamp> <method> <arguments>"; "<method> raised: ..." follows a call that raised.
        const std::size_t space = line.find(' ');
        // A line with no space carries no method name.
        if (space == std::string::npos)
            continue;
        const std::string entry = line.substr(space + 1);
        if (entry == method)
            calls.emplace_back();
        else if (entry.rfind(method + " ", 0) == 0 &&
                 entry.compare(method.size(), 8, " raised:") != 0)
            calls.push_back(entry.substr(method.size() + 1));
    }
    return calls;
}

std::string DbusMock::Log() const {
    const std::string path = FDir.File("mock.log");
    // With no log file, as before Start or after Stop removes it, the result is empty, so Calls
    // then finds no calls.
    return access(path.c_str(), R_OK) == 0 ? ReadFileBytes(path) : std::string();
}

bool StartTimedatedMock(DbusMock& timedated, bool ntp) {
    const QString timedate = QStringLiteral("org.freedesktop.timedate1");
    // AddMethod's arguments are the interface, the method name, the in-signature "xbb", an empty
    // out-signature and the Python code run on each call. The result is true only when the mock
    // started and AddMethod returned no error.
    return timedated.Start("timedated", "org.freedesktop.timedate1",
                           ntp ? R"({"NTP": true})" : R"({"NTP": false})") &&
           timedated
               .Control("/org/freedesktop/timedate1", "AddMethod",
                        {timedate, QStringLiteral("SetTime"), QStringLiteral("xbb"), QString(),
                         QStringLiteral("if self.Get('org.freedesktop.timedate1', 'NTP'): raise "
                                        "dbus.exceptions.DBusException('Automatic time "
                                        "synchronization is enabled', name='org.freedesktop."
                                        "timedate1.AutomaticTimeSyncEnabled')")})
               .empty();
}

std::string EmitPrepareForSleep(DbusMock& logind, bool start) {
    // EmitSignal takes the interface, the signal name, the signature "b" and the list of signal
    // arguments.
    return logind.Control("/org/freedesktop/login1", "EmitSignal",
                          {QStringLiteral("org.freedesktop.login1.Manager"),
                           QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                           QVariantList{start}});
}

std::string EmitNetworkState(DbusMock& networkManager, uint state) {
    // The template's own SetGlobalConnectionState sends it from /org/freedesktop instead.
    return networkManager.Control("/org/freedesktop/NetworkManager", "EmitSignal",
                                  {QStringLiteral("org.freedesktop.NetworkManager"),
                                   QStringLiteral("StateChanged"), QStringLiteral("u"),
                                   QVariantList{QVariant::fromValue(state)}});
}
