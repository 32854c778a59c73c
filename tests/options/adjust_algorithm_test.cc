// The algorithm choice against the algorithm table with and without FIPS mode, over the engine's
// own session and over sessions whose table offers less, and FIPS mode of the common set on top
// of it: traditional encryption becomes AES-256, and with nothing allowed at all encryption and
// signing are switched off.
#include "options/adjust_algorithm.h"

#include <gtest/gtest.h>

#include "crypto/crypto_provider.h"
#include "support/common_option_set.h"
#include "support/fake_session.h"

namespace {

// A session whose algorithm table has only the rows of `mask` (bit i: row i of the table).
class TableSession : public cvtest::FakeSession {
public:
    explicit TableSession(u32 mask) {
        provider_ = CryptoProvider::create();
        provider_->initAlgs(&mask, 1);
    }
    ZtPtr<ZtCryptoAlgIterator> getCryptoAlgIterator(u32 flags) override {
        return provider_->algorithmIterator(flags);
    }

private:
    ZtPtr<CryptoProvider> provider_;
};

// Rows of the table by position.
constexpr u32 kSHA1 = 1u << 0;
constexpr u32 kSHA256 = 1u << 1;
constexpr u32 kMD5 = 1u << 4;
constexpr u32 k3DES168 = 1u << 8;

class AdjustAlgorithmTest : public cvtest::CommonOptionSetTest {};

TEST_F(AdjustAlgorithmTest, EncryptionAgainstTheTable) {
    struct Case {
        u32 alg, length;
        bool fips;
        bool changed;
        u32 algAfter, lengthAfter;
    } cases[] = {
        {0x6610, 256, false, false, 0x6610, 256},
        {0x6610, 0, false, false, 0x6610, 0},  // the id implies the length
        {0x660E, 128, true, false, 0x660E, 128},
        {0x6603, 168, true, false, 0x6603, 168},
        {0x6609, 112, false, true, 0x6610, 256},  // not a default cipher
        {1, 0, false, true, 0x6610, 256},
        {1, 0, true, true, 0x6610, 256},
        {3, 256, true, true, 0x6610, 256},
        {0x6801, 128, true, true, 0x6610, 256},
        {0x6702, 40, false, true, 0x6610, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        u32 alg = c.alg, length = c.length, count = 99;
        EXPECT_EQ(ztAdjustEncryptionAlgorithm(session.get(), alg, length, count, c.fips),
                  c.changed);
        EXPECT_EQ(alg, c.algAfter);
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(count, 4u);  // AES in three lengths and 3DES-168 are allowed in FIPS mode
    }
}

TEST_F(AdjustAlgorithmTest, SigningAgainstTheTable) {
    struct Case {
        u32 hash;
        bool fips;
        bool changed;
        u32 after;
    } cases[] = {
        {0x8004, false, false, 0x8004}, {0x8003, false, false, 0x8003},
        {0x9999, false, true, 0x8004},  {0x8004, true, true, 0x800C},
        {0x800E, true, false, 0x800E},  {0x8003, true, true, 0x800C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        u32 hash = c.hash, count = 99;
        EXPECT_EQ(ztAdjustSigningAlgorithm(session.get(), hash, count, c.fips), c.changed);
        EXPECT_EQ(hash, c.after);
        EXPECT_EQ(count, 3u);  // the SHA-2 hashes
    }
}

TEST_F(AdjustAlgorithmTest, SmallerTablesAndNoTable) {
    u32 alg = 1, length = 0, count = 99, hash = 0x8004;
    EXPECT_FALSE(ztAdjustEncryptionAlgorithm(nullptr, alg, length, count, true));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(alg, 1u);
    count = 99;
    EXPECT_FALSE(ztAdjustSigningAlgorithm(nullptr, hash, count, true));
    EXPECT_EQ(count, 0u);
    // A session without an algorithm iterator.
    ZtPtr<cvtest::FakeSession> fake = cvtest::fakeSession();
    EXPECT_FALSE(ztAdjustEncryptionAlgorithm(fake.get(), alg, length, count, false));
    EXPECT_FALSE(ztAdjustSigningAlgorithm(fake.get(), hash, count, false));

    // Only 3DES-168 among the default ciphers: it is what everything becomes.
    ZtPtr<TableSession> des(ztNew<TableSession>(k3DES168 | kSHA1 | kMD5));
    alg = 0x6610, length = 256;
    EXPECT_TRUE(ztAdjustEncryptionAlgorithm(des.get(), alg, length, count, true));
    EXPECT_EQ(alg, 0x6603u);
    EXPECT_EQ(length, 168u);
    EXPECT_EQ(count, 1u);
    // No FIPS signing hash at all: the hash stays, the answer is "changed", the count 0.
    hash = 0x8004;
    EXPECT_TRUE(ztAdjustSigningAlgorithm(des.get(), hash, count, true));
    EXPECT_EQ(hash, 0x8004u);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(ztAdjustSigningAlgorithm(des.get(), hash, count, false));

    // No default cipher at all.
    ZtPtr<TableSession> none(ztNew<TableSession>(kSHA256));
    alg = 0x6610, length = 256;
    EXPECT_TRUE(ztAdjustEncryptionAlgorithm(none.get(), alg, length, count, false));
    EXPECT_EQ(alg, 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(AdjustAlgorithmTest, FIPSModeTurnsTraditionalIntoAES256) {
    for (u32 alg : {1u, 2u, 3u}) {
        SCOPED_TRACE(alg);
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
        set->setInt32(26, alg);
        set->setInt32(28, 0x4103);
        EXPECT_EQ(set->getInt32(152, nullptr), 0u);
        set->setInt32(135, 1);
        u32 value = 0;
        set->getInt32(26, &value);
        EXPECT_EQ(value, 0x6610u);
        set->getInt32(27, &value);
        EXPECT_EQ(value, 256u);
        set->getInt32(28, &value);
        EXPECT_EQ(value, 0x4101u);
        EXPECT_EQ(set->getInt32(152, &value), ZT_OPTION_ON);
        EXPECT_EQ(set->getInt32(153, &value), ZT_OPTION_ON);
    }
    // A cipher FIPS mode does not allow becomes the first one it does; no encryption stays none.
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    set->setInt32(26, 0x6801);
    set->setInt32(27, 128);
    set->setStatus(135, ZT_OPTION_ON, 0);
    u32 value = 0;
    set->getInt32(26, &value);
    EXPECT_EQ(value, 0x6610u);
    set = makeSet(ZT_OPTION_TYPE_GUI);
    set->setInt32(26, 0);
    set->setInt32(49, 0);
    set->setStatus(135, ZT_OPTION_ON, 0);
    set->getInt32(26, &value);
    EXPECT_EQ(value, 0u);
    set->getInt32(49, &value);
    EXPECT_EQ(value, 0u);
}

TEST_F(AdjustAlgorithmTest, FIPSModeWithNothingAllowedSwitchesEncryptionAndSigningOff) {
    ZtPtr<TableSession> poor(ztNew<TableSession>(kMD5 | kSHA1));
    ZtPtr<CommonOptionData> set =
        CommonOptionData::create(ZT_OPTION_TYPE_GUI, poor.get(), nullptr, 0, 0);
    set->setStatus(161, ZT_OPTION_ON, 0);
    set->setStatus(162, ZT_OPTION_ON, 0);
    set->setInt32(135, 1);
    u32 value = 9;
    EXPECT_EQ(set->getInt32(161, &value), ZT_OPTION_DEFAULT);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(set->getInt32(162, &value), ZT_OPTION_DEFAULT);
    set->getInt32(26, &value);
    EXPECT_EQ(value, 0u);
    set->getInt32(49, &value);
    EXPECT_EQ(value, 0x8004u);
    EXPECT_EQ(set->getInt32(152, &value), ZT_OPTION_ON);  // no encryption suits FIPS mode
    EXPECT_EQ(set->getInt32(153, &value), 0u);
}

}  // namespace
