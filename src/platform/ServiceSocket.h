#pragma once
// The listening sockets of the time service.
//
// Binding a port below 1024 (the time service's 37) needs the capability
// CAP_NET_BIND_SERVICE or root. This file holds the program's only bind of a listening port,
// so the one privileged network operation is easy to audit and to grant on its own.

#include "common/Error.h"

#include <cstdint>
#include <string>

enum class ServiceTransport { Tcp, Udp };

// A socket that could not be opened: the message names the transport, address, port and the
// system's reason; Error() is that reason's errno value (0 for an address that is not numeric).
class ServiceSocketError : public KelvorError {
public:
    ServiceSocketError(const std::string& message, int error)
        : KelvorError(message), FError(error) {}
    int Error() const { return FError; }

private:
    int FError;
};

// Opens a non-blocking socket bound to the numeric address ip ("0.0.0.0", "::", "127.0.0.1")
// and port, listening when it is TCP. v6Only keeps IPv4 clients off an IPv6 socket, so that
// an IPv4 socket on the same port can serve them. A UDP socket reports with every datagram the
// local address it was sent to (IP_PKTINFO or IPV6_PKTINFO control data), so that the answer
// can leave from that address. Returns the descriptor, which the caller then owns; raises
// ServiceSocketError.
int OpenServiceSocket(ServiceTransport transport, const std::string& ip, std::uint16_t port,
                      bool v6Only);

// AF_INET or AF_INET6 for a numeric address, AF_UNSPEC for anything else.
int ServiceAddressFamily(const std::string& ip);

// Whether the system can make IPv6 sockets at all.
bool SystemHasIPv6();
