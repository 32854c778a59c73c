// Old Implode (method 6): archives from the test encoder, checked first by unzip and 7zz, decode
// identically in all four flag combinations; output stops at the item's size.
#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/codec/codec_library.h"
#include "compression/norl_implode_extract_stream.h"
#include "legacy_test_encoders.h"

namespace {

std::string explodeOld(const std::string& raw, u16 flags, u64 size, u32 readChunk = ZT_ALL) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    in->readChunk = readChunk;
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<NorlImplodeExtractStream> s =
        NorlImplodeExtractStream::create(in.get(), ZT_COMPRESS_IMPLODE, flags, size);
    u64 r = 0, w = 0;
    s->copyTo(out.get(), ZT_ALL, &r, &w);
    EXPECT_EQ(w, out->data.size());
    EXPECT_EQ(r, raw.size());
    return out->str();
}

std::string oldSample() {
    std::string far = cvtest::randomString(700, 31);
    // Repeats beyond 4 KiB only an 8 KiB dictionary reaches, runs longer than any match.
    return sampleText(6000, 7) + far + std::string(900, 'r') + sampleText(1000, 8) + far +
           sampleText(3000, 7);
}

class OldImplode : public cvtest::TempDirTest {};

TEST_F(OldImplode, PeerCheckedArchivesDecodeInAllFourFlagCombinations) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    std::string plain = oldSample();
    for (u16 flags : {0, 2, 4, 6}) {
        std::string raw = implodeOld(plain, flags);
        ASSERT_LT(raw.size(), plain.size());
        cvtest::writeFile(tmp.file("old.zip"),
                          cvtest::zipWithEntry("data.txt", 6, raw, plain, flags));
        cvtest::RunResult u = cvtest::run({"unzip", "-t", tmp.file("old.zip")});
        EXPECT_EQ(u.status, 0) << flags << u.out << u.err;
        cvtest::RunResult z = cvtest::run({"7zz", "t", tmp.file("old.zip")});
        EXPECT_NE(z.out.find("Everything is Ok"), std::string::npos) << flags << z.out;
        EXPECT_TRUE(explodeOld(raw, flags, plain.size()) == plain) << flags;
        EXPECT_TRUE(explodeOld(raw, flags, plain.size(), 1) == plain) << flags;
    }
}

TEST_F(OldImplode, LongestMatchesAndDistancesBeforeTheStart) {
    // Length code 63 with 255 extra: 320 with two trees, 321 with three.
    for (u16 flags : {0, 4}) {
        std::string plain = "ab" + std::string(330, 'a');
        std::string raw = implodeOld(plain, flags);
        EXPECT_TRUE(explodeOld(raw, flags, plain.size()) == plain);
    }
    // A match reaching before the first byte copies zero bytes.
    SfCode len = implodeLengthTree(), dist = implodeDistanceTree();
    LsbBitWriter w;
    w.put(1, 1);
    w.put('Q', 8);
    w.put(0, 1);
    w.put(63, 6);  // distance 4096: low bits 63, upper 63
    dist.put(w, 63);
    len.put(w, 3);  // length 5
    std::string raw = len.description() + dist.description() + w.finish();
    EXPECT_EQ(explodeOld(raw, 0, 6), std::string("Q\0\0\0\0\0", 6));
}

TEST_F(OldImplode, OutputStopsAtTheItemSize) {
    std::string plain = sampleText(5000, 2);
    std::string raw = implodeOld(plain, 4);
    // Without a size the padding bits may decode into more; the size keeps exactly the item.
    EXPECT_TRUE(explodeOld(raw, 4, plain.size()) == plain);
    EXPECT_TRUE(explodeOld(raw, 4, 100) == plain.substr(0, 100));
    // Data cut short of the size is truncated.
    try {
        explodeOld(raw.substr(0, raw.size() / 2), 4, plain.size());
        ADD_FAILURE() << "truncated data accepted";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.getCode(), ZT_E_TRUNCATED);
    }
    // The factory has no size: it decodes to the end of the input.
    ZtPtr<VecStream> in = VecStream::make(implodeOld(plain, 0));
    ZtPtr<ZtCompressStream> s =
        CompressStream::create(fakeSession(), in.get(), false, ZT_COMPRESS_IMPLODE, 0, 0, 0);
    ZtPtr<VecStream> out = VecStream::make();
    s->copyTo(out.get(), ZT_ALL, nullptr, nullptr);
    EXPECT_EQ(out->str().substr(0, plain.size()), plain);
}

TEST_F(OldImplode, BadTreesAreInvalidData) {
    std::string good = implodeLengthTree().description();
    std::string dist = implodeDistanceTree().description();
    const std::string cases[] = {
        std::string("\x40", 1) + std::string(65, '\x00') + dist,  // count byte 64 for 64 entries
        std::string("\x00\xF0", 2) + dist,                        // 16 entries where 64 are due
        std::string("\x04\xF0\xF0\xF0\xF0\xF0", 6) + dist,        // 80 entries
        good.substr(0, 3),                                        // input ends inside a tree
        std::string("\x00\x3F", 2) + std::string("\x00\xFF", 2),  // runs short of the tree
        std::string(),
    };
    for (const std::string& raw : cases) {
        try {
            explodeOld(raw, 0, 10);
            ADD_FAILURE() << "bad tree accepted";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), ZT_E_BAD_DATA);
        }
    }
    // A tree of one 16-bit code in a 64-entry tree of otherwise... incomplete trees decode what
    // matches and refuse bits that match no code.
    std::string lengths(1, '\x03');
    lengths += std::string("\xF0\xF0\xF0\xFF", 4);  // 48 entries of 1 bit, 16 of 16 bits
    std::string raw = lengths + dist + std::string(8, '\x00');
    EXPECT_THROW(explodeOld(raw, 0, 50), ZtException);
}

}  // namespace
