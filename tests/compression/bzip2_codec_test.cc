// The callback form of the BZip2 wrapper: one-shot and push compression, one-shot decompression,
// checked against the bzip2 program, and truncated input that never passes for success.
#include "compression/codec/bzip2_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_stream_helpers.h"

namespace {

// One Io stands for both ends of a codec call: the read callback takes bytes from `in` and moves
// `pos` along, the write callback appends to `out`, and the allocation callback counts its calls.
// The callbacks reach it through the `user` pointer, so each run gets a fresh Io.
struct Io {
    std::string in;
    size_t pos = 0;
    std::string out;
    u32 allocations = 0;
};

u32 readCb(void* buffer, u32 size, void* user) {
    Io* io = static_cast<Io*>(user);
    // Clamped to what is left, so once `pos` reaches the end the callback returns 0, which is how
    // the codec sees the input run out.
    size_t n = std::min<size_t>(size, io->in.size() - io->pos);
    std::memcpy(buffer, io->in.data() + io->pos, n);
    io->pos += n;
    return static_cast<u32>(n);
}
void writeCb(const void* data, u32 size, void* user) {
    static_cast<Io*>(user)->out.append(static_cast<const char*>(data), size);
}
void* allocCb(u32 size, void* user) {
    static_cast<Io*>(user)->allocations++;
    return std::malloc(size);
}
void freeCb(void* block, void*) { std::free(block); }

TEST(BZip2Codec, OneShotAndPushFormsAgreeWithTheBzip2Program) {
    std::string plain = sampleText(300000, 77);
    std::vector<u8> work(ztGetBzip2BufferSize());
    Io a;
    a.in = plain;
    EXPECT_EQ(ztBzip2(readCb, writeCb, work.data(), &a, 9, allocCb, freeCb, &a), 0);
    EXPECT_GT(a.allocations, 0u);

    Io b;
    // Starts again in the work buffer the one-shot call has finished with, this time with null
    // allocators.
    ASSERT_EQ(ztBzip2_reset(writeCb, work.data(), &b, 9, nullptr, nullptr, nullptr), 0);
    // An empty write must add nothing, or the comparison with the one-shot output below would
    // fail.
    EXPECT_EQ(ztBzip2_write(work.data(), plain.data(), 0), 0);
    // Each write passes a full 50000 bytes, so the length of `plain` must be a multiple of that:
    // 300000 makes six writes.
    for (size_t at = 0; at < plain.size(); at += 50000)
        EXPECT_GE(ztBzip2_write(work.data(), plain.data() + at, 50000), 0);
    EXPECT_EQ(ztBzip2_flush(work.data()), 0);
    EXPECT_TRUE(a.out == b.out);  // the same libbz2 calls make the same stream

    if (cvtest::havePeer("bzip2")) {
        cvtest::RunResult r = cvtest::run({"bzip2", "-dc"}, a.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == plain);
    }

    std::vector<u8> work2(ztGetBunzip2BufferSize());
    Io d;
    d.in = a.out;
    EXPECT_EQ(ztBunzip2(readCb, writeCb, work2.data(), &d, allocCb, freeCb, &d), ZT_BUNZIP2_OK);
    EXPECT_TRUE(d.out == plain);

    Io t;
    // Half the stream stops before its end mark, so the reads return 0 while the decoder still
    // needs data.
    t.in = a.out.substr(0, a.out.size() / 2);
    EXPECT_EQ(ztBunzip2(readCb, writeCb, work2.data(), &t, nullptr, nullptr, nullptr),
              ZT_BUNZIP2_TRUNCATED);
    Io bad;
    // The header is valid and enough bytes follow it, so the failure comes from the missing block
    // mark, not from input running out.
    bad.in = "BZh9 but nothing like a block";
    EXPECT_EQ(ztBunzip2(readCb, writeCb, work2.data(), &bad, nullptr, nullptr, nullptr),
              ZT_BUNZIP2_FAILED);
}

}  // namespace
