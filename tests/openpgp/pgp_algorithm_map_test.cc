// The OpenPGP algorithm numbers against the engine's ids, both ways, and what lies outside.
#include "openpgp/pgp_algorithm_map.h"

#include <openssl/obj_mac.h>

#include "support/test_support.h"

namespace {
namespace pgp_algorithm_map_test {
namespace {

struct Cipher {
    u32 id;
    u32 pgp;
    u32 keyLength;
};

class PgpCipherMap : public ::testing::TestWithParam<Cipher> {};

TEST_P(PgpCipherMap, BothWays) {
    const Cipher& c = GetParam();
    EXPECT_EQ(ztCALG2PGPCrypt(c.id), c.pgp);
    u32 keyLength = 0;
    EXPECT_EQ(ztPGPCrypt2CALG(c.pgp, keyLength), c.id);
    EXPECT_EQ(keyLength, c.keyLength);
    EXPECT_EQ(ztGetKeyLen(c.id), c.keyLength);
}

INSTANTIATE_TEST_SUITE_P(Table, PgpCipherMap,
                         ::testing::Values(Cipher{0x6705, 1, 16}, Cipher{0x6603, 2, 24},
                                           Cipher{0x6706, 3, 16}, Cipher{0x660E, 7, 16},
                                           Cipher{0x660F, 8, 24}, Cipher{0x6610, 9, 32}));

struct Hash {
    u32 id;
    u32 pgp;
    u32 digestLength;
    int nid;
};

class PgpHashMap : public ::testing::TestWithParam<Hash> {};

TEST_P(PgpHashMap, BothWays) {
    const Hash& c = GetParam();
    EXPECT_EQ(ztCALG2PGPHash(c.id), c.pgp);
    u32 digestLength = 0;
    EXPECT_EQ(ztPGPHash2CALG(c.pgp, &digestLength), c.id);
    EXPECT_EQ(digestLength, c.digestLength);
    EXPECT_EQ(ztPGPHash2CALG(c.pgp, nullptr), c.id);
    EXPECT_EQ(ztCALG2NID(c.id), c.nid);
}

INSTANTIATE_TEST_SUITE_P(Table, PgpHashMap,
                         ::testing::Values(Hash{0x8003, 1, 16, NID_md5},
                                           Hash{0x8004, 2, 20, NID_sha1},
                                           Hash{0x800C, 8, 32, NID_sha256},
                                           Hash{0x800D, 9, 48, NID_sha384},
                                           Hash{0x800E, 10, 64, NID_sha512}));

TEST(PgpAlgorithmMap, PublicKeyNumbers) {
    for (u32 rsa : {0u, 1u, 2u, 3u}) EXPECT_EQ(ztPGPSign2CALG(rsa), 0x2400u);
    EXPECT_EQ(ztPGPSign2CALG(17), 0x2200u);
    for (u32 other : {16u, 18u, 19u, 20u, 22u, 255u})
        EXPECT_EQ(cvtest::errorCode([&] { ztPGPSign2CALG(other); }), 509u) << other;
}

TEST(PgpAlgorithmMap, OutsideTheTablesRaise509) {
    u32 length = 0;
    // Blowfish, Twofish, Camellia, 0 (plaintext) and an unknown number.
    for (u32 pgp : {0u, 4u, 10u, 11u, 12u, 100u})
        EXPECT_EQ(cvtest::errorCode([&] { ztPGPCrypt2CALG(pgp, length); }), 509u) << pgp;
    // RIPEMD-160, SHA-224 and an unknown number.
    for (u32 pgp : {0u, 3u, 11u, 99u})
        EXPECT_EQ(cvtest::errorCode([&] { ztPGPHash2CALG(pgp, &length); }), 509u) << pgp;
    // DES, RC2, RC4 and two-key 3DES have no OpenPGP number.
    for (u32 id : {0x6601u, 0x6602u, 0x6702u, 0x6801u, 0x6609u, 0u}) {
        EXPECT_EQ(cvtest::errorCode([&] { ztCALG2PGPCrypt(id); }), 509u) << id;
        EXPECT_EQ(cvtest::errorCode([&] { ztGetKeyLen(id); }), 509u) << id;
    }
    EXPECT_EQ(cvtest::errorCode([&] { ztCALG2PGPHash(0x6610); }), 509u);
    EXPECT_EQ(cvtest::errorCode([&] { ztCALG2NID(0x8005); }), 509u);
}

}  // namespace

}  // namespace pgp_algorithm_map_test
}  // namespace
