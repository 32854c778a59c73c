// LZMA streams (ZIP method 14) over liblzma: header, dictionary choice and limit, faults, and
// interoperability with 7zz, Python's zipfile and bsdtar.
#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/codec/lzma_codec.h"
#include "compression/lzma_compress_stream.h"
#include "compression/lzma_extract_stream.h"
#include "support/test_support.h"

namespace {

// Packs sample text with compressOurs, decodes it through LZMAExtractStream and compares bytes,
// counts and error codes. The size given to extractLzma decides how decoding ends: ~0 leaves the
// end to the marker in the data, while a real size stops the output there and also bounds the
// dictionary. Exceptions from copyTo pass through extractLzma, so that cvtest::errorCode can turn
// them into codes. The peer tests exchange ZIP entries in both directions, which shows errors that
// our encoder and decoder could share.
std::string extractLzma(const std::string& raw, u64 size = ~u64(0), ZtStream* target = nullptr,
                        u64* written = nullptr) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    in->readChunk = 5;  // the header must survive reads that deliver little
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<LZMAExtractStream> s = LZMAExtractStream::create(in.get(), size);
    u64 r = 0, w = 0;
    s->copyTo(target ? target : out.get(), 0, &r, &w);
    // Reached on success only: when copyTo throws, the caller's count stays as it was and the
    // check below is skipped.
    if (written) *written = w;
    EXPECT_EQ(r, s->getCompressBytes());
    return out->str();
}

TEST(LZMAStreams, WritesTheZipHeaderAndRoundTrips) {
    for (size_t size : {size_t(0), size_t(5), size_t(200000)}) {
        std::string plain = sampleText(size, 11);
        std::string raw = compressOurs(14, 5, 0, plain);
        ASSERT_GE(raw.size(), 9u);
        // Bytes 2 and 3 hold the length of the properties, low byte first: 05 00 is 5, and 4 + 5
        // gives the minimum of 9 checked above.
        EXPECT_EQ(raw.substr(0, 4), std::string("\x04\x41\x05\x00", 4));
        EXPECT_TRUE(extractLzma(raw) == plain);
        EXPECT_TRUE(extractLzma(raw, plain.size()) == plain);
    }
}

TEST(LZMAStreams, DictionaryFollowsTheSize) {
    // Sizes round up to a power of two: 1 gives 512, and 513 just passes 512 and gives 1024. Size
    // 0 has its own answer of 4096, and the unknown size ~0 gets 16 MiB.
    EXPECT_EQ(LZMACompressStream::dictionarySizeFor(1), 512u);
    EXPECT_EQ(LZMACompressStream::dictionarySizeFor(513), 1024u);
    EXPECT_EQ(LZMACompressStream::dictionarySizeFor(0), 4096u);
    EXPECT_EQ(LZMACompressStream::dictionarySizeFor(~u64(0)), 0x1000000u);
    EXPECT_EQ(LZMACompressStream::dictionarySizeFor(0x1000000), 0x1000000u);
}

TEST(LZMAStreams, StopsAtTheExpectedSizeAndCountsWithoutTarget) {
    std::string plain = sampleText(50000, 12);
    std::string raw = compressOurs(14, 5, 0, plain);
    // The prefix must come out without an error although 49000 more bytes are packed behind it.
    EXPECT_TRUE(extractLzma(raw, 1000) == plain.substr(0, 1000));
    ZtPtr<VecStream> in = VecStream::make(raw);
    ZtPtr<LZMAExtractStream> s = LZMAExtractStream::create(in.get(), ~u64(0));
    u64 r = 0, w = 0;
    s->copyTo(nullptr, 0, &r, &w);
    EXPECT_EQ(w, plain.size());
    // Without a target the data is still decoded to its end, so the input count covers the header
    // and the end marker too.
    EXPECT_EQ(r, raw.size());
}

TEST(LZMAStreams, HostileHeadersAndDataAreRefused) {
    std::string raw = compressOurs(14, 5, 0, sampleText(40000, 13));
    auto patched = [&](size_t at, u8 v) {
        std::string r = raw;
        r[at] = static_cast<char>(v);
        return r;
    };
    // Three bytes end inside the fixed first four; eight leave the five property bytes one short.
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(raw.substr(0, 3)); }), ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(raw.substr(0, 8)); }), ZT_E_TRUNCATED);
    // Only the low byte of the properties length changes, to 4 and then 6. Both count as
    // truncation, though no byte of the data was removed.
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(patched(2, 4)); }), ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(patched(2, 6)); }), ZT_E_TRUNCATED);
    // Byte 4 packs lc, lp and pb into one number below 9 * 5 * 5 = 225, so 250 cannot be valid.
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(patched(4, 250)); }), ZT_E_BAD_DATA);  // lc/lp/pb
    // A dictionary of 4 GiB - 1 is refused up front when the size is unknown ...
    std::string huge = raw;
    // Bytes 5 to 8 are the dictionary size, low byte first.
    for (int i = 5; i < 9; i++) huge[i] = '\xFF';
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(huge); }), ZT_E_OUT_OF_MEMORY);
    // ... and shrunk to what the item's size needs when it is known.
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(huge, 40000); }), 0u);
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(raw.substr(0, raw.size() / 2)); }),
              ZT_E_TRUNCATED);
    // With the size unknown the decoder needs the whole end marker, so even one byte less must not
    // pass as success.
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(raw.substr(0, raw.size() - 1)); }),
              ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(raw, 50000); }),
              ZT_E_BAD_DATA);  // marker before size
}

TEST(LZMAStreams, ErrorsOfTheStreamsKeepTheirCodes) {
    // A source that fails mid-way: its code, not a codec error.
    struct FailingSource : VecStream {
        // Throws at the first read, before the encoder has seen any input.
        u32 read(void*, u32) override { throw ZtException(ZT_E_FILE, L"gone"); }
    };
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<LZMACompressStream> c = LZMACompressStream::create(out.get(), 5, 0);
    ZtPtr<FailingSource> bad(ztNew<FailingSource>());
    EXPECT_EQ(cvtest::errorCode([&] { c->copyFrom(bad.get(), 100, nullptr, nullptr); }), ZT_E_FILE);
    // A wrapped stream that takes less than offered: 202.
    ZtPtr<VecStream> shortOut = VecStream::make();
    shortOut->writeLimit = 0;
    ZtPtr<LZMACompressStream> c2 = LZMACompressStream::create(shortOut.get(), 5, 0);
    ZtPtr<VecStream> in = VecStream::make(sampleText(1000, 1));
    EXPECT_EQ(cvtest::errorCode([&] { c2->copyFrom(in.get(), 1000, nullptr, nullptr); }),
              ZT_E_SHORT_WRITE);
    // And a target that does the same when extracting.
    std::string raw = compressOurs(14, 5, 0, sampleText(1000, 2));
    ZtPtr<VecStream> shortTarget = VecStream::make();
    shortTarget->writeLimit = 0;
    // The target replaces the in-memory output of extractLzma; it accepts no bytes, so the first
    // decoded data raises the error.
    EXPECT_EQ(cvtest::errorCode([&] { extractLzma(raw, ~u64(0), shortTarget.get()); }),
              ZT_E_SHORT_WRITE);
    char b[2];
    // This encoder takes its input through copyFrom; a direct write is refused. The stream is the
    // one whose copyFrom failed above.
    EXPECT_EQ(cvtest::errorCode([&] { c->write(b, 2); }), ZT_E_NOT_WRITABLE);
}

// One fixture serves both kinds of test. GetParam, the 7zz level, may be called in TEST_P bodies
// only; the TEST_F below has no parameter.
class LZMAPeer : public cvtest::TempDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LZMAPeer, SevenZipEntriesDecodeAndOursPassItsTest) {
    REQUIRE_PEER("7zz");
    std::string plain = sampleText(300000, 31) + cvtest::randomString(30000, 4);
    cvtest::ZipEntry e = sevenZipEntry(tmp.path(), "LZMA", GetParam(), plain);
    ASSERT_EQ(e.method, 14);
    EXPECT_TRUE(extractLzma(e.data, e.size) == plain);
    // Flag bit 1 of a method 14 entry says that an end marker closes the data. Equality with an
    // unknown size is demanded only when that bit is set.
    EXPECT_TRUE(extractLzma(e.data, ~u64(0)) == plain || (e.flags & 2) == 0);

    std::string raw = compressOurs(14, 9, 0, plain);
    expect7zzAccepts(tmp.path(), 14, raw, plain);
}

INSTANTIATE_TEST_SUITE_P(Levels, LZMAPeer, ::testing::Values("5", "9"));

TEST_F(LZMAPeer, PythonZipfileAndBsdtarAgree) {
    REQUIRE_PEER("bsdtar");
    std::string plain = sampleText(120000, 41);
    cvtest::ZipEntry e = pythonZipEntry(tmp.path(), "ZIP_LZMA", plain);
    ASSERT_EQ(e.method, 14);
    EXPECT_TRUE(extractLzma(e.data, e.size) == plain);
    expectPythonAndBsdtarRead(tmp.path(), 14, compressOurs(14, 9, 0, plain), plain);
}

}  // namespace
