#pragma once
// A UDP relay on loopback that holds every datagram for a fixed time each way: requests that
// reach its port go on to the server after `there`, the server's answers back to the client
// after `back`. It runs on a thread of its own, so a busy test never stretches the delay.

#include "platform/Descriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

class DelayRelay {
public:
    // Relays to server:port (an IPv4 address) from a port of 127.0.0.1 the system picks.
    DelayRelay(const std::string& server, std::uint16_t port, std::chrono::milliseconds there,
               std::chrono::milliseconds back);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t Port() const { return FPort; }

private:
    void Run();

    Descriptor FClientSide; // where clients send
    Descriptor FServerSide; // connected to the server
    Descriptor FStop;       // an event descriptor that ends the thread
    std::uint16_t FPort = 0;
    std::chrono::milliseconds FThere, FBack;
    std::thread FThread;
};
