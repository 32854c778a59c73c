// Signing, verification, encryption and decryption with an asymmetric key, standing in for the
// platform's sign, verify, encrypt and decrypt transforms: OpenSSL's EVP_PKEY operations with
// PKCS#1 v1.5 padding for RSA keys (DSA and EC keys sign and verify in their DER form). The
// digest is signed as given (the caller hashed the data); `md` names its algorithm, which RSA
// writes into the DigestInfo. Results are in OpenSSL's byte order (most significant byte first).
//
// Used by the X.509 certificate for hash signing and recipient key wrapping.
#pragma once

#include <openssl/evp.h>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

// Signs a digest. False (nothing changed) when the key refuses: no private part, a digest of the
// wrong size for `md`, an operation the key cannot do.
bool ztTransformSign(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLen,
                     ZtSimpleSecureBuffer& signature);
// True exactly when the signature verifies.
bool ztTransformVerify(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLen,
                       const u8* signature, u32 signatureLen);
// RSA encryption with PKCS#1 v1.5 padding. False when the key cannot encrypt or the data is too
// long for it.
bool ztTransformEncrypt(EVP_PKEY* key, const u8* data, u32 length, ZtBuffer& out);
// RSA decryption with PKCS#1 v1.5 padding into a secure buffer. False on any failure (a wrong key
// or damaged data looks the same).
bool ztTransformDecrypt(EVP_PKEY* key, const u8* data, u32 length, ZtSimpleSecureBuffer& out);
