// Cutting BZip2 streams at their block marks: finding the marks at every bit offset, and blocks
// moved to any offset coming back as the stream libbz2 wrote for them alone.
#include "compression/bzip2_blocks.h"

#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/bzip2_extract_stream.h"
#include "support/test_support.h"

namespace {

namespace bz = bzip2_blocks;

// `count` bits of `value` written at bit offset `bit` of `data`, the highest first.
void putBits(std::vector<u8>& data, u64 bit, u64 value, u32 count) {
    for (u32 k = 0; k < count; ++k) {
        const u64 at = bit + k;
        const u8 mask = static_cast<u8>(0x80 >> (at % 8));
        if ((value >> (count - 1 - k)) & 1)
            data[at / 8] |= mask;
        else
            data[at / 8] &= static_cast<u8>(~mask);
    }
}

std::vector<u8> toVector(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

TEST(BZip2Blocks, FindsEitherMarkAtEveryBitOffsetAndOnlyWhollyInside) {
    for (u64 mark : {bz::kBlockMark, bz::kEndMark}) {
        const bz::Mark kind = mark == bz::kBlockMark ? bz::Mark::block : bz::Mark::end;
        for (u64 bit = 0; bit < 24; ++bit) {
            std::vector<u8> data(16, 0);
            putBits(data, bit, mark, bz::kMarkBits);
            u64 at = 99;
            EXPECT_EQ(bz::findMark(data.data(), data.size(), 0, &at), kind) << bit;
            EXPECT_EQ(at, bit);
            // From the mark's own offset it is found; one bit past it, not.
            EXPECT_EQ(bz::findMark(data.data(), data.size(), bit, &at), kind) << bit;
            EXPECT_EQ(bz::findMark(data.data(), data.size(), bit + 1, &at), bz::Mark::none) << bit;
            // Its last bit must be in the data.
            const size_t end = static_cast<size_t>((bit + bz::kMarkBits + 7) / 8);
            EXPECT_EQ(bz::findMark(data.data(), end, 0, &at), kind) << bit;
            if ((bit + bz::kMarkBits) % 8 == 0) {
                EXPECT_EQ(bz::findMark(data.data(), end - 1, 0, &at), bz::Mark::none) << bit;
            }
        }
    }
    // The earlier of two marks, whatever their kinds.
    std::vector<u8> data(32, 0xFF);
    putBits(data, 70, bz::kBlockMark, bz::kMarkBits);
    putBits(data, 13, bz::kEndMark, bz::kMarkBits);
    u64 at = 0;
    EXPECT_EQ(bz::findMark(data.data(), data.size(), 0, &at), bz::Mark::end);
    EXPECT_EQ(at, 13u);
    EXPECT_EQ(bz::findMark(data.data(), data.size(), 14, &at), bz::Mark::block);
    EXPECT_EQ(at, 70u);
    const std::vector<u8> noise = cvtest::randomBytes(4096, 9);
    EXPECT_EQ(bz::findMark(noise.data(), noise.size(), 0, &at), bz::Mark::none);
}

// A one-block stream is its header, its block, the end mark and the block's CRC as the stream's:
// the block moved to any bit offset among other bits gives that stream back, byte for byte.
TEST(BZip2Blocks, ABlockAtAnyOffsetBecomesTheStreamWrittenForItAlone) {
    const std::vector<u8> alone = toVector(compressOurs(12, 1, 0, sampleText(20000, 3)));
    u64 endMark = 0;
    ASSERT_EQ(bz::findMark(alone.data(), alone.size(), 80, &endMark), bz::Mark::end);
    const u64 blockBits = endMark - bz::kHeaderBytes * 8;
    for (u64 shift = 0; shift < 8; ++shift) {
        std::vector<u8> data = cvtest::randomBytes(alone.size() + 16, static_cast<u32>(shift));
        const u64 begin = 8 + shift;
        for (u64 k = 0; k < blockBits; ++k)
            putBits(data, begin + k, bz::readBits(alone.data(), bz::kHeaderBytes * 8 + k, 1), 1);
        std::vector<u8> cut = {0xAA};  // appended to
        bz::blockStream(data.data(), begin, begin + blockBits, '1', cut);
        EXPECT_TRUE(std::equal(cut.begin() + 1, cut.end(), alone.begin(), alone.end())) << shift;
        EXPECT_EQ(cut.size(), alone.size() + 1) << shift;
    }
}

// Every block of a real many-block stream, cut out, decodes alone, and the pieces make the data;
// the block CRCs combine into the stream's.
TEST(BZip2Blocks, TheBlocksOfAStreamDecodeApart) {
    const std::string plain = sampleText(700000, 4);
    const std::vector<u8> raw = toVector(compressOurs(12, 1, 0, plain));
    std::string joined;
    u32 combined = 0;
    u64 begin = bz::kHeaderBytes * 8, at = 0;
    int blocks = 0;
    for (;;) {
        const bz::Mark mark = bz::findMark(raw.data(), raw.size(), begin + 1, &at);
        ASSERT_NE(mark, bz::Mark::none);
        std::vector<u8> cut;
        bz::blockStream(raw.data(), begin, at, '1', cut);
        // Decoded on this thread: the input cannot seek.
        ZtPtr<VecStream> in = VecStream::make(cut);
        in->seekable = false;
        ZtPtr<BZip2ExtractStream> decoder = BZip2ExtractStream::create(in.get(), 32768);
        char buf[65536];
        ASSERT_EQ(cvtest::errorCode([&] {
                      while (u32 n = decoder->read(buf, sizeof buf)) joined.append(buf, n);
                  }),
                  0u)
            << blocks;
        combined = bz::combineCrc(combined, bz::readBits(raw.data(), begin + bz::kMarkBits, 32));
        ++blocks;
        if (mark == bz::Mark::end) break;
        begin = at;
    }
    EXPECT_GE(blocks, 7);
    EXPECT_TRUE(joined == plain);
    EXPECT_EQ(bz::readBits(raw.data(), at + bz::kMarkBits, 32), combined);
}

}  // namespace
