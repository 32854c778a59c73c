// PPMd streams (ZIP method 98): header, limits, faults, and interoperability with 7zz.
#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/ppmd_compress_stream.h"
#include "compression/ppmd_extract_stream.h"
#include "support/test_support.h"

namespace {

// Passes PPMd entry data through the compress and extract streams, checks header bytes, byte
// counts and error codes, and trades archives with 7zz and bsdtar. extractPpmd decodes one raw
// entry with a single unlimited copyTo and lets exceptions through, which is why the damage tests
// wrap it in cvtest::errorCode. The raw data comes from compressOurs or, in the peer tests, from
// an archive that 7zz wrote. When no size is given, the coded data alone decides where the output
// ends.
std::string extractPpmd(const std::string& raw, u64 size = ~u64(0), u64* read = nullptr) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<PPMdExtractStream> s = PPMdExtractStream::create(in.get(), size);
    u64 r = 0, w = 0;
    s->copyTo(out.get(), ~u64(0), &r, &w);
    EXPECT_EQ(w, out->data.size());
    if (read) *read = r;
    return out->str();
}

TEST(PPMdStreams, HeaderCarriesOrderAndMemory) {
    // The header is a 16-bit value, low byte first: order - 1 in the low 4 bits, megabytes - 1 in
    // the next 8, restoration in the top 4. Order 6 with 16 MB gives 5 | 15 << 4 = 0x00F5, stored
    // as F5 00. Values out of range are adjusted: order 17 is written as 16, 300 MB as 256, order
    // 1 as 2, and 0, 0 gives order 2 with 16 MB.
    struct Case {
        u16 level, options;
        u8 b0, b1;
    } cases[] = {{6, 16, 0xF5, 0x00},
                 {16, 256, 0xFF, 0x0F},
                 {0, 0, 0xF1, 0x00},
                 {1, 300, 0xF1, 0x0F},
                 {17, 1, 0x0F, 0x00}};
    for (const Case& c : cases) {
        ZtPtr<VecStream> out = VecStream::make();
        ZtPtr<PPMdCompressStream> s = PPMdCompressStream::create(out.get(), c.level, c.options);
        ZtPtr<VecStream> in = VecStream::make(std::string("abc"));
        u64 r = 0, w = 0;
        // A count of 0 takes the whole source here, so r must be all 3 bytes.
        s->copyFrom(in.get(), 0, &r, &w);
        ASSERT_GE(out->data.size(), 2u);
        EXPECT_EQ(out->data[0], c.b0) << c.level;
        EXPECT_EQ(out->data[1], c.b1) << c.level;
        EXPECT_EQ(r, 3u);
        EXPECT_EQ(w, out->data.size());  // the header counts
        EXPECT_EQ(s->getCompressBytes(), out->data.size());
    }
}

TEST(PPMdStreams, RoundTripsThroughTheFactory) {
    for (size_t size : {size_t(0), size_t(1), size_t(100000)}) {
        std::string plain = sampleText(size, 7);
        std::string raw = compressOurs(98, 8, 4, plain);
        u64 read = 0;
        EXPECT_TRUE(extractPpmd(raw, ~u64(0), &read) == plain);
        // The extractor must consume the entry to its last byte, even when the plain text is
        // empty.
        EXPECT_EQ(read, raw.size());
        EXPECT_TRUE(extractPpmd(raw, plain.size()) == plain);
    }
}

TEST(PPMdStreams, RefusesDamagedHeadersAndData) {
    std::string raw = compressOurs(98, 6, 2, sampleText(30000, 9));
    // Replaces only the two header bytes, low byte first, and leaves the coded data as it was. raw
    // was made with order 6 and 2 MB, so its own header is 5 | 1 << 4 = 0x0015; 0x2015 and 0xF015
    // thus change nothing but the restoration bits.
    auto withHeader = [&](u16 h) {
        std::string r = raw;
        r[0] = static_cast<char>(h & 0xFF);
        r[1] = static_cast<char>(h >> 8);
        return r;
    };
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(""); }), ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(raw.substr(0, 1)); }), ZT_E_TRUNCATED);
    // A complete header with no coded data after it counts as truncated, not as an empty item.
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(raw.substr(0, 2)); }), ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(raw.substr(0, raw.size() / 2)); }),
              ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(raw.substr(0, raw.size() - 1)); }),
              ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(withHeader(0x0010)); }),
              ZT_E_BAD_DATA);  // order 1
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(withHeader(0x2015)); }),
              ZT_E_BAD_DATA);  // restoration 2
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(withHeader(0xF015)); }), ZT_E_BAD_DATA);
    // The item's size ends decoding; data that ends before it is a truncation.
    EXPECT_EQ(cvtest::errorCode([&] { extractPpmd(raw, 40000); }), ZT_E_TRUNCATED);
    // Stopping early at a smaller size is no error, although coded data is left over.
    EXPECT_EQ(extractPpmd(raw, 100).size(), 100u);
}

TEST(PPMdStreams, WrongDirectionsAreRefused) {
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<PPMdCompressStream> c = PPMdCompressStream::create(out.get(), 6, 16);
    char b[4] = {};
    // The compressor takes its input through copyFrom only, so both write and read are refused,
    // each with its own code.
    EXPECT_EQ(cvtest::errorCode([&] { c->write(b, 4); }), ZT_E_NOT_WRITABLE);
    EXPECT_EQ(cvtest::errorCode([&] { c->read(b, 4); }), ZT_E_NOT_READABLE);
    EXPECT_EQ(cvtest::errorCode([&] { c->copyFrom(nullptr, 0, nullptr, nullptr); }),
              ZT_E_BAD_ARGUMENT);
    // out serves as the source merely because create needs a stream; the calls below fail before
    // any data matters.
    ZtPtr<PPMdExtractStream> x = PPMdExtractStream::create(out.get());
    EXPECT_EQ(cvtest::errorCode([&] { x->read(b, 4); }), ZT_E_NOT_READABLE);
    EXPECT_EQ(cvtest::errorCode([&] { x->copyTo(nullptr, 0, nullptr, nullptr); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(c->getCompressMethodID(), 98u);
    EXPECT_NE(c->getInterface(ZT_IID_COMPRESS_STREAM_COPY_FROM), nullptr);
    EXPECT_NE(x->getInterface(ZT_CID_PPMD_EXTRACT_STREAM), nullptr);
}

class PPMdPeer : public cvtest::TempDirTest, public ::testing::WithParamInterface<const char*> {};

// 7zz writes restoration method 1 (cut-off) at high levels; both must decode.
TEST_P(PPMdPeer, SevenZipEntriesDecodeAndOursPassItsTest) {
    REQUIRE_PEER("7zz");
    // Random text after the compressible part makes the model handle data it predicts badly.
    std::string plain = sampleText(400000, 21) + std::string(cvtest::randomString(50000, 3));
    cvtest::ZipEntry e = sevenZipEntry(tmp.path(), "PPMd", GetParam(), plain);
    ASSERT_EQ(e.method, 98);
    EXPECT_TRUE(extractPpmd(e.data, e.size) == plain);

    // The level argument carries the PPMd order and the options argument the megabytes: "5" gives
    // order 11 and "9" gives order 15, both with 16 MB.
    std::string raw = compressOurs(98, 6 + std::atoi(GetParam()), 16, plain);
    expect7zzAccepts(tmp.path(), 98, raw, plain);
}

INSTANTIATE_TEST_SUITE_P(Levels, PPMdPeer, ::testing::Values("5", "9"));

// TEST_F borrows the fixture for its temporary directory only. GetParam must not be called here,
// as it has a value only inside TEST_P.
TEST_F(PPMdPeer, BsdtarReadsOurEntries) {
    REQUIRE_PEER("bsdtar");
    std::string plain = sampleText(150000, 23);
    for (u16 order : {2, 6, 16}) {
        std::string raw = compressOurs(98, order, 8, plain);
        cvtest::writeFile(tmp.file("ours.zip"), cvtest::zipWithEntry("data.bin", 98, raw, plain));
        // -O sends the entry to standard output, so the captured text is the decoded file itself.
        EXPECT_TRUE(shellIn(tmp.path(), "bsdtar -xOf ours.zip").out == plain) << order;
    }
}

TEST_F(PPMdPeer, SevenZipOrderAndMemoryChoices) {
    REQUIRE_PEER("7zz");
    std::string plain = sampleText(200000, 5);
    // The choices pair the lowest and highest orders with a small memory, then a middle order with
    // a larger one.
    for (const char* choice : {"PPMd:o=2:mem=1m", "PPMd:o=16:mem=1m", "PPMd:o=6:mem=16m"}) {
        cvtest::ZipEntry e = sevenZipEntry(tmp.path(), choice, "9", plain);
        EXPECT_TRUE(extractPpmd(e.data, e.size) == plain) << choice;
    }
}

}  // namespace
