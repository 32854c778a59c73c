/*
 * Compares the cipher and digest tables with independently written numbers, with OpenSSL's objects
 * and with the provider's algorithm list. Cipher rows are reached by engine id or by OpenPGP
 * number, and digests by OpenSSL NID as well. Where lookups should meet, the tests compare entry
 * pointers and not just contents. Ids that belong to no row must give null, which is checked with
 * neighbouring values and with ids of the other kind.
 */
#include "crypto/cipher_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_provider.h"

namespace {
namespace cipher_table_test {
namespace {

// The numbers as the formats and RFC 4880 give them, written out once here.
struct CipherFacts {
    u32 id;
    u32 blockSize;
    u32 keyBits;  // 0: the caller's
    // Length of the key in bytes, which is not always keyBits / 8: DES has 56 effective bits in 8
    // octets, since one bit of each octet is parity. Likewise 168 bits fill 24 octets and 112 fill
    // 16.
    u32 keyOctets;
    const char* name;
    u32 openPgpId;
    bool runs;        // over OpenSSL here
    bool selectable;  // as an options' encryption method
    int cbcNid;       // NID_undef when the table holds no OID
};

// Two ids share the name "3DES" and differ in key length, and just the 24-octet one has an OpenPGP
// number. A name alone therefore does not identify a row.
const CipherFacts kCipherFacts[] = {
    {0x6601, 8, 56, 8, "DES", 0, true, true, NID_undef},
    {0x6602, 8, 0, 0, "RC2", 0, true, false, NID_undef},
    {0x6603, 8, 168, 24, "3DES", 2, true, true, NID_undef},
    {0x6609, 8, 112, 16, "3DES", 0, true, true, NID_undef},
    {0x660E, 16, 128, 16, "AES", 7, true, true, NID_aes_128_cbc},
    {0x660F, 16, 192, 24, "AES", 8, true, true, NID_aes_192_cbc},
    {0x6610, 16, 256, 32, "AES", 9, true, true, NID_aes_256_cbc},
    {0x6702, 8, 0, 0, "RC2", 0, true, true, NID_undef},
    {0x6705, 8, 128, 16, "IDEA", 1, false, true, NID_undef},
    {0x6706, 8, 128, 16, "CAST5", 3, true, true, NID_undef},
    {0x6801, 1, 0, 0, "RC4", 0, true, true, NID_undef},
};

// The DER content octets of an OID as OpenSSL encodes it.
std::vector<u8> derOf(int nid) {
    // The object belongs to OpenSSL's built-in table and is not freed here. The bytes are copied
    // without the DER tag and length.
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    const unsigned char* data = OBJ_get0_data(object);
    return std::vector<u8>(data, data + OBJ_length(object));
}

std::vector<u8> bytesOf(const u8* data, u32 length) {
    return data ? std::vector<u8>(data, data + length) : std::vector<u8>();
}

TEST(CipherTable, EveryCipherIdHoldsTheNumbersOfItsFormats) {
    for (const CipherFacts& facts : kCipherFacts) {
        SCOPED_TRACE(facts.id);
        const CipherEntry* entry = ztFindCipherRow(facts.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->id, facts.id);
        EXPECT_EQ(entry->blockSize, facts.blockSize);
        EXPECT_EQ(entry->keyBits, facts.keyBits);
        EXPECT_EQ(entry->keyOctets(), facts.keyOctets);
        EXPECT_STREQ(entry->name, facts.name);
        EXPECT_EQ(entry->openPgpId, facts.openPgpId);
        EXPECT_EQ(entry->selectable, facts.selectable);
        // ztFindCipherRow returns a row even if the cipher cannot run, while ztFindCipher returns
        // null for it. For 0x6705 the first finds IDEA and the second nothing; for the others both
        // give the same pointer.
        EXPECT_EQ(ztFindCipher(facts.id), facts.runs ? entry : nullptr);
        if (facts.cbcNid == NID_undef) {
            EXPECT_EQ(entry->oid, nullptr);
        } else {
            EXPECT_EQ(bytesOf(entry->oid, entry->oidLength), derOf(facts.cbcNid));
        }
    }
}

TEST(CipherTable, NoOtherIdIsACipher) {
    for (u32 id :
         {0u, 1u, 2u, 3u, 0x6600u, 0x6604u, 0x6611u, 0x6701u, 0x6720u, 0x6802u, 0x8004u, 0x8204u}) {
        // Some of these ids are gaps between real rows, such as 0x6604, and 0x8004 is a digest id.
        // Both lookups have to refuse them.
        EXPECT_EQ(ztFindCipherRow(id), nullptr) << id;
        EXPECT_EQ(ztFindCipher(id), nullptr) << id;
    }
}

TEST(CipherTable, OpenPGPNumbersMapBothWays) {
    // RFC 4880 section 9.2: 1 IDEA, 2 Triple-DES, 3 CAST5, 7 to 9 AES; 0 is plaintext, 4 Blowfish,
    // 10 Twofish and the rest are not ciphers of the engine.
    const std::pair<u32, u32> kMap[] = {{1, 0x6705}, {2, 0x6603}, {3, 0x6706},
                                        {7, 0x660E}, {8, 0x660F}, {9, 0x6610}};
    for (const auto& [pgp, id] : kMap) {
        // Number 1 leads to the IDEA row although ztFindCipher refuses its id. A result from this
        // lookup does not mean that the cipher can run.
        const CipherEntry* entry = ztFindCipherByOpenPGP(pgp);
        ASSERT_NE(entry, nullptr) << pgp;
        EXPECT_EQ(entry->id, id);
    }
    for (u32 pgp : {0u, 4u, 5u, 6u, 10u, 11u, 100u, 255u})
        EXPECT_EQ(ztFindCipherByOpenPGP(pgp), nullptr) << pgp;
}

TEST(CipherTable, DigestsHoldTheirOpenPGPNumbersAndOpenSSLDigests) {
    // Engine id, RFC 4880 section 9.4 number, digest octets, OpenSSL NID.
    struct DigestFacts {
        u32 id;
        u32 openPgpId;
        int size;
        int nid;
    };
    const DigestFacts kDigestFacts[] = {{0x8003, 1, 16, 4},
                                        {0x8004, 2, 20, 64},
                                        {0x800C, 8, 32, 672},
                                        {0x800D, 9, 48, 673},
                                        {0x800E, 10, 64, 674}};
    for (const DigestFacts& facts : kDigestFacts) {
        SCOPED_TRACE(facts.id);
        const DigestEntry* entry = ztFindDigest(facts.id);
        ASSERT_NE(entry, nullptr);
        // Engine id, OpenPGP number and NID must all lead to the same entry object, so the
        // pointers are compared.
        EXPECT_EQ(ztFindDigestByOpenPGP(facts.openPgpId), entry);
        EXPECT_EQ(EVP_MD_get_size(entry->digest()), facts.size);
        EXPECT_EQ(EVP_MD_get_type(entry->digest()), facts.nid);
        EXPECT_EQ(ztFindDigestByNid(facts.nid), entry);
    }
    for (u32 pgp : {0u, 3u, 4u, 7u, 11u, 255u}) EXPECT_EQ(ztFindDigestByOpenPGP(pgp), nullptr);
    // Real OpenSSL digests without a row in the table. SHA-224 is refused here by NID and above by
    // its OpenPGP number, 11.
    for (int nid : {NID_undef, NID_sha224, NID_sha3_256, NID_md4})
        EXPECT_EQ(ztFindDigestByNid(nid), nullptr) << nid;
    // 0x6610 is the AES-256 cipher id, which the digest lookup must not accept.
    EXPECT_EQ(ztFindDigest(0x6610), nullptr);
}

TEST(CipherTable, AgreesWithTheProvidersRows) {
    // Every cipher row of the provider has an entry; where the id fixes the key length, the row
    // has that length.
    for (const CryptoProvider::ZtAlg& row : CryptoProvider::g_algs) {
        SCOPED_TRACE(row.id);
        // The provider keeps hashes and ciphers in one list, so hash rows are checked against the
        // digest table and skip the cipher checks.
        if (row.isHash()) {
            EXPECT_NE(ztFindDigest(row.id), nullptr);
            continue;
        }
        const CipherEntry* entry = ztFindCipherRow(row.id);
        ASSERT_NE(entry, nullptr);
        // Zero means that the caller chooses the key length, as with RC2 and RC4, so there is no
        // fixed number to compare. Otherwise both lengths are in bits.
        if (entry->keyBits != 0) {
            EXPECT_EQ(row.length, entry->keyBits);
        }
    }
}

}  // namespace

}  // namespace cipher_table_test
}  // namespace
