// The service thread of the time services.
#include "timeproto/TimeServiceThread.h"

#include "common/Error.h"
#include "common/Text.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr std::uint64_t kWakeTag = UINT64_MAX;
}

TimeServiceThread::TimeServiceThread() : FWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FWake < 0)
        throw KelvorError("Cannot create the service thread's wake-up: " +
                          SystemErrorText(errno));
}

TimeServiceThread::~TimeServiceThread() {
    Stop();
    close(FWake);
}

void TimeServiceThread::Attach(const void* service, const std::vector<int>& sockets,
                               Handler handler) {
    Stop();
    for (int fd : sockets)
        FEntries.push_back({service, fd, handler});
    try {
        Start();
    } catch (...) {
        std::erase_if(FEntries, [service](const Entry& e) { return e.service == service; });
        Start();
        throw;
    }
}

void TimeServiceThread::Detach(const void* service) {
    Stop();
    std::erase_if(FEntries, [service](const Entry& e) { return e.service == service; });
    Start();
}

void TimeServiceThread::Start() {
    if (FEntries.empty())
        return;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        throw KelvorError("Cannot start the service thread: " + SystemErrorText(errno));
    auto add = [epoll](int fd, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = tag;
        return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
    };
    bool ok = add(FWake, kWakeTag);
    for (std::size_t i = 0; ok && i < FEntries.size(); ++i)
        ok = add(FEntries[i].fd, i);
    if (!ok) {
        const int error = errno;
        close(epoll);
        throw KelvorError("Cannot start the service thread: " + SystemErrorText(error));
    }
    FThread = std::thread([this, epoll] {
        Run(epoll);
        close(epoll);
    });
}

void TimeServiceThread::Stop() {
    if (!FThread.joinable())
        return;
    const std::uint64_t one = 1;
    (void)!write(FWake, &one, sizeof one);
    FThread.join();
    std::uint64_t drained = 0;
    (void)!read(FWake, &drained, sizeof drained);
}

void TimeServiceThread::Run(int epoll) {
    epoll_event events[16];
    for (;;) {
        const int n = epoll_wait(epoll, events, 16, -1);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kWakeTag)
                return;
            const Entry& e = FEntries[events[i].data.u64];
            try {
                e.handler(e.fd);
            } catch (...) {
                // A request that failed is not answered; the service goes on.
            }
        }
    }
}
