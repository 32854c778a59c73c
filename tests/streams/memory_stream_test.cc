/*
 * Exercises a stream over a fixed block of memory, either the caller's own or, when null is
 * passed, one the stream provides. Reads and writes share one position, which seeks clamp to the
 * range from 0 to the capacity. The capacity never changes: writes are cut short at it, and
 * setSize only moves the position and zeroes what follows.
 */
#include "streams/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "core/zt_stat.h"
#include "support/chunked_stream.h"

namespace {
namespace memory_stream_test {
namespace {

using cvtest::errorCode;

constexpr u32 kCaps = 0x25E;  // read, write, rewind, random access, size settable, read side

TEST(MemoryStream, WritesStopAtTheCapacity) {
    u8 block[10] = {};
    ZtPtr<ZtStream> s = ztCreateMemoryStream(block, sizeof block);
    const std::string data = "0123456789abcde";
    EXPECT_EQ(s->write(data.data(), 15), 10u);
    EXPECT_EQ(s->write(data.data(), 1), 0u);  // full: nothing grows
    // The bytes land in the caller's block itself, so it can be inspected without reading the
    // stream.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 10), "0123456789");
    EXPECT_EQ(s->getStat(nullptr), kCaps | ZT_CAP_AT_END);
}

// The direction is a plain number so that the table can hold values outside the enum, such as 7,
// for which the seek goes to 0.
struct SeekCase {
    i64 offset;
    u32 direction;
    i64 expected;
};

TEST(MemoryStream, SeeksClampIntoTheBlock) {
    const std::vector<SeekCase> cases = {
        {-3, 2, 7},        {5, 7, 0},          {-100, 0, 0},       {100, 0, 10},
        {4, 0, 4},         {-2, 1, 2},         {100, 1, 10},       {-100, 1, 0},
        {INT64_MIN, 1, 0}, {INT64_MAX, 2, 10}, {INT64_MAX, 1, 10}, {0, 2, 10},
    };
    ZtPtr<ZtStream> s = ztCreateMemoryStream(nullptr, 10);
    for (const auto& c : cases) {
        // Relative seeks start from 4, so -2 gives 2. The extreme offsets check that adding the
        // start or the end clamps and does not wrap around.
        if (c.direction == 1) s->seek(4, ZT_SEEK_BEGIN, 0);
        EXPECT_EQ(s->seek(c.offset, static_cast<ZT_SEEK_DIR>(c.direction), 12345), c.expected)
            << c.offset << " from " << c.direction;
        EXPECT_EQ(s->tell(), c.expected);
    }
}

TEST(MemoryStream, ReadArgumentsAndEnd) {
    u8 block[4] = {'a', 'b', 'c', 'd'};
    ZtPtr<ZtStream> s = ztCreateMemoryStream(block, 4);
    char out[8];
    EXPECT_EQ(errorCode([&] { s->read(out, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { s->read(nullptr, 1); }), 104u);
    // A write of no bytes is allowed and returns 0, whereas a read of no bytes is an argument
    // error.
    EXPECT_EQ(s->write(out, 0), 0u);
    EXPECT_EQ(errorCode([&] { s->write(nullptr, 1); }), 104u);
    EXPECT_EQ(s->getStat(nullptr), kCaps);
    EXPECT_EQ(s->read(out, 8), 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");
    // The end bit is set as soon as the position reaches the capacity, without a further empty
    // read; seeking back clears it.
    EXPECT_EQ(s->getStat(nullptr), kCaps | ZT_CAP_AT_END);
    EXPECT_EQ(s->read(out, 8), 0u);
    s->seek(0, ZT_SEEK_BEGIN, 0);
    EXPECT_EQ(s->getStat(nullptr), kCaps);
}

TEST(MemoryStream, SetSizeZeroesTheTailAndKeepsTheCapacity) {
    ZtPtr<ZtStream> s = ztCreateMemoryStream(nullptr, 10);
    s->write("0123456789", 10);
    EXPECT_TRUE(s->setSize(4));
    EXPECT_EQ(s->tell(), 4);
    s->seek(0, ZT_SEEK_BEGIN, 0);
    char out[10];
    // All ten bytes remain readable after setSize(4): the four kept ones, then six zeros.
    ASSERT_EQ(s->read(out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), std::string("0123") + std::string(6, '\0'));
    ZtStat stat;
    EXPECT_EQ(s->getStat(&stat), kCaps | ZT_CAP_AT_END);
    EXPECT_EQ(stat.getSize(), 10u);
    EXPECT_EQ(stat.getUsageMask(), ZtStat::USE_SIZE);

    // A size above the capacity is refused with false, but one that does not fit in 32 bits
    // throws.
    EXPECT_FALSE(s->setSize(11));
    EXPECT_EQ(s->tell(), 10);
    EXPECT_EQ(errorCode([&] { s->setSize(0x100000000ull); }), 104u);
    // reserve is setSize(tell() + count): it zero-fills the rest of the block as well.
    s->seek(2, ZT_SEEK_BEGIN, 0);
    EXPECT_TRUE(s->reserve(3, 1));
    EXPECT_EQ(s->tell(), 5);
    // The position is 5, so 5 + 6 = 11 would exceed the capacity of 10.
    EXPECT_FALSE(s->reserve(6, 0));
}

TEST(MemoryStream, PlainOperationsAndIds) {
    ZtPtr<ZtStream> s = ztCreateMemoryStream(nullptr, 3);
    EXPECT_TRUE(s->isOpen());
    // Closing has no effect on a memory stream; it still reports itself open.
    s->close();
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(s->getSegment(), 0u);
    EXPECT_EQ(s->getSegmentCount(), 1u);
    EXPECT_FALSE(s->clone());
    EXPECT_NE(s->getInterface(ZT_CID_MEMORY_STREAM), nullptr);
    EXPECT_NE(s->getInterface(ZT_IID_STREAM), nullptr);
    EXPECT_EQ(s->getInterface(ZT_CID_FILTERED_STREAM), nullptr);
    EXPECT_EQ(errorCode([] { ztCreateMemoryStream(nullptr, 0); }), 104u);
    u8 block[1];
    EXPECT_EQ(errorCode([&] { ztCreateMemoryStream(block, 0); }), 104u);
}

TEST(MemoryStream, CopyToCopiesToTheEnd) {
    ZtPtr<ZtStream> s = ztCreateMemoryStream(nullptr, 5);
    s->write("hello", 5);
    s->seek(1, ZT_SEEK_BEGIN, 0);
    ZtPtr<cvtest::ChunkedStream> target = cvtest::ChunkedStream::create("");
    u64 r = 0, w = 0;
    // The copy starts at position 1 and stops at the end of the block, so the huge limit yields
    // only 4 bytes.
    s->copyTo(target.get(), ~0ull, &r, &w);
    EXPECT_EQ(r, 4u);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(target->data(), "ello");
}

}  // namespace

}  // namespace memory_stream_test
}  // namespace
