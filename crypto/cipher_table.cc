#include "crypto/cipher_table.h"

#include "api/zt_hash.h"

namespace {

const u8 der_hmacWithSHA1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
const u8 der_hmacWithSHA256[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
const u8 der_hmacWithSHA384[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0A};
const u8 der_hmacWithSHA512[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0B};
const u8 der_AES128CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
const u8 der_AES192CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
const u8 der_AES256CBC[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};

// DES keys are 8 bytes with parity bits (56 bits of key), 3DES keys 24 or 16 (two-key EDE).
const CipherEntry kCiphers[] = {
    {ZT_ALG_DES, ZT_CIPHER_DES, 8, 8, nullptr, 0},
    {ZT_ALG_RC2_OLD, ZT_CIPHER_RC2, 8, 0, nullptr, 0},
    {ZT_ALG_3DES, ZT_CIPHER_3DES, 8, 24, nullptr, 0},
    {ZT_ALG_3DES_112, ZT_CIPHER_3DES, 8, 16, nullptr, 0},
    {ZT_ALG_AES_128, ZT_CIPHER_AES, 16, 0, der_AES128CBC, sizeof(der_AES128CBC)},
    {ZT_ALG_AES_192, ZT_CIPHER_AES, 16, 0, der_AES192CBC, sizeof(der_AES192CBC)},
    {ZT_ALG_AES_256, ZT_CIPHER_AES, 16, 0, der_AES256CBC, sizeof(der_AES256CBC)},
    {ZT_ALG_RC2, ZT_CIPHER_RC2, 8, 0, nullptr, 0},
    {ZT_ALG_CAST5, ZT_CIPHER_CAST, 8, 0, nullptr, 0},
    {ZT_ALG_RC4, ZT_CIPHER_RC4, 1, 0, nullptr, 0},
};

// MD5 is no PBKDF2 function and has no HMAC OID here.
const DigestEntry kDigests[] = {
    {ZT_HASH_MD5, EVP_md5, "MD5", false, nullptr, 0},
    {ZT_HASH_SHA1, EVP_sha1, "SHA1", true, der_hmacWithSHA1, sizeof(der_hmacWithSHA1)},
    {ZT_HASH_SHA256, EVP_sha256, "SHA256", true, der_hmacWithSHA256, sizeof(der_hmacWithSHA256)},
    {ZT_HASH_SHA384, EVP_sha384, "SHA384", true, der_hmacWithSHA384, sizeof(der_hmacWithSHA384)},
    {ZT_HASH_SHA512, EVP_sha512, "SHA512", true, der_hmacWithSHA512, sizeof(der_hmacWithSHA512)},
};

}  // namespace

const CipherEntry* ztFindCipher(u32 id) noexcept {
    for (const CipherEntry& entry : kCiphers) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

const DigestEntry* ztFindDigest(u32 id) noexcept {
    for (const DigestEntry& entry : kDigests) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}
