// The crypto code's one table of what each algorithm id is. For a cipher: its family, block size,
// key length, the DER OID of its CBC form, its word in option profiles and its OpenPGP number; for
// a digest: its OpenSSL digest, its name for EVP_MAC, whether PBKDF2 may use it, the DER OID of its
// HMAC and its OpenPGP number. The provider's algorithm table (CryptoProvider::g_algs) says which
// rows of which lengths exist and are enabled; keys, hashes, HMACs, the options' key-length rules
// and the signature code look here instead of keeping their own switches over the ids, and the
// OpenPGP code maps its algorithm numbers through it.
#pragma once

#include <openssl/types.h>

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
    ZT_CIPHER_IDEA = 7,  // this OpenSSL has no IDEA: keys run it through libgcrypt, CFB only
};

struct CipherEntry {
    u32 id;
    ZT_CIPHER_FAMILY family;
    u32 blockSize;  // 1 for the stream cipher RC4
    u32 keyBits;    // the key length the id fixes; 0 where the caller picks it (RC2, RC4)
    u32 keyBytes;   // the key material's size where the algorithm row's length does not give it
    const u8* oid;  // DER OID of the CBC form (AES), else null
    u32 oidLength;
    const char* name;  // the word of option profiles; the ids of one cipher share it
    u32 openPgpId;     // the RFC 4880 symmetric-key algorithm number, 0 for none
    bool selectable;   // an encryption method options accept (the older RC2 id is only read)

    // The key's octets when the id fixes them (as an OpenPGP session key has them), else 0.
    u32 keyOctets() const noexcept { return keyBytes ? keyBytes : keyBits / 8; }
};

struct DigestEntry {
    u32 id;
    const EVP_MD* (*digest)();
    const char* macName;  // the digest's name for EVP_MAC's HMAC
    bool prf;             // allowed as PBKDF2's pseudo-random function
    const u8* hmacOid;    // DER OID of the HMAC with this digest, else null
    u32 hmacOidLength;
    u32 openPgpId;  // the RFC 4880 hash algorithm number
};

// The entry of a cipher the crypto code runs over OpenSSL in every mode, or null (IDEA, digests,
// unknown ids).
const CipherEntry* ztFindCipher(u32 id) noexcept;
// The entry of any cipher id, IDEA included, or null (digests, unknown ids).
const CipherEntry* ztFindCipherRow(u32 id) noexcept;
// The cipher of an OpenPGP symmetric-key algorithm number, or null (0, plaintext, and numbers the
// engine has no cipher for).
const CipherEntry* ztFindCipherByOpenPGP(u32 openPgpId) noexcept;
// The entry of a digest id, or null.
const DigestEntry* ztFindDigest(u32 id) noexcept;
// The digest of an OpenPGP hash algorithm number, or null.
const DigestEntry* ztFindDigestByOpenPGP(u32 openPgpId) noexcept;
// The digest whose OpenSSL digest has the NID, or null.
const DigestEntry* ztFindDigestByNid(int nid) noexcept;
