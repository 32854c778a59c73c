/*
 * Checks the bytes a CAVMethod record is saved as and which records load accepts. A record is a
 * 6-byte header ending in the id length K, then K bytes of certificate id, a 2-byte signature
 * length and the signature, with numbers stored low byte first. sample builds an object and saved
 * turns it into bytes, which the tests compare with written-out records or alter and pass to load.
 */
#include "certificates/cav_method.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace {
namespace cav_method_test {
namespace {

using cvtest::errorCode;

CAVMethod sample(u8 version, std::vector<u8> signature) {
    CAVMethod m;
    m.setVersion(version);
    m.setHashAlgorithm(0x800C);
    const u8 issuer[] = {0x30, 0x02, 0x31, 0x00};
    // The closing 0 byte is saved with the serial, but isEqual later accepts the serial without
    // it.
    const u8 serial[] = {0x81, 0x00};
    m.getCertificateID().setIssuer(issuer, sizeof(issuer));
    m.getCertificateID().setSerial(serial, sizeof(serial));
    if (!signature.empty()) m.getSignature().assign(signature.data(), signature.size());
    return m;
}

std::vector<u8> saved(const CAVMethod& m) {
    std::vector<u8> out(m.sizeMax(0));
    // Expects sizeMax to be exact, so that the vector holds no bytes beyond the record.
    EXPECT_EQ(m.save(out.data(), static_cast<u32>(out.size()), 0), out.size());
    return out;
}

TEST(CAVMethodTest, VersionOneRecordIsByteExact) {
    const std::vector<u8> record = saved(sample(1, {0xAA, 0xBB, 0xCC}));
    // K is 22: two 4-byte totals, 4 + 4 for the issuer and 4 + 2 for the serial. Each total is 18,
    // which is K without the first total.
    const std::vector<u8> expected = {
        1,  0, 0x0C, 0x80,                          // version, status, SHA-256
        22, 0,                                      // K: the long-form id
        18, 0, 0,    0,    18,   0,    0,    0,     // totals: 4 + 2 + 12
        4,  0, 0,    0,    0x30, 0x02, 0x31, 0x00,  // issuer
        2,  0, 0,    0,    0x81, 0x00,              // serial
        3,  0, 0xAA, 0xBB, 0xCC,                    // signature
    };
    EXPECT_EQ(record, expected);
}

TEST(CAVMethodTest, VersionTwoUsesTheCompactId) {
    const std::vector<u8> record = saved(sample(2, {0x01}));
    // 2-byte lengths and no totals bring K down to 2 + 4 + 2 + 2 = 10.
    const std::vector<u8> expected = {2,    0, 0x0C, 0x80, 10,   0, 4, 0, 0x30, 0x02,
                                      0x31, 0, 2,    0,    0x81, 0, 1, 0, 0x01};
    EXPECT_EQ(record, expected);
    CAVMethod back;
    EXPECT_EQ(back.load(record.data(), static_cast<u32>(record.size()), 7), record.size());
    EXPECT_EQ(back.getVersion(), 2);
    EXPECT_EQ(back.getHashAlgorithm(), 0x800C);
    EXPECT_EQ(back.getSignature().getLength(), 1u);
}

TEST(CAVMethodTest, CentralSignerFormHasAnEmptySignature) {
    const CAVMethod m = sample(1, {});
    const std::vector<u8> record = saved(m);
    const u32 k = m.getCertificateID().sizeMax(CertificateID::FORM_LONG);
    // The 8 is the 6-byte header plus the signature length, which is written even when it is 0.
    ASSERT_EQ(record.size(), k + 8);
    EXPECT_EQ(record[6 + k], 0);
    EXPECT_EQ(record[7 + k], 0);
}

TEST(CAVMethodTest, RecordEndingAfterTheIdLoadsWithoutSignature) {
    std::vector<u8> record = saved(sample(1, {9, 9}));
    // Reads only the low byte of K, enough because K is 22 here.
    const u32 k = record[4];
    record.resize(6 + k);
    // Starts with a signature so that the test shows load clearing it.
    CAVMethod back = sample(1, {7});
    EXPECT_EQ(back.load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    EXPECT_EQ(back.getSignature().getLength(), 0u);
    const u8 serial[] = {0x81};
    const u8 issuer[] = {0x30, 0x02, 0x31, 0x00};
    EXPECT_TRUE(back.getCertificateID().isEqual(issuer, 4, serial, 1));
}

TEST(CAVMethodTest, LoadKeepsTheStatusByteItReads) {
    std::vector<u8> record = saved(sample(1, {1}));
    record[1] = 0x05;
    CAVMethod back;
    back.load(record.data(), static_cast<u32>(record.size()), 0);
    EXPECT_EQ(back.getStatus(), 0x05);
    EXPECT_EQ(saved(back)[1], 0);  // written as 0
}

// An unknown version gives 1111 and is checked before the length, as the two-byte record shows.
// Lengths that overrun the data give 104; an empty id or null data gives 102.
TEST(CAVMethodTest, DamagedRecordsFail) {
    const std::vector<u8> good = saved(sample(1, {1, 2, 3}));
    struct Case {
        const char* what;
        std::vector<u8> record;
        u32 code;
    };
    std::vector<Case> cases = {
        {"version 3", {3, 0, 4, 0x80, 0, 0}, 1111},
        {"version 0", {0, 0}, 1111},
        {"cut inside the header", {1, 0, 4}, 104},
        {"id length beyond the record", {1, 0, 4, 0x80, 50, 0, 1, 2}, 104},
        {"id cut short inside", {1, 0, 4, 0x80, 3, 0, 1, 0, 0}, 104},
        {"signature beyond the record", std::vector<u8>(good.begin(), good.end() - 1), 104},
        {"empty id", {1, 0, 4, 0x80, 0, 0, 0, 0}, 102},
    };
    for (const Case& c : cases) {
        std::vector<u8> exact(c.record);
        CAVMethod m;
        EXPECT_EQ(errorCode([&] { m.load(exact.data(), static_cast<u32>(exact.size()), 0); }),
                  c.code)
            << c.what;
    }
    CAVMethod m;
    EXPECT_EQ(errorCode([&] { m.load(nullptr, 3, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { m.setVersion(3); }), 104u);
    // The record needs 6 + 22 + 2 = 30 bytes.
    u8 small[4];
    EXPECT_EQ(errorCode([&] { sample(1, {}).save(small, sizeof(small), 0); }), 104u);
}

}  // namespace

}  // namespace cav_method_test
}  // namespace
