// Plain RFC 868 clients for the service tests.
#include "support/TimeClients.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// The storage fits either address family. A length of 0 means the text parsed as neither IPv4 nor
// IPv6.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

Address Parse(const std::string& ip, std::uint16_t port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof *v6;
    }
    return a;
}

int Socket(const Address& a, int type, int timeoutMs = 2000) {
    const int fd = socket(a.storage.ss_family, type | SOCK_CLOEXEC, 0);
    // The milliseconds are split into seconds and microseconds. Example: 1500 gives {1, 500000},
    // and the default 2000 gives {2, 0}.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

} // namespace

std::optional<std::string> AskUdp(const std::string& ip, std::uint16_t port,
                                  const std::string& payload, int timeoutMs) {
    const int fd = socket(Parse(ip, port).storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // The exchange itself is in AskUdpOn, so callers can also use a socket of their own, such as
    // one from BoundUdpSocket.
    std::optional<std::string> answer = AskUdpOn(fd, ip, port, payload, timeoutMs);
    close(fd);
    return answer;
}

std::optional<std::string> AskUdpOn(int fd, const std::string& ip, std::uint16_t port,
                                    const std::string& payload, int timeoutMs) {
    const Address to = Parse(ip, port);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Connected: only an answer from ip:port itself is taken.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0 ||
        send(fd, payload.data(), payload.size(), 0) != static_cast<ssize_t>(payload.size()))
        return std::nullopt;
    // A datagram longer than 64 bytes is cut to its first 64 bytes.
    char buffer[64];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // A time-out or error gives nullopt, while an empty datagram gives an empty string.
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

int BoundUdpSocket(const std::string& ip, std::uint16_t port) {
    const Address local = Parse(ip, port);
    // A failed socket call passes -1 through, and a failed bind closes the socket and also returns
    // -1.
    const int fd = socket(local.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendUdp(int fd, const std::string& ip, std::uint16_t port, const std::string& payload) {
    const Address to = Parse(ip, port);
    return sendto(fd, payload.data(), payload.size(), 0,
                  reinterpret_cast<const sockaddr*>(&to.storage),
                  to.length) == static_cast<ssize_t>(payload.size());
}

std::optional<std::string> AskTcp(const std::string& ip, std::uint16_t port) {
    const Address to = Parse(ip, port);
    const int fd = Socket(to, SOCK_STREAM);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0) {
        std::string bytes;
        char buffer[64];
        ssize_t n;
        // Reads until the peer closes the stream. A time-out or error ends the loop with n below
        // 0, and then even bytes already read give no answer.
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) // the end of the stream, not a time-out
            answer = bytes;
    }
    close(fd);
    return answer;
}

std::uint32_t BigEndian32(const std::string& bytes) {
    std::uint32_t v = 0;
    // Reads at most the first four bytes, most significant first. Example: 00 00 01 02 gives 258,
    // and a shorter string gives the value of the bytes it has.
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

// Polls every millisecond against a fixed 5-second deadline and processes no Qt events, unlike
// WaitUntil. It is true once the counter reaches n.
bool WaitWithoutEvents(const std::function<std::uint64_t()>& counter, std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (counter() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
