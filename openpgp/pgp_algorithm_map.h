// Translation between the OpenPGP algorithm numbers of RFC 4880 (section 9) and the engine's
// algorithm ids. Ciphers and digests map through the crypto layer's one cipher table; the
// public-key numbers map to the engine's two signature ids. Every value outside a map raises 509.
#pragma once

#include "core/zt_types.h"

// The engine's signature algorithm ids.
enum ZT_SIGN_ALG : u32 {
    ZT_SIGN_DSS = 0x2200,
    ZT_SIGN_RSA = 0x2400,
};

// OpenPGP public-key algorithm numbers the key code handles (1 to 3 are all RSA).
enum ZT_PGP_PUBLIC_KEY_ALG : u32 {
    ZT_PGP_RSA = 1,
    ZT_PGP_RSA_ENCRYPT = 2,
    ZT_PGP_RSA_SIGN = 3,
    ZT_PGP_ELGAMAL = 16,
    ZT_PGP_DSA = 17,
};

// The OpenPGP symmetric-key number of a cipher id (IDEA 1, 3DES 2, CAST5 3, AES 7, 8, 9).
u8 ztCALG2PGPCrypt(u32 algId);
// The cipher id of an OpenPGP symmetric-key number, with its key length in octets.
u16 ztPGPCrypt2CALG(u32 pgpId, u32& keyLen);
// The key length in octets of a cipher id that OpenPGP knows.
u32 ztGetKeyLen(u32 algId);
// The OpenPGP hash number of a digest id (MD5 1, SHA-1 2, SHA-256 8, SHA-384 9, SHA-512 10).
u8 ztCALG2PGPHash(u32 hashId);
// The digest id of an OpenPGP hash number, with its digest length in octets when asked.
u16 ztPGPHash2CALG(u32 pgpId, u32* digestLen);
// The signature id of an OpenPGP public-key number: 0 to 3 RSA, 17 DSA.
u16 ztPGPSign2CALG(u32 pgpKeyAlg);
// OpenSSL's NID of a digest id.
int ztCALG2NID(u32 hashId);
