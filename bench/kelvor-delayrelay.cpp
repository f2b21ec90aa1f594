// A relay that delays UDP datagrams and TCP streams by fixed amounts, one for each way, for
// bench/accuracy.sh: a network path with a known delay, where the kernel has no netem.
//
//   kelvor-delayrelay --there MS --back MS [--udp LISTEN TARGET]... [--tcp LISTEN TARGET]...
//
// LISTEN and TARGET are IPv4 "address:port". "There" is from the client to the target, "back"
// the other way. A datagram or a piece of a stream received at t is passed on at t + the delay
// of its way, in the order received; a TCP connection reaches the target "there" after the
// client connected, and a stream's end is passed on like its bytes. Each UDP client gets a
// socket of its own towards the target, so that answers go back to the one who asked. The
// clock is the monotonic one with a timer descriptor: sub-millisecond, not the milliseconds of
// a poll time-out.
#include "platform/Descriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kelvor-delayrelay: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

sockaddr_in ParseAddress(const std::string& text) {
    const auto colon = text.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    char* end = nullptr;
    const long port =
        colon == std::string::npos ? -1 : std::strtol(text.c_str() + colon + 1, &end, 10);
    if (port < 1 || port > 65535 || *end != '\0' ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1) {
        std::fprintf(stderr, "kelvor-delayrelay: not an IPv4 address:port: %s\n", text.c_str());
        std::exit(2);
    }
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

const sockaddr* AsAddress(const sockaddr_in& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

std::string Key(const sockaddr_in& a) {
    return std::string(reinterpret_cast<const char*>(&a.sin_addr), sizeof a.sin_addr) +
           std::string(reinterpret_cast<const char*>(&a.sin_port), sizeof a.sin_port);
}

// Something to do at a moment: pass bytes on, connect, end a stream.
struct Held {
    Clock::time_point due;
    std::function<void()> act;
};

class Relay {
public:
    Relay(Clock::duration there, Clock::duration back)
        : FThere(there), FBack(back), FEpoll(::epoll_create1(EPOLL_CLOEXEC)),
          FTimer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
        if (!FEpoll || !FTimer)
            Fail("epoll or timer");
        Watch(FTimer.Get(), [this] { RunDue(); });
    }

    void ListenUdp(const sockaddr_in& listen, const sockaddr_in& target) {
        auto socket = std::make_shared<Descriptor>(Bound(SOCK_DGRAM, listen));
        Watch(socket->Get(), [this, socket, target] {
            char buffer[65536];
            sockaddr_in client{};
            socklen_t size = sizeof client;
            const ssize_t n = ::recvfrom(socket->Get(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&client), &size);
            if (n < 0)
                return;
            const int upstream = UpstreamFor(socket, client, target);
            Hold(FThereQueue, FThere, [upstream, bytes = std::string(buffer, n)] {
                (void)::send(upstream, bytes.data(), bytes.size(), 0);
            });
        });
    }

    void ListenTcp(const sockaddr_in& listen, const sockaddr_in& target) {
        auto socket = std::make_shared<Descriptor>(Bound(SOCK_STREAM, listen));
        if (::listen(socket->Get(), 64) != 0)
            Fail("listen");
        Watch(socket->Get(), [this, socket, target] {
            Descriptor client(
                ::accept4(socket->Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client)
                Accepted(std::move(client), target);
        });
    }

    void Run() {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(FEpoll.Get(), events, 64, -1);
            if (n < 0 && errno != EINTR)
                Fail("epoll_wait");
            for (int i = 0; i < n; ++i) {
                // A handler may unwatch another descriptor of this batch: look it up again.
                const auto it = FHandlers.find(events[i].data.fd);
                if (it != FHandlers.end()) {
                    const auto handler = it->second;
                    (*handler)();
                }
            }
        }
    }

private:
    // One relayed TCP connection; both sockets close once each way has passed its end on.
    struct Connection {
        Descriptor client, server;
        bool endsPassed[2] = {false, false};
        bool closed = false;
    };

    static Descriptor Bound(int type, const sockaddr_in& at) {
        Descriptor fd(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int on = 1;
        if (!fd || ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd.Get(), AsAddress(at), sizeof at) != 0)
            Fail("cannot bind " + std::string(inet_ntoa(at.sin_addr)) + ":" +
                 std::to_string(ntohs(at.sin_port)));
        return fd;
    }

    void Watch(int fd, std::function<void()> handler) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, fd, &e) != 0)
            Fail("epoll_ctl");
        FHandlers[fd] = std::make_shared<std::function<void()>>(std::move(handler));
    }

    void Unwatch(int fd) {
        (void)::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        FHandlers.erase(fd);
    }

    // The socket towards the target for one UDP client: answers on it go back to that client
    // from the listening socket, "back" later.
    int UpstreamFor(const std::shared_ptr<Descriptor>& listening, const sockaddr_in& client,
                    const sockaddr_in& target) {
        auto& upstream = FUpstreams[Key(client)];
        if (upstream)
            return upstream.Get();
        upstream = Descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!upstream || ::connect(upstream.Get(), AsAddress(target), sizeof target) != 0)
            Fail("UDP socket towards the target");
        const int fd = upstream.Get();
        Watch(fd, [this, fd, listening, client] {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0)
                return;
            Hold(FBackQueue, FBack, [listening, client, bytes = std::string(buffer, n)] {
                (void)::sendto(listening->Get(), bytes.data(), bytes.size(), 0, AsAddress(client),
                               sizeof client);
            });
        });
        return fd;
    }

    void Accepted(Descriptor client, const sockaddr_in& target) {
        auto c = std::make_shared<Connection>();
        c->client = std::move(client);
        NoDelay(c->client);
        // The target sees the connection "there" later; what the client sends meanwhile waits
        // behind it in the same queue.
        Hold(FThereQueue, FThere, [this, c, target] {
            if (c->closed)
                return;
            Descriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            // On the loopback a blocking connect is done at once; then no more blocking.
            if (!server || ::connect(server.Get(), AsAddress(target), sizeof target) != 0 ||
                ::fcntl(server.Get(), F_SETFL, O_NONBLOCK) != 0) {
                Close(c);
                return;
            }
            NoDelay(server);
            c->server = std::move(server);
            WatchStream(c, c->server.Get(), FBackQueue, FBack, 1);
        });
        WatchStream(c, c->client.Get(), FThereQueue, FThere, 0);
    }

    // Bytes read from `from` are written to the other side `delay` later; its end is passed on
    // the same way. way 0: client to server, 1: server to client.
    void WatchStream(const std::shared_ptr<Connection>& c, int from, std::deque<Held>& queue,
                     Clock::duration delay, int way) {
        Watch(from, [this, c, from, &queue, delay, way] {
            char buffer[65536];
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n > 0) {
                Hold(queue, delay, [this, c, way, bytes = std::string(buffer, n)] {
                    if (!c->closed && !WriteAll(way == 0 ? c->server : c->client, bytes))
                        Close(c);
                });
                return;
            }
            Unwatch(from); // the end, or a reset: nothing more comes from this side
            Hold(queue, delay, [this, c, way] {
                if (c->closed)
                    return;
                (void)::shutdown((way == 0 ? c->server : c->client).Get(), SHUT_WR);
                c->endsPassed[way] = true;
                if (c->endsPassed[0] && c->endsPassed[1])
                    Close(c);
            });
        });
    }

    // Small writes go out at once, not after the peer's acknowledgement.
    static void NoDelay(const Descriptor& socket) {
        const int on = 1;
        (void)::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    static bool WriteAll(const Descriptor& to, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(to.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{to.Get(), POLLOUT, 0};
                (void)::poll(&p, 1, 1000);
            } else if (!(n < 0 && errno == EINTR)) {
                return false;
            }
        }
        return true;
    }

    void Close(const std::shared_ptr<Connection>& c) {
        if (c->closed)
            return;
        c->closed = true;
        for (Descriptor* d : {&c->client, &c->server}) {
            if (*d) {
                Unwatch(d->Get());
                d->Reset();
            }
        }
    }

    void Hold(std::deque<Held>& queue, Clock::duration delay, std::function<void()> act) {
        queue.push_back({Clock::now() + delay, std::move(act)});
        Arm();
    }

    // Each queue is in order of its due times (one delay per queue): the earlier front first.
    std::deque<Held>* Next() {
        if (FThereQueue.empty())
            return FBackQueue.empty() ? nullptr : &FBackQueue;
        if (FBackQueue.empty())
            return &FThereQueue;
        return FBackQueue.front().due < FThereQueue.front().due ? &FBackQueue : &FThereQueue;
    }

    void Arm() {
        itimerspec spec{};
        if (std::deque<Held>* queue = Next()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                queue->front().due.time_since_epoch())
                                .count();
            spec.it_value.tv_sec = ns / 1000000000;
            spec.it_value.tv_nsec = ns % 1000000000;
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
                spec.it_value.tv_nsec = 1; // zero would disarm
        }
        if (::timerfd_settime(FTimer.Get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
            Fail("timerfd_settime");
    }

    void RunDue() {
        std::uint64_t expirations = 0;
        (void)::read(FTimer.Get(), &expirations, sizeof expirations);
        for (std::deque<Held>* queue = Next(); queue && queue->front().due <= Clock::now();
             queue = Next()) {
            const Held held = std::move(queue->front());
            queue->pop_front();
            held.act();
        }
        Arm();
    }

    Clock::duration FThere, FBack;
    Descriptor FEpoll, FTimer;
    std::deque<Held> FThereQueue, FBackQueue;
    std::map<int, std::shared_ptr<std::function<void()>>> FHandlers;
    std::map<std::string, Descriptor> FUpstreams;
};

Clock::duration Milliseconds(const char* text) {
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    if (*end != '\0' || ms < 0) {
        std::fprintf(stderr, "kelvor-delayrelay: not a delay in ms: %s\n", text);
        std::exit(2);
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

} // namespace

int main(int argc, char** argv) {
    // The kernel's default timer slack (50 us) is small already; none at all costs nothing here.
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Clock::duration there{}, back{};
    struct Route {
        bool tcp;
        sockaddr_in listen, target;
    };
    std::vector<Route> routes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--there" || a == "--back") && i + 1 < argc) {
            (a == "--there" ? there : back) = Milliseconds(argv[++i]);
        } else if ((a == "--udp" || a == "--tcp") && i + 2 < argc) {
            routes.push_back({a == "--tcp", ParseAddress(argv[i + 1]), ParseAddress(argv[i + 2])});
            i += 2;
        } else {
            std::fprintf(stderr, "usage: %s --there MS --back MS [--udp|--tcp LISTEN TARGET]...\n",
                         argv[0]);
            return 2;
        }
    }
    Relay relay(there, back);
    for (const Route& r : routes)
        r.tcp ? relay.ListenTcp(r.listen, r.target) : relay.ListenUdp(r.listen, r.target);
    relay.Run();
}
