/*
 * Runs the inflate side over zlib output, streams from our own encoder and hand-made bytes, and
 * checks both the decoded data and the result codes. The same input goes through a push call, a
 * pull loop and a stream record, which number their results differently: push and pull give 0 for
 * success and 5 to 7 for the errors tested here, while the record gives 1 at the end of the stream
 * and -29 to -31. Tests that drive the codec directly set up its state first, then feed input and
 * gather output until it stops.
 */
#include <gtest/gtest.h>

#include "deflate_codec_helpers.h"
#include "deflate_crafted.h"

namespace {

struct Corpus {
    const char* name;
    Bytes data;
};

std::vector<Corpus> corpus() {
    Bytes runs(70000, 'a');
    // A 'b' every 5000 bytes cuts the run into stretches of 4999 equal bytes, far more than the
    // 258 one Deflate match can cover.
    for (size_t i = 0; i < runs.size(); i += 5000) runs[i] = 'b';
    return {{"empty", {}},
            {"one", {0x42}},
            {"text", textCorpus(200000)},
            {"random", toBytes(cvtest::randomBytes(100000, 7))},
            {"runs", runs},
            {"mixed", [] {
                 Bytes m = textCorpus(50000);
                 auto r = cvtest::randomBytes(40000, 3);
                 m.insert(m.end(), r.begin(), r.end());
                 Bytes t = textCorpus(30000);
                 m.insert(m.end(), t.begin(), t.end());
                 return m;
             }()}};
}

// Level 0 gives stored blocks, Z_FIXED the fixed codes, Z_HUFFMAN_ONLY no matches and Z_RLE
// matches at distance 1, so the modes together lead the decoder through its different block and
// match paths.
TEST(DeflateDecoder, DecodesZlibOutputOfEveryStrategyAndFlushMode) {
    struct Mode {
        int level;
        int strategy;
        size_t flushEvery;
    } modes[] = {{0, Z_DEFAULT_STRATEGY, 0},
                 {1, Z_DEFAULT_STRATEGY, 0},
                 {6, Z_FIXED, 0},
                 {6, Z_HUFFMAN_ONLY, 0},
                 {6, Z_RLE, 0},
                 {6, Z_FILTERED, 0},
                 {9, Z_DEFAULT_STRATEGY, 0},
                 {6, Z_DEFAULT_STRATEGY, 7000},
                 {0, Z_DEFAULT_STRATEGY, 3000}};
    for (const auto& c : corpus()) {
        for (const auto& m : modes) {
            Bytes packed = zlibDeflate(c.data, m.level, m.strategy, m.flushEvery);
            Bytes out;
            ASSERT_EQ(ourInflate(packed, &out), 0)
                << c.name << " level " << m.level << " strategy " << m.strategy;
            EXPECT_EQ(out, c.data) << c.name;
            ASSERT_EQ(ourInflatePull(packed, &out, 4096), 0) << c.name;
            EXPECT_EQ(out, c.data) << c.name;
            // The record form answers 1 once the stream has ended; 0 there means it expects
            // another call.
            ASSERT_EQ(ourInflateRecord(packed, &out, 1000, 3000), 1) << c.name;
            EXPECT_EQ(out, c.data) << c.name;
        }
    }
}

TEST(DeflateDecoder, OneBytePullsAndOneByteWindowsEqualOneBigPull) {
    Bytes data = textCorpus(70000);
    auto r = cvtest::randomBytes(3000, 1);
    data.insert(data.end(), r.begin(), r.end());
    Bytes packed = zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 20000);
    Bytes out;
    ASSERT_EQ(ourInflatePull(packed, &out, 1, false, nullptr, 7), 0);
    EXPECT_EQ(out, data);
    ASSERT_EQ(ourInflateRecord(packed, &out, 1, 1), 1);
    EXPECT_EQ(out, data);
    ASSERT_EQ(ourInflateRecord(packed, &out, 1, 70000), 1);
    EXPECT_EQ(out, data);
}

// Output windows larger than the history take the decoded data directly, smaller ones through
// the decoder's own block: windows of both kinds in turn, with input arriving in pieces that end
// inside symbols, must give the data a single call gives, matches reaching back across windows.
TEST(DeflateDecoder, RecordFormSwitchesBetweenDirectAndBlockOutput) {
    Bytes data = textCorpus(400000);
    auto r = cvtest::randomBytes(70000, 5);
    data.insert(data.end(), r.begin(), r.end());
    Bytes tail = textCorpus(300000);
    data.insert(data.end(), tail.begin(), tail.end());
    // The second list alternates one byte below 65536 with 65536 itself, the third mixes tiny and
    // large windows, and the last window holds all 770000 bytes at once.
    const std::vector<u32> windows[] = {
        {65536}, {65535, 65536}, {200000, 100, 131072, 7, 70000}, {1u << 20}};
    for (bool deflate64 : {false, true}) {
        // zlib has no Deflate64 encoder, so that input has to come from ours.
        const Bytes packed = deflate64 ? ourDeflateRecord(data, 9, true, ZT_ALL, 1 << 20)
                                       : zlibDeflate(data, 9, Z_DEFAULT_STRATEGY, 0);
        for (u32 inStep : {1u, 997u, 1u << 20}) {
            for (const auto& sizes : windows) {
                ZtCodecStreamRecord rec{};
                rec.zalloc = _ZtKestrum_zalloc;
                rec.zfree = _ZtKestrum_zfree;
                ASSERT_EQ(ztInflateStreamInit(&rec, deflate64 ? 0 : 1), 0);
                Bytes out;
                std::vector<u8> buf(*std::max_element(sizes.begin(), sizes.end()));
                size_t pos = 0;
                i32 rc = 0;
                // The cap on calls turns a decoder that makes no progress into a failure instead
                // of a hang: rc is then still 0 and the check for 1 below fails.
                for (size_t call = 0; rc == 0 && call < 10000000; ++call) {
                    // Refill after the last piece is used up, because replacing next_in earlier
                    // would drop unread bytes.
                    if (rec.avail_in == 0 && pos < packed.size()) {
                        const size_t n = std::min<size_t>(inStep, packed.size() - pos);
                        rec.next_in = packed.data() + pos;
                        rec.avail_in = static_cast<u32>(n);
                        pos += n;
                    }
                    const u32 window = sizes[call % sizes.size()];
                    rec.next_out = buf.data();
                    rec.avail_out = window;
                    // FINISH goes in as soon as the last piece has been handed over, even if the
                    // decoder needs many more calls to empty it.
                    rc = ztInflateStream(&rec,
                                         pos == packed.size() ? ZT_CODEC_FINISH : ZT_CODEC_RUN);
                    // avail_out counts down from the window size, so the difference is what this
                    // call produced.
                    out.insert(out.end(), buf.begin(), buf.begin() + (window - rec.avail_out));
                }
                // End the stream before asserting: ASSERT_EQ returns from the test on failure and
                // would leave the decoder's memory allocated.
                ztInflateStreamEnd(&rec);
                ASSERT_EQ(rc, 1) << deflate64 << " " << inStep << " " << sizes.size();
                EXPECT_TRUE(out == data) << deflate64 << " " << inStep << " " << sizes.size();
            }
        }
    }
}

// The decoder may have read ahead when it meets the end of the final block. The 37 bytes after the
// stream must still be reported as unused, with neither the padding bits of the last byte nor
// bytes already fetched counted wrongly.
TEST(DeflateDecoder, CountsUnusedInputExactly) {
    Bytes data = textCorpus(5000);
    Bytes packed = zlibDeflate(data, 9);
    const size_t tail = 37;
    Bytes withTail = packed;
    for (size_t i = 0; i < tail; ++i) withTail.push_back(static_cast<u8>(i));
    Bytes out;
    u32 unused = 0;
    ASSERT_EQ(ourInflatePull(withTail, &out, 1000, false, &unused), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(unused, tail);
    u32 leftOver = 0;
    ASSERT_EQ(ourInflateRecord(withTail, &out, ZT_ALL, 4096, false, &leftOver), 1);
    EXPECT_EQ(leftOver, tail);
}

TEST(DeflateDecoder, SymbolsThatNeverOccurInValidDataAreRefused) {
    // Length symbols 286 and 287 (fixed codes 11000110 and 11000111) after a literal; refused
    // in both methods, as zlib and 7zz refuse them.
    struct Case {
        // The length cases start with 0x4B 0x1C. Read from the lowest bit, that is 1 (final), 01
        // (fixed codes), 10010001 (literal 'a') and then 11000. The low three bits of the third
        // byte complete the code: 0x03 adds 110 for symbol 286, 0x07 adds 111 for 287.
        const char* name;
        Bytes data;
        bool deflate64;
        i32 code;
    } cases[] = {
        {"length symbol 286", {0x4B, 0x1C, 0x03, 0x00, 0x00}, false, 5},
        {"length symbol 287", {0x4B, 0x1C, 0x07, 0x00, 0x00}, false, 5},
        {"length symbol 286, Deflate64", {0x4B, 0x1C, 0x03, 0x00, 0x00}, true, 5},
        {"length symbol 287, Deflate64", {0x4B, 0x1C, 0x07, 0x00, 0x00}, true, 5},
        {"distance symbol 30", distanceSymbolThirty(), false, 5},
        {"distance symbol 30, Deflate64", distanceSymbolThirty(), true, 0},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(ourInflate(c.data, &out, c.deflate64), c.code) << c.name;
        EXPECT_EQ(ourInflatePull(c.data, &out, 100, c.deflate64), c.code) << c.name;
        // Record errors count down from -29 as the others count up from 5: 5 becomes -29, 6
        // becomes -30 and 7 becomes -31.
        EXPECT_EQ(ourInflateRecord(c.data, &out, 1, 100, c.deflate64),
                  c.code ? -29 - (c.code - 5) : 1)
            << c.name;
        // The same streams again with a window above the history size, so the refusal is also
        // checked where output goes directly to the caller.
        EXPECT_EQ(ourInflateRecord(c.data, &out, ZT_ALL, 1 << 20, c.deflate64),
                  c.code ? -29 - (c.code - 5) : 1)
            << c.name;
    }
}

TEST(DeflateDecoder, CraftedStreamsGiveTheirErrors) {
    // In these cases 5 stands for contradictory data, 6 for the reserved block type and 7 for
    // input that ends too early. For {0x4B, 0x4C}, the header and one 'a' take 11 bits, and the 5
    // left over are too few for the next literal. For {0x02, 0x00}, a non-final fixed block ends
    // after 10 bits, and the six zero bits left can only begin a stored block whose length is
    // absent.
    struct Case {
        const char* name;
        Bytes data;
        i32 code;
    } cases[] = {
        {"stored LEN not complement", {0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}, 5},
        {"block type 3", {0x07, 0x00}, 6},
        {"first code length is a repeat", repeatFirst(), 5},
        {"truncated fixed block", {0x4B, 0x4C}, 7},
        {"truncated stored block", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, 7},
        {"distance before the first byte", distanceBeforeStart(), 5},
        {"non-final block then nothing", {0x02, 0x00}, 7},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(ourInflate(c.data, &out), c.code) << c.name;
        EXPECT_EQ(ourInflatePull(c.data, &out, 100), c.code) << c.name;
        EXPECT_EQ(ourInflateRecord(c.data, &out, 1, 100), -29 - (c.code - 5)) << c.name;
    }
}

TEST(DeflateDecoder, EmptyStoredBlockAndEmptyInput) {
    Bytes out;
    EXPECT_EQ(ourInflate({0x01, 0x00, 0x00, 0xFF, 0xFF}, &out), 0);
    EXPECT_TRUE(out.empty());
    // No input at all counts as success with no output, unlike a stream that starts and then
    // breaks off, which gives 7.
    EXPECT_EQ(ourInflate({}, &out), 0);
    EXPECT_EQ(ourInflatePull({}, &out, 10), 0);
    EXPECT_EQ(ztinflate_error(nullptr), -1);
    std::vector<u8> work(ztGetInflateBufferSize());
    u8 b;
    EXPECT_EQ(ztinflate_read(work.data(), &b, 0), 0u);
}

}  // namespace

namespace {

// Pulls of mixed sizes: small ones go through the decoder's own output block, large ones straight
// into the caller's buffer with the block as the history before it; matches reach across both.
TEST(DeflateDecoder, MixedPullSizesEqualThePushForm) {
    Bytes data = textCorpus(200000);
    auto r = cvtest::randomBytes(70000, 5);
    data.insert(data.begin() + 90000, r.begin(), r.end());
    // The copy is taken first because vector::insert must not be given a range of the vector it
    // changes.
    Bytes again(data.begin() + 100000, data.begin() + 160000);  // far matches for Deflate64
    data.insert(data.end(), again.begin(), again.end());
    const u32 sizes[] = {1, 70000, 3, 40000, 65536, 100, 33000, 7, 131072};
    for (bool d64 : {false, true}) {
        Bytes packed = d64 ? ourDeflate(data, 9, true) : zlibDeflate(data, 6);
        Bytes pushed;
        ASSERT_EQ(ourInflate(packed, &pushed, d64), 0);
        ASSERT_EQ(pushed, data);
        std::vector<u8> work(ztGetInflateBufferSize());
        Source src{&packed, 0, 5000};
        // The decoder's state lives in the work area and it reads through src, so both have to
        // stay in place until the last read.
        ztinflate_reset(readSource, work.data(), &src, d64 ? 0 : 1);
        Bytes pulled;
        std::vector<u8> buf(131072);
        for (size_t i = 0;; ++i) {
            u32 n = ztinflate_read(work.data(), buf.data(), sizes[i % std::size(sizes)]);
            if (n == 0) break;
            pulled.insert(pulled.end(), buf.begin(), buf.begin() + n);
        }
        // A read of 0 ends the loop for whatever reason, so the error code is what tells a
        // finished stream from a broken one.
        EXPECT_EQ(ztinflate_error(work.data()), 0) << d64;
        EXPECT_EQ(pulled, data) << d64;
    }
}

}  // namespace
