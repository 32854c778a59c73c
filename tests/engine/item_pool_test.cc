// ItemPool: slots of one size packed into slabs, handed back to the allocator as slabs empty.

#include "engine/item_pool.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(ItemPool, SlotsAreDistinctAndSlabsGoBackWhenEmpty) {
    ItemPool pool(180);
    EXPECT_EQ(pool.slotSize(), 184u);
    const size_t perSlab = pool.slotsPerSlab();
    ASSERT_GT(perSlab, 1000u);
    // Two slabs and one slot more: every slot its own, writable over its whole size.
    std::vector<void*> slots;
    std::set<void*> seen;
    for (size_t i = 0; i < 2 * perSlab + 1; ++i) {
        void* slot = pool.allocate();
        ASSERT_NE(slot, nullptr);
        std::memset(slot, static_cast<int>(i), pool.slotSize());
        EXPECT_TRUE(seen.insert(slot).second);
        slots.push_back(slot);
    }
    EXPECT_EQ(pool.slabCount(), 3u);
    EXPECT_EQ(pool.slotsInUse(), 2 * perSlab + 1);
    // Every slot kept what was written into it.
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(slots[i])[pool.slotSize() - 1],
                  static_cast<unsigned char>(i));
    }
    // A released slot is handed out again before a slab is added.
    pool.release(slots[5]);
    EXPECT_EQ(pool.allocate(), slots[5]);
    EXPECT_EQ(pool.slabCount(), 3u);
    // Emptied slabs go back, one is kept for the next load.
    for (void* slot : slots) pool.release(slot);
    EXPECT_EQ(pool.slotsInUse(), 0u);
    EXPECT_EQ(pool.slabCount(), 1u);
    void* again = pool.allocate();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(pool.slabCount(), 1u);
    pool.release(again);
    pool.release(nullptr);
}

TEST(ItemPool, ThreadsShareOnePool) {
    ItemPool pool(48);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> overwritten{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &overwritten, t] {
            std::vector<void*> held;
            for (int i = 0; i < kRounds; ++i) {
                void* slot = pool.allocate();
                if (!slot) continue;
                std::memset(slot, t, 48);
                held.push_back(slot);
                // Release in bursts, so slabs fill, empty and come back.
                if (held.size() == 3000) {
                    for (void* h : held) {
                        if (*static_cast<unsigned char*>(h) != t) ++overwritten;
                        pool.release(h);
                    }
                    held.clear();
                }
            }
            for (void* h : held) pool.release(h);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overwritten.load(), 0);
    EXPECT_EQ(pool.slotsInUse(), 0u);
    EXPECT_EQ(pool.slabCount(), 1u);
}

}  // namespace
