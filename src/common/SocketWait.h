#pragma once
// Waiting inside a coroutine: for the event loop's turn, for a host's addresses, and on a TCP
// socket. The event loop runs while we wait, and the coroutine resumes from a timer of its own,
// never from inside a signal of the socket, so the socket may be destroyed as soon as the
// coroutine goes on.
//
// Every client asks a host the same way: its addresses (AAAA and A records) in the resolver's
// order, the first four of them, each with the client's own time-out, until one answers.

#include <QAbstractSocket>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <string>

using SteadyClock = std::chrono::steady_clock;

// The most addresses of one host that a client asks.
inline constexpr qsizetype kMaxAddressesAsked = 4;

// A host as the clients look it up: an IPv6 address in brackets ("[::1]", as a list entry may
// write it) without them; any other text as it stands.
std::string HostWithoutBrackets(const std::string& host);

// The addresses to ask, from the resolver's list: the first four of the protocol, in its order,
// an IPv4 address written in IPv6's mapped form ("::ffff:192.0.2.1") taken as IPv4, and an
// address the list repeats once.
QList<QHostAddress>
AddressesToAsk(const QList<QHostAddress>& resolved,
               QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol);

// The addresses to ask of a host name or address (AddressesToAsk),
// found within the time (zero: as long as the resolver takes). Raises KelvorError "Host not
// found: host" when there is none, or "Host lookup timed out".
QCoro::Task<QList<QHostAddress>>
ResolveAddresses(std::string host, std::chrono::milliseconds time = {},
                 QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol);

// An address and port as reports show them: "192.0.2.1:123", "[2001:db8::1]:123".
std::string AddressPortText(const QHostAddress& address, std::uint16_t port);

// Lets the event loop run what is pending before the coroutine goes on.
QCoro::Task<> ProcessPendingEvents();

// Suspends until the socket changes state, receives data or fails, or the deadline passes.
QCoro::Task<> SocketEvent(QAbstractSocket& socket, SteadyClock::time_point deadline);

// Connects the socket to host:port: the name lookup within the time, then each of the host's
// addresses of the protocol (ResolveAddresses) in turn, each within the time, until one takes
// the connection. Raises KelvorError with the last reason ("Connection timed out", the
// socket's error text) when none does. asked, when given, is set to each address as it is
// tried: on return the one connected, after a failure the last one tried.
QCoro::Task<>
ConnectWithin(QTcpSocket& socket, std::string host, std::uint16_t port,
              std::chrono::milliseconds time,
              QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol,
              QHostAddress* asked = nullptr);
