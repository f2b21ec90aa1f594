#pragma once
// Plain RFC 868 clients for the service tests: one UDP question, one TCP connection.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Sends one datagram with the payload to ip:port from a socket connected there and waits for
// one answer from there (at most timeoutMs); the answer's bytes, or nothing. A closed port
// answers at once, through the system's refusal.
std::optional<std::string> AskUdp(const std::string& ip, std::uint16_t port,
                                  const std::string& payload = {}, int timeoutMs = 2000);
// The same from a socket of the caller's (AskUdp's own is unbound), which stays open.
std::optional<std::string> AskUdpOn(int fd, const std::string& ip, std::uint16_t port,
                                    const std::string& payload = {}, int timeoutMs = 2000);
// A UDP socket bound to the numeric address ip and port (0: any free port); -1 on failure.
int BoundUdpSocket(const std::string& ip, std::uint16_t port);
// Sends one datagram with the payload to ip:port from the socket fd; false when it failed.
bool SendUdp(int fd, const std::string& ip, std::uint16_t port, const std::string& payload = {});
// Connects to ip:port, sends nothing and reads until the service closes (at most 2 s); the
// bytes read, or nothing when no connection could be made or the end never came.
std::optional<std::string> AskTcp(const std::string& ip, std::uint16_t port);
// The 4 answer bytes as the number they carry.
std::uint32_t BigEndian32(const std::string& bytes);

// Waits (at most 5 s) until the counter reaches n without running the event loop, so that
// reports queued for the UI thread stay queued; true when it did.
bool WaitWithoutEvents(const std::function<std::uint64_t()>& counter, std::uint64_t n);
