// Unix compress (".Z"): files from ncompress at every code size and in compatibility mode decode
// to what gzip makes of them, also through 1-byte reads; bad headers and codes are refused.
#include "compression/compress_lzw_extract_stream.h"

#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "legacy_test_encoders.h"

namespace {

std::string uncompressOurs(const std::string& z, u32 readChunk = ZT_ALL) {
    ZtPtr<VecStream> in = VecStream::make(z);
    in->readChunk = readChunk;
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<ZtCompressStream> s =
        CompressStream::create(fakeSession(), in.get(), false, ZT_COMPRESS_UNIX_COMPRESS, 0, 0, 0);
    EXPECT_EQ(s->getCompressMethodID(), 0x10000u);
    u64 r = 0, w = 0;
    s->copyTo(out.get(), ZT_ALL, &r, &w);
    EXPECT_EQ(r, z.size());
    EXPECT_EQ(w, out->data.size());
    return out->str();
}

// Codes packed least significant bit first behind a header, 9 bits wide.
std::string lzw(u8 flags, std::initializer_list<u32> codes) {
    LsbBitWriter w;
    for (u32 c : codes) w.put(c, 9);
    return std::string("\x1F\x9D", 2) + static_cast<char>(flags) + w.finish();
}

class CompressLZW : public cvtest::TempDirTest {};

TEST_F(CompressLZW, NcompressFilesDecodeLikeGzipDoes) {
    REQUIRE_PEER("compress");
    REQUIRE_PEER("gzip");
    // Text that fills the tables, then noise that makes block mode clear them.
    std::string plain =
        sampleText(150000, 21) + cvtest::randomString(30000, 22) + sampleText(40000, 23);
    std::vector<std::string> modes;
    for (int b = 9; b <= 16; ++b) modes.push_back("-b " + std::to_string(b));
    for (const std::string& mode : modes) {
        // ncompress's 9-bit output cannot be read back (not by gzip, nor by ncompress itself)
        // once its table is full, so that size gets data that does not fill it.
        std::string input = mode == "-b 9" ? plain.substr(0, 300) : plain;
        cvtest::writeFile(tmp.file("plain"), input);
        cvtest::RunResult c = cvtest::runShell("compress -c " + mode + " < '" + tmp.file("plain") +
                                               "' > '" + tmp.file("p.Z") + "'");
        ASSERT_EQ(c.status, 0) << mode << c.err;
        std::string z = cvtest::readFile(tmp.file("p.Z"));
        cvtest::RunResult g = cvtest::run({"gzip", "-dc", tmp.file("p.Z")});
        ASSERT_EQ(g.status, 0) << mode << g.err;
        EXPECT_TRUE(uncompressOurs(z) == g.out) << mode;
        EXPECT_TRUE(uncompressOurs(z, 1) == g.out) << mode;
        EXPECT_TRUE(g.out == input) << mode;
    }
}

// ncompress 4.2.4.6 numbers its codes from 257 in compatibility mode (-C) while its header
// announces the mode without clears, whose codes start at 256: neither gzip nor ncompress itself
// reads such a file back, and neither do we. Our own file without block mode is read as gzip reads
// it.
TEST_F(CompressLZW, CompatibilityModeAgreesWithGzip) {
    REQUIRE_PEER("compress");
    REQUIRE_PEER("gzip");
    std::string plain = sampleText(3000, 24);
    cvtest::writeFile(tmp.file("plain"), plain);
    ASSERT_EQ(
        cvtest::runShell("compress -c -C < '" + tmp.file("plain") + "' > '" + tmp.file("c.Z") + "'")
            .status,
        0);
    std::string z = cvtest::readFile(tmp.file("c.Z"));
    EXPECT_EQ(static_cast<u8>(z[2]) & 0x80, 0);
    EXPECT_NE(cvtest::run({"gzip", "-dc", tmp.file("c.Z")}).status, 0);
    EXPECT_THROW(uncompressOurs(z), ZtException);

    std::string ours = lzw(0x10, {'x', 'y', 256, 257, 'q', 259, 260});
    cvtest::writeFile(tmp.file("o.Z"), ours);
    cvtest::RunResult g = cvtest::run({"gzip", "-dc", tmp.file("o.Z")});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(uncompressOurs(ours), g.out);
    EXPECT_EQ(uncompressOurs(ours, 1), g.out);
}

TEST_F(CompressLZW, HeadersCodesAndClears) {
    // Only the header: nothing, successfully.
    EXPECT_EQ(uncompressOurs(std::string("\x1F\x9D\x90", 3)), "");
    // A code equal to the next free code is the previous string plus its own first character:
    // the largest code a stream may use at that point.
    EXPECT_EQ(uncompressOurs(lzw(0x90, {'a', 257, 'b'})), "aaab");
    EXPECT_EQ(uncompressOurs(lzw(0x90, {'a', 'b', 258})), "abbb");
    EXPECT_EQ(uncompressOurs(lzw(0x10, {'x', 256})), "xxx");
    // Without block mode 256 is an ordinary entry.
    EXPECT_EQ(uncompressOurs(lzw(0x10, {'x', 'y', 256, 257})), "xyxyyx");
    // After 256 in block mode the table starts over: 257 is defined anew.
    LsbBitWriter w;
    for (u32 c : {u32{'a'}, u32{'b'}, 257u, 256u}) w.put(c, 9);
    std::string z = std::string("\x1F\x9D\x90", 3) + w.finish();
    z.resize(3 + 9);  // the rest of the 9-byte group is skipped after a clear
    LsbBitWriter v;
    for (u32 c : {u32{'c'}, u32{'d'}, 257u}) v.put(c, 9);
    z += v.finish();
    EXPECT_EQ(uncompressOurs(z), "ababcdcd");
}

TEST_F(CompressLZW, BadHeadersAndCodesAreInvalidData) {
    const std::string cases[] = {
        std::string("\x1F\x9D\x91", 3),  // 17 bits
        std::string("\x1F\x9E\x90", 3),  // wrong magic
        lzw(0x90, {'a', 300}),           // a code far above the next free code
        lzw(0x90, {'a', 258}),           // the first code past the next free one (257)
        lzw(0x90, {'a', 'b', 259}),      // the same once 257 is defined
        lzw(0x10, {'x', 257}),           // without block mode the next free code is 256
        lzw(0x90, {258}),                // a first code that is no byte
    };
    for (const std::string& z : cases) {
        try {
            uncompressOurs(z);
            ADD_FAILURE() << "bad data accepted";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), ZT_E_BAD_DATA);
        }
    }
    // A header that begins right but is cut short is input that ended early, not bad data.
    for (const std::string& z :
         {std::string(), std::string("\x1F", 1), std::string("\x1F\x9D", 2)}) {
        try {
            uncompressOurs(z);
            ADD_FAILURE() << "short header accepted";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), ZT_E_TRUNCATED);
        }
    }
    EXPECT_EQ(cvtest::errorCode([] { uncompressOurs(std::string("\x1F\x9E", 2)); }), ZT_E_BAD_DATA);
    ZtPtr<VecStream> in = VecStream::make();
    ZtPtr<CompressLZWExtractStream> s = CompressLZWExtractStream::create(in.get());
    char b;
    EXPECT_THROW(s->read(&b, 1), ZtException);
    EXPECT_THROW(CompressLZWExtractStream::create(nullptr), ZtException);
}

}  // namespace
