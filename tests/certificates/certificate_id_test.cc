/*
 * Checks how an issuer and serial number pair is written to bytes, read back and compared.
 * Expected records are put together by hand from length-prefixed fields, so save is held against
 * literal bytes first, and load is then fed what save wrote. The compact form puts a two-byte
 * length before each field; the long form uses four-byte lengths after two totals. Failures are
 * compared as codes: 102 for a null or empty buffer, 104 for a record, form or buffer size that
 * cannot be used.
 */
#include "certificates/certificate_id.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace {
namespace certificate_id_test {
namespace {

using cvtest::errorCode;

std::vector<u8> bytesOf(u32 count, u8 first) {
    std::vector<u8> v(count);
    for (u32 i = 0; i < count; ++i) v[i] = static_cast<u8>(first + i);
    return v;
}

// The buffer is exactly sizeMax bytes and save must report filling all of it, so a sizeMax that is
// merely an upper bound would fail here.
std::vector<u8> saved(const CertificateID& id, u32 form) {
    std::vector<u8> out(id.sizeMax(form));
    EXPECT_EQ(id.save(out.data(), static_cast<u32>(out.size()), form), out.size());
    return out;
}

TEST(CertificateIdTest, FormsOfAHundredByteIssuerAndNineByteSerial) {
    CertificateID id;
    const std::vector<u8> issuer = bytesOf(100, 1), serial = bytesOf(9, 0xA0);
    id.setIssuer(issuer.data(), 100);
    id.setSerial(serial.data(), 9);
    // Compact is 2 + 100 + 2 + 9 = 113 bytes; long is 4 + 4 + 4 + 100 + 4 + 9 = 125.
    EXPECT_EQ(id.sizeMax(CertificateID::FORM_COMPACT), 113u);
    EXPECT_EQ(id.sizeMax(CertificateID::FORM_LONG), 125u);

    const std::vector<u8> compact = saved(id, CertificateID::FORM_COMPACT);
    std::vector<u8> expected = {100, 0};
    expected.insert(expected.end(), issuer.begin(), issuer.end());
    expected.insert(expected.end(), {9, 0});
    expected.insert(expected.end(), serial.begin(), serial.end());
    EXPECT_EQ(compact, expected);

    const std::vector<u8> longForm = saved(id, CertificateID::FORM_LONG);
    // Both totals hold the whole size less four, 125 - 4 = 121, and the numbers are little-endian.
    expected = {121, 0, 0, 0, 121, 0, 0, 0, 100, 0, 0, 0};
    expected.insert(expected.end(), issuer.begin(), issuer.end());
    expected.insert(expected.end(), {9, 0, 0, 0});
    expected.insert(expected.end(), serial.begin(), serial.end());
    EXPECT_EQ(longForm, expected);

    for (u32 form : {0u, 1u}) {
        const std::vector<u8> record = saved(id, form);
        CertificateID back;
        EXPECT_EQ(back.load(record.data(), static_cast<u32>(record.size()), form), record.size());
        EXPECT_TRUE(back.isEqual(issuer.data(), 100, serial.data(), 9));
    }
}

TEST(CertificateIdTest, SerialWithoutItsSignByteMatches) {
    CertificateID id;
    const u8 issuer[] = {0x30, 0x00};
    // The serial's sign byte comes last: 0x80 has its top bit set, and the 0x00 after it keeps the
    // number positive. isEqual must match with or without that byte.
    const u8 held[] = {0x01, 0x80, 0x00};
    id.setIssuer(issuer, 2);
    id.setSerial(held, 3);
    const u8 given[] = {0x01, 0x80};
    EXPECT_TRUE(id.isEqual(issuer, 2, held, 3));
    EXPECT_TRUE(id.isEqual(issuer, 2, given, 2));

    // The byte before the last zero has its top bit clear, so that zero is no sign byte and a
    // serial lacking it must not match.
    const u8 positive[] = {0x01, 0x00, 0x00};
    id.setSerial(positive, 3);
    const u8 shorter[] = {0x01, 0x00};
    EXPECT_FALSE(id.isEqual(issuer, 2, shorter, 2));
    EXPECT_FALSE(id.isEqual(issuer, 2, nullptr, 0));
    EXPECT_FALSE(id.isEqual(nullptr, 0, positive, 3));
    const u8 otherIssuer[] = {0x30, 0x01};
    EXPECT_FALSE(id.isEqual(otherIssuer, 2, positive, 3));
}

TEST(CertificateIdTest, HostileRecordsFailWithoutReadingPastTheirEnd) {
    struct Case {
        const char* what;
        std::vector<u8> record;
        u32 form;
        u32 code;
    };
    const std::vector<Case> cases = {
        {"compact length cut short", {1}, 1, 104},
        {"compact issuer longer than the record", {5, 0, 1, 2}, 1, 104},
        {"compact serial length missing", {1, 0, 0x30}, 1, 104},
        {"compact serial longer than the record", {1, 0, 0x30, 3, 0, 1}, 1, 104},
        {"long totals cut short", {8, 0, 0, 0, 8}, 0, 104},
        {"long issuer length huge", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 0, 104},
        {"unknown form", {0, 0, 0, 0}, 2, 104},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy, so a read past the end is caught by the sanitizer.
        std::vector<u8> exact(c.record);
        CertificateID id;
        EXPECT_EQ(errorCode([&] { id.load(exact.data(), static_cast<u32>(exact.size()), c.form); }),
                  c.code)
            << c.what;
    }
    CertificateID id;
    const u8 one = 0;
    EXPECT_EQ(errorCode([&] { id.load(nullptr, 4, 1); }), 102u);
    EXPECT_EQ(errorCode([&] { id.load(&one, 0, 1); }), 102u);
}

TEST(CertificateIdTest, ZeroLengthFieldsKeepWhatWasThere) {
    CertificateID id;
    const u8 issuer[] = {0x30, 0x03, 0x31, 0x01, 0x00};
    const u8 serial[] = {0x42};
    id.setIssuer(issuer, sizeof(issuer));
    id.setSerial(serial, 1);
    // Two zero lengths make a valid compact record: load consumes all four bytes and leaves both
    // fields as they were.
    const u8 empty[] = {0, 0, 0, 0};
    EXPECT_EQ(id.load(empty, 4, 1), 4u);
    EXPECT_TRUE(id.isEqual(issuer, sizeof(issuer), serial, 1));
}

TEST(CertificateIdTest, SaveChecksItsBuffer) {
    CertificateID id;
    const u8 issuer[] = {1, 2, 3};
    id.setIssuer(issuer, 3);
    u8 buffer[6];
    EXPECT_EQ(errorCode([&] { id.save(nullptr, 10, 1); }), 102u);
    EXPECT_EQ(errorCode([&] { id.save(buffer, 0, 1); }), 102u);
    EXPECT_EQ(errorCode([&] { id.save(buffer, 6, 1); }), 104u);  // needs 7
    // The copy takes the issuer over. Without a serial it matches nothing, not even a null serial
    // of size zero.
    CertificateID copy(id);
    EXPECT_FALSE(copy.isEqual(issuer, 3, nullptr, 0));
    EXPECT_EQ(copy.getIssuerSize(), 3u);
}

}  // namespace

}  // namespace certificate_id_test
}  // namespace
