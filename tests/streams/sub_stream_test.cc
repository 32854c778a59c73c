/*
 * Exercises the stream made by ztCreateSubStream, a window that starts where the inner stream
 * stands at creation and runs for the given length. A typical test seeks the inner stream first,
 * creates the window, and then compares what the sub-stream returns with the requests and position
 * recorded by the inner ChunkedStream. The seek has to come first because it fixes the window's
 * start. Sub-stream positions count from that start, so a seek shows up in the inner stream
 * shifted by it. Failures are compared by the numeric code that errorCode takes from the call.
 */
#include "streams/sub_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "core/zt_stat.h"
#include "streams/memory_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;

std::string source200() { return cvtest::randomString(200, 7); }

TEST(SubStream, ReadsOnlyItsWindow) {
    const std::string data = source200();
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(data);
    inner->seek(50, ZT_SEEK_BEGIN, 0);
    // The window covers bytes 50 to 149 of the 200.
    ZtPtr<ZtStream> sub = ztCreateSubStream(inner.get(), 100);
    std::vector<char> out(1000);
    EXPECT_EQ(sub->read(out.data(), 1000), 100u);
    EXPECT_EQ(std::string(out.data(), 100), data.substr(50, 100));
    // The request for 1000 bytes is cut to the 100 left before it is passed on, so the inner
    // stream cannot run past the window.
    EXPECT_EQ(inner->readRequests, std::vector<u32>{100});
    EXPECT_EQ(sub->read(out.data(), 1000), 0u);
    EXPECT_EQ(inner->readRequests.size(), 1u);  // nothing left: the inner stream is not asked

    EXPECT_EQ(sub->seek(10, ZT_SEEK_BEGIN, 0), 10);
    EXPECT_EQ(inner->position(), 60);
    // The end is the window's end, not the inner stream's: 100 - 10 = 90, which is 50 + 90 = 140
    // inside.
    EXPECT_EQ(sub->seek(-10, ZT_SEEK_END, 0), 90);
    EXPECT_EQ(inner->position(), 140);
    EXPECT_EQ(sub->tell(), 90);
    EXPECT_EQ(sub->seek(-5, ZT_SEEK_CURRENT, 0), 85);
    EXPECT_EQ(inner->position(), 135);
    EXPECT_EQ(sub->seek(3, static_cast<ZT_SEEK_DIR>(9), 0), 85);  // other directions: no move
}

TEST(SubStream, ShortInnerReadsPassThroughWhateverTheChunking) {
    const std::string data = source200();
    // Chunks below the 16-byte request force short reads, while 64 and 1000 leave requests whole.
    // Since 150 is 9 * 16 + 6, whole reads also end with a clipped one.
    for (u32 chunk : {1u, 3u, 7u, 64u, 1000u}) {
        ZtPtr<ChunkedStream> inner = ChunkedStream::create(data, {chunk});
        inner->seek(20, ZT_SEEK_BEGIN, 0);
        ZtPtr<ZtStream> sub = ztCreateSubStream(inner.get(), 150);
        EXPECT_EQ(cvtest::readAll(sub.get(), 16), data.substr(20, 150)) << chunk;
        EXPECT_EQ(sub->tell(), 150);
    }
}

TEST(SubStream, PositionsOutsideTheWindowTransferNothing) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(source200());
    inner->seek(50, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtStream> sub = ztCreateSubStream(inner.get(), 100);
    char out[8];
    EXPECT_EQ(sub->seek(120, ZT_SEEK_BEGIN, 0), 120);  // no clamping
    EXPECT_EQ(inner->position(), 170);
    // The inner stream stands at 170 of 200 and still has data, so the zero comes from the
    // window's limit. The same holds at 40, in front of the window.
    EXPECT_EQ(sub->read(out, 8), 0u);
    EXPECT_EQ(sub->write("x", 1), 0u);
    EXPECT_EQ(sub->seek(-10, ZT_SEEK_BEGIN, 0), -10);
    EXPECT_EQ(inner->position(), 40);
    EXPECT_EQ(sub->read(out, 8), 0u);
    EXPECT_EQ(sub->write("x", 1), 0u);
    EXPECT_EQ(inner->readRequests.size(), 0u);
    EXPECT_EQ(inner->writeCalls.size(), 0u);
}

TEST(SubStream, WritesStayInTheWindowAndMustBeTakenWhole) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(std::string(20, '.'));
    inner->seek(5, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtStream> sub = ztCreateSubStream(inner.get(), 10);
    // Too long a write is shortened, not refused: the window is bytes 5 to 14, so 10 of the 16
    // bytes go in and the dots around them survive.
    EXPECT_EQ(sub->write("abcdefghijklmnop", 16), 10u);
    EXPECT_EQ(inner->data(), ".....abcdefghij.....");
    EXPECT_EQ(sub->tell(), 10);

    // Makes room again. At the window's end the next write would transfer nothing and never meet
    // the limit set on the inner stream.
    sub->seek(0, ZT_SEEK_BEGIN, 0);
    inner->writeLimit = 3;
    // All four bytes fit the window but the inner stream takes fewer, which is error 202 and not a
    // short count.
    EXPECT_EQ(errorCode([&] { sub->write("0123", 4); }), 202u);
    EXPECT_EQ(errorCode([&] { sub->write(nullptr, 1); }), 104u);
    char out[1];
    EXPECT_EQ(errorCode([&] { sub->read(nullptr, 1); }), 104u);
    (void)out;
}

TEST(SubStream, StatReportsTheWindowAndItsEnd) {
    // The inner word passes unchanged, except that the window's end is the end of the data.
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(source200());
    inner->seek(50, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtStream> sub = ztCreateSubStream(inner.get(), 100);
    const u32 innerCaps = inner->getStat(nullptr);
    ZtStat stat;
    EXPECT_EQ(sub->getStat(&stat), innerCaps);
    EXPECT_EQ(stat.getSize(), 100u);
    // Puts the inner stream at 150 of 200, so the end flag can only come from the window.
    sub->seek(0, ZT_SEEK_END, 0);
    EXPECT_EQ(sub->getStat(nullptr), innerCaps | ZT_CAP_AT_END);

    ZtPtr<ChunkedStream> pipe = ChunkedStream::create(source200(), {}, false);
    ZtPtr<ZtStream> forward = ztCreateSubStream(pipe.get(), 10);
    EXPECT_EQ(forward->getStat(nullptr), u32(ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_READ2));
}

TEST(SubStream, CloneKeepsWindowAndPosition) {
    const std::string data = source200();
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(data);
    inner->seek(40, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtStream> sub = ztCreateSubStream(inner.get(), 100);
    char a[20], b[20];
    ASSERT_EQ(ztStreamReadFully(sub.get(), a, 10), 10u);
    // Leaves the position away from the window's start, so the clone has to carry over both.
    ASSERT_EQ(ztStreamReadFully(sub.get(), a, 20), 20u);  // 30 bytes into the window
    ZtPtr<ZtStream> copy = sub->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 30);
    ASSERT_EQ(sub->read(a, 20), 20u);
    // Equal bytes after the original has already read on show that the copy keeps a position of
    // its own.
    ASSERT_EQ(copy->read(b, 20), 20u);
    EXPECT_EQ(std::string(a, 20), std::string(b, 20));
    EXPECT_EQ(copy->seek(0, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(cvtest::readAll(copy.get(), 64), data.substr(40, 100));

    ZtPtr<ChunkedStream> pipe = ChunkedStream::create(data, {}, false);
    // Over this inner stream, clone gives a null pointer and does not throw.
    EXPECT_FALSE(ztCreateSubStream(pipe.get(), 10)->clone());
}

TEST(SubStream, CreationAndClosing) {
    EXPECT_EQ(errorCode([] { ztCreateSubStream(nullptr, 1); }), 104u);
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("abc");
    inner->close();
    EXPECT_EQ(errorCode([&] { ztCreateSubStream(inner.get(), 1); }), 104u);

    ZtPtr<ChunkedStream> open = ChunkedStream::create("abc");
    ZtPtr<ZtStream> sub = ztCreateSubStream(open.get(), 2);
    EXPECT_NE(sub->getInterface(ZT_CID_FILTERED_STREAM), nullptr);
    EXPECT_NE(sub->getInterface(ZT_IID_STREAM), nullptr);
    EXPECT_EQ(sub->getInterface(ZT_CID_MEMORY_STREAM), nullptr);
    EXPECT_EQ(sub->getSegment(), 0u);
    sub->close();
    EXPECT_TRUE(open->isOpen());  // the inner stream is not closed
    char out[1];
    // After close the sub-stream refuses each call itself with 201, though the inner stream is
    // still open.
    EXPECT_EQ(errorCode([&] { sub->read(out, 1); }), 201u);
    EXPECT_EQ(errorCode([&] { sub->write(out, 1); }), 201u);
    EXPECT_EQ(errorCode([&] { sub->seek(0, ZT_SEEK_BEGIN, 0); }), 201u);
    EXPECT_EQ(errorCode([&] { sub->getStat(nullptr); }), 201u);
    EXPECT_EQ(errorCode([&] { sub->clone(); }), 201u);
}

TEST(SubStream, OverAMemoryStream) {
    u8 block[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(block, 8);
    memory->seek(2, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtStream> sub = ztCreateSubStream(memory.get(), 20);  // longer than the data
    EXPECT_EQ(cvtest::readAll(sub.get(), 3), "234567");
    // Only 8 - 2 = 6 bytes lie behind the window's start, so the position stops at 6 and not at
    // 20.
    EXPECT_EQ(sub->tell(), 6);
    // The memory block ran out before the window did: the inner word says so.
    EXPECT_EQ(sub->getStat(nullptr) & ZT_CAP_AT_END, u32(ZT_CAP_AT_END));
}

}  // namespace
