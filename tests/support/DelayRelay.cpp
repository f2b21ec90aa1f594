// A UDP relay that delays each way.
#include "support/DelayRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("relay: not an IPv4 address: " + address);
    return a;
}

Descriptor UdpSocket() {
    Descriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        throw std::runtime_error("relay: no socket");
    return fd;
}

struct Held {
    Clock::time_point due;
    std::string bytes;
    sockaddr_in to{};
    bool toServer = false;
};

} // namespace

DelayRelay::DelayRelay(const std::string& server, std::uint16_t port,
                       std::chrono::milliseconds there, std::chrono::milliseconds back)
    : FClientSide(UdpSocket()), FServerSide(UdpSocket()), FStop(OpenEventDescriptor()),
      FThere(there), FBack(back) {
    sockaddr_in local = Ipv4("127.0.0.1", 0);
    socklen_t size = sizeof local;
    const sockaddr_in to = Ipv4(server, port);
    if (::bind(FClientSide.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(FClientSide.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        ::connect(FServerSide.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        !FStop)
        throw std::runtime_error("relay: cannot set up");
    FPort = ntohs(local.sin_port);
    FThread = std::thread([this] { Run(); });
}

DelayRelay::~DelayRelay() {
    SignalEvent(FStop.Get());
    FThread.join();
}

void DelayRelay::Run() {
    std::deque<Held> held; // sorted by due time
    sockaddr_in client{};  // the latest client: answers go back there
    for (;;) {
        int wait = -1;
        if (!held.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now());
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd fds[3] = {{FClientSide.Get(), POLLIN, 0},
                         {FServerSide.Get(), POLLIN, 0},
                         {FStop.Get(), POLLIN, 0}};
        if (::poll(fds, 3, wait) < 0 && errno != EINTR)
            return;
        if (fds[2].revents)
            return;
        char buffer[65536];
        if (fds[0].revents & POLLIN) {
            socklen_t size = sizeof client;
            const ssize_t n = ::recvfrom(FClientSide.Get(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&client), &size);
            if (n >= 0)
                held.push_back({Clock::now() + FThere, std::string(buffer, n), {}, true});
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::recv(FServerSide.Get(), buffer, sizeof buffer, 0);
            if (n >= 0)
                held.push_back({Clock::now() + FBack, std::string(buffer, n), client, false});
        }
        // The two ways may have different delays: send whatever is due, in any order.
        const auto now = Clock::now();
        for (auto it = held.begin(); it != held.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            if (it->toServer)
                (void)::send(FServerSide.Get(), it->bytes.data(), it->bytes.size(), 0);
            else
                (void)::sendto(FClientSide.Get(), it->bytes.data(), it->bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
            it = held.erase(it);
        }
        std::sort(held.begin(), held.end(),
                  [](const Held& a, const Held& b) { return a.due < b.due; });
    }
}
