// The OpenSSL 3 side of the OpenPGP key operations: RSA and DSA keys built from their numbers
// (EVP_PKEY_fromdata), digests signed and verified through EVP, raw RSA, the EME-PKCS1-v1_5
// encoding of session keys, Elgamal in constant time over BIGNUM, and the MPI form of numbers.
// Only the OpenPGP key code uses these.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

struct ZtBnFree {
    void operator()(BIGNUM* number) const noexcept { BN_clear_free(number); }
};
struct ZtPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct ZtBnCtxFree {
    void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
using ZtBnPtr = std::unique_ptr<BIGNUM, ZtBnFree>;
using ZtPkeyPtr = std::unique_ptr<EVP_PKEY, ZtPkeyFree>;
using ZtBnCtxPtr = std::unique_ptr<BN_CTX, ZtBnCtxFree>;

// A big number from big-endian octets, or a copy; out of memory 101.
ZtBnPtr ztPGPNumber(const u8* data, u32 length);
ZtBnPtr ztPGPCopy(const BIGNUM* number);
// Marks a secret number for constant-time arithmetic.
void ztPGPSecret(BIGNUM* number) noexcept;

// The secret numbers of an RSA key as OpenPGP stores them (u = p^-1 mod q).
struct ZtPGPRsaSecret {
    const BIGNUM* d;
    const BIGNUM* p;
    const BIGNUM* q;
    const BIGNUM* u;
};
// An RSA key of n and e, with the secret part when given; null when OpenSSL refuses the numbers.
ZtPkeyPtr ztPGPMakeRsaKey(const BIGNUM* n, const BIGNUM* e, const ZtPGPRsaSecret* secret);
// A DSA key of p, q, g and y, with x when given; null when OpenSSL refuses the numbers.
ZtPkeyPtr ztPGPMakeDsaKey(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y,
                          const BIGNUM* x);
// A new reference to `key` (null stays null).
ZtPkeyPtr ztPGPShare(EVP_PKEY* key);

// Signs a finished digest: RSA as PKCS #1 v1.5 with the DigestInfo of `md`; DSA as DER (the
// digest cut to q's length by OpenSSL, as OpenPGP wants). False when OpenSSL fails.
bool ztPGPSignDigest(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLength,
                     ZtBuffer& signature);
// True only when OpenSSL reports a valid signature.
bool ztPGPVerifyDigest(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLength,
                       const u8* signature, u32 signatureLength);
// RSA with `padding` (RSA_NO_PADDING, RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING); false on any
// failure. Decryption needs the secret part.
bool ztPGPRsaEncrypt(EVP_PKEY* key, int padding, const u8* in, u32 length, ZtBuffer& out);
bool ztPGPRsaDecrypt(EVP_PKEY* key, int padding, const u8* in, u32 length,
                     ZtSimpleSecureBuffer& out);
// The octets of the key's modulus (RSA_size), 0 for a key that is not RSA.
u32 ztPGPRsaSize(EVP_PKEY* key);

// EME-PKCS1-v1_5 (RFC 8017, 7.2.1): `message` padded to `k` octets with random non-zero octets.
// False when the message does not leave room for 8 of them.
bool ztPGPPadPkcs1(const u8* message, u32 length, u32 k, ZtSimpleSecureBuffer& out);
// The message of an EME-PKCS1-v1_5 block of `k` octets; false for a block that is not one. The
// whole block is examined whatever it holds, so the time taken does not tell where it failed.
bool ztPGPUnpadPkcs1(const u8* block, u32 k, ZtSimpleSecureBuffer& out);

// Elgamal over p, g, y: a = g^k mod p, b = y^k * m mod p with a fresh secret k; false on failure.
bool ztPGPElgamalEncrypt(const BIGNUM* p, const BIGNUM* g, const BIGNUM* y, const BIGNUM* m,
                         ZtBnPtr& a, ZtBnPtr& b);
// m = b * (a^x)^-1 mod p, every step with x or its result in constant time; null on failure.
ZtBnPtr ztPGPElgamalDecrypt(const BIGNUM* p, const BIGNUM* x, const BIGNUM* a, const BIGNUM* b);

// Appends an MPI: the bit count and the value without leading zero octets.
void ztPGPAppendMpi(ZtBuffer& out, const u8* value, u32 length);
void ztPGPAppendMpi(ZtBuffer& out, const BIGNUM* number);
// The number as exactly `length` big-endian octets (left-padded); false when it is longer.
bool ztPGPNumberBytes(const BIGNUM* number, u32 length, ZtSimpleSecureBuffer& out);
