// Conversions between the signature forms of OpenSSL (big-endian numbers, DSA signatures as a DER
// SEQUENCE of r and s) and the stored form of the engine (least significant byte first, DSA as the
// two halves r and s side by side), and the RSA-PSS check the OpenPGP code uses. The certificate
// classes and the OpenPGP key code call these; nothing else converts byte orders.
#pragma once

#include <openssl/evp.h>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

// Reverses `len` bytes in place; nothing happens for a null buffer or len <= 1.
void ztInPlaceReverse(u8* buf, u32 len) noexcept;
// Writes src reversed into dst (dst[j] = src[len - 1 - j]); nothing for a null pointer. The two
// blocks must not overlap.
void ztReverse(u8* dst, const u8* src, u32 len) noexcept;

// OpenSSL's public-key type numbers as the signature-format operations take them.
bool ztIsRsaKeyType(i32 keyType) noexcept;  // 6 and 19
bool ztIsDsaKeyType(i32 keyType) noexcept;  // 116, 67, 66, 113 and 70

// A DER DSA signature (SEQUENCE of two INTEGERs) into the stored form: 2 x w bytes, r and s each
// least significant byte first and zero-padded to w, where w is half the space the input gives the
// two numbers, or the longer number's length when that is more. False, with `out` untouched, for
// anything but a well-formed pair that fits its input. Never reads outside `der`.
bool ztOpenSSL2CAPI_DSA(const ZtBuffer& der, ZtBuffer& out);
// The stored form back into DER: the first size / 2 bytes are r, the next size / 2 bytes s (an odd
// last byte is ignored), each least significant byte first. Leading zeros are dropped and a sign
// byte added where the top bit is set; a half that is all zeros becomes the INTEGER 0. Size 0 (or
// 1) leaves `out` untouched.
void ztCAPI2OpenSSL_DSA(const u8* data, u32 size, ZtBuffer& out);

// Checks an RSA-PSS signature over a digest with the RSA public key of `key`: the mask function
// and digest follow `hashAlg` (0x8003 MD5, 0x8004 SHA-1, 0x800C SHA-256, 0x800D SHA-384, 0x800E
// SHA-512; anything else 509) and the salt is `digestLen` bytes long. A null key, digest or
// signature, or a zero length: 104. A digest that is not of the algorithm's size, a key that is
// not RSA, or a signature that does not verify answers false.
bool ztVerifySignaturePSS(EVP_PKEY* key, u32 hashAlg, const u8* digest, u32 digestLen,
                          const u8* signature, u32 signatureLen);

// The OpenSSL digest of a signature hash id: 0x800C, 0x800D, 0x800E the SHA-2 family, 0x8003 MD5,
// any other id SHA-1 (the signing rule of the key store).
const EVP_MD* ztSignatureDigest(u32 hashAlg) noexcept;
