/*
 * Checks how signature records (0x0015) are found in a block of extra fields and counted, loaded,
 * matched, removed and cleared, and how recipient hashes are taken from the 0x0017 and 0x0021
 * fields. The blocks are built byte by byte with small helpers: le makes the numbers, signature a
 * record, field puts id and length before it, and cat joins the parts. The code under test gets a
 * pointer and a length. Removal and clearing work in the caller's buffer, so a test goes on with
 * the returned length, not the vector's size.
 */
#include "zip/zip_item_signatures.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/zt_persist.h"
#include "support/test_support.h"
#include "zip/extra_field.h"

namespace {
namespace zip_item_signatures_test {
namespace {

using Bytes = std::vector<u8>;

// Lowest byte first: le(0x0015, 2) gives 15 00. Bits above the width are dropped.
Bytes le(u64 value, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes field(u16 id, const Bytes& data) { return cat({le(id, 2), le(data.size(), 2), data}); }

// A signature record: version, status, hash id, certificate id bytes, signature bytes.
Bytes signature(u8 status, u16 hashAlg, const Bytes& certId, const Bytes& sig, u8 version = 1) {
    // Eight bytes besides the two variable parts, with the status at offset 1 of the data. The
    // offsets and lengths in the tests below rest on this layout.
    return cat(
        {{version, status}, le(hashAlg, 2), le(certId.size(), 2), certId, le(sig.size(), 2), sig});
}

TEST(ZipItemSignatures, CountsReadsAndRemovesThe0015Fields) {
    const Bytes first = signature(0x05, 0x8004, {1, 2, 3}, {9, 9});
    const Bytes second = signature(0x00, 0x800C, {4, 5}, {8});
    // The fields take 5, 17, 8 and 15 bytes, 45 in all. Unrelated fields stand before and between
    // the records, so an index has to count 0x0015 fields only.
    Bytes block = cat({field(0x5455, {1}), field(0x0015, first), field(0x000A, Bytes(4, 0)),
                       field(0x0015, second)});
    const u32 length = static_cast<u32>(block.size());
    EXPECT_EQ(ZipItemSignatures::count(block.data(), length), 2u);
    ZipSignatureRecord r;
    ASSERT_TRUE(ZipItemSignatures::record(block.data(), length, 1, r));
    EXPECT_EQ(r.hashAlgorithm, 0x800C);
    EXPECT_EQ(Bytes(r.certificateId, r.certificateId + r.certificateIdLength), (Bytes{4, 5}));
    EXPECT_FALSE(ZipItemSignatures::record(block.data(), length, 2, r));
    // Without a certificate id the hash algorithm alone decides.
    EXPECT_TRUE(ZipItemSignatures::isSignedBy(block.data(), length, 0x8004, nullptr, 0));
    const u8 id[] = {1, 2, 3};
    EXPECT_TRUE(ZipItemSignatures::isSignedBy(block.data(), length, 0x8004, id, 3));
    // Both values occur in the block, but in different records: 0x800C belongs to the certificate
    // {4, 5}. One record has to match on both.
    EXPECT_FALSE(ZipItemSignatures::isSignedBy(block.data(), length, 0x800C, id, 3));

    // The status bit 0x04 is reported only while the item is marked changed.
    ASSERT_TRUE(ZipItemSignatures::record(block.data(), length, 0, r));
    EXPECT_EQ(ZipItemSignatures::reportedStatus(r, false), 0x01);
    EXPECT_EQ(ZipItemSignatures::reportedStatus(r, true), 0x05);

    // Removing index 5 changes nothing; removing 0 leaves the second, shorter by the first.
    EXPECT_EQ(ZipItemSignatures::remove(block.data(), length, 5), length);
    // The first record's 13 bytes and its 4-byte field header go, so 45 becomes 28. The vector
    // keeps its old size, and the calls after this must use the shorter length.
    const u32 shorter = ZipItemSignatures::remove(block.data(), length, 0);
    EXPECT_EQ(shorter, length - first.size() - 4);
    EXPECT_EQ(ZipItemSignatures::count(block.data(), shorter), 1u);
    ASSERT_TRUE(ZipItemSignatures::record(block.data(), shorter, 0, r));
    EXPECT_EQ(r.hashAlgorithm, 0x800C);
}

TEST(ZipItemSignatures, IncompleteRecordsCountButDoNotLoad) {
    // The record still claims 2 signature bytes but now holds only 1.
    Bytes cut = signature(0, 0x8004, {1}, {2, 3});
    cut.pop_back();
    const std::vector<Bytes> cases = {
        signature(0, 0x8004, {1}, {2}, 3),           // unknown version
        cat({signature(0, 0x8004, {1}, {2}), {0}}),  // a byte too many
        cut,                                         // the signature cut short
        {1, 0, 4, 0x80},                             // shorter than the fixed fields
    };
    for (const Bytes& data : cases) {
        // The outer length is taken from the data as it is, so the block itself is well formed and
        // only the record inside is at fault. That is why the field still counts.
        const Bytes block = field(0x0015, data);
        ZipSignatureRecord r;
        EXPECT_EQ(ZipItemSignatures::count(block.data(), static_cast<u32>(block.size())), 1u);
        EXPECT_FALSE(ZipItemSignatures::record(block.data(), static_cast<u32>(block.size()), 0, r));
    }
}

TEST(ZipItemSignatures, CentralCopyClearsEveryStatusByte) {
    Bytes block = cat({field(0x0015, signature(7, 1, {}, {})), field(0x0016, {5, 5}),
                       field(0x0015, signature(3, 1, {}, {}))});
    ZipItemSignatures::clearStatus(block.data(), static_cast<u32>(block.size()));
    // Past the 4-byte field header and the version byte.
    EXPECT_EQ(block[5], 0);
    // The first field takes 4 + 8 bytes and the 0x0016 field 6, so the last one starts at 18, its
    // data at 22 and its status at 23.
    EXPECT_EQ(block[4 + 8 + 6 + 4 + 1], 0);
    // This is offset 1 of the 0x0016 data, just where a signature record has its status, so
    // clearing without a look at the id would show here.
    EXPECT_EQ(block[4 + 8 + 5], 5);  // other fields keep their bytes
}

TEST(ZipItemSignatures, RecipientsFromStrongEncryptionAndAesFields) {
    ZtBuffer hashes;
    u16 alg = 1, size = 1;
    // Format 2 with two 4-byte hashes.
    Bytes strong = cat({le(2, 2),
                        le(0x6610, 2),
                        le(256, 2),
                        le(2, 2),
                        le(2, 4),
                        le(0x8004, 2),
                        le(4, 2),
                        {1, 2, 3, 4, 5, 6, 7, 8}});
    Bytes block = field(0x0017, strong);
    // 0x0041 makes the call look at the 0x0017 field. Below, 0x0001 with 99 leads to the 0x0021
    // field, and 0x0001 with 8 to neither.
    EXPECT_EQ(ZipItemSignatures::recipientHashData(block.data(), u32(block.size()), 0x0041, 8, &alg,
                                                   &size, hashes),
              2u);
    EXPECT_EQ(alg, 0x8004);
    EXPECT_EQ(size, 4);
    // Two hashes of 4 bytes each, one after the other.
    EXPECT_EQ(hashes.getLength(), 8u);
    // The hashes are not all there: the count stands, the hashes stay empty.
    strong.pop_back();
    // Now 7 of the 8 hash bytes remain. The buffer still holds the hashes of the call before, so
    // finding it empty shows that it was reset.
    block = field(0x0017, strong);
    EXPECT_EQ(ZipItemSignatures::recipientHashData(block.data(), u32(block.size()), 0x0041, 8, &alg,
                                                   &size, hashes),
              2u);
    EXPECT_TRUE(hashes.isEmpty());
    // Too short for the recipient header: 104. Format 1: none.
    block = field(0x0017, cat({le(2, 2), Bytes(8, 0)}));
    EXPECT_EQ(cvtest::errorCode([&] {
                  ZipItemSignatures::recipientHashData(block.data(), u32(block.size()), 0x0041, 8,
                                                       &alg, &size, hashes);
              }),
              ZT_E_BAD_ARGUMENT);
    // Sixteen bytes are long enough, so here the format number alone leads to the answer 0,
    // without an error.
    block = field(0x0017, cat({le(1, 2), Bytes(14, 0)}));
    EXPECT_EQ(ZipItemSignatures::recipientHashData(block.data(), u32(block.size()), 0x0041, 8, &alg,
                                                   &size, hashes),
              0u);
    // AES: three listed, the second entry 12 bytes long: 1 and the first hash.
    const Bytes aes = cat({le(1, 2),
                           Bytes(5, 0),
                           {3},
                           le(20, 2),
                           Bytes(20, 0xAA),
                           le(12, 2),
                           Bytes(12, 0xBB),
                           le(20, 2),
                           Bytes(20, 0xCC)});
    // The first entry sets the hash size to 20. The second differs and ends the list there, so the
    // third is not taken although it is complete and 20 bytes long.
    block = field(0x0021, aes);
    EXPECT_EQ(ZipItemSignatures::recipientHashData(block.data(), u32(block.size()), 0x0001, 99,
                                                   &alg, &size, hashes),
              1u);
    // No algorithm is stored in this field: 0x8004 comes from the code, the size from the first
    // entry.
    EXPECT_EQ(alg, 0x8004);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(hashes.bytes()[0], 0xAA);
    // Neither kind: nothing, outputs cleared.
    EXPECT_EQ(ZipItemSignatures::recipientHashData(block.data(), u32(block.size()), 0x0001, 8, &alg,
                                                   &size, hashes),
              0u);
    EXPECT_EQ(alg, 0);
    EXPECT_TRUE(hashes.isEmpty());
}

}  // namespace

}  // namespace zip_item_signatures_test
}  // namespace
