#pragma once
// The listening sockets of the time service.
//
// Binding a port below 1024 (the time service's 37) needs the capability
// CAP_NET_BIND_SERVICE or root. This file holds the program's only bind of a listening port,
// so the one privileged network operation is easy to audit and to grant on its own.

#include <cstdint>
#include <string>

enum class ServiceTransport { Tcp, Udp };

// Opens a non-blocking socket bound to the numeric address ip ("0.0.0.0", "::", "127.0.0.1")
// and port, listening when it is TCP. v6Only keeps IPv4 clients off an IPv6 socket, so that
// an IPv4 socket on the same port can serve them. Returns the descriptor; raises KelvorError
// naming the transport, address, port and the system's reason.
int OpenServiceSocket(ServiceTransport transport, const std::string& ip, std::uint16_t port,
                      bool v6Only);

// Whether the system can make IPv6 sockets at all.
bool SystemHasIPv6();
