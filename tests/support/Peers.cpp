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

bool SntpServerAnswers(const std::string& address, int port, int timeoutMs) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_storage ss{};
    socklen_t len = 0;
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
    unsigned char request[48] = {0x1B};
    request[40] = 0xE9; // any non-zero transmit time
    bool ok = false;
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&ss), len) == 48) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) == 1) {
            unsigned char reply[64];
            const ssize_t n = recv(fd, reply, sizeof reply, 0);
            ok = n >= 48 && (reply[0] >> 6) != 3 && reply[1] >= 1 && reply[1] <= 15;
        }
    }
    close(fd);
    return ok;
}

ChronydPeer::ChronydPeer(std::string bindAddress, int port)
    : FAddress(std::move(bindAddress)), FPort(port) {}

ChronydPeer::~ChronydPeer() {
    Stop();
}

bool ChronydPeer::Start(const std::string& faketime) {
    const std::string conf = FDir.File("chrony.conf");
    WriteFileBytes(conf, "port " + std::to_string(FPort) + "\n" + "bindaddress " + FAddress +
                             "\n" + "allow " + FAddress + "\n" +
                             "local stratum 8\n"
                             "cmdport 0\n"
                             "bindcmdaddress /\n"
                             "driftfile " + FDir.File("drift") + "\n" +
                             "pidfile " + FDir.File("chronyd.pid") + "\n");
    std::map<std::string, std::string> env;
    if (!faketime.empty())
        env = FakeTimeEnvironment(faketime);
    const std::string chronyd = FindProgram("chronyd");
    if (chronyd.empty())
        return false;
    // -x: never touch the clock; -d: stay in the foreground as our own child.
    if (!FProcess.Start(chronyd, {"-x", "-d", "-u", "root", "-f", conf}, env))
        return false;
    FPid = FProcess.Pid();
    for (int i = 0; i < 100; ++i) {
        if (SntpServerAnswers(FAddress, FPort))
            return true;
        if (!FProcess.Running())
            return false;
        QThread::msleep(20);
    }
    return false;
}

void ChronydPeer::Stop() {
    FProcess.Stop();
    if (FPid != 0) {
        // libfaketime leaves these behind when its process ends by a signal.
        std::error_code ec;
        std::filesystem::remove("/dev/shm/faketime_shm_" + std::to_string(FPid), ec);
        std::filesystem::remove("/dev/shm/sem.faketime_sem_" + std::to_string(FPid), ec);
        FPid = 0;
    }
}

std::string ChronydPeer::Log() const {
    return const_cast<ChildProcess&>(FProcess).StandardError();
}
