/*
 * Checks the encoder and decoder of new-format OpenPGP packet lengths against fixed octets.
 * Definite lengths are encoded, compared octet by octet and decoded again from a scripted stream,
 * while partial lengths are only decoded. A stream that runs out makes the decoder return false; a
 * null pointer or a buffer that is too small makes either function throw an error code.
 */
#include "streams/pgp_packet_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../streams/scripted_stream.h"
#include "support/test_support.h"

namespace {

// RFC 4880, 4.2.3 and the limits of the one-, two- and five-octet forms.
TEST(PgpPacketFraming, NewFormatLengthsRoundTrip) {
    // The values sit on both sides of each change of form. In the two-octet form 192 is subtracted
    // first: 1723 - 192 = 1531 = 0x5FB, which gives 0xC0 + 5 = 0xC5 and then 0xFB. 8384 no longer
    // fits there and follows 0xFF as a four-octet big-endian number.
    struct Case {
        unsigned int length;
        std::vector<unsigned char> octets;
    } cases[] = {
        {0, {0x00}},
        {100, {0x64}},
        {191, {0xBF}},
        {192, {0xC0, 0x00}},
        {1723, {0xC5, 0xFB}},
        {8383, {0xDF, 0xFF}},
        {8384, {0xFF, 0x00, 0x00, 0x20, 0xC0}},
        {100000, {0xFF, 0x00, 0x01, 0x86, 0xA0}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char buf[5] = {};
        unsigned int n = ztMakePGPNewPacketSize(buf, sizeof buf, c.length);
        EXPECT_EQ(std::vector<unsigned char>(buf, buf + n), c.octets) << c.length;

        auto stream = scripted(std::string(c.octets.begin(), c.octets.end()));
        unsigned char in[5];
        // Neither start value is an expected result, so the checks below pass only if the call
        // sets both.
        unsigned int length = 1;
        bool final = false;
        ASSERT_TRUE(ztGetPGPNewPacketSize(stream.get(), in, sizeof in, length, final));
        EXPECT_EQ(length, c.length);
        EXPECT_TRUE(final);
    }
}

TEST(PgpPacketFraming, ReadsPartialLengths) {
    struct Case {
        unsigned char octet;
        // The low five bits are an exponent: 0xE9 & 0x1F = 9, and 1 << 9 = 512.
        unsigned int length;
    } cases[] = {{0xE0, 1}, {0xE1, 2}, {0xE9, 512}, {0xF2, 1u << 18}, {0xFE, 1u << 30}};
    for (const Case& c : cases) {
        auto stream = scripted(std::string(1, static_cast<char>(c.octet)));
        unsigned char in[5];
        unsigned int length = 0;
        bool final = true;
        ASSERT_TRUE(ztGetPGPNewPacketSize(stream.get(), in, sizeof in, length, final));
        EXPECT_EQ(length, c.length);
        EXPECT_FALSE(final);
    }
}

TEST(PgpPacketFraming, ShortInputAndBadArguments) {
    // The last string needs its explicit length, because its zero octet would otherwise end it
    // after 0xFF.
    for (std::string data : {std::string(), std::string("\xC5"), std::string("\xFF\x00\x01", 3)}) {
        auto stream = scripted(data);
        unsigned char in[5];
        unsigned int length = 0;
        bool final = false;
        EXPECT_FALSE(ztGetPGPNewPacketSize(stream.get(), in, sizeof in, length, final));
    }
    unsigned char buf[5];
    unsigned int length = 0;
    bool final = false;
    auto stream = scripted("x");
    EXPECT_EQ(cvtest::errorCode([&] { ztGetPGPNewPacketSize(nullptr, buf, 5, length, final); }),
              ZT_E_NO_OBJECT);
    EXPECT_EQ(
        cvtest::errorCode([&] { ztGetPGPNewPacketSize(stream.get(), nullptr, 5, length, final); }),
        ZT_E_NO_OBJECT);
    // 'x' (0x78) is a complete one-octet length, yet four bytes are refused: the buffer must have
    // room for the longest form.
    EXPECT_EQ(
        cvtest::errorCode([&] { ztGetPGPNewPacketSize(stream.get(), buf, 4, length, final); }),
        ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPNewPacketSize(nullptr, 5, 1); }), ZT_E_NO_OBJECT);
    // For encoding, the room needed depends on the value: 192 takes two octets, 8384 takes five.
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPNewPacketSize(buf, 1, 192); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPNewPacketSize(buf, 4, 8384); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPNewPacketSize(buf, 0, 1); }), ZT_E_BAD_ARGUMENT);
}

}  // namespace
