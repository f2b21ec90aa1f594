#pragma once
// Reports handed from a service thread to the thread that created the queue (the UI thread).
//
// Any thread pushes a batch of items under a lock, and signals an event descriptor when no
// round of reports is on its way (a plain kernel object, so no Qt object crosses threads and
// every hand-over is one the thread checkers can see). The creating thread takes the whole
// queue at once and reports its items one by one; it spends at most kSlice on them before it
// lets other events run, and under a steady stream takes the queue again at most every
// kPause, so that it wakes a hundred times a second rather than once per batch. The pusher
// never waits for the reports. The queue is bounded: items that find it full are only
// counted, and the count is reported as one, so every item is reported exactly once and
// memory stays flat under a flood.

#include "common/Error.h"
#include "platform/Descriptor.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

template <class Item> class ReportQueue {
public:
    // One item, on the creating thread.
    using ReportEvent = std::function<void(const Item&)>;
    // The number of items that found the queue full, on the creating thread.
    using MoreEvent = std::function<void(std::uint64_t)>;

    // The longest the creating thread spends on reports before it lets other events run.
    static constexpr std::chrono::milliseconds kSlice{20};
    // The least time between two rounds of reports while items keep coming.
    static constexpr std::chrono::milliseconds kPause{10};

    ReportQueue(ReportEvent report, MoreEvent more)
        : FReport(std::move(report)), FMore(std::move(more)), FWake(OpenEventDescriptor()),
          FWakeNotifier(FWake.Get(), QSocketNotifier::Read) {
        if (!FWake)
            throw KelvorError(std::string("Cannot create an event descriptor: ") +
                              std::strerror(errno));
        QObject::connect(&FWakeNotifier, &QSocketNotifier::activated, &FContext, [this] {
            Drain(FWake.Get());
            Deliver();
        });
    }
    // What is still waiting is dropped. Nothing may push any more.
    ~ReportQueue() { FWakeNotifier.setEnabled(false); }
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Any thread: appends count items, as many as fit under limit; the rest are counted.
    void Push(const Item* items, std::size_t count, std::size_t limit) {
        if (count == 0)
            return;
        bool post = false;
        {
            std::lock_guard lock(FLock);
            post = !std::exchange(FRoundPending, true);
            const std::size_t room = limit > FQueue.size() ? limit - FQueue.size() : 0;
            const std::size_t fits = std::min(room, count);
            FQueue.insert(FQueue.end(), items, items + fits);
            FQueueMore += count - fits;
            FPeak = std::max(FPeak, FQueue.size());
        }
        if (post)
            SignalEvent(FWake.Get());
    }

    // Any thread: the most items that have waited at once.
    std::size_t Peak() const {
        std::lock_guard lock(FLock);
        return FPeak;
    }

    // The creating thread: reports what is waiting now (the wake-up does this by itself).
    void Deliver() {
        if (Report(std::chrono::steady_clock::now() + kSlice))
            Pause();
        else // a slice is up: let other events run, then go on
            QMetaObject::invokeMethod(
                &FContext, [this] { Deliver(); }, Qt::QueuedConnection);
    }

    // The creating thread, once nothing is pushed any more: reports one slice's worth, then
    // the rest as one count.
    void Flush() {
        if (Report(std::chrono::steady_clock::now() + kSlice))
            return;
        std::uint64_t rest = FTaken.size() - FTakenNext + std::exchange(FTakenMore, 0);
        FTaken.clear();
        FTakenNext = 0;
        {
            std::lock_guard lock(FLock);
            rest += FQueue.size() + std::exchange(FQueueMore, 0);
            FQueue.clear();
        }
        if (rest != 0)
            FMore(rest);
    }

private:
    // After a round of reports: the next round in kPause if more have come by then;
    // otherwise the next push wakes the creating thread again at once.
    void Pause() {
        QTimer::singleShot(kPause, &FContext, [this] {
            {
                std::lock_guard lock(FLock);
                if (FQueue.empty() && FQueueMore == 0) {
                    FRoundPending = false;
                    return;
                }
            }
            Deliver();
        });
    }

    // Runs reports until the deadline; true when everything waiting has been reported.
    bool Report(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (FTakenNext == FTaken.size()) {
                if (FTakenMore != 0)
                    FMore(std::exchange(FTakenMore, 0));
                FTaken.clear();
                FTakenNext = 0;
                std::lock_guard lock(FLock);
                FTaken.swap(FQueue);
                FTakenMore = std::exchange(FQueueMore, 0);
                if (FTaken.empty() && FTakenMore == 0)
                    return true;
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            FReport(FTaken[FTakenNext++]);
        }
    }

    const ReportEvent FReport;
    const MoreEvent FMore;
    QObject FContext; // lives on the creating thread; the reports run there
    Descriptor FWake; // the pushers' wake-up for the creating thread
    QSocketNotifier FWakeNotifier;

    mutable std::mutex FLock;
    std::vector<Item> FQueue;     // guarded by FLock
    std::uint64_t FQueueMore = 0; // guarded by FLock: items that found the queue full
    std::size_t FPeak = 0;        // guarded by FLock
    bool FRoundPending = false;   // guarded by FLock: a round is signalled or paused

    // The creating thread's share: the queue it took and how far it got.
    std::vector<Item> FTaken;
    std::size_t FTakenNext = 0;
    std::uint64_t FTakenMore = 0;
};
