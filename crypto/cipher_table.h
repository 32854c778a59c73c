// The crypto code's table of how to run each algorithm id over OpenSSL: for a cipher its family,
// block size, key bytes and the DER OID of its CBC form; for a digest its OpenSSL digest, its name
// for EVP_MAC, whether PBKDF2 may use it and the DER OID of its HMAC. The provider's algorithm
// table (CryptoProvider::g_algs) says which ids exist and are enabled; keys, hashes and HMACs look
// here instead of keeping their own switches over the ids.
#pragma once

#include <openssl/evp.h>

#include "api/zt_algorithm_ids.h"
#include "core/zt_types.h"

// The cipher families a key can run.
enum ZT_CIPHER_FAMILY : u32 {
    ZT_CIPHER_DES = 1,
    ZT_CIPHER_3DES = 2,
    ZT_CIPHER_AES = 3,
    ZT_CIPHER_CAST = 4,
    ZT_CIPHER_RC2 = 5,
    ZT_CIPHER_RC4 = 6,
};

struct CipherEntry {
    u32 id;
    ZT_CIPHER_FAMILY family;
    u32 blockSize;  // 1 for the stream cipher RC4
    u32 keyBytes;   // the key material's size where the algorithm row's length does not give it
    const u8* oid;  // DER OID of the CBC form (AES), else null
    u32 oidLength;
};

struct DigestEntry {
    u32 id;
    const EVP_MD* (*digest)();
    const char* macName;  // the digest's name for EVP_MAC's HMAC
    bool prf;             // allowed as PBKDF2's pseudo-random function
    const u8* hmacOid;    // DER OID of the HMAC with this digest, else null
    u32 hmacOidLength;
};

// The entry of a cipher id, or null (IDEA, digests, unknown ids).
const CipherEntry* ztFindCipher(u32 id) noexcept;
// The entry of a digest id, or null.
const DigestEntry* ztFindDigest(u32 id) noexcept;
