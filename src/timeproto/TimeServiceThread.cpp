// The service thread of the time services.
#include "timeproto/TimeServiceThread.h"

#include "common/Error.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>

namespace {
// The event tag of the wake-up descriptor; each socket is tagged with its index in FEntries
// instead, which stays far below this value, so Run can tell the two apart.
constexpr std::uint64_t kWakeTag = UINT64_MAX;
}

TimeServiceThread::TimeServiceThread() : FWake(OpenEventDescriptor()) {
    if (!FWake)
        throw KelvorError("Cannot create the service thread's wake-up: " + SystemErrorText(errno));
}

TimeServiceThread::~TimeServiceThread() {
    // The thread uses FEntries and FWake, so it has to be joined before those members are
    // destroyed.
    Stop();
}

void TimeServiceThread::Attach(const void* service, const std::vector<int>& sockets,
                               Handler handler) {
    // The thread reads FEntries by index, and push_back may reallocate the vector, so the thread
    // must be stopped first.
    Stop();
    for (int fd : sockets)
        FEntries.push_back({service, fd, handler});
    // If Start fails, for example because epoll rejects one of the new descriptors, every entry of
    // this service is removed again. The thread is then restarted for the other services, and the
    // error goes on to the caller.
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
    // Start does nothing once no entries remain, so detaching the last service leaves the thread
    // stopped.
    std::erase_if(FEntries, [service](const Entry& e) { return e.service == service; });
    Start();
}

void TimeServiceThread::Start() {
    if (FEntries.empty())
        return;
    // Each start builds a fresh epoll set, because its tags are indices that are valid only for
    // FEntries as it stands now.
    Descriptor epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll)
        throw KelvorError("Cannot start the service thread: " + SystemErrorText(errno));
    auto add = [&epoll](int fd, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = tag;
        return epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
    };
    bool ok = add(FWake.Get(), kWakeTag);
    for (std::size_t i = 0; ok && i < FEntries.size(); ++i)
        ok = add(FEntries[i].fd, i);
    if (!ok)
        throw KelvorError("Cannot start the service thread: " + SystemErrorText(errno));
    // The lambda takes ownership of the epoll descriptor, so the descriptor lives exactly as long
    // as the thread's callable.
    FThread = std::thread([this, epoll = std::move(epoll)] { Run(epoll.Get()); });
}

void TimeServiceThread::Stop() {
    if (!FThread.joinable())
        return;
    // The signal wakes epoll_wait with kWakeTag. After the join, Drain clears the event so that
    // the next thread does not end as soon as it starts.
    SignalEvent(FWake.Get());
    FThread.join();
    Drain(FWake.Get());
}

void TimeServiceThread::Run(int epoll) {
    using Clock = std::chrono::steady_clock;
    struct Pause {
        std::chrono::milliseconds length{0}; // of the last pause; 0: none in a row
        Clock::time_point until{};
        bool paused = false;
    };
    // There is one Pause per entry, with the same index as the entry.
    std::vector<Pause> pauses(FEntries.size());
    auto watch = [&](std::size_t i, bool on) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, FEntries[i].fd, &ev);
    };

    epoll_event events[16];
    for (;;) {
        // Wait no longer than the first pause that ends.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < pauses.size(); ++i) {
            if (!pauses[i].paused)
                continue;
            // When a pause is over, the socket is watched again. Otherwise the remaining time is
            // rounded up, so a wait does not end early and spin: with 12.3 ms left, the timeout is
            // 13. A timeout of -1 means no socket is paused and the wait has no limit.
            if (pauses[i].until <= now) {
                pauses[i].paused = false;
                watch(i, true);
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pauses[i].until - now);
            timeout = timeout < 0 ? static_cast<int>(left.count())
                                  : std::min(timeout, static_cast<int>(left.count()));
        }
        // At most 16 events are taken per wait. Sockets that are still readable are reported again
        // by the next wait.
        const int n = epoll_wait(epoll, events, 16, timeout);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            // The thread ends even if other events are pending in this batch; those sockets stay
            // readable and are reported once the thread starts again.
            if (events[i].data.u64 == kWakeTag)
                return;
            const std::size_t index = events[i].data.u64;
            const Entry& e = FEntries[index];
            // A handler that throws counts as Done, so its run of pauses starts over.
            Served served = Served::Done;
            try {
                served = e.handler(e.fd);
            } catch (...) {
                // A request that failed is not answered; the service goes on.
            }
            Pause& pause = pauses[index];
            // Each pause in a row doubles: 50, 100, 200, 400, 800, then 1000 ms. The socket is
            // taken out of epoll, because it would otherwise be reported again at once.
            if (served == Served::Starved) {
                pause.length = pause.length.count() == 0
                                   ? kFirstPause
                                   : std::min(pause.length * 2, kLongestPause);
                pause.until = Clock::now() + pause.length;
                pause.paused = true;
                watch(index, false);
            } else {
                pause.length = std::chrono::milliseconds(0);
            }
        }
    }
}
