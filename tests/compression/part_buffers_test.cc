// PartBuffers: a buffer handed back is taken again (the smallest one with room), a full set keeps
// the larger buffers, takers and givers on several threads share one set, and a large new buffer
// is resident before anything is written to it.
#include "compression/part_buffers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {
namespace part_buffers_test {
namespace {

std::vector<u8> withRoom(size_t capacity) {
    std::vector<u8> buffer;
    buffer.reserve(capacity);
    buffer.assign(capacity / 2, 7);
    return buffer;
}

TEST(PartBuffers, TakeReusesTheSmallestKeptBufferWithRoom) {
    PartBuffers set(4);
    std::vector<u8> small = withRoom(100), middle = withRoom(1000), large = withRoom(10000);
    const u8* middleBytes = middle.data();
    const u8* largeBytes = large.data();
    set.give(std::move(large));
    set.give(std::move(small));
    set.give(std::move(middle));
    EXPECT_EQ(set.keptCount(), 3u);

    std::vector<u8> taken = set.take(500);
    EXPECT_EQ(taken.data(), middleBytes);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(set.keptCount(), 2u);
    taken = set.take(1000);
    EXPECT_EQ(taken.data(), largeBytes);
    EXPECT_EQ(set.keptCount(), 1u);

    // None has the room: a new buffer, and the small one stays kept.
    std::vector<u8> fresh = set.take(20000);
    EXPECT_GE(fresh.capacity(), 20000u);
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(set.keptCount(), 1u);
}

TEST(PartBuffers, AFullSetKeepsTheLargerBuffers) {
    PartBuffers set(2);
    set.give(withRoom(100));
    set.give(withRoom(1000));
    std::vector<u8> large = withRoom(10000);
    const u8* largeBytes = large.data();
    set.give(std::move(large));   // the 100-byte one goes
    set.give(withRoom(50));       // smaller than every kept one: freed
    set.give(std::vector<u8>());  // nothing to keep
    EXPECT_EQ(set.keptCount(), 2u);
    EXPECT_GE(set.take(1000).capacity(), 1000u);
    EXPECT_EQ(set.take(5000).data(), largeBytes);
    EXPECT_EQ(set.keptCount(), 0u);

    PartBuffers none(0);
    none.give(withRoom(100));
    EXPECT_EQ(none.keptCount(), 0u);
}

TEST(PartBuffers, ThreadsTakeAndGiveThroughOneSet) {
    PartBuffers set(6);
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&set, t] {
            for (u32 i = 0; i < 500; ++i) {
                std::vector<u8> buffer = set.take(1000 + 100 * ((i + t) % 5));
                buffer.assign(600, static_cast<u8>(i));
                set.give(std::move(buffer));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GE(set.keptCount(), 1u);
    EXPECT_LE(set.keptCount(), 6u);
}

// The pages of [bytes, bytes + length) that are resident, and the whole pages counted.
std::pair<size_t, size_t> residentPages(const u8* bytes, size_t length) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + length) & ~(page - 1);
    std::vector<unsigned char> flags((end - start) / page);
    if (::mincore(reinterpret_cast<void*>(start), end - start, flags.data()) != 0) return {0, 0};
    size_t resident = 0;
    for (unsigned char f : flags) resident += f & 1;
    return {resident, flags.size()};
}

TEST(PartBuffers, ALargeNewBufferIsResidentAtOnce) {
    // Where the kernel has no call for it, the pages fault in as they are written.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool refused = ::madvise(probe, page, MADV_POPULATE_WRITE) != 0 && errno == EINVAL;
    ::munmap(probe, page);
    if (refused) GTEST_SKIP() << "no MADV_POPULATE_WRITE here";

    PartBuffers set(2);
    // Larger than the allocator serves from its heap at first: fresh pages from the system.
    const size_t size = 3u << 20;
    std::vector<u8> large = set.take(size);
    const auto [resident, pages] = residentPages(large.data(), size);
    ASSERT_GT(pages, 700u);
    EXPECT_EQ(resident, pages);
}

}  // namespace
}  // namespace part_buffers_test
}  // namespace
