// The report queue between a service thread and the UI thread: every item reported exactly
// once and in order while several threads push, the bound and the count of what did not fit,
// no wake-up lost after a pause, slices that let other events run, the flush at the end.
// Run under ThreadSanitizer too (label tsan).
#include "timeproto/ReportQueue.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An item: the pushing thread and its running number.
struct Item {
    int thread = 0;
    int number = 0;
};

// A queue whose reports are written down on the UI thread.
struct Recorder {
    std::vector<Item> reported;
    std::vector<std::uint64_t> more;
    std::function<void(const Item&)> onReport; // called before the item is written down
    ReportQueue<Item> queue{[this](const Item& item) {
                                if (onReport)
                                    onReport(item);
                                reported.push_back(item);
                            },
                            [this](std::uint64_t count) { more.push_back(count); }};

    std::uint64_t Total() const {
        std::uint64_t total = reported.size();
        for (std::uint64_t m : more)
            total += m;
        return total;
    }
};

// The UI thread spins its event loop until the slice is up.
void SpendSlice() {
    const auto end = std::chrono::steady_clock::now() + ReportQueue<Item>::kSlice;
    while (std::chrono::steady_clock::now() < end) {
    }
}

TEST(ReportQueueTest, ManyThreadsPushingGetEveryItemReportedOnceAndInOrder) {
    constexpr int kThreads = 4;
    constexpr int kItems = 5000;
    Recorder r;
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&r, t] {
            // Batches of different sizes, as the service thread pushes them.
            for (int n = 0; n < kItems;) {
                Item batch[7];
                const int size = std::min(1 + n % 7, kItems - n);
                for (int i = 0; i < size; ++i)
                    batch[i] = {t, n++};
                r.queue.Push(batch, static_cast<std::size_t>(size), kThreads * kItems);
            }
        });
    // The UI thread runs its reports while the pushers push.
    ASSERT_TRUE(WaitUntil([&] { return r.reported.size() == kThreads * kItems; }, 60s));
    for (std::thread& p : pushers)
        p.join();
    EXPECT_TRUE(r.more.empty());
    std::vector<int> next(kThreads, 0);
    for (const Item& item : r.reported)
        ASSERT_EQ(item.number, next[item.thread]++) << "thread " << item.thread;
    EXPECT_LE(r.queue.Peak(), static_cast<std::size_t>(kThreads * kItems));
    EXPECT_GT(r.queue.Peak(), 0u);
}

TEST(ReportQueueTest, ItemsThatFindTheQueueFullAreReportedAsOneCount) {
    Recorder r;
    std::thread pusher([&r] {
        for (int n = 0; n < 10; ++n) {
            const Item item{0, n};
            r.queue.Push(&item, 1, 3);
        }
    });
    pusher.join(); // the UI thread has run no report yet
    ASSERT_TRUE(WaitUntil([&] { return r.Total() == 10; }));
    ASSERT_EQ(r.reported.size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(r.reported[n].number, n);
    EXPECT_EQ(r.more, std::vector<std::uint64_t>{7});
    EXPECT_EQ(r.queue.Peak(), 3u);

    // Once reported, the room is there again.
    const Item late{0, 10};
    r.queue.Push(&late, 1, 3);
    ASSERT_TRUE(WaitUntil([&] { return r.Total() == 11; }));
    EXPECT_EQ(r.reported.back().number, 10);
}

TEST(ReportQueueTest, APushDuringOrAfterThePauseIsNotLost) {
    // Each push comes right after the report of the one before: inside the pause that follows
    // every round, then after it. A lost wake-up would leave an item waiting for good.
    Recorder r;
    std::size_t pushed = 0;
    std::thread pusher;
    for (int round = 0; round < 20; ++round) {
        pusher = std::thread([&r, round] {
            const Item item{0, round};
            r.queue.Push(&item, 1, 100);
        });
        pusher.join();
        ++pushed;
        ASSERT_TRUE(WaitUntil([&] { return r.reported.size() == pushed; })) << "round " << round;
        if (round % 2 == 1) { // every other round only after the pause is over
            QTimer pauseOver;
            pauseOver.setSingleShot(true);
            pauseOver.start(2 * ReportQueue<Item>::kPause);
            ASSERT_TRUE(WaitUntil([&] { return !pauseOver.isActive(); }));
        }
    }
}

TEST(ReportQueueTest, ASliceThatIsUpLetsOtherEventsRunBeforeTheRest) {
    Recorder r;
    bool otherEventRan = false;
    int reportsBeforeOtherEvent = -1;
    r.onReport = [&](const Item& item) {
        if (item.number == 0) {
            // An event that is posted while the first report runs, which then uses the slice up.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    otherEventRan = true;
                    reportsBeforeOtherEvent = static_cast<int>(r.reported.size());
                },
                Qt::QueuedConnection);
            SpendSlice();
        }
    };
    std::vector<Item> items;
    for (int n = 0; n < 100; ++n)
        items.push_back({0, n});
    r.queue.Push(items.data(), items.size(), items.size());
    ASSERT_TRUE(WaitUntil([&] { return r.reported.size() == items.size(); }));
    EXPECT_TRUE(otherEventRan);
    EXPECT_EQ(reportsBeforeOtherEvent, 1); // the first, and then the other event
    EXPECT_TRUE(r.more.empty());
}

TEST(ReportQueueTest, FlushReportsOneSliceThenTheRestAsOneCount) {
    Recorder r;
    r.onReport = [](const Item& item) {
        if (item.number == 1)
            SpendSlice();
    };
    std::vector<Item> items;
    for (int n = 0; n < 50; ++n)
        items.push_back({0, n});
    std::thread pusher([&] {
        r.queue.Push(items.data(), 40, 45);      // 40 fit
        r.queue.Push(items.data() + 40, 10, 45); // 5 fit, 5 counted
    });
    pusher.join();
    r.queue.Flush(); // before the wake-up has run: the UI thread reports it all now
    ASSERT_EQ(r.reported.size(), 2u); // the slice was up after the second
    EXPECT_EQ(r.reported[1].number, 1);
    EXPECT_EQ(r.more, std::vector<std::uint64_t>{48});

    // Nothing is left for the wake-up that still comes.
    QCoreApplication::processEvents();
    EXPECT_EQ(r.Total(), 50u);
}

TEST(ReportQueueTest, FlushWithTimeEnoughReportsEveryItem) {
    Recorder r;
    std::vector<Item> items;
    for (int n = 0; n < 5; ++n)
        items.push_back({0, n});
    r.queue.Push(items.data(), items.size(), 3);
    r.queue.Flush();
    EXPECT_EQ(r.reported.size(), 3u);
    EXPECT_EQ(r.more, std::vector<std::uint64_t>{2});
}

TEST(ReportQueueTest, ReportsStillWaitingAreDroppedWithTheQueue) {
    int reported = 0;
    {
        ReportQueue<Item> queue([&](const Item&) { ++reported; },
                                [&](std::uint64_t) { ++reported; });
        const Item item{0, 0};
        queue.Push(&item, 1, 10);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, 0);
}

} // namespace
