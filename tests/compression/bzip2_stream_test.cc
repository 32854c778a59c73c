// BZip2 streams (ZIP method 12) over libbz2: levels, concatenated streams, faults, and
// interoperability with 7zz, Python's zipfile and bsdtar.
#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/bzip2_compress_stream.h"
#include "compression/bzip2_extract_stream.h"
#include "support/test_support.h"

namespace {

std::string extractBzip2(const std::string& raw, u32 readSize = 32768) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    ZtPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), 32768);
    std::string out;
    std::vector<char> buf(readSize);
    for (;;) {
        u32 n = s->read(buf.data(), readSize);
        if (n == 0) break;
        out.append(buf.data(), n);
    }
    EXPECT_EQ(s->read(buf.data(), readSize), 0u);  // stays at the end
    EXPECT_EQ(s->getNormalBytes(), out.size());
    return out;
}

TEST(BZip2Streams, LevelsPickTheBlockSize) {
    std::string plain = sampleText(10000, 1);
    struct Case {
        u16 level;
        char blockDigit;
    } cases[] = {{0, '9'}, {10, '9'}, {1, '1'}, {5, '5'}};
    for (const Case& c : cases) {
        std::string raw = compressOurs(12, c.level, 0, plain);
        EXPECT_EQ(raw.substr(0, 4), std::string("BZh") + c.blockDigit) << c.level;
        EXPECT_TRUE(extractBzip2(raw) == plain);
    }
    std::string empty = compressOurs(12, 9, 0, "");
    EXPECT_EQ(empty.substr(0, 3), "BZh");
    EXPECT_EQ(extractBzip2(empty), "");
}

TEST(BZip2Streams, ConcatenatedStreamsDecodeAsOne) {
    std::string a = sampleText(30000, 2), b = sampleText(20000, 3);
    std::string raw = compressOurs(12, 1, 0, a) + compressOurs(12, 9, 0, b);
    EXPECT_TRUE(extractBzip2(raw, 777) == a + b);
}

TEST(BZip2Streams, BytesAfterTheLastStreamAreTrailingGarbageAsForBzip2) {
    std::string a = sampleText(3000, 7), b = sampleText(2000, 8);
    std::string raw = compressOurs(12, 9, 0, a) + compressOurs(12, 9, 0, b);
    // What cannot begin another stream ends the data, as `bzip2 -dc` ignores it.
    for (const std::string& tail :
         {std::string("garbage\n"), std::string(100, '\0'), std::string("\n"), std::string("BZx")})
        EXPECT_TRUE(extractBzip2(raw + tail) == a + b) << tail.size();
    // A stream that begins and breaks off is damage.
    for (const std::string& tail : {std::string("B"), std::string("BZh"), std::string("BZh91")})
        EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(raw + tail); }), ZT_E_TRUNCATED) << tail;
}

TEST(BZip2Streams, DamageIsReportedNeverTakenForTheEnd) {
    std::string plain = sampleText(50000, 4);
    std::string raw = compressOurs(12, 9, 0, plain);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(raw.substr(0, raw.size() / 2)); }),
              ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(raw.substr(0, raw.size() - 1)); }),
              ZT_E_TRUNCATED);
    std::string flipped = raw;
    flipped[raw.size() / 2] ^= 0x10;
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(flipped); }), ZT_E_BAD_DATA);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2("PK not bzip2 at all"); }), ZT_E_CODEC_RUN);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(""); }), ZT_E_TRUNCATED);
}

TEST(BZip2Streams, ShortWritesAndClosedStreams) {
    ZtPtr<VecStream> out = VecStream::make();
    out->writeLimit = 10;
    ZtPtr<BZip2CompressStream> c = BZip2CompressStream::create(out.get(), 9, 32768);
    std::string plain = sampleText(5000, 5);
    c->write(plain.data(), static_cast<u32>(plain.size()));
    EXPECT_EQ(cvtest::errorCode([&] { c->close(); }), ZT_E_SHORT_WRITE);
    EXPECT_EQ(cvtest::errorCode([&] { c->write("x", 1); }), ZT_E_STREAM_CLOSED);

    ZtPtr<VecStream> in = VecStream::make(compressOurs(12, 9, 0, plain));
    ZtPtr<BZip2ExtractStream> x = BZip2ExtractStream::create(in.get(), 32768);
    char b[8];
    EXPECT_EQ(x->read(b, 0), 0u);
    EXPECT_EQ(in->pos, 0u);  // a zero-length read reads nothing
    x->close();
    EXPECT_EQ(cvtest::errorCode([&] { x->read(b, 8); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(cvtest::errorCode([&] { BZip2ExtractStream::create(nullptr, 10); }),
              ZT_E_BAD_ARGUMENT);
}

class BZip2Peer : public cvtest::TempDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BZip2Peer, SevenZipEntriesDecodeAndOursPassItsTest) {
    REQUIRE_PEER("7zz");
    std::string plain = sampleText(1200000, 51) + cvtest::randomString(20000, 6);
    cvtest::ZipEntry e = sevenZipEntry(tmp.path(), "BZip2", GetParam(), plain);
    ASSERT_EQ(e.method, 12);
    EXPECT_TRUE(extractBzip2(e.data) == plain);
    std::string raw = compressOurs(12, static_cast<u16>(std::atoi(GetParam())), 0, plain);
    expect7zzAccepts(tmp.path(), 12, raw, plain);
}

INSTANTIATE_TEST_SUITE_P(Levels, BZip2Peer, ::testing::Values("5", "9"));

TEST_F(BZip2Peer, PythonZipfileAndBsdtarAgree) {
    REQUIRE_PEER("bsdtar");
    std::string plain = sampleText(150000, 61);
    cvtest::ZipEntry e = pythonZipEntry(tmp.path(), "ZIP_BZIP2", plain);
    ASSERT_EQ(e.method, 12);
    EXPECT_TRUE(extractBzip2(e.data) == plain);
    expectPythonAndBsdtarRead(tmp.path(), 12, compressOurs(12, 9, 0, plain), plain);
}

}  // namespace
