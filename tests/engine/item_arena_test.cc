// ItemArena: pieces cut one after the other from aligned blocks, the newest one's room given back
// at once, a block freed when its last piece goes.

#include "engine/item_arena.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(ItemArena, PiecesAreAlignedDistinctAndTheNewestGivesItsRoomBack) {
    ItemArena arena;
    // The largest piece is taken, the next size and an empty piece are not.
    EXPECT_EQ(arena.allocate(0), nullptr);
    EXPECT_EQ(arena.allocate(ItemArena::kMaxPiece + 1), nullptr);
    void* largest = arena.allocate(ItemArena::kMaxPiece);
    ASSERT_NE(largest, nullptr);
    std::memset(largest, 0x5A, ItemArena::kMaxPiece);

    auto* a = static_cast<unsigned char*>(arena.allocate(20));
    auto* b = static_cast<unsigned char*>(arena.allocate(3));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    EXPECT_EQ(b, a + 24);  // rounded to 8, one after the other
    std::memset(a, 1, 20);
    std::memset(b, 2, 3);
    EXPECT_EQ(arena.piecesInUse(), 3u);

    // The newest piece released: the next one takes its place.
    arena.release(b, 3);
    EXPECT_EQ(arena.allocate(8), b);
    // A piece shrunk while newest gives its tail back; one that is not keeps it.
    arena.shrink(b, 8, 8);
    auto* c = static_cast<unsigned char*>(arena.allocate(40));
    EXPECT_EQ(c, b + 8);
    arena.shrink(c, 40, 9);
    EXPECT_EQ(arena.allocate(1), c + 16);
    arena.shrink(a, 20, 4);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(static_cast<unsigned char*>(largest)[ItemArena::kMaxPiece - 1], 0x5A);
    arena.release(nullptr, 4);
    EXPECT_EQ(arena.piecesInUse(), 5u);
    EXPECT_EQ(arena.blockCount(), 1u);
    arena.release(c + 16, 1);
    arena.release(c, 9);
    arena.release(b, 8);
    arena.release(a, 4);
    arena.release(largest, ItemArena::kMaxPiece);
    EXPECT_EQ(arena.piecesInUse(), 0u);
}

TEST(ItemArena, ABlockIsFreedWithItsLastPiece) {
    ItemArena arena;
    constexpr size_t kPiece = 1000;
    // Enough pieces for two blocks and part of a third.
    const size_t perBlock = ItemArena::kBlockSize / kPiece;
    std::vector<void*> pieces;
    std::set<uintptr_t> blocks;
    for (size_t i = 0; i < 2 * perBlock + 5; ++i) {
        void* piece = arena.allocate(kPiece);
        ASSERT_NE(piece, nullptr);
        std::memset(piece, static_cast<int>(i), kPiece);
        pieces.push_back(piece);
        blocks.insert(reinterpret_cast<uintptr_t>(piece) & ~uintptr_t(ItemArena::kBlockSize - 1));
    }
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(arena.blockCount(), 3u);
    // Every piece kept what was written into it, and lies inside its block.
    for (size_t i = 0; i < pieces.size(); ++i) {
        auto* bytes = static_cast<unsigned char*>(pieces[i]);
        EXPECT_EQ(bytes[kPiece - 1], static_cast<unsigned char>(i));
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
        EXPECT_EQ(start & ~uintptr_t(ItemArena::kBlockSize - 1),
                  (start + kPiece - 1) & ~uintptr_t(ItemArena::kBlockSize - 1));
    }
    // The first block's pieces released, last to first but the newest elsewhere: it goes.
    const size_t firstBlock = pieces.size() - 5 - perBlock;
    for (size_t i = 0; i < firstBlock; ++i) arena.release(pieces[i], kPiece);
    EXPECT_EQ(arena.blockCount(), 2u);
    // The block being filled is kept empty for the next pieces.
    for (size_t i = firstBlock; i < pieces.size(); ++i) arena.release(pieces[i], kPiece);
    EXPECT_EQ(arena.blockCount(), 1u);
    EXPECT_EQ(arena.piecesInUse(), 0u);
    void* again = arena.allocate(8);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(arena.blockCount(), 1u);
    arena.release(again, 8);
}

TEST(ItemArena, ThreadsShareOneArena) {
    ItemArena arena;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    std::vector<int> overwritten(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&arena, &overwritten, t] {
            std::vector<std::pair<unsigned char*, size_t>> held;
            for (int round = 0; round < kRounds; ++round) {
                const size_t size = 1 + static_cast<size_t>((round * 7 + t) % 64);
                auto* piece = static_cast<unsigned char*>(arena.allocate(size));
                if (!piece) continue;
                std::memset(piece, t + 1, size);
                held.emplace_back(piece, size);
                if (held.size() > 50) {
                    for (auto [p, n] : held) {
                        if (p[0] != t + 1 || p[n - 1] != t + 1)
                            ++overwritten[static_cast<size_t>(t)];
                        arena.release(p, n);
                    }
                    held.clear();
                }
            }
            for (auto [p, n] : held) arena.release(p, n);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : overwritten) EXPECT_EQ(count, 0);
    EXPECT_EQ(arena.piecesInUse(), 0u);
}

}  // namespace
