/*
 * Checks the Base64 pair against fixed texts and by round trip. The tests read a result through
 * the buffer's own length, so padding zeros count in every comparison.
 */
#include "streams/base64_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

// Building from pointer and length keeps embedded zeros, so trailing padding shows up in the
// result.
std::string text(const ZtBuffer& b) {
    return std::string(static_cast<const char*>(b.getData()), b.getLength());
}

TEST(Base64Helpers, EncodesIntoZeroPaddedBlock) {
    ZtBuffer out;
    EXPECT_EQ(ztBase64Encode(out, reinterpret_cast<const u8*>("abc"), 3), 8u);
    // The explicit length 8 is needed because a plain literal would end at its first zero.
    EXPECT_EQ(text(out), std::string("YWJj\0\0\0\0", 8));
    EXPECT_EQ(ztBase64Encode(out, reinterpret_cast<const u8*>("a"), 1), 5u);
    EXPECT_EQ(text(out), std::string("YQ==\0", 5));
    // 57 bytes: one line of 76 characters, no line end.
    std::string data = cvtest::randomString(57, 4);
    u32 size = ztBase64Encode(out, reinterpret_cast<const u8*>(data.data()), 57);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(std::strlen(static_cast<const char*>(out.getData())), 76u);
}

TEST(Base64Helpers, NothingToDoLeavesOutAlone) {
    ZtBuffer out;
    out.assign("keep", 4);
    EXPECT_EQ(ztBase64Encode(out, nullptr, 3), 0u);
    EXPECT_EQ(ztBase64Encode(out, reinterpret_cast<const u8*>("x"), 0), 0u);
    EXPECT_EQ(ztBase64Decode(out, nullptr, 4), 0u);
    EXPECT_EQ(ztBase64Decode(out, "Zm9v", 0), 0u);
    EXPECT_EQ(ztBase64Decode(out, "", ZT_ALL), 0u);
    EXPECT_EQ(text(out), "keep");
}

TEST(Base64Helpers, DecodesToTextEndOrSize) {
    ZtBuffer out;
    EXPECT_EQ(ztBase64Decode(out, "Zm9vYmFy", ZT_ALL), 6u);
    EXPECT_EQ(text(out), "foobar");
    EXPECT_EQ(ztBase64Decode(out, "Zm9vYmFy", 4), 3u);
    EXPECT_EQ(text(out), "foo");
    // The line end between groups is skipped, and the padded group adds one byte: 3 + 1 = 4.
    EXPECT_EQ(ztBase64Decode(out, "Zm9v\r\nYg==", ZT_ALL), 4u);
    EXPECT_EQ(text(out), "foob");
    EXPECT_EQ(cvtest::errorCode([&] { ztBase64Decode(out, "Zm9vY", ZT_ALL); }),
              u32(ZT_E_TRUNCATED));
}

TEST(Base64Helpers, RoundTrip) {
    // 56, 57 and 58 leave remainders 2, 0 and 1 modulo 3 around a full 76-character line.
    for (u32 size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u}) {
        std::string data = cvtest::randomString(size, size);
        ZtBuffer encoded;
        ztBase64Encode(encoded, reinterpret_cast<const u8*>(data.data()), size);
        ZtBuffer decoded;
        // ZT_ALL reads up to a terminating zero, which the encoder's padding supplies.
        EXPECT_EQ(ztBase64Decode(decoded, static_cast<const char*>(encoded.getData()), ZT_ALL),
                  size);
        EXPECT_EQ(text(decoded), data);
    }
}

}  // namespace
