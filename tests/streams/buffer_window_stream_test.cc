#include "streams/buffer_window_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "core/zt_stat.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;

const std::string kDigits = "0123456789abcdefghijklmnopqrstuv";  // byte i is kDigits[i]

// A window of 8 after reads of 5 and 6 bytes: it holds bytes 3 to 10, the position is 11.
ZtPtr<BufferWindowStream> afterReadsOf5And6(ZtPtr<ChunkedStream>* innerOut = nullptr) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(kDigits, {}, false);
    ZtPtr<BufferWindowStream> w = BufferWindowStream::create(inner.get(), 8);
    char out[6];
    EXPECT_EQ(w->read(out, 5), 5u);
    EXPECT_EQ(w->read(out, 6), 6u);
    if (innerOut) *innerOut = inner;
    return w;
}

struct StepCase {
    std::vector<i64> steps;  // relative seeks, in order
    i64 position;            // after the last step, or -1 when the last step throws 206
};

TEST(BufferWindowStream, StepsBackOnlyWithinTheWindow) {
    const std::vector<StepCase> cases = {
        {{-8}, 3},        {{-9}, -1},     {{-4}, 7},
        {{-4, -4}, 3},    {{-4, -5}, -1},  // needs 9 bytes before the old cursor
        {{-4, 2, -6}, 3}, {{0}, 11},      {{-(1ll << 32) - 1}, -1},  // not taken as a step of 1
    };
    for (const auto& c : cases) {
        ZtPtr<BufferWindowStream> w = afterReadsOf5And6();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            bool last = i + 1 == c.steps.size();
            if (last && c.position < 0) {
                i64 before = w->tell();
                EXPECT_EQ(errorCode([&] { w->seek(c.steps[i], ZT_SEEK_CURRENT, 0); }), 206u);
                EXPECT_EQ(w->tell(), before);
            } else if (last) {
                EXPECT_EQ(w->seek(c.steps[i], ZT_SEEK_CURRENT, 0), c.position);
            } else {
                w->seek(c.steps[i], ZT_SEEK_CURRENT, 0);
            }
        }
    }
}

TEST(BufferWindowStream, SteppedBackBytesComeFirst) {
    ZtPtr<ChunkedStream> inner;
    ZtPtr<BufferWindowStream> w = afterReadsOf5And6(&inner);
    EXPECT_EQ(w->seek(-4, ZT_SEEK_CURRENT, 0), 7);
    EXPECT_EQ(w->tell(), 7);
    char out[10];
    EXPECT_EQ(w->read(out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), kDigits.substr(7, 10));
    EXPECT_EQ(inner->readRequests.back(), 6u);  // only the new part is asked of the inner stream

    // A read that stops inside the stepped-back bytes returns without asking for more.
    w->seek(-5, ZT_SEEK_CURRENT, 0);
    size_t calls = inner->readRequests.size();
    EXPECT_EQ(w->read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), kDigits.substr(12, 3));
    EXPECT_EQ(inner->readRequests.size(), calls);
}

TEST(BufferWindowStream, AbsoluteSeeksEndAndWrites) {
    ZtPtr<BufferWindowStream> w = afterReadsOf5And6();
    EXPECT_EQ(errorCode([&] { w->seek(0, ZT_SEEK_BEGIN, 0); }), 206u);
    EXPECT_EQ(errorCode([&] { w->seek(0, static_cast<ZT_SEEK_DIR>(5), 0); }), 206u);
    EXPECT_EQ(errorCode([&] { w->write("x", 1); }), 208u);
    EXPECT_EQ(w->seek(3, ZT_SEEK_CURRENT, 0), 14);  // skips forward by reading
    EXPECT_EQ(w->seek(0, ZT_SEEK_END, 0), static_cast<i64>(kDigits.size()));
    EXPECT_EQ(w->seek(-8, ZT_SEEK_END, 0), static_cast<i64>(kDigits.size()) - 8);
    EXPECT_EQ(cvtest::readAll(w.get(), 3), kDigits.substr(kDigits.size() - 8));
    EXPECT_EQ(w->seek(100, ZT_SEEK_CURRENT, 0), static_cast<i64>(kDigits.size()));
}

TEST(BufferWindowStream, StatIsAlways0x212) {
    // Readers take 0x010 as leave to step back by relative seeks; the word does not follow
    // the inner stream.
    for (bool seekable : {false, true}) {
        ZtPtr<ChunkedStream> inner = ChunkedStream::create(kDigits, {}, seekable);
        ZtPtr<BufferWindowStream> w = BufferWindowStream::create(inner.get(), 4);
        ZtStat stat;
        EXPECT_EQ(w->getStat(&stat), 0x212u);
        EXPECT_EQ(stat.getSize(), kDigits.size());  // filled by the inner stream
        cvtest::readAll(w.get(), 100);
        EXPECT_EQ(w->getStat(nullptr), 0x212u);
        w->close();
        EXPECT_EQ(w->getStat(&stat), 0x212u);
    }
}

TEST(BufferWindowStream, CreationAndClose) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(kDigits);
    EXPECT_EQ(errorCode([] { BufferWindowStream::create(nullptr, 8); }), 201u);
    EXPECT_EQ(errorCode([&] { BufferWindowStream::create(inner.get(), 0); }), 104u);
    ZtPtr<BufferWindowStream> w = BufferWindowStream::create(inner.get(), 8);
    EXPECT_EQ(w->tell(), 0);
    EXPECT_EQ(errorCode([&] { w->seek(-1, ZT_SEEK_CURRENT, 0); }), 206u);
    EXPECT_NE(w->getInterface(ZT_CID_FILTERED_STREAM), nullptr);
    EXPECT_EQ(w->getInterface(ZT_CID_BUFFERED_STREAM), nullptr);
    EXPECT_FALSE(w->clone());
    char out[4];
    EXPECT_EQ(errorCode([&] { w->read(nullptr, 1); }), 104u);
    w->close();
    EXPECT_FALSE(w->isOpen());
    EXPECT_EQ(errorCode([&] { w->read(out, 1); }), 201u);
    EXPECT_EQ(errorCode([&] { w->seek(0, ZT_SEEK_CURRENT, 0); }), 201u);
    EXPECT_EQ(inner->getRefCount(), 1);
}

// A walk of random reads, skips and step-backs gives the bytes a plain string gives, whatever
// pieces the inner stream hands out.
TEST(BufferWindowStream, RandomWalkIsIndependentOfChunking) {
    const std::string data = cvtest::randomString(6000, 21);
    const std::vector<std::vector<u32>> chunkings = {{1}, {3, 5, 1}, {7}, {4096}, {}};
    for (const auto& chunks : chunkings) {
        for (u32 windowSize : {1u, 5u, 64u, 1000u}) {
            ZtPtr<ChunkedStream> inner = ChunkedStream::create(data, chunks, false);
            ZtPtr<BufferWindowStream> w = BufferWindowStream::create(inner.get(), windowSize);
            std::mt19937 random(windowSize * 31 + static_cast<u32>(chunks.size()));
            i64 position = 0;  // the model
            i64 furthest = 0;  // bytes read from the inner stream so far
            std::vector<char> out(200);
            while (position < static_cast<i64>(data.size())) {
                switch (random() % 3) {
                    case 0: {
                        u32 n = 1 + random() % 200;
                        u32 got = w->read(out.data(), n);
                        ASSERT_GT(got, 0u);
                        ASSERT_LE(got, n);
                        ASSERT_EQ(std::string(out.data(), got), data.substr(position, got));
                        position += got;
                        break;
                    }
                    case 1: {
                        // Stepping back is allowed over what the window still holds.
                        i64 held = std::min<i64>(furthest, windowSize) - (furthest - position);
                        i64 back = held > 0 ? static_cast<i64>(random() % (held + 1)) : 0;
                        ASSERT_EQ(w->seek(-back, ZT_SEEK_CURRENT, 0), position - back);
                        position -= back;
                        if (held >= 0) {
                            EXPECT_EQ(
                                errorCode([&] { w->seek(-(held - back) - 1, ZT_SEEK_CURRENT, 0); }),
                                206u);
                        }
                        break;
                    }
                    default: {
                        i64 skip = random() % 50;
                        i64 expected = std::min<i64>(position + skip, data.size());
                        ASSERT_EQ(w->seek(skip, ZT_SEEK_CURRENT, 0), expected);
                        position = expected;
                        break;
                    }
                }
                furthest = std::max(furthest, position);
                ASSERT_EQ(w->tell(), position);
            }
            EXPECT_EQ(w->read(out.data(), 10), 0u);
        }
    }
}

// The streamed-archive stack: a window over a buffered stream over a forward-only source. A
// reader peeks at a four-byte signature and steps back over it, then reads on.
TEST(BufferWindowStream, PeekAndStepBackOverABufferedForwardOnlyStream) {
    const std::string data = cvtest::randomString(20000, 9);
    for (const auto& chunks : std::vector<std::vector<u32>>{{1}, {3, 5}, {4096}}) {
        ZtPtr<ChunkedStream> source = ChunkedStream::create(data, chunks, false);
        ZtPtr<ZtStream> buffered = ztCreateBufferedStream(source.get(), 4096);
        ZtPtr<BufferWindowStream> w = BufferWindowStream::create(buffered.get(), 4096);
        std::string seen;
        char peek[4];
        std::vector<char> block(1500);
        while (seen.size() < data.size()) {
            u32 got = ztStreamReadFully(w.get(), peek, 4);
            ASSERT_EQ(w->seek(-static_cast<i64>(got), ZT_SEEK_CURRENT, 0),
                      static_cast<i64>(seen.size()));
            u32 n = w->read(block.data(), 1500);
            ASSERT_GT(n, 0u);
            ASSERT_EQ(std::string(peek, got), std::string(block.data(), std::min(got, n)));
            seen.append(block.data(), n);
        }
        EXPECT_EQ(seen, data);
        EXPECT_EQ(w->read(block.data(), 10), 0u);
    }
}

}  // namespace
