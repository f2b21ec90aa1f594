// Real peers for tests.
#include "support/Peers.h"

#include <QThread>

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

std::string FakeTimeLibrary() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/faketime/libfaketime.so.1"}) {
        if (access(path, R_OK) == 0)
            return path;
    }
    return {};
}

std::map<std::string, std::string> FakeTimeEnvironment(const std::string& faketime) {
    return {{"LD_PRELOAD", FakeTimeLibrary()}, {"FAKETIME", faketime}};
}

namespace {

// A socket of the address's family, and the address with the port, for sendto and connect.
int PeerSocket(const std::string& address, int port, int type, sockaddr_storage& ss,
               socklen_t& len) {
    const bool v6 = address.find(':') != std::string::npos;
    ss = {};
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    return socket(v6 ? AF_INET6 : AF_INET, type, 0);
}

// Sends one datagram and waits for the answer; its size, or -1 when none came in time.
ssize_t UdpExchange(const std::string& address, int port, const unsigned char* request,
                    std::size_t size, unsigned char* reply, std::size_t capacity, int timeoutMs) {
    sockaddr_storage ss;
    socklen_t len = 0;
    const int fd = PeerSocket(address, port, SOCK_DGRAM, ss, len);
    if (fd < 0)
        return -1;
    ssize_t got = -1;
    if (sendto(fd, request, size, 0, reinterpret_cast<sockaddr*>(&ss), len) ==
        static_cast<ssize_t>(size)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) == 1)
            got = recv(fd, reply, capacity, 0);
    }
    close(fd);
    return got;
}

// A TCP connection to address:port, or -1 when it is refused.
int TcpConnect(const std::string& address, int port) {
    sockaddr_storage ss;
    socklen_t len = 0;
    const int fd = PeerSocket(address, port, SOCK_STREAM, ss, len);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool SntpServerAnswers(const std::string& address, int port, int timeoutMs) {
    unsigned char request[48] = {0x1B};
    request[40] = 0xE9; // any non-zero transmit time
    unsigned char reply[64];
    const ssize_t n =
        UdpExchange(address, port, request, sizeof request, reply, sizeof reply, timeoutMs);
    return n >= 48 && (reply[0] >> 6) != 3 && reply[1] >= 1 && reply[1] <= 15;
}

bool TcpPortAccepts(const std::string& address, int port) {
    const int fd = TcpConnect(address, port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool TcpTimeServerAnswers(const std::string& address, int port, int timeoutMs) {
    const int fd = TcpConnect(address, port);
    if (fd < 0)
        return false;
    unsigned char reply[4];
    std::size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof reply && poll(&p, 1, timeoutMs) == 1) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return got == sizeof reply;
}

PeerProcess::~PeerProcess() {
    Stop();
}

bool PeerProcess::StartAndWait(const std::string& program, const std::vector<std::string>& args,
                               const std::string& faketime, const std::function<bool()>& ready) {
    if (program.empty())
        return false;
    std::map<std::string, std::string> env;
    if (!faketime.empty())
        env = FakeTimeEnvironment(faketime);
    if (!FProcess.Start(program, args, env))
        return false;
    FPid = FProcess.Pid();
    for (int i = 0; i < 100; ++i) {
        if (ready())
            return true;
        if (!FProcess.Running())
            return false;
        QThread::msleep(20);
    }
    return false;
}

void PeerProcess::Stop() {
    FProcess.Stop();
    if (FPid != 0) {
        // libfaketime leaves these behind when its process ends by a signal.
        std::error_code ec;
        std::filesystem::remove("/dev/shm/faketime_shm_" + std::to_string(FPid), ec);
        std::filesystem::remove("/dev/shm/sem.faketime_sem_" + std::to_string(FPid), ec);
        FPid = 0;
    }
}

std::string PeerProcess::Log() const {
    return const_cast<ChildProcess&>(FProcess).StandardError();
}

std::string PeerProcess::Output() const {
    return const_cast<ChildProcess&>(FProcess).StandardOutput();
}

bool ChronydPeer::Start(const std::string& faketime) {
    const std::string conf = FDir.File("chrony.conf");
    WriteFileBytes(conf, "port " + std::to_string(FPort) + "\n" + "bindaddress " + FAddress + "\n" +
                             "allow " + FAddress + "\n" +
                             "local stratum 8\n"
                             "cmdport 0\n"
                             "bindcmdaddress /\n"
                             "driftfile " +
                             FDir.File("drift") + "\n" + "pidfile " + FDir.File("chronyd.pid") +
                             "\n");
    // -x: never touch the clock; -d: stay in the foreground as our own child.
    return StartAndWait(FindProgram("chronyd"), {"-x", "-d", "-u", "root", "-f", conf}, faketime,
                        [this] { return SntpServerAnswers(FAddress, FPort); });
}

bool XinetdTimePeer::Start(const std::string& faketime) {
    const std::string conf = FDir.File("xinetd.conf");
    std::string services;
    for (const char* kind : {"stream", "dgram"}) {
        const bool stream = std::string(kind) == "stream";
        services += std::string("service time\n{\n") + "\tid          = time-" + kind + "\n" +
                    "\ttype        = INTERNAL UNLISTED\n" + "\tsocket_type = " + kind + "\n" +
                    "\tprotocol    = " + (stream ? "tcp" : "udp") + "\n" +
                    "\tport        = " + std::to_string(FPort) + "\n" +
                    "\tbind        = " + FAddress + "\n" + "\tuser        = root\n" +
                    "\twait        = " + (stream ? "no" : "yes") + "\n" + "}\n";
    }
    // cps: no pause of the service after a burst of requests.
    WriteFileBytes(conf, "defaults\n{\n\tinstances = 10\n\tcps = 1000 1\n}\n" + services);
    // -dontfork: stay in the foreground as our own child. Readiness is asked over TCP: the UDP
    // service drops a request that comes right after an answer, which would make the first
    // request of a test depend on the probe's timing.
    return StartAndWait(FindProgram("xinetd"),
                        {"-dontfork", "-pidfile", FDir.File("xinetd.pid"), "-filelog",
                         FDir.File("xinetd.log"), "-f", conf},
                        faketime, [this] { return TcpTimeServerAnswers(FAddress, FPort); });
}

bool HttpServerPeer::Start(const std::string& faketime) {
    // /usr/bin/python3 itself: a shim on PATH may take half a second to start.
    const std::string python =
        access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : FindProgram("python3");
    return StartAndWait(python,
                        {"-m", "http.server", "--bind", FAddress, "--directory", FDir.Path(),
                         std::to_string(FPort)},
                        faketime, [this] { return TcpPortAccepts(FAddress, FPort); });
}
