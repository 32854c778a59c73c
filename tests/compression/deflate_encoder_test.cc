/*
 * Checks the Deflate and Deflate64 encoder from three sides: its output must decode back to the
 * input, its bytes must not depend on how the input was cut up or which calling form was used, and
 * the symbols it emits must respect the format's limits. For the last, allItems unpacks a stream
 * into literals and matches through DeflateTracer. Direct use of the push form goes reset, write,
 * flush on one work area, and the output is complete after the flush. Two further tests cover the
 * Huffman code builder and the work area sizes.
 */
#include <gtest/gtest.h>

#include "deflate_codec_helpers.h"

namespace {

// The sizes sit at edges: nothing, one byte, 299 and 300 around the small-input case that
// BlockChoiceFollowsSizeAndLevel looks at, and 65537, one more than 64 KiB.
std::vector<std::pair<std::string, Bytes>> encoderCorpus() {
    Bytes runs(70000, 'a');
    for (size_t i = 0; i < runs.size(); i += 5000) runs[i] = 'b';
    Bytes mixed = textCorpus(50000);
    auto r = cvtest::randomBytes(40000, 3);
    mixed.insert(mixed.end(), r.begin(), r.end());
    return {{"empty", {}},
            {"one", {0x42}},
            {"299", textCorpus(299)},
            {"300", textCorpus(300)},
            {"65537", textCorpus(65537)},
            {"text", textCorpus(300000)},
            {"random", toBytes(cvtest::randomBytes(150000, 7))},
            {"runs", runs},
            {"mixed", mixed}};
}

TEST(DeflateEncoder, EveryLevelDecodesWithZlibAndOurDecoder) {
    for (const auto& [name, data] : encoderCorpus()) {
        for (u32 level = 1; level <= 9; ++level) {
            Bytes packed = ourDeflate(data, level);
            Bytes back;
            // zlib comes first as an independent judge: a mistake that our encoder and decoder
            // share would pass our own round trip.
            ASSERT_TRUE(zlibInflate(packed, &back)) << name << " level " << level;
            EXPECT_EQ(back, data) << name << " level " << level;
            ASSERT_EQ(ourInflate(packed, &back), 0) << name;
            EXPECT_EQ(back, data) << name;
        }
    }
}

// zlib cannot read Deflate64, so here our decoder is the one check; the peer tests put such
// streams before 7zz and unzip.
TEST(DeflateEncoder, Deflate64RoundTripsAtEveryLevel) {
    for (const auto& [name, data] : encoderCorpus()) {
        for (u32 level = 1; level <= 9; ++level) {
            Bytes packed = ourDeflate(data, level, true);
            Bytes back;
            ASSERT_EQ(ourInflate(packed, &back, true), 0) << name << " level " << level;
            EXPECT_EQ(back, data) << name << " level " << level;
        }
    }
}

// A block without matches has no length codes: the block writer must not read the codes of
// length symbols the block never built, whatever the work area held before (a reused or never
// cleared buffer: here every byte is 0xBE). Random bytes at every level, in both methods.
TEST(DeflateEncoder, IncompressibleInputAtEveryLevelOverAnUnclearedWorkArea) {
    const Bytes data = toBytes(cvtest::randomBytes(65536, 21));
    for (bool d64 : {false, true}) {
        for (u32 level = 1; level <= 9; ++level) {
            // The push calls are written out here because the test has to choose what the work
            // area holds before the reset.
            std::vector<u8> work(ztGetDeflateBufferSize(), 0xBE);
            Bytes packed;
            // The last argument selects the method: 1 for Deflate, 0 for Deflate64.
            ztdeflate_reset(writeSink, work.data(), &packed, level, d64 ? 0 : 1);
            ztdeflate_write(work.data(), data.data(), static_cast<u32>(data.size()));
            ztdeflate_flush(work.data());
            // Incompressible input grows by block headers only.
            EXPECT_LE(packed.size(), data.size() + data.size() / 50) << level << " " << d64;
            Bytes back;
            ASSERT_EQ(ourInflate(packed, &back, d64), 0) << level << " " << d64;
            EXPECT_EQ(back, data) << level << " " << d64;
            if (!d64) {
                ASSERT_TRUE(zlibInflate(packed, &back)) << level;
                EXPECT_EQ(back, data) << level;
            }
        }
    }
}

// From the lowest bit, 0x03 0x00 reads 1 (final), 01 (fixed codes) and seven zeros, the code for
// end of block; the remaining six bits are padding.
TEST(DeflateEncoder, EmptyInputIsTheTwoByteFinalBlock) {
    EXPECT_EQ(ourDeflate({}, 5), (Bytes{0x03, 0x00}));
    EXPECT_EQ(ourDeflate({}, 1, true), (Bytes{0x03, 0x00}));
}

// An encoder that ended a match or a block because a write call ran out of data would give
// different bytes for 1000-byte pieces than for the whole input, so equal output shows that call
// boundaries leave no trace.
TEST(DeflateEncoder, ChunkingDoesNotChangeTheBytes) {
    Bytes data = textCorpus(250000);
    auto r = cvtest::randomBytes(30000, 9);
    data.insert(data.begin() + 100000, r.begin(), r.end());
    for (u32 level : {1u, 2u, 6u, 9u}) {
        for (bool d64 : {false, true}) {
            Bytes whole = ourDeflate(data, level, d64);
            EXPECT_EQ(ourDeflate(data, level, d64, 1000), whole) << level;
            EXPECT_EQ(ourDeflate(data, level, d64, 65535), whole) << level;
        }
    }
}

}  // namespace

namespace {

TEST(DeflateStreamEncoder, WindowSizesDoNotChangeTheBytes) {
    Bytes data = textCorpus(130000);
    auto r = cvtest::randomBytes(20000, 4);
    data.insert(data.begin() + 50000, r.begin(), r.end());
    for (u32 level : {1u, 5u, 9u}) {
        for (bool d64 : {false, true}) {
            Bytes push = ourDeflate(data, level, d64);
            EXPECT_EQ(ourDeflateRecord(data, level, d64, ZT_ALL, 65536), push) << level;
            EXPECT_EQ(ourDeflateRecord(data, level, d64, 4093, 1), push) << level;
        }
    }
    Bytes small = textCorpus(3000);
    // The smallest steps on a short input, then on none, where the result is again the two-byte
    // final block.
    EXPECT_EQ(ourDeflateRecord(small, 6, false, 1, 100), ourDeflate(small, 6));
    EXPECT_EQ(ourDeflateRecord({}, 6, false, 1, 1), (Bytes{0x03, 0x00}));
}

// The order of the checks matters to callers: a null record or null next_in gives -1, missing
// allocators give -3, and a record without state gives -2 once next_in is set. Both init calls on
// r fail, so it still has no state when it reaches ztDeflateStream.
TEST(DeflateStreamEncoder, RefusesMissingRecordPartsAndAllocators) {
    ZtCodecStreamRecord r{};
    EXPECT_EQ(ztDeflateStreamInit(nullptr, 5, 1), -1);
    EXPECT_EQ(ztDeflateStreamInit(&r, 5, 1), -3);
    r.zalloc = _ZtKestrum_zalloc;
    // zfree is still null, and one allocator without the other is refused as well.
    EXPECT_EQ(ztDeflateStreamInit(&r, 5, 1), -3);
    EXPECT_EQ(ztDeflateStream(&r, ZT_CODEC_FINISH), -1);  // next_in null
    u8 b = 0;
    r.next_in = &b;
    EXPECT_EQ(ztDeflateStream(&r, ZT_CODEC_FINISH), -2);  // no state
    // Ending a record that was never set up succeeds, so cleanup can run after a failed init.
    EXPECT_EQ(ztDeflateStreamEnd(&r), 0);
    EXPECT_EQ(ztDeflateStreamEnd(nullptr), -1);
}

}  // namespace

#include "compression/codec/huffman.h"
#include "deflate_trace.h"

namespace {

// Joins the items of the blocks in stream order. An item of length 0 is a literal; otherwise
// length and distance describe a match. Block types are appended to `types` without clearing it,
// so a caller that reuses the vector must empty it.
std::vector<TraceItem> allItems(const Bytes& packed, bool d64, std::vector<u32>* types = nullptr) {
    std::vector<TraceItem> items;
    for (auto& b : DeflateTracer(packed, d64).run()) {
        if (types) types->push_back(b.type);
        items.insert(items.end(), b.items.begin(), b.items.end());
    }
    return items;
}

TEST(DeflateEncoder, ThousandEqualBytesAtLevelNine) {
    Bytes run(1000, 'x');
    auto d = allItems(ourDeflate(run, 9), false);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0].length, 0u);
    // The first 'x' is a literal, leaving 999 bytes to copy from distance 1. Deflate stops at 258
    // a match, so 3 * 258 = 774 and a last match of 225; Deflate64 covers all 999 with one.
    u32 expected[] = {258, 258, 258, 225};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d[i + 1].length, expected[i]);
        EXPECT_EQ(d[i + 1].distance, 1u);
    }
    auto d64 = allItems(ourDeflate(run, 9, true), true);
    ASSERT_EQ(d64.size(), 2u);
    EXPECT_EQ(d64[1].length, 999u);
    EXPECT_EQ(d64[1].distance, 1u);
}

TEST(DeflateEncoder, MatchLimitsPerMethodAndLevel) {
    Bytes data = textCorpus(200000);
    // The 150000 zeros could be copied as one huge match, which puts the length limit of both
    // methods to the test.
    Bytes runs(150000, 0);
    data.insert(data.end(), runs.begin(), runs.end());
    for (bool d64 : {false, true}) {
        for (u32 level : {1u, 2u, 5u, 9u}) {
            for (const auto& it : allItems(ourDeflate(data, level, d64), d64)) {
                if (!it.length) continue;
                EXPECT_LE(it.distance, d64 ? 65534u : 32768u);
                EXPECT_LE(it.length, d64 ? 65534u : 258u);
                if (level == 1) {
                    EXPECT_GE(it.length, 4u);
                }
            }
        }
    }
}

// Random bytes repeated with the longest distance as their period: after the first period every
// byte is a copy from exactly that far back, and nothing nearer matches. The encoder drops old
// table entries as it goes and slides its window several times over this input; a single
// literal after the first period means an entry the full window back was lost.
TEST(DeflateEncoder, MatchesTheWholeWindowBackThroughoutALongInput) {
    struct Case {
        bool d64;
        u32 period;
        u32 repeats;
        std::vector<u32> levels;
    } cases[] = {{false, 32768, 8, {2, 3, 4, 5, 6, 7, 8, 9}}, {true, 65534, 4, {5, 6, 7, 8, 9}}};
    for (const Case& c : cases) {
        const Bytes once = toBytes(cvtest::randomBytes(c.period, 5));
        Bytes data;
        for (u32 i = 0; i < c.repeats; ++i) data.insert(data.end(), once.begin(), once.end());
        for (u32 level : c.levels) {
            const Bytes packed = ourDeflate(data, level, c.d64);
            u64 at = 0, lateLiterals = 0, otherDistances = 0;
            for (const TraceItem& it : allItems(packed, c.d64)) {
                // `at` is the output position where the item begins. Items that start inside the
                // first period are not judged, since nothing before them can match.
                if (at >= c.period) {
                    if (it.length == 0)
                        ++lateLiterals;
                    else if (it.distance != c.period)
                        ++otherDistances;
                }
                // A literal adds one byte and a match its length, so the sum must come to the
                // input size.
                at += it.length ? it.length : 1;
            }
            EXPECT_EQ(at, data.size()) << c.d64 << " level " << level;
            EXPECT_EQ(lateLiterals, 0u) << c.d64 << " level " << level;
            EXPECT_EQ(otherDistances, 0u) << c.d64 << " level " << level;
            Bytes back;
            ASSERT_EQ(ourInflate(packed, &back, c.d64), 0) << c.d64 << " level " << level;
            EXPECT_EQ(back, data) << c.d64 << " level " << level;
        }
    }
}

// Types are 0 for stored, 1 for fixed and 2 for dynamic. Comparing with a one-element vector also
// requires that the stream is a single block. The same 5000 random bytes are stored at level 6 but
// get a dynamic block at level 2.
TEST(DeflateEncoder, BlockChoiceFollowsSizeAndLevel) {
    std::vector<u32> types;
    allItems(ourDeflate(toBytes(cvtest::randomBytes(299, 1)), 6), false, &types);
    EXPECT_EQ(types, std::vector<u32>{1});
    types.clear();
    allItems(ourDeflate(toBytes(cvtest::randomBytes(5000, 1)), 6), false, &types);
    EXPECT_EQ(types, std::vector<u32>{0});
    types.clear();
    allItems(ourDeflate(toBytes(cvtest::randomBytes(5000, 1)), 2), false, &types);
    EXPECT_EQ(types, std::vector<u32>{2});
}

TEST(DeflateEncoder, DataTypeTestScoresTheSample) {
    Bytes letters(2048, 'a');
    // 129 of 2048 bytes at 0x80 give 0 and 127 give 1, so the verdict turns close to one byte in
    // sixteen (128). The count of exactly 128 is left open here.
    for (int i = 0; i < 129; ++i) letters[i * 10] = 0x80;
    EXPECT_EQ(ztget_data_type(letters.data(), 2048), 0);
    Bytes fewer(2048, 'a');
    for (int i = 0; i < 127; ++i) fewer[i * 10] = 0x80;
    EXPECT_EQ(ztget_data_type(fewer.data(), 2048), 1);
    // About half of the random bytes are 0x80 or above, which would give 0 if they decided; the
    // result 1 shows that the text after them does.
    Bytes mixed = toBytes(cvtest::randomBytes(10240, 3));
    Bytes text = textCorpus(2048);
    mixed.insert(mixed.end(), text.begin(), text.end());
    EXPECT_EQ(ztget_data_type(mixed.data(), static_cast<u32>(mixed.size())), 1);
    EXPECT_EQ(ztget_data_type(nullptr, 0), 1);
}

TEST(HuffmanCode, LengthsStayWithinTheLimitForSteepFrequencies) {
    u16 freq[40];
    u32 a = 1, b = 1;
    for (auto& f : freq) {
        // Fibonacci frequencies (1, 1, 2, 3, 5, ...) make the deepest Huffman trees, here deeper
        // than 15 without a limit. The cap of 60000 keeps the values within u16 and takes effect
        // from the 25th number, 75025.
        f = static_cast<u16>(std::min<u32>(a, 60000));
        u32 c = a + b;
        a = b;
        b = c;
    }
    u8 lengths[40];
    u16 codes[40];
    huffman::buildCode(40, 15, freq, lengths, codes);
    // Each code of length l takes 2^(15 - l) of the 2^15 possible codewords. A full sum means the
    // code is complete and not over-subscribed: lengths 1, 2, 2 give 16384 + 8192 + 8192 = 32768.
    u32 kraft = 0;
    for (u8 l : lengths) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, 15);
        kraft += 1u << (15 - l);
    }
    EXPECT_EQ(kraft, 1u << 15);
    u16 cl[19] = {};
    // Doubling frequencies push the tree past 7 levels, the most a code-length code may have
    // because its lengths are sent in 3 bits. The shift stops at 15 since 1 << 16 does not fit a
    // u16.
    for (int i = 0; i < 19; ++i) cl[i] = static_cast<u16>(1u << std::min(i, 15));
    u8 cll[19];
    u16 clc[19];
    huffman::buildCode(19, 7, cl, cll, clc);
    for (u8 l : cll) EXPECT_LE(l, 7);
}

}  // namespace

namespace {

TEST(DeflateEncoder, OneShotFormEqualsThePushForm) {
    Bytes data = textCorpus(200000);
    for (u32 level : {1u, 6u}) {
        std::vector<u8> work(ztGetDeflateBufferSize());
        Source src{&data, 0, 5000};
        Bytes out;
        // Both callbacks get the same &src, so the output vector has to be attached to it before
        // the call.
        src.out = &out;
        EXPECT_EQ(ztdeflate(readSource, writeSourceSink, work.data(), &src, level, 1), 0);
        EXPECT_EQ(out, ourDeflate(data, level));
    }
}

// The work area need not be cleared: what an earlier use left in it never reaches the stream. A
// first block whose codes end below the long lengths and the far distances (random bytes, each
// group of six followed by a copy of its first four: only 4-byte matches at distance 6) must not
// read leftovers as the code lengths of lengths it never sends.
TEST(DeflateEncoder, AWorkAreaLeftDirtyGivesTheSameStream) {
    Bytes data;
    const auto noise = cvtest::randomBytes(6000, 21);
    // Each group of 6 fresh bytes becomes 10: abcdef is followed by abcd, a 4-byte copy from 6
    // back. 6000 bytes of noise make 10000 bytes of input.
    for (size_t i = 0; i + 6 <= noise.size(); i += 6) {
        data.insert(data.end(), noise.begin() + i, noise.begin() + i + 6);
        data.insert(data.end(), noise.begin() + i, noise.begin() + i + 4);
    }
    for (u32 level : {1u, 6u, 9u}) {
        for (bool d64 : {false, true}) {
            std::vector<u8> work(ztGetDeflateBufferSize(), 0xBE);
            Bytes out;
            ztdeflate_reset(writeSink, work.data(), &out, level, d64 ? 0 : 1);
            ztdeflate_write(work.data(), data.data(), static_cast<u32>(data.size()));
            ztdeflate_flush(work.data());
            EXPECT_EQ(out, ourDeflate(data, level, d64)) << level << " " << d64;
            Bytes back;
            ASSERT_EQ(ourInflate(out, &back, d64), 0) << level << " " << d64;
            EXPECT_EQ(back, data) << level << " " << d64;
        }
    }
}

// Pins the exact sizes, since callers allocate work areas from these numbers; a changed state
// layout in a codec shows up here.
TEST(CodecLibrary, WorkAreaSizes) {
    struct Case {
        u32 method;
        u32 size;
    } cases[] = {{8, 637216},     {9, 637216},     {10, 36354},      {12, 16536},
                 {0x8001, 49549}, {0x8006, 30490}, {0x8008, 135032}, {0x800A, 12616},
                 {0x8010, 604},   {14, 135032},    {0x8062, 135032}};
    for (const auto& c : cases) EXPECT_EQ(ztGetBufferSize(c.method), c.size) << c.method;
}

}  // namespace
