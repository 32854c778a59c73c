// The algorithm ids of the engine: the numbers the crypto provider's table, the options, the ZIP
// strong-encryption records and the OpenPGP code use for ciphers and digests. Code names them
// here instead of writing the numbers; what each id means (block size, key bits, OIDs, the OpenPGP
// number) is in the crypto layer's cipher table.
#pragma once

#include "core/zt_types.h"

// The cipher ids. Bits 13-15 are the class (0x6000 data cipher) and bits 9-12 the type (0x0600
// block, 0x0800 stream cipher), which the provider's iterator filter relies on. RC2 has two ids:
// 0x6602 is the older one (version 5.0), 0x6702 the corrected RC2 of later writers.
enum ZT_CIPHER_ALG : u32 {
    ZT_ALG_DES = 0x6601,
    ZT_ALG_RC2_OLD = 0x6602,
    ZT_ALG_3DES = 0x6603,  // three keys, 168 bits
    ZT_ALG_3DES_112 = 0x6609,
    ZT_ALG_AES_128 = 0x660E,
    ZT_ALG_AES_192 = 0x660F,
    ZT_ALG_AES_256 = 0x6610,
    ZT_ALG_RC2 = 0x6702,
    ZT_ALG_IDEA = 0x6705,
    ZT_ALG_CAST5 = 0x6706,
    ZT_ALG_RC4 = 0x6801,
};

// The digest algorithm ids (the hash rows of the algorithm table).
enum ZT_HASH_ALG : u32 {
    ZT_HASH_MD5 = 0x8003,
    ZT_HASH_SHA1 = 0x8004,
    ZT_HASH_SHA256 = 0x800C,
    ZT_HASH_SHA384 = 0x800D,
    ZT_HASH_SHA512 = 0x800E,
};
// An HMAC reports its digest's id plus this.
inline constexpr u32 ZT_HASH_HMAC_OFFSET = 0x200;
