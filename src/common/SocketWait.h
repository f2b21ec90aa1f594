#pragma once
// Waiting inside a coroutine: for the event loop's turn, and on a TCP socket. The event loop runs
// while we wait, and the coroutine resumes from a timer of its own, never from inside a signal of
// the socket, so the socket may be destroyed as soon as the coroutine goes on.

#include <QAbstractSocket>
#include <QCoroTask>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <string>

using SteadyClock = std::chrono::steady_clock;

// Lets the event loop run what is pending before the coroutine goes on.
QCoro::Task<> ProcessPendingEvents();

// Suspends until the socket changes state, receives data or fails, or the deadline passes.
QCoro::Task<> SocketEvent(QAbstractSocket& socket, SteadyClock::time_point deadline);

// Connects the socket to host:port (a name lookup included) within the time. Raises KelvorError
// with the reason ("Connection timed out", the socket's error text) when it cannot.
QCoro::Task<>
ConnectWithin(QTcpSocket& socket, std::string host, std::uint16_t port,
              std::chrono::milliseconds time,
              QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::AnyIPProtocol);
