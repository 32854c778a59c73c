// The whole-buffer Deflate decoder (ztinflate_buffer) against the push form, zlib and libdeflate:
// streams of every coder and block kind, output bounds, truncation at every byte, hostile
// streams, matches across the window, and arbitrary bytes.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include "deflate_codec_helpers.h"
#include "deflate_crafted.h"

namespace {
namespace deflate_buffer_test {
namespace {

struct Whole {
    i32 status;
    Bytes out;    // the output produced, when the status is 0
    size_t used;  // input bytes the data took
};

Whole ourInflateWhole(const Bytes& in, size_t capacity, bool deflate64 = false) {
    Whole w{0, Bytes(capacity), 0};
    size_t produced = 0;
    w.status = ztinflate_buffer(in.data(), in.size(), w.out.data(), capacity, deflate64 ? 0 : 1,
                                &w.used, &produced);
    w.out.resize(produced);
    return w;
}

Bytes libdeflateDeflate(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// False when libdeflate refuses the data or it does not decode into exactly `size` bytes.
bool libdeflateInflate(const Bytes& in, size_t size, Bytes* out) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    out->assign(size, 0);
    size_t got = 0;
    auto rc = libdeflate_deflate_decompress(d, in.data(), in.size(), out->data(), size, &got);
    libdeflate_free_decompressor(d);
    return rc == LIBDEFLATE_SUCCESS && got == size;
}

std::vector<std::pair<std::string, Bytes>> samples() {
    Bytes runs(70000, 'a');
    for (size_t i = 0; i < runs.size(); i += 5000) runs[i] = 'b';
    Bytes mixed = textCorpus(50000);
    auto r = cvtest::randomBytes(40000, 3);
    mixed.insert(mixed.end(), r.begin(), r.end());
    Bytes tail = textCorpus(30000);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    return {{"one", {0x42}},
            {"text", textCorpus(200000)},
            {"random", toBytes(cvtest::randomBytes(100000, 7))},
            {"runs", runs},
            {"mixed", mixed}};
}

struct Coded {
    std::string coder;
    Bytes packed;
    bool deflate64;
};

// The sample through every coder: zlib's strategies and flushes (stored, fixed, Huffman-only,
// run-length and dynamic blocks, empty stored blocks at full flushes), libdeflate's levels, and
// ours in both methods.
std::vector<Coded> codings(const Bytes& data) {
    std::vector<Coded> all = {
        {"zlib 0", zlibDeflate(data, 0), false},
        {"zlib 1", zlibDeflate(data, 1), false},
        {"zlib fixed", zlibDeflate(data, 6, Z_FIXED), false},
        {"zlib huffman", zlibDeflate(data, 6, Z_HUFFMAN_ONLY), false},
        {"zlib rle", zlibDeflate(data, 6, Z_RLE), false},
        {"zlib 9", zlibDeflate(data, 9), false},
        {"zlib flushes", zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 7000), false},
        {"zlib stored flushes", zlibDeflate(data, 0, Z_DEFAULT_STRATEGY, 3000), false},
    };
    for (int level : {1, 6, 12})
        all.push_back(
            {"libdeflate " + std::to_string(level), libdeflateDeflate(data, level), false});
    for (u32 level : {1u, 6u, 9u}) {
        all.push_back({"ours " + std::to_string(level), ourDeflate(data, level), false});
        all.push_back({"ours64 " + std::to_string(level), ourDeflate(data, level, true), true});
    }
    return all;
}

TEST(DeflateWholeBuffer, EqualsThePushFormOnEveryCoderAndBlockKind) {
    for (const auto& [name, data] : samples()) {
        for (const Coded& c : codings(data)) {
            SCOPED_TRACE(name + " / " + c.coder);
            Bytes pushed;
            ASSERT_EQ(ourInflate(c.packed, &pushed, c.deflate64), 0);
            ASSERT_EQ(pushed, data);
            Whole w = ourInflateWhole(c.packed, data.size(), c.deflate64);
            ASSERT_EQ(w.status, 0);
            EXPECT_EQ(w.out, data);
            EXPECT_EQ(w.used, c.packed.size());
            // Bytes after the data are not part of it.
            Bytes trailing = c.packed;
            for (int i = 0; i < 40; ++i) trailing.push_back(static_cast<u8>(0xA5 ^ i));
            w = ourInflateWhole(trailing, data.size() + 100, c.deflate64);
            ASSERT_EQ(w.status, 0);
            EXPECT_EQ(w.out, data);
            EXPECT_EQ(w.used, c.packed.size());
        }
    }
}

TEST(DeflateWholeBuffer, ZlibAndLibdeflateDecodeWhatWeWrite) {
    for (const auto& [name, data] : samples()) {
        for (u32 level = 1; level <= 9; ++level) {
            SCOPED_TRACE(name + " level " + std::to_string(level));
            Bytes packed = ourDeflate(data, level);
            Bytes out;
            ASSERT_TRUE(libdeflateInflate(packed, data.size(), &out));
            EXPECT_EQ(out, data);
            ASSERT_TRUE(zlibInflate(packed, &out));
            EXPECT_EQ(out, data);
            Whole w = ourInflateWhole(packed, data.size());
            ASSERT_EQ(w.status, 0);
            EXPECT_EQ(w.out, data);
        }
    }
}

// The room given is a bound: data that holds more is refused as such, data that ends exactly at
// it (whatever empty blocks and end codes follow) decodes.
TEST(DeflateWholeBuffer, OutputRoomIsABound) {
    const Bytes text = textCorpus(100000);
    struct Case {
        const char* name;
        Bytes packed;
    } cases[] = {
        {"dynamic", zlibDeflate(text, 6)},
        {"stored", zlibDeflate(text, 0)},
        {"fixed", zlibDeflate(text, 6, Z_FIXED)},
        // Full flushes end the data with an empty stored block and an empty final block.
        {"flushed", zlibDeflate(text, 6, Z_DEFAULT_STRATEGY, text.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Whole w = ourInflateWhole(c.packed, text.size());
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(w.out, text);
        for (size_t room : {text.size() - 1, text.size() / 2, size_t(1), size_t(0)})
            EXPECT_EQ(ourInflateWhole(c.packed, room).status, ZT_INFLATE_OUTPUT_FULL) << room;
        w = ourInflateWhole(c.packed, text.size() + 5000);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(w.out, text);
    }
    // Data of no output fits no room; a null buffer of no room is allowed.
    for (const Bytes& empty :
         {zlibDeflate({}, 6), ourDeflate({}, 1), Bytes{0x01, 0, 0, 0xFF, 0xFF}}) {
        size_t used = 1, produced = 1;
        EXPECT_EQ(ztinflate_buffer(empty.data(), empty.size(), nullptr, 0, 1, &used, &produced), 0);
        EXPECT_EQ(used, empty.size());
        EXPECT_EQ(produced, 0u);
    }
    u8 byte = 0;
    EXPECT_EQ(ztinflate_buffer(nullptr, 1, &byte, 1, 1, nullptr, nullptr), -1);
    EXPECT_EQ(ztinflate_buffer(&byte, 1, nullptr, 1, 1, nullptr, nullptr), -1);
}

// Input that ends before the data does is a truncation at every cut, never an end found in the
// padding; the push form agrees (an empty input is no data at all for it), and so does the
// stream-record form given the cut input whole. Cuts fall inside every part of the block headers,
// where the header reader leaves its quick path for the careful one.
TEST(DeflateWholeBuffer, EveryCutIsATruncation) {
    Bytes data = textCorpus(4000);
    auto r = cvtest::randomBytes(600, 9);
    data.insert(data.begin() + 1500, r.begin(), r.end());
    const std::pair<Bytes, bool> streams[] = {{zlibDeflate(data, 6), false},
                                              {zlibDeflate(data, 0), false},
                                              {ourDeflate(data, 9, true), true},
                                              {libdeflateDeflate(data, 1), false}};
    for (const auto& [packed, d64] : streams) {
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            Bytes part(packed.begin(), packed.begin() + cut);
            Whole w = ourInflateWhole(part, data.size(), d64);
            ASSERT_EQ(w.status, 7) << "cut at " << cut << " of " << packed.size();
            Bytes pushed;
            ASSERT_EQ(ourInflate(part, &pushed, d64), cut == 0 ? 0 : 7) << cut;
            ASSERT_EQ(ourInflateRecord(part, &pushed, ZT_ALL, 1 << 16, d64), -31) << cut;
        }
    }
}

TEST(DeflateWholeBuffer, HostileStreamsGiveThePushFormsErrors) {
    struct Case {
        const char* name;
        Bytes data;
        bool deflate64;
        i32 code;
    } cases[] = {
        {"block type 3", {0x07, 0x00}, false, 6},
        {"stored LEN not complement", {0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}, false, 5},
        {"first code length is a repeat", repeatFirst(), false, 5},
        {"over-subscribed code-length code", oversubscribedCodeLengths(), false, 5},
        {"incomplete literal/length code", incompleteLiteralCode(), false, 5},
        {"length symbol 286", {0x4B, 0x1C, 0x03, 0x00, 0x00}, false, 5},
        {"length symbol 287, Deflate64", {0x4B, 0x1C, 0x07, 0x00, 0x00}, true, 5},
        {"distance symbol 30", distanceSymbolThirty(), false, 5},
        {"distance symbol 30, Deflate64", distanceSymbolThirty(), true, 0},
        {"distance before the first byte", distanceBeforeStart(), false, 5},
        {"distance one too far", fixedMatch(100, 5, 101), false, 5},
        {"distance as far as the output", fixedMatch(100, 5, 100), false, 0},
        {"far distance after few bytes", fixedMatch(3, 10, 30000), false, 5},
        {"truncated fixed block", {0x4B, 0x4C}, false, 7},
        {"truncated stored block", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, false, 7},
        {"non-final block then nothing", {0x02, 0x00}, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pushed;
        ASSERT_EQ(ourInflate(c.data, &pushed, c.deflate64), c.code);
        Whole w = ourInflateWhole(c.data, 1u << 17, c.deflate64);
        EXPECT_EQ(w.status, c.code);
        if (c.code == 0) {
            EXPECT_EQ(w.out, pushed);
        }
    }
}

// A match that reaches before the output's first byte fails whether the decoder meets it with
// input to spare behind it (its fast loop) or at the very end of the input (the careful path).
TEST(DeflateWholeBuffer, DistancesTooFarFailWithOrWithoutInputToSpare) {
    struct Case {
        const char* name;
        u32 literals, length, distance;
        i32 code;
    } cases[] = {
        {"distance one too far", 100, 5, 101, 5},
        {"distance as far as the output", 100, 5, 100, 0},
        {"far distance after few bytes", 3, 10, 30000, 5},
        {"distance two before the start", 1, 3, 2, 5},
        {"distance one, after one byte", 1, 3, 1, 0},
    };
    for (const Case& c : cases) {
        // 64 literals behind the match: more input than the fast loop keeps in reserve.
        for (u32 after : {0u, 64u}) {
            SCOPED_TRACE(std::string(c.name) + ", literals behind " + std::to_string(after));
            const Bytes data = fixedMatch(c.literals, c.length, c.distance, true, after);
            Bytes pushed;
            EXPECT_EQ(ourInflate(data, &pushed), c.code);
            EXPECT_EQ(ourInflateWhole(data, 1u << 17).status, c.code);
            EXPECT_EQ(ourInflatePull(data, &pushed, 1 << 16), c.code);
            EXPECT_EQ(ourInflateRecord(data, &pushed, ZT_ALL, 1 << 16), c.code ? -29 : 1);
            if (c.code == 0) {
                EXPECT_EQ(pushed.size(), c.literals + c.length + after);
            }
        }
    }
}

// A hostile code-length section gives one error whether the header reader meets it with input
// to spare (its quick path) or at the very end of the input (the careful one), in every form.
TEST(DeflateWholeBuffer, HostileCodeLengthsGiveOneErrorWithOrWithoutInputToSpare) {
    struct Case {
        const char* name;
        Bytes data;
        i32 code;
    } cases[] = {
        {"first code length is a repeat", repeatFirst(), 5},
        {"repeat past the last length", repeatPastTheLengths(), 5},
        {"codeword the code-length code leaves unused", unusedCodeLengthCodeword(), 7},
        {"over-subscribed code-length code", oversubscribedCodeLengths(), 5},
        {"incomplete literal/length code", incompleteLiteralCode(), 5},
    };
    for (const Case& c : cases) {
        for (size_t spare : {0, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", spare bytes " + std::to_string(spare));
            Bytes data = c.data;
            data.insert(data.end(), spare, 0);
            Bytes out;
            EXPECT_EQ(ourInflate(data, &out), c.code);
            EXPECT_EQ(ourInflateWhole(data, 1u << 16).status, c.code);
            EXPECT_EQ(ourInflateRecord(data, &out, ZT_ALL, 1 << 16), -29 - (c.code - 5));
            EXPECT_EQ(ourInflateRecord(data, &out, 1, 1 << 16), -29 - (c.code - 5));
        }
    }
}

// Matches at the longest distances of both methods, the longest lengths, and overlapping copies
// of every short distance.
TEST(DeflateWholeBuffer, MatchesAcrossTheWindow) {
    Bytes far = toBytes(cvtest::randomBytes(32768, 11));
    Bytes again(far.begin(), far.begin() + 20000);
    far.insert(far.end(), again.begin(), again.end());
    Bytes far64 = toBytes(cvtest::randomBytes(65000, 12));
    Bytes again64(far64.begin(), far64.begin() + 30000);
    far64.insert(far64.end(), again64.begin(), again64.end());
    Bytes periods;
    for (u32 period = 1; period <= 40; ++period) {
        for (u32 i = 0; i < 700; ++i) periods.push_back(static_cast<u8>('A' + (i % period)));
    }
    struct Case {
        const char* name;
        Bytes data;
        bool deflate64;
    } cases[] = {{"32 KiB back", far, false},
                 {"64 KiB back", far64, true},
                 {"short periods", periods, false},
                 {"short periods, Deflate64", periods, true}};
    for (const Case& c : cases) {
        for (u32 level : {1u, 9u}) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            Bytes packed = ourDeflate(c.data, level, c.deflate64);
            Whole w = ourInflateWhole(packed, c.data.size(), c.deflate64);
            ASSERT_EQ(w.status, 0);
            EXPECT_EQ(w.out, c.data);
            if (!c.deflate64) {
                // Well below the input size: the far matches were found and copied.
                EXPECT_LT(packed.size(), c.data.size() * 9 / 10);
                Bytes z = zlibDeflate(c.data, 9);
                w = ourInflateWhole(z, c.data.size());
                ASSERT_EQ(w.status, 0);
                EXPECT_EQ(w.out, c.data);
            }
        }
    }
}

// Arbitrary bytes, some behind a valid block start: the status is the push form's, and so is the
// output where the data is valid.
TEST(DeflateWholeBuffer, ArbitraryBytesGiveThePushFormsResult) {
    u32 x = 2024;
    for (int round = 0; round < 3000; ++round) {
        x = x * 1103515245 + 12345;
        Bytes in = toBytes(cvtest::randomBytes(1 + (x >> 16) % 300, round));
        if (round % 3 == 1) in[0] = static_cast<u8>((in[0] & ~6) | 2);  // a fixed-code block
        if (round % 3 == 2) in[0] = static_cast<u8>((in[0] & ~6) | 4);  // a dynamic block
        const bool d64 = round % 2;
        Bytes pushed;
        const i32 status = ourInflate(in, &pushed, d64);
        // The push form holds back its last output when it fails: room for all there may be.
        Whole w = ourInflateWhole(in, status == 0 ? pushed.size() + 300 : 1u << 17, d64);
        ASSERT_EQ(w.status, status) << round;
        if (status == 0) {
            ASSERT_EQ(w.out, pushed) << round;
            EXPECT_EQ(ourInflateWhole(in, pushed.size(), d64).status, 0) << round;
            if (!pushed.empty()) {
                EXPECT_EQ(ourInflateWhole(in, pushed.size() - 1, d64).status,
                          ZT_INFLATE_OUTPUT_FULL)
                    << round;
            }
        }
    }
}

}  // namespace

}  // namespace deflate_buffer_test
}  // namespace
