/*
 * Runs the buffered stream over an inner stream that records its calls, over real files and over
 * memory blocks of limited size. Bytes pass through one buffer for both directions, so the inner
 * position runs ahead of the logical one after a read and lags behind it while written bytes are
 * pending. The tests compare both sides: what the caller sees, and which requests, positions and
 * data reach the inner stream. Pending bytes go out when more data needs the room, at flush, at
 * close or at destruction.
 */
#include "streams/buffered_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "fs/file_stream.h"
#include "streams/memory_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;

TEST(BufferedStream, ReadsRefillWholeBuffers) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("0123456789");
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 4);
    char out[10];
    EXPECT_EQ(s->read(out, 3), 3u);
    EXPECT_EQ(s->read(out + 3, 3), 3u);
    EXPECT_EQ(s->read(out + 6, 10), 4u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    // The second read takes the 1 byte left over and 2 of the next four. The third takes 2 left
    // over and the final 2, then one more request returns 0 and ends it at 4 bytes.
    EXPECT_EQ(inner->readRequests, (std::vector<u32>{4, 4, 4, 4}));
    EXPECT_EQ(inner->readResults, (std::vector<u32>{4, 4, 2, 0}));
    EXPECT_EQ(s->read(out, 1), 0u);
    EXPECT_EQ(s->read(out, 0), 0u);
}

TEST(BufferedStream, WritesWholeBuffersOnlyWhenMoreArrives) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("");
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 4);
    EXPECT_EQ(s->write("abcd", 4), 4u);
    EXPECT_TRUE(inner->writeCalls.empty());  // a full buffer waits for the next byte
    EXPECT_EQ(s->write("e", 1), 1u);
    EXPECT_EQ(inner->writeCalls, std::vector<u32>{4});
    // Four bytes are in the inner stream and one is still pending, and the position counts both.
    EXPECT_EQ(s->tell(), 5);
    s->close();
    EXPECT_EQ(inner->writeCalls, (std::vector<u32>{4, 1}));
    EXPECT_EQ(inner->data(), "abcde");
    EXPECT_EQ(inner->flushes, 0);  // the inner stream's flush is not called
    EXPECT_FALSE(s->isOpen());
    // Closing a second time must not throw.
    s->close();
}

TEST(BufferedStream, TellAndRelativeSeekFollowTheLogicalPosition) {
    const std::string data = cvtest::randomString(20, 3);
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(data);
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 8);
    char out[3];
    ASSERT_EQ(s->read(out, 3), 3u);
    EXPECT_EQ(s->tell(), 3);
    EXPECT_EQ(inner->position(), 8);
    // The step counts from the logical position 3, not from the inner position 8, so the target is
    // 3 + 2 = 5. The bytes read ahead are given up and the inner stream moves back to 5.
    EXPECT_EQ(s->seek(2, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 5);
    EXPECT_EQ(inner->position(), 5);
    ASSERT_EQ(s->read(out, 1), 1u);
    EXPECT_EQ(out[0], data[5]);
    // The end is that of the inner data: 20 - 2 = 18.
    EXPECT_EQ(s->seek(-2, ZT_SEEK_END, ZT_SEGMENT_CURRENT), 18);
    EXPECT_EQ(cvtest::readAll(s.get(), 7), data.substr(18));
}

class BufferedFileTest : public cvtest::TempDirTest {};

TEST_F(BufferedFileTest, TellIsLogicalOverAFile) {
    const std::string data = cvtest::randomString(100, 4);
    cvtest::writeFile(tmp.file("f"), data);
    ZtString path(tmp.file("f").c_str(), ZT_ALL, 0);
    ZtPtr<ZtStream> file =
        ztCreateFileStream(path.c_str(), ZT_ACCESS_READ, 0, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<ZtStream> s = ztCreateBufferedStream(file.get(), 8);
    char out[3];
    ASSERT_EQ(s->read(out, 3), 3u);
    EXPECT_EQ(s->tell(), 3);
    // The file has delivered a whole buffer although the caller took only 3 bytes.
    EXPECT_EQ(file->tell(), 8);
    EXPECT_EQ(s->seek(2, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 5);
    EXPECT_EQ(file->tell(), 5);
    EXPECT_EQ(cvtest::readAll(s.get(), 9), data.substr(5));
    EXPECT_EQ(s->getStat(nullptr), 0x21Bu);  // a file read to its end
}

TEST_F(BufferedFileTest, WritesReachTheFileAtClose) {
    ZtString path(tmp.file("out").c_str(), ZT_ALL, 0);
    ZtPtr<ZtStream> file =
        ztCreateFileStream(path.c_str(), ZT_ACCESS_WRITE, 0, ZT_CREATE_NEW, nullptr, nullptr, 0);
    ZtPtr<ZtStream> s = ztCreateBufferedStream(file.get(), 7);
    const std::string data = cvtest::randomString(1000, 8);
    // Single bytes fill the buffer 142 times, 994 bytes in all, and leave 6 pending. Those 6 reach
    // the file only through the close, which must come before the file's own.
    for (char c : data) ASSERT_EQ(s->write(&c, 1), 1u);
    s->close();
    file->close();
    EXPECT_EQ(cvtest::readFile(tmp.file("out")), data);
}

TEST(BufferedStream, EmptyWriteThenReadWritesNothing) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("xyz");
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 4);
    // A write of no bytes must leave nothing pending, or the later read or close would pass a
    // write on to the inner stream.
    EXPECT_EQ(s->write("", 0), 0u);
    char out[3];
    EXPECT_EQ(s->read(out, 3), 3u);
    s->close();
    EXPECT_TRUE(inner->writeCalls.empty());
}

// Whatever the inner stream's pieces, the buffer size and the caller's pieces, the bytes and
// positions come out the same.
TEST(BufferedStream, ReadsAreIndependentOfChunking) {
    const std::string data = cvtest::randomString(5000, 11);
    const std::vector<std::vector<u32>> chunkings = {{1}, {3, 5, 1}, {7}, {4096}, {}};
    for (const auto& chunks : chunkings) {
        for (u32 bufferSize : {1u, 4u, 7u, 4096u}) {
            for (u32 piece : {1u, 5u, 64u, 10000u}) {
                ZtPtr<ChunkedStream> inner = ChunkedStream::create(data, chunks);
                ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), bufferSize);
                EXPECT_EQ(cvtest::readAll(s.get(), piece), data)
                    << chunks.size() << "/" << bufferSize << "/" << piece;
                EXPECT_EQ(s->tell(), 5000);
                // The end bit needs both the inner stream at its end and the buffer used up.
                EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, u32(ZT_CAP_AT_END));
            }
        }
    }
}

TEST(BufferedStream, WritesAreIndependentOfChunking) {
    const std::string data = cvtest::randomString(3000, 12);
    for (u32 takes : {1u, 3u, 4096u}) {
        for (u32 bufferSize : {1u, 4u, 7u, 4096u}) {
            for (u32 piece : {1u, 5u, 64u, 10000u}) {
                ZtPtr<ChunkedStream> inner = ChunkedStream::create("");
                // With a limit of 1, each inner write accepts a single byte. The buffered stream
                // has to offer the rest again until the block is gone, while its own caller still
                // sees every write taken in full.
                inner->writeLimit = takes;  // the inner stream takes only part of each write
                ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), bufferSize);
                for (size_t at = 0; at < data.size(); at += piece) {
                    u32 n = static_cast<u32>(std::min<size_t>(piece, data.size() - at));
                    ASSERT_EQ(s->write(data.data() + at, n), n);
                }
                EXPECT_EQ(s->tell(), 3000);
                // With a buffer of 4096 all 3000 bytes may still be pending here, so the inner
                // data can be compared only after a flush.
                s->flush();
                EXPECT_EQ(inner->data(), data) << takes << "/" << bufferSize << "/" << piece;
            }
        }
    }
}

TEST(BufferedStream, ShortWriteOfTheInnerStreamIs202) {
    // The inner block takes 6 bytes: the second whole buffer does not fit.
    ZtPtr<ZtStream> full = ztCreateMemoryStream(nullptr, 6);
    ZtPtr<ZtStream> s = ztCreateBufferedStream(full.get(), 4);
    // The first four bytes fit. Of the next four the block has room for only two (4 + 2 = 6), and
    // a write that makes no further progress becomes the error.
    EXPECT_EQ(errorCode([&] { s->write("0123456789", 10); }), 202u);

    // Found at flush, and at close, which still closes the stream.
    ZtPtr<ZtStream> small = ztCreateMemoryStream(nullptr, 5);
    ZtPtr<ZtStream> t = ztCreateBufferedStream(small.get(), 4);
    // This write succeeds because "abcd" goes out and "ef" only waits in the buffer. The block
    // then has room for one more byte, so the shortage shows at the flush.
    EXPECT_EQ(t->write("abcdef", 6), 6u);
    EXPECT_EQ(errorCode([&] { t->flush(); }), 202u);
    // A failed flush does not block the stream: later bytes are still accepted while the buffer
    // has room.
    EXPECT_EQ(t->write("gh", 2), 2u);
    EXPECT_EQ(errorCode([&] { t->close(); }), 202u);
    EXPECT_FALSE(t->isOpen());

    // Destruction with a failing flush does not throw.
    ZtPtr<ZtStream> tiny = ztCreateMemoryStream(nullptr, 1);
    {
        // The inner scope drops the only reference, so the destructor has to write out "abc". One
        // byte fits, which the position of the block confirms afterwards.
        ZtPtr<ZtStream> u = ztCreateBufferedStream(tiny.get(), 4);
        u->write("abc", 3);
    }
    EXPECT_EQ(tiny->tell(), 1);
}

TEST(BufferedStream, WritingAfterReadingLandsAtTheLogicalPosition) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("abcdefghij");
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 4);
    char out[2];
    ASSERT_EQ(s->read(out, 2), 2u);
    // The refill left the inner stream at 4 while the caller stands at 2. Without moving back
    // first, "XY" would replace "ef" instead of "cd".
    s->write("XY", 2);
    EXPECT_EQ(s->tell(), 4);
    s->flush();
    EXPECT_EQ(inner->data(), "abXYefghij");
    // Reading resumes behind the written bytes, at position 4.
    EXPECT_EQ(s->read(out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "ef");
}

TEST(BufferedStream, ReserveKeepsPendingBytesBeforeTheRoom) {
    // The archive writer's pattern: reserve room for a header, seek back, fill it in.
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("");
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 16);
    s->write("ab", 2);
    // The two pending bytes must go out ahead of the reserved room, which then covers positions 2
    // to 5 and leaves the position at 2 + 4 = 6.
    EXPECT_TRUE(s->reserve(4, 1));
    EXPECT_EQ(s->tell(), 6);
    s->write("tail", 4);
    // From 10 back by 8 gives 2, the start of the reserved room. The four bytes written there fill
    // it exactly and leave "tail" untouched.
    s->seek(-8, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    s->write("WXYZ", 4);
    s->close();
    EXPECT_EQ(inner->data(), "abWXYZtail");
}

TEST(BufferedStream, StatKeepsTheEndBitForUnreadData) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("0123456789");
    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 16);
    const u32 caps =
        ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE | ZT_CAP_READ2;
    EXPECT_EQ(s->getStat(nullptr), caps);
    char out[10];
    ASSERT_EQ(s->read(out, 3), 3u);
    // One refill of up to 16 bytes drained the inner stream, so it reports its end while the
    // buffer still holds data.
    EXPECT_EQ(inner->getStat(nullptr), caps | ZT_CAP_AT_END);
    EXPECT_EQ(s->getStat(nullptr), caps);  // seven bytes still to come
    ASSERT_EQ(s->read(out, 10), 7u);
    EXPECT_EQ(s->getStat(nullptr), caps | ZT_CAP_AT_END);

    // Over a source that cannot seek, the capabilities for rewinding, random access and setting
    // the size must be missing.
    ZtPtr<ChunkedStream> pipe = ChunkedStream::create("abc", {}, false);
    EXPECT_EQ(ztCreateBufferedStream(pipe.get(), 4)->getStat(nullptr),
              u32(ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_READ2));
}

TEST(BufferedStream, CreationIdsAndClosedState) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("abc");
    // The factory reports a null stream as a bad argument (104), while the class's own create
    // reports a missing object (201). Both answer 104 for a buffer size of zero.
    EXPECT_EQ(errorCode([] { ztCreateBufferedStream(nullptr, 4); }), 104u);
    EXPECT_EQ(errorCode([&] { ztCreateBufferedStream(inner.get(), 0); }), 104u);
    EXPECT_EQ(errorCode([] { BufferedStream::create(nullptr, 4); }), 201u);
    EXPECT_EQ(errorCode([&] { BufferedStream::create(inner.get(), 0); }), 104u);

    ZtPtr<ZtStream> s = ztCreateBufferedStream(inner.get(), 4);
    EXPECT_NE(s->getInterface(ZT_CID_BUFFERED_STREAM), nullptr);
    EXPECT_NE(s->getInterface(ZT_CID_FILTERED_STREAM), nullptr);
    EXPECT_NE(s->getInterface(ZT_IID_STREAM), nullptr);
    EXPECT_FALSE(s->clone());
    s->close();
    char out[1];
    EXPECT_EQ(errorCode([&] { s->read(out, 1); }), 201u);
    EXPECT_EQ(errorCode([&] { s->write(out, 1); }), 201u);
    EXPECT_EQ(errorCode([&] { s->flush(); }), 201u);
    EXPECT_EQ(errorCode([&] { s->seek(0, ZT_SEEK_CURRENT, 0); }), 201u);
    // The segment count is still answered after the close, unlike reading, writing, flushing and
    // seeking.
    EXPECT_EQ(s->getSegmentCount(), 1u);
}

}  // namespace
