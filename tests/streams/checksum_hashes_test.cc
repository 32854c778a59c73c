/*
 * Tests the four checksum hashes through the common hash interface, first against fixed results,
 * then against zlib and a Python calculation. A table gives each type its expected bytes, and the
 * shared tests loop over it, creating a fresh hash for each row. A hash keeps a running value:
 * calculate extends it, getHashValue copies it out without ending the calculation, and reset
 * returns it to its start.
 */
#include "streams/checksum_hashes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

// Returns an independent copy of the bytes, so the result outlives the local buffer.
std::vector<u8> valueOf(ZtHash* hash) {
    ZtBuffer value;
    hash->getHashValue(value);
    return std::vector<u8>(value.bytes(), value.bytes() + value.getLength());
}

struct CheckCase {
    u32 type;
    u32 algorithmId;
    // Bytes stand in the order getHashValue writes them, which differs by type: CRC-32 gives its
    // lowest byte first, CRC-24 and Adler-32 their highest.
    std::vector<u8> over123456789;
    // The start value, seen before any data and again after a reset. It need not be zero: Adler-32
    // starts at 1.
    std::vector<u8> overNothing;
};

const CheckCase kChecks[] = {
    {ZT_HASH_CRC32, 1, {0x26, 0x39, 0xF4, 0xCB}, {0, 0, 0, 0}},
    {ZT_HASH_CRC16, 3, {0x3D, 0xBB}, {0, 0}},
    {ZT_HASH_CRC24, 4, {0x21, 0xCF, 0x02}, {0xB7, 0x04, 0xCE}},
    {ZT_HASH_ADLER32, 5, {0x09, 0x1E, 0x01, 0xDE}, {0, 0, 0, 1}},
};

TEST(ChecksumHashes, CheckValuesOverDigitsAndOverNothing) {
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(c.type);
        ZtPtr<ZtHash> hash = ztCreateHash(nullptr, c.type);
        ASSERT_TRUE(hash);
        EXPECT_EQ(hash->getAlgorithmID(), c.algorithmId);
        EXPECT_EQ(hash->getInterface(ZT_IID_HASH), hash.get());
        EXPECT_EQ(valueOf(hash.get()), c.overNothing);
        hash->calculate("123456789", 9);
        EXPECT_EQ(valueOf(hash.get()), c.over123456789);
        // No states: asking again changes nothing, and data may go on after it.
        EXPECT_EQ(valueOf(hash.get()), c.over123456789);
        // A length of zero with a valid pointer changes nothing for any type, unlike the null
        // pointer that resets CRC-32.
        hash->calculate("123456789", 0);
        EXPECT_EQ(valueOf(hash.get()), c.over123456789);
        hash->reset();
        EXPECT_EQ(valueOf(hash.get()), c.overNothing);
        // Split feeding equals one piece.
        hash->calculate("1234", 4);
        hash->calculate("56789", 5);
        EXPECT_EQ(valueOf(hash.get()), c.over123456789);
    }
}

TEST(ChecksumHashes, SetValueTakesExactLengthInItsByteOrder) {
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(c.type);
        ZtPtr<ZtHash> hash = ztCreateHash(nullptr, c.type);
        const std::vector<u8>& v = c.over123456789;
        // One byte too few or too many is refused; a shorter value is not padded, nor a longer one
        // cut.
        EXPECT_EQ(cvtest::errorCode([&] { hash->setHashValue(v.data(), u32(v.size()) - 1); }),
                  104u);
        EXPECT_EQ(cvtest::errorCode([&] { hash->setHashValue(v.data(), u32(v.size()) + 1); }),
                  104u);
        hash->setHashValue(v.data(), u32(v.size()));
        EXPECT_EQ(valueOf(hash.get()), v);
    }
}

TEST(ChecksumHashes, NullDataRules) {
    // CRC-32 follows zlib: a null pointer returns the value to 0. The others stay unchanged.
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(c.type);
        ZtPtr<ZtHash> hash = ztCreateHash(nullptr, c.type);
        hash->calculate("123456789", 9);
        hash->calculate(nullptr, 5);
        if (c.type == ZT_HASH_CRC32) {
            // The value for no data can stand in for 0 here because CRC-32 starts at 0.
            EXPECT_EQ(valueOf(hash.get()), c.overNothing);
        } else {
            EXPECT_EQ(valueOf(hash.get()), c.over123456789);
        }
    }
}

TEST(ChecksumHashes, Crc16AcceptsOnlyType3) {
    EXPECT_EQ(cvtest::errorCode([] { Crc16Hash::create(2); }), 104u);
    EXPECT_EQ(cvtest::errorCode([] { Crc16Hash::create(4); }), 104u);
    EXPECT_TRUE(Crc16Hash::create(3));
}

TEST(ChecksumHashes, LongRandomDataMatchesZlibAndPython) {
    // This is long enough for the plain byte sum to pass Adler-32's modulus of 65521 many times,
    // which the nine digits never do.
    const std::vector<uint8_t> data = cvtest::randomBytes(20011, 7);
    ZtPtr<ZtHash> crc = ztCreateHash(nullptr, ZT_HASH_CRC32);
    ZtPtr<ZtHash> adler = ztCreateHash(nullptr, ZT_HASH_ADLER32);
    crc->calculate(data.data(), u32(data.size()));
    adler->calculate(data.data(), u32(data.size()));
    // zlib expects the caller to pass the start value: 0 for CRC-32 and 1 for Adler-32.
    const u32 zCrc = u32(crc32(0, data.data(), u32(data.size())));
    const u32 zAdler = u32(adler32(1, data.data(), u32(data.size())));
    // The shifts spell out the byte order, so the comparison does not depend on the byte order of
    // the machine.
    EXPECT_EQ(valueOf(crc.get()),
              (std::vector<u8>{u8(zCrc), u8(zCrc >> 8), u8(zCrc >> 16), u8(zCrc >> 24)}));
    EXPECT_EQ(valueOf(adler.get()),
              (std::vector<u8>{u8(zAdler >> 24), u8(zAdler >> 16), u8(zAdler >> 8), u8(zAdler)}));

    // CRC-24 against python's own bitwise form of the OpenPGP armour checksum.
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("data"), std::string(data.begin(), data.end()));
    // Each byte enters at the top of the 24-bit value. When a shift sets bit 24, the XOR constant,
    // which contains that bit, clears it again, so the value never outgrows 24 bits.
    cvtest::RunResult r = cvtest::run({"/usr/bin/python3", "-c",
                                       "import sys\n"
                                       "d=open(sys.argv[1],'rb').read()\n"
                                       "c=0xB704CE\n"
                                       "for b in d:\n"
                                       "  c^=b<<16\n"
                                       "  for i in range(8):\n"
                                       "    c<<=1\n"
                                       "    if c&0x1000000: c^=0x1864CFB\n"
                                       "print('%06X'%(c&0xFFFFFF))\n",
                                       tmp.file("data")});
    ASSERT_EQ(r.status, 0) << r.err;
    ZtPtr<ZtHash> crc24 = ztCreateHash(nullptr, ZT_HASH_CRC24);
    crc24->calculate(data.data(), u32(data.size()));
    std::vector<u8> v = valueOf(crc24.get());
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%02X%02X%02X", v[0], v[1], v[2]);
    // Python's print ends its output with a line feed, so one is added here too.
    EXPECT_EQ(std::string(hex) + "\n", r.out);
}

}  // namespace
