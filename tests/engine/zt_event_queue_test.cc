// CZtEventQueue: order, the closed and aborted states, reset, owning values, and many producers and
// consumers at once (run this binary under ThreadSanitizer too: -DCINDERVOX_TSAN=ON).
#include "engine/zt_event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/zt_obj_base.h"

namespace {

TEST(ZtEventQueueTest, FifoTakesTheOldestAndLifoTheNewest) {
    CZtEventQueue<int, true> fifo;
    CZtEventQueue<int, false> lifo;
    for (int i = 1; i <= 3; ++i) {
        fifo.push(i);
        lifo.push(i);
    }
    fifo.close();
    lifo.close();
    std::vector<int> a, b;
    int v = 0;
    while (fifo.pop(v)) a.push_back(v);
    while (lifo.pop(v)) b.push_back(v);
    EXPECT_EQ(a, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b, (std::vector<int>{3, 2, 1}));
}

TEST(ZtEventQueueTest, ClosedQueueDrainsThenAnswersFalse) {
    CZtEventQueue<int, true> queue;
    queue.push(7);
    queue.push(8);
    queue.close();
    int v = 0;
    EXPECT_TRUE(queue.pop(v));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(queue.pop(v));
    EXPECT_EQ(v, 8);
    v = -1;
    EXPECT_FALSE(queue.pop(v));
    EXPECT_EQ(v, -1);  // untouched
    EXPECT_FALSE(queue.pop(v));
}

TEST(ZtEventQueueTest, AbortWinsOverValuesAndOverClosed) {
    CZtEventQueue<int, true> queue;
    queue.push(1);
    queue.push(2);
    queue.close();
    queue.abort();
    int v = 0;
    EXPECT_FALSE(queue.pop(v));
    EXPECT_TRUE(queue.isAborted());
    EXPECT_TRUE(queue.isClosed());
    // Pushing stays allowed; the value waits for a reset.
    queue.push(3);
    EXPECT_FALSE(queue.pop(v));
}

TEST(ZtEventQueueTest, ResetMakesAnAbortedQueueUsableAndEmpty) {
    CZtEventQueue<int, true> queue;
    queue.push(1);
    queue.abort();
    queue.reset();
    EXPECT_FALSE(queue.isAborted());
    EXPECT_FALSE(queue.isClosed());
    queue.push(5);
    queue.close();
    int v = 0;
    EXPECT_TRUE(queue.pop(v));
    EXPECT_EQ(v, 5);  // the value from before the reset is gone
    EXPECT_FALSE(queue.pop(v));
}

class Counted : public ZtObjectImpl<ZtObject> {
public:
    explicit Counted(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }
    ZtObject* getInterface(u32) override { return nullptr; }

private:
    std::atomic<int>& alive_;
};

TEST(ZtEventQueueTest, OwningValuesAreReferencedWhileQueuedAndReleasedByResetOrDestruction) {
    std::atomic<int> alive{0};
    {
        CZtEventQueue<ZtPtr<Counted>, false> pool;
        {
            ZtPtr<Counted> a(ztNew<Counted>(alive));
            ZtPtr<Counted> b(ztNew<Counted>(alive));
            pool.push(a);
            pool.push(b);
        }
        EXPECT_EQ(alive.load(), 2);  // the queue holds them
        ZtPtr<Counted> out(ztNew<Counted>(alive));
        EXPECT_EQ(alive.load(), 3);
        ASSERT_TRUE(pool.pop(out));  // the old content of `out` is released
        EXPECT_EQ(alive.load(), 2);
        pool.reset();  // drops the other one
        EXPECT_EQ(alive.load(), 1);
        pool.push(out);
        out.reset();
        EXPECT_EQ(alive.load(), 1);
    }
    EXPECT_EQ(alive.load(), 0);  // destruction released the last queued value
}

// One close (or one abort) reaches every consumer that waits on an empty queue, through the chain
// of single wake-ups.
TEST(ZtEventQueueTest, OneCloseOrAbortWakesEveryWaitingConsumer) {
    for (bool abort : {false, true}) {
        CZtEventQueue<int, true> queue;
        std::atomic<int> started{0}, ended{0}, values{0};
        std::vector<std::thread> consumers;
        for (int i = 0; i < 8; ++i) {
            consumers.emplace_back([&] {
                ++started;
                int v = 0;
                while (queue.pop(v)) ++values;
                ++ended;
            });
        }
        while (started.load() < 8) std::this_thread::yield();
        queue.push(1);  // exactly one consumer takes it; the others keep waiting
        abort ? queue.abort() : queue.close();
        for (auto& t : consumers) t.join();
        EXPECT_EQ(ended.load(), 8);
        EXPECT_LE(values.load(), 1);
        if (!abort) {
            EXPECT_EQ(values.load(), 1);
        }
    }
}

TEST(ZtEventQueueTest, ManyProducersAndConsumersHandOverEveryValueOnce) {
    CZtEventQueue<int, true> queue;
    constexpr int kProducers = 4, kConsumers = 6, kEach = 5000;
    std::vector<std::vector<int>> taken(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&queue, &taken, c] {
            int v = 0;
            while (queue.pop(v)) taken[c].push_back(v);
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) queue.push(p * kEach + i);
        });
    }
    for (auto& t : producers) t.join();
    queue.close();
    for (auto& t : threads) t.join();
    std::vector<int> all;
    for (auto& part : taken) {
        // Each producer's values leave a fifo queue in the order they were pushed.
        std::vector<int> last(kProducers, -1);
        for (int v : part) {
            EXPECT_GT(v, last[v / kEach]);
            last[v / kEach] = v;
        }
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kProducers * kEach));
    for (int i = 0; i < kProducers * kEach; ++i) EXPECT_EQ(all[i], i);
}

TEST(ZtEventQueueTest, AbortStopsBusyConsumersAfterTheirCurrentValue) {
    CZtEventQueue<int, true> queue;
    for (int i = 0; i < 100000; ++i) queue.push(i);
    std::atomic<int> count{0};
    std::atomic<int> countAtAbort{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 4; ++i) {
        consumers.emplace_back([&] {
            int v = 0;
            while (queue.pop(v)) {
                if (++count == 100) {
                    queue.abort();
                    countAtAbort = count.load();
                }
            }
        });
    }
    for (auto& t : consumers) t.join();
    // The other consumers may pop values while the 100th is being counted, before the abort; once
    // abort has returned, each finishes at most the one value it holds and pops no other.
    EXPECT_GE(countAtAbort.load(), 100);
    EXPECT_LE(count.load(), countAtAbort.load() + 3);
}

}  // namespace
