/*
 * Compares ztEncodeBase64() with Python's base64 module, decodes the text back, and checks empty,
 * null and foreign input.
 */
#include "streams/xml_attribute_base64.h"

#include <gtest/gtest.h>

#include <string>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

// Passes the raw bytes through stdin and prints with sys.stdout.write(), which adds no newline
// that would spoil the comparison.
std::string pythonBase64(const std::string& bytes) {
    auto r = cvtest::run({"/usr/bin/python3", "-c",
                          "import sys, base64; "
                          "sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())"},
                         bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(XmlBase64, EncodesLikePythonAndDecodesBack) {
    REQUIRE_PEER("/usr/bin/python3");
    // The sizes cover the three remainders modulo 3, so text ending in two, one and no '=' signs
    // is compared.
    for (size_t size : {1u, 2u, 3u, 4u, 57u, 100u, 101u, 102u, 1000u, 70000u}) {
        std::string plain = cvtest::randomString(size, static_cast<uint32_t>(size));
        ZtBuffer text;
        u32 room = ztEncodeBase64(text, reinterpret_cast<const u8*>(plain.data()), u32(size));
        // The return value is the buffer room, not the text length: for 1 byte it is 5, four
        // characters and the ending zero. The text is therefore read up to that zero.
        EXPECT_EQ(room, u32(size * 4 / 3 + 4));
        std::string encoded(static_cast<const char*>(text.getData()));
        EXPECT_EQ(encoded, pythonBase64(plain)) << size;

        ZtBuffer back;
        EXPECT_EQ(ztDecodeBase64(back, encoded.c_str(), ZT_ALL), u32(size));
        EXPECT_EQ(std::string(static_cast<const char*>(back.getData()), back.getLength()), plain);
    }
}

TEST(XmlBase64, EmptyAndNullInputs) {
    ZtBuffer out;
    EXPECT_EQ(ztEncodeBase64(out, nullptr, 0), 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(out.getData())), "");
    EXPECT_EQ(ztDecodeBase64(out, "", ZT_ALL), 0u);
    EXPECT_EQ(ztDecodeBase64(out, nullptr, 0), 0u);
    EXPECT_THROW(ztDecodeBase64(out, nullptr, 5), ZtException);
    EXPECT_THROW(ztEncodeBase64(out, nullptr, 5), ZtException);
}

TEST(XmlBase64, DecodingStopsAtTheFirstForeignCharacter) {
    ZtBuffer out;
    // The four characters before '!' decode to 3 bytes; the rest is dropped without an error.
    EXPECT_EQ(ztDecodeBase64(out, "TWFu!garbage", ZT_ALL), 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(out.getData()), 3), "Man");
}

}  // namespace
