/*
 * Translates algorithm ids, OpenPGP numbers and OpenSSL NIDs into rows of two constant tables, one
 * for ciphers and one for digests. The lookups scan from the top and return a pointer to the first
 * match, so row order matters wherever a key repeats. The rows are static: callers may keep the
 * pointers and never free them.
 */
#include "crypto/cipher_table.h"

#include <openssl/evp.h>

namespace {

const u8 der_hmacWithSHA1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
const u8 der_hmacWithSHA256[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
const u8 der_hmacWithSHA384[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0A};
const u8 der_hmacWithSHA512[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0B};
const u8 der_AES128CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
const u8 der_AES192CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
const u8 der_AES256CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};

// DES keys are 8 bytes with parity bits (56 bits of key), 3DES keys 24 or 16 (two-key EDE).
// RC2 and RC4 keys are 40, 64 or 128 bits, as the provider's rows of the id have them. Columns: id,
// family, block size, key bits, key bytes, CBC OID and its length, word, OpenPGP number,
// selectable.
const CipherEntry kCiphers[] = {
    {ZT_ALG_DES, ZT_CIPHER_DES, 8, 56, 8, nullptr, 0, "DES", 0, true},
    {ZT_ALG_RC2_OLD, ZT_CIPHER_RC2, 8, 0, 0, nullptr, 0, "RC2", 0, false},
    {ZT_ALG_3DES, ZT_CIPHER_3DES, 8, 168, 24, nullptr, 0, "3DES", 2, true},
    {ZT_ALG_3DES_112, ZT_CIPHER_3DES, 8, 112, 16, nullptr, 0, "3DES", 0, true},
    {ZT_ALG_AES_128, ZT_CIPHER_AES, 16, 128, 0, der_AES128CBC, sizeof(der_AES128CBC), "AES", 7,
     true},
    {ZT_ALG_AES_192, ZT_CIPHER_AES, 16, 192, 0, der_AES192CBC, sizeof(der_AES192CBC), "AES", 8,
     true},
    {ZT_ALG_AES_256, ZT_CIPHER_AES, 16, 256, 0, der_AES256CBC, sizeof(der_AES256CBC), "AES", 9,
     true},
    {ZT_ALG_RC2, ZT_CIPHER_RC2, 8, 0, 0, nullptr, 0, "RC2", 0, true},
    {ZT_ALG_IDEA, ZT_CIPHER_IDEA, 8, 128, 0, nullptr, 0, "IDEA", 1, true},
    {ZT_ALG_CAST5, ZT_CIPHER_CAST, 8, 128, 0, nullptr, 0, "CAST5", 3, true},
    {ZT_ALG_RC4, ZT_CIPHER_RC4, 1, 0, 0, nullptr, 0, "RC4", 0, true},
};

// MD5 is no PBKDF2 function and has no HMAC OID here.
const DigestEntry kDigests[] = {
    {ZT_HASH_MD5, EVP_md5, "MD5", false, nullptr, 0, 1},
    {ZT_HASH_SHA1, EVP_sha1, "SHA1", true, der_hmacWithSHA1, sizeof(der_hmacWithSHA1), 2},
    {ZT_HASH_SHA256, EVP_sha256, "SHA256", true, der_hmacWithSHA256, sizeof(der_hmacWithSHA256), 8},
    {ZT_HASH_SHA384, EVP_sha384, "SHA384", true, der_hmacWithSHA384, sizeof(der_hmacWithSHA384), 9},
    {ZT_HASH_SHA512, EVP_sha512, "SHA512", true, der_hmacWithSHA512, sizeof(der_hmacWithSHA512),
     10},
};

}  // namespace

// Compares the whole id, so an id with extra bits set finds nothing.
const CipherEntry* ztFindCipherRow(u32 id) noexcept {
    for (const CipherEntry& entry : kCiphers) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

const CipherEntry* ztFindCipher(u32 id) noexcept {
    const CipherEntry* entry = ztFindCipherRow(id);
    // IDEA has a row but is hidden here. ztGetKeyLength then falls back on the algorithm's own
    // length, 128 / 8 = 16 for a 128-bit one, the same as keyOctets gives.
    return entry && entry->family != ZT_CIPHER_IDEA ? entry : nullptr;
}

const CipherEntry* ztFindCipherByOpenPGP(u32 openPgpId) noexcept {
    // 0 marks the rows without an OpenPGP number. Without this test the scan would return DES, the
    // first of them.
    if (openPgpId == 0) return nullptr;
    for (const CipherEntry& entry : kCiphers) {
        // The family is not looked at: number 1 yields the IDEA row, which ztFindCipher refuses
        // for the same cipher's id.
        if (entry.openPgpId == openPgpId) return &entry;
    }
    return nullptr;
}

const DigestEntry* ztFindDigest(u32 id) noexcept {
    for (const DigestEntry& entry : kDigests) {
        // MD5 is found as well, so a caller choosing a PBKDF2 function has to check prf itself.
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

const DigestEntry* ztFindDigestByNid(int nid) noexcept {
    if (nid == NID_undef) return nullptr;
    for (const DigestEntry& entry : kDigests) {
        // The rows hold OpenSSL's getter functions instead of NIDs, so each digest is fetched and
        // asked for its type.
        if (EVP_MD_get_type(entry.digest()) == nid) return &entry;
    }
    return nullptr;
}

const DigestEntry* ztFindDigestByOpenPGP(u32 openPgpId) noexcept {
    for (const DigestEntry& entry : kDigests) {
        // No test for 0 is needed as in the cipher lookup: no digest row carries it, so it falls
        // through to null.
        if (entry.openPgpId == openPgpId) return &entry;
    }
    return nullptr;
}
