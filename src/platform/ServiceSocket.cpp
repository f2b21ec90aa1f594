// The listening sockets of the time service: the program's only bind of a listening port.
#include "platform/ServiceSocket.h"

#include "common/Error.h"
#include "common/Text.h"
#include "platform/Descriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

std::string Describe(ServiceTransport transport, const std::string& ip, std::uint16_t port) {
    return std::string(transport == ServiceTransport::Tcp ? "TCP" : "UDP") + " " + ip + " port " +
           IntToText(port);
}

// Callers pass errno straight after the failed call, before anything else can overwrite it; the
// same value becomes the exception's Error().
[[noreturn]] void Fail(int error, const std::string& what) {
    throw ServiceSocketError("Cannot listen on " + what + ": " + SystemErrorText(error), error);
}

} // namespace

int OpenServiceSocket(ServiceTransport transport, const std::string& ip, std::uint16_t port,
                      bool v6Only) {
    const std::string what = Describe(transport, ip, port);
    // The storage is zeroed and large enough for either family; v4 and v6 view the same bytes, and
    // length records which one was filled so bind gets the matching size.
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw ServiceSocketError("Cannot listen on " + what + ": not a numeric address", 0);
    }

    const int type = (transport == ServiceTransport::Tcp ? SOCK_STREAM : SOCK_DGRAM) |
                     SOCK_NONBLOCK | SOCK_CLOEXEC;
    // Until Release below, every Fail throws past held, which closes the socket.
    Descriptor held(socket(address.ss_family, type, 0)); // closed on every failure below
    const int fd = held.Get();
    if (fd < 0)
        Fail(errno, what);
    const int on = 1;
    const int v6OnlyValue = v6Only ? 1 : 0;
    // The option is set explicitly to 0 or 1 on every IPv6 socket, so the result does not depend
    // on the system's default.
    if (address.ss_family == AF_INET6 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6OnlyValue, sizeof v6OnlyValue) != 0)
        Fail(errno, what);
    // TCP: a restart must not wait for the connections it closed (TIME_WAIT). Linux still
    // refuses the port while another socket listens there. Never on UDP, where the option
    // would let two services share the port silently.
    if (transport == ServiceTransport::Tcp &&
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        Fail(errno, what);
    // The packet-information option matches the socket's family: IP_PKTINFO for IPv4,
    // IPV6_RECVPKTINFO for IPv6.
    if (transport == ServiceTransport::Udp) {
        const bool ok = address.ss_family == AF_INET
                            ? setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0
                            : setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
        if (!ok)
            Fail(errno, what);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        Fail(errno, what);
    // Only TCP listens; a UDP socket is ready once bound.
    if (transport == ServiceTransport::Tcp && listen(fd, SOMAXCONN) != 0)
        Fail(errno, what);
    // Ownership passes to the caller, so held's destructor leaves the descriptor open.
    return held.Release();
}

int ServiceAddressFamily(const std::string& ip) {
    // The buffer is sized for an IPv6 address, so it can hold the result of either parse.
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, ip.c_str(), address) == 1)
        return AF_INET;
    if (inet_pton(AF_INET6, ip.c_str(), address) == 1)
        return AF_INET6;
    return AF_UNSPEC;
}

bool SystemHasIPv6() {
    // The probe socket is closed as soon as the temporary Descriptor is destroyed; only whether
    // creation succeeded counts.
    return Descriptor(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)).Valid();
}
