// Shrink (method 1): archives from the test encoder, checked first by unzip and 7zz, decode
// identically, with code-size escapes (256,1) and partial clears (256,2).
#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/shrunk_extract_stream.h"
#include "legacy_test_encoders.h"

namespace {

std::string unshrinkOurs(const std::string& raw, u32 readChunk = ZT_ALL) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    in->readChunk = readChunk;
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<ZtCompressStream> s =
        CompressStream::create(fakeSession(), in.get(), false, ZT_COMPRESS_SHRUNK, 0, 0, 0);
    u64 r = 0, w = 0;
    s->copyTo(out.get(), ZT_ALL, &r, &w);
    EXPECT_EQ(r, raw.size());
    EXPECT_EQ(w, out->data.size());
    return out->str();
}

// Packs codes of the given widths least significant bit first.
std::string codes(std::initializer_list<std::pair<u32, u32>> list) {
    LsbBitWriter w;
    for (auto [code, width] : list) w.put(code, width);
    return w.finish();
}

class Shrink : public cvtest::TempDirTest {};

TEST_F(Shrink, PeerCheckedArchivesDecode) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    struct Case {
        std::string plain;
        u32 clearEvery;
    };
    const Case cases[] = {
        {sampleText(30000, 11), 0},                                   // grows to 13 bits
        {sampleText(6000, 12) + cvtest::randomString(4000, 3), 900},  // a partial clear, reuse
        {sampleText(60000, 12), 0},                                   // clears on a full table
        {std::string(5000, 'a'), 0},                                  // codes used as defined
        {"x", 0},
    };
    for (const Case& c : cases) {
        std::string raw = shrink(c.plain, c.clearEvery);
        cvtest::writeFile(tmp.file("s.zip"), cvtest::zipWithEntry("data.txt", 1, raw, c.plain));
        cvtest::RunResult u = cvtest::run({"unzip", "-t", tmp.file("s.zip")});
        EXPECT_EQ(u.status, 0) << u.out << u.err;
        cvtest::RunResult z = cvtest::run({"7zz", "t", tmp.file("s.zip")});
        EXPECT_NE(z.out.find("Everything is Ok"), std::string::npos) << z.out;
        EXPECT_TRUE(unshrinkOurs(raw) == c.plain);
        EXPECT_TRUE(unshrinkOurs(raw, 1) == c.plain);
    }
}

TEST_F(Shrink, EscapesAndEdgeCodes) {
    // 256,1 makes the next code 10 bits wide; 258 is the code about to be defined (KwKwK).
    EXPECT_EQ(unshrinkOurs(codes({{'a', 9}, {'b', 9}, {256, 9}, {1, 9}, {258, 10}})), "abbb");
    // After 256,2 the freed codes are reused from 257, lowest first: 257 = "ab" is freed (a
    // leaf) and redefined as "ba" by the next entry, which code 257 then stands for.
    EXPECT_EQ(unshrinkOurs(codes({{'a', 9}, {'b', 9}, {256, 9}, {2, 9}, {'a', 9}, {257, 9}})),
              "ababa");
    EXPECT_EQ(unshrinkOurs(""), "");
}

TEST_F(Shrink, BadEscapesAndOversizedCodesAreErrors) {
    struct Case {
        std::string raw;
        u32 code;
    };
    std::initializer_list<std::pair<u32, u32>> grow = {{'a', 9}, {256, 9},  {1, 9},  {256, 10},
                                                       {1, 10},  {256, 11}, {1, 11}, {256, 12},
                                                       {1, 12},  {256, 13}, {1, 13}, {'b', 14}};
    const Case cases[] = {
        {codes({{'a', 9}, {256, 9}, {3, 9}}), ZT_E_CODEC_RUN},  // 256,3
        {codes({{'a', 9}, {256, 9}}), ZT_E_CODEC_RUN},          // input ends after 256
        {codes(grow), ZT_E_BAD_DATA},                           // a 14-bit code size
        {codes({{300, 9}, {'a', 9}}), ZT_E_BAD_DATA},           // a first code that is no byte
    };
    for (const Case& c : cases) {
        try {
            unshrinkOurs(c.raw);
            ADD_FAILURE() << "bad data accepted";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), c.code);
        }
    }
    ZtPtr<VecStream> in = VecStream::make();
    ZtPtr<ShrunkExtractStream> s = ShrunkExtractStream::create(in.get());
    char b;
    EXPECT_THROW(s->read(&b, 1), ZtException);
    EXPECT_THROW(ShrunkExtractStream::create(nullptr), ZtException);
}

}  // namespace
