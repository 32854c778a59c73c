/*
 * Turns OpenPGP's bare numbers into OpenSSL keys and runs signing, encryption and padding with
 * them. RSA and DSA numbers are gathered in a parameter builder from which fromParams makes the
 * key; each EVP operation then opens its own context through contextOf, so only the key passes
 * from one call to the next. Elgamal works on the numbers themselves. The signing, RSA and Elgamal
 * functions build their results aside and hand them over only on success. A refused operation
 * comes back as false or null, while a number that cannot be allocated throws.
 */
#include "openpgp/pgp_openssl_keys.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"
#include "openpgp/pgp_framing.h"

namespace {

struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* build) const noexcept { OSSL_PARAM_BLD_free(build); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Gives null on failure, as `key` is set only when EVP_PKEY_fromdata succeeds. The builder holds
// references to the numbers pushed into it until OSSL_PARAM_BLD_to_param copies them, so the
// caller must keep them alive up to this call.
ZtPkeyPtr fromParams(const char* type, int selection, OSSL_PARAM_BLD* build) {
    InitOpenSSL::Init();
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    if (!params) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params);
    // The parameters hold copies of secret numbers: wiped before they are freed.
    for (OSSL_PARAM* param = params; param->key; ++param)
        if (param->data && param->data_size) OPENSSL_cleanse(param->data, param->data_size);
    OSSL_PARAM_free(params);
    return ZtPkeyPtr(key);
}

// A null key gives a null context, which the callers turn into failure.
PkeyCtxPtr contextOf(EVP_PKEY* key) {
    InitOpenSSL::Init();
    return PkeyCtxPtr(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr);
}

bool isRsa(EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// All ones when `a` is 0, else 0; no branch on the value.
u32 zeroMask(u32 a) { return static_cast<u32>(-static_cast<i32>(((a | (0u - a)) >> 31) ^ 1)); }

}  // namespace

// No octets make the number 0, and leading zero octets change nothing.
ZtBnPtr ztPGPNumber(const u8* data, u32 length) {
    BIGNUM* number = BN_bin2bn(data, static_cast<int>(length), nullptr);
    if (!number) throw ZtException(ZT_E_OUT_OF_MEMORY);
    return ZtBnPtr(number);
}

// Null passes through, so an optional number stays absent instead of failing.
ZtBnPtr ztPGPCopy(const BIGNUM* number) {
    if (!number) return nullptr;
    BIGNUM* copy = BN_dup(number);
    if (!copy) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // BN_dup does not carry the constant-time mark over; without this line the copy of a secret
    // would lose it.
    if (BN_get_flags(number, BN_FLG_CONSTTIME)) BN_set_flags(copy, BN_FLG_CONSTTIME);
    return ZtBnPtr(copy);
}

void ztPGPSecret(BIGNUM* number) noexcept {
    if (number) BN_set_flags(number, BN_FLG_CONSTTIME);
}

ZtPkeyPtr ztPGPMakeRsaKey(const BIGNUM* n, const BIGNUM* e, const ZtPGPRsaSecret* secret) {
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build || !n || !e) return nullptr;
    if (!OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e))
        return nullptr;
    if (!secret) return fromParams("RSA", EVP_PKEY_PUBLIC_KEY, build.get());

    // OpenPGP's coefficient is p^-1 mod q, OpenSSL's is q'^-1 mod p' for its factors p' and q':
    // with p and q swapped the stored coefficient is the one OpenSSL expects.
    const BIGNUM* p = secret->q;
    // With p = 3, q = 11 and d = 7 the stored u is 3^-1 mod 11 = 4. Swapped, p is 11 and q is 3:
    // the exponents below become 7 mod 10 = 7 and 7 mod 2 = 1, and 4 is the coefficient q^-1 mod
    // p.
    const BIGNUM* q = secret->p;
    // A secret part with a number missing gives null, not a public-only key. 1 is refused because
    // p - 1 and q - 1 are the moduli below, and nothing can be divided by 0.
    if (!p || !q || !secret->d || !secret->u || BN_is_zero(p) || BN_is_zero(q) || BN_is_one(p) ||
        BN_is_one(q))
        return nullptr;
    ZtBnCtxPtr ctx(BN_CTX_secure_new());
    ZtBnPtr p1(BN_dup(p));
    ZtBnPtr q1(BN_dup(q));
    ZtBnPtr dp(BN_secure_new());
    ZtBnPtr dq(BN_secure_new());
    if (!ctx || !p1 || !q1 || !dp || !dq) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // ZtPGPRsaSecret has no d mod (p - 1) or d mod (q - 1), so both are derived here; they are as
    // secret as d.
    ztPGPSecret(dp.get());
    ztPGPSecret(dq.get());
    if (!BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1) ||
        !BN_mod(dp.get(), secret->d, p1.get(), ctx.get()) ||
        !BN_mod(dq.get(), secret->d, q1.get(), ctx.get()))
        return nullptr;
    if (!OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, secret->d) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, secret->u))
        return nullptr;
    return fromParams("RSA", EVP_PKEY_KEYPAIR, build.get());
}

ZtPkeyPtr ztPGPMakeDsaKey(const BIGNUM* p, const BIGNUM* q, const BIGNUM* g, const BIGNUM* y,
                          const BIGNUM* x) {
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build || !p || !q || !g || !y) return nullptr;
    if (!OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_Q, q) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, y))
        return nullptr;
    // x decides the kind of key: without it nothing private is pushed and the selection asks for
    // the public part only.
    if (x && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, x)) return nullptr;
    return fromParams("DSA", x ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, build.get());
}

ZtPkeyPtr ztPGPShare(EVP_PKEY* key) {
    // The returned pointer frees one reference, so one must be added first, or the key would be
    // freed under its other owner.
    if (!key || EVP_PKEY_up_ref(key) != 1) return nullptr;
    return ZtPkeyPtr(key);
}

bool ztPGPSignDigest(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLength,
                     ZtBuffer& signature) {
    PkeyCtxPtr ctx = contextOf(key);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return false;
    // Only RSA needs the padding and the digest's name; for any other key `md` is not looked at.
    if (isRsa(key)) {
        if (!md || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
            return false;
    }
    // The call without a buffer yields the greatest length, the second call the real one. A DER
    // signature can be shorter than the greatest length, so only the second value says how many
    // octets to keep.
    size_t length = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest, digestLength) != 1 || length == 0 ||
        length > 0xFFFF)
        return false;
    ZtBuffer made;
    made.allocate(static_cast<u32>(length), false);
    if (EVP_PKEY_sign(ctx.get(), made.bytes(), &length, digest, digestLength) != 1) return false;
    signature.assign(made.bytes(), static_cast<u32>(length));
    return true;
}

bool ztPGPVerifyDigest(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLength,
                       const u8* signature, u32 signatureLength) {
    PkeyCtxPtr ctx = contextOf(key);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    if (isRsa(key)) {
        if (!md || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
            return false;
    }
    // OpenSSL answers 0 for a mismatch and a negative value for an error; comparing with 1 keeps
    // an error from passing as valid.
    return EVP_PKEY_verify(ctx.get(), signature, signatureLength, digest, digestLength) == 1;
}

u32 ztPGPRsaSize(EVP_PKEY* key) {
    if (!isRsa(key)) return 0;
    const int size = EVP_PKEY_get_size(key);
    return size > 0 ? static_cast<u32>(size) : 0;
}

// With RSA_NO_PADDING OpenSSL wants input exactly as long as the modulus, which is what
// ztPGPPadPkcs1 makes when its `k` is ztPGPRsaSize.
bool ztPGPRsaEncrypt(EVP_PKEY* key, int padding, const u8* in, u32 length, ZtBuffer& out) {
    PkeyCtxPtr ctx = contextOf(key);
    if (!isRsa(key) || !ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1)
        return false;
    size_t size = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, length) != 1 || size == 0 || size > 0xFFFF)
        return false;
    ZtBuffer made;
    made.allocate(static_cast<u32>(size), false);
    if (EVP_PKEY_encrypt(ctx.get(), made.bytes(), &size, in, length) != 1) return false;
    out.assign(made.bytes(), static_cast<u32>(size));
    return true;
}

bool ztPGPRsaDecrypt(EVP_PKEY* key, int padding, const u8* in, u32 length,
                     ZtSimpleSecureBuffer& out) {
    PkeyCtxPtr ctx = contextOf(key);
    if (!isRsa(key) || !ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1)
        return false;
    size_t size = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, length) != 1 || size == 0 || size > 0xFFFF)
        return false;
    ZtSimpleSecureBuffer made;
    made.allocate(static_cast<u32>(size), false);
    // `size` shrinks here from the buffer's length to the message's once padding is removed. An
    // empty plaintext counts as failure.
    if (EVP_PKEY_decrypt(ctx.get(), made.bytes(), &size, in, length) != 1 || size == 0)
        return false;
    out.assign(made.bytes(), static_cast<u32>(size));
    return true;
}

bool ztPGPPadPkcs1(const u8* message, u32 length, u32 k, ZtSimpleSecureBuffer& out) {
    // `k` is tested first because k - 11 would wrap round for a smaller one. The 11 octets are 00
    // 02, eight of padding and the 00 separator.
    if (!message || k < 11 || length > k - 11) return false;
    out.allocate(k, false);
    u8* block = out.bytes();
    block[0] = 0x00;
    block[1] = 0x02;
    // For k = 256 and a message of 35 octets the fill is 218: padding at 2 to 219, the separator
    // at 220, the message at 221 to 255.
    const u32 fill = k - 3 - length;
    u8* ps = block + 2;
    if (RAND_bytes(ps, static_cast<int>(fill)) != 1) return false;
    // ztPGPUnpadPkcs1 takes the first zero octet for the separator, so a zero left in the padding
    // would end it early.
    for (u32 i = 0; i < fill; ++i) {
        while (ps[i] == 0) {
            if (RAND_bytes(ps + i, 1) != 1) return false;
        }
    }
    block[2 + fill] = 0x00;
    std::memcpy(block + 3 + fill, message, length);
    return true;
}

bool ztPGPUnpadPkcs1(const u8* block, u32 k, ZtSimpleSecureBuffer& out) {
    if (!block || k < 11) return false;
    // Conditions are masks, all ones for true and 0 for false, so they combine without a branch.
    // block[1] ^ 2 is 0 only when the octet is 2.
    u32 good = zeroMask(block[0]) & zeroMask(block[1] ^ 2u);
    u32 found = 0;      // all ones once the separator was met
    u32 separator = 0;  // its index
    for (u32 i = 2; i < k; ++i) {
        const u32 isZero = zeroMask(block[i]);
        const u32 first = isZero & ~found;
        // `first` is all ones only at the first zero octet, so the index is taken there and kept
        // through the later steps.
        separator = (separator & ~first) | (i & first);
        found |= isZero;
    }
    good &= found;
    // At least eight octets of padding, and at least one octet of message.
    good &= ~static_cast<u32>(-static_cast<i32>(separator < 10));
    // Take k = 16 with eight padding octets: the separator is at 10, both tests pass, and the five
    // octets from 11 come out. A separator at 9 leaves too little padding, one at 15 no message.
    good &= ~static_cast<u32>(-static_cast<i32>(separator + 1 >= k));
    if (!good) return false;
    out.assign(block + separator + 1, k - separator - 1);
    return true;
}

bool ztPGPElgamalEncrypt(const BIGNUM* p, const BIGNUM* g, const BIGNUM* y, const BIGNUM* m,
                         ZtBnPtr& a, ZtBnPtr& b) {
    // Montgomery exponentiation needs an odd modulus, and the size floor leaves room for a k of
    // more than 32 bits.
    if (!p || !g || !y || !m || !BN_is_odd(p) || BN_num_bits(p) < 64) return false;
    ZtBnCtxPtr ctx(BN_CTX_secure_new());
    ZtBnPtr pMinus1(BN_dup(p));
    ZtBnPtr k(BN_secure_new());
    ZtBnPtr gcd(BN_new());
    ZtBnPtr ra(BN_new());
    ZtBnPtr rb(BN_new());
    ZtBnPtr yk(BN_secure_new());
    if (!ctx || !pMinus1 || !k || !gcd || !ra || !rb || !yk) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (!BN_sub_word(pMinus1.get(), 1)) return false;
    // A random k below p - 1, coprime to it, of more than 32 bits.
    for (int tries = 0;; ++tries) {
        if (tries == 1000) return false;
        if (!BN_rand_range(k.get(), pMinus1.get())) return false;
        if (BN_is_zero(k.get()) || BN_num_bits(k.get()) <= 32) continue;
        bool coprime = false;
        // Steps k upwards until it shares no factor with p - 1. Size rule aside, with p = 23 a
        // draw of 10 goes to 11, 12 and 13, where gcd(13, 22) = 1. Neighbours are coprime, so p -
        // 2 at the latest ends the walk.
        while (BN_cmp(k.get(), pMinus1.get()) < 0) {
            if (!BN_gcd(gcd.get(), k.get(), pMinus1.get(), ctx.get())) return false;
            if (BN_is_one(gcd.get())) {
                coprime = true;
                break;
            }
            if (!BN_add_word(k.get(), 1)) return false;
        }
        if (coprime) break;
    }
    ztPGPSecret(k.get());
    // y^k is as secret as m, since dividing b by it gives m. The caller must keep m below p: the
    // product is reduced, and a larger m would decrypt to m mod p.
    if (!BN_mod_exp_mont_consttime(ra.get(), g, k.get(), p, ctx.get(), nullptr) ||
        !BN_mod_exp_mont_consttime(yk.get(), y, k.get(), p, ctx.get(), nullptr) ||
        !BN_mod_mul(rb.get(), yk.get(), m, p, ctx.get()))
        return false;
    a = std::move(ra);
    b = std::move(rb);
    return true;
}

ZtBnPtr ztPGPElgamalDecrypt(const BIGNUM* p, const BIGNUM* x, const BIGNUM* a, const BIGNUM* b) {
    if (!p || !x || !a || !b || !BN_is_odd(p) || BN_num_bits(p) < 64) return nullptr;
    // Encryption yields values reduced mod p, and a zero `a` would leave s without an inverse.
    if (BN_is_zero(a) || BN_is_zero(b) || BN_cmp(a, p) >= 0 || BN_cmp(b, p) >= 0) return nullptr;
    ZtBnCtxPtr ctx(BN_CTX_secure_new());
    // x is copied so that the constant-time mark can be set without touching the caller's number.
    ZtBnPtr secretX = ztPGPCopy(x);
    ZtBnPtr s(BN_secure_new());
    ZtBnPtr inverse(BN_secure_new());
    ZtBnPtr exponent(BN_dup(p));
    ZtBnPtr m(BN_secure_new());
    if (!ctx || !secretX || !s || !inverse || !exponent || !m)
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    ztPGPSecret(secretX.get());
    ztPGPSecret(s.get());
    ztPGPSecret(inverse.get());
    ztPGPSecret(m.get());
    // s = a^x; its inverse by Fermat (p is prime), s^(p-2), again in constant time.
    if (!BN_mod_exp_mont_consttime(s.get(), a, secretX.get(), p, ctx.get(), nullptr) ||
        !BN_sub_word(exponent.get(), 2) ||
        !BN_mod_exp_mont_consttime(inverse.get(), s.get(), exponent.get(), p, ctx.get(), nullptr) ||
        !BN_mod_mul(m.get(), b, inverse.get(), p, ctx.get()))
        return nullptr;
    // Size floor aside, with p = 23, x = 6, a = 10 and b = 19: s is 6, its inverse 4, and 19 * 4 =
    // 76 leaves m = 7. A number drops leading zero octets, so a padded block gets its first 00
    // back only through ztPGPNumberBytes.
    return m;
}

void ztPGPAppendMpi(ZtBuffer& out, const u8* value, u32 length) {
    // 00 01 FF shrinks to 01 FF, nine bits, and is written as 00 09 01 FF. A value of zeros only
    // shrinks to nothing.
    while (length > 0 && value[0] == 0) {
        ++value;
        --length;
    }
    const u16 bits = ztCalcMPI(value, length, false);
    // The count has 16 bits: 8191 octets hold at most 65528 bits, but 8192 can reach 65536.
    if (length >= 8192) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 head[2] = {static_cast<u8>(bits >> 8), static_cast<u8>(bits)};
    out.appendData(head, 2);
    if (length) out.appendData(value, length);
}

void ztPGPAppendMpi(ZtBuffer& out, const BIGNUM* number) {
    if (!number) throw ZtException(ZT_E_NO_OBJECT);
    const int length = BN_num_bytes(number);
    // The number may be secret, so its octets pass through a buffer that is wiped.
    ZtSimpleSecureBuffer value;
    if (length <= 0) {
        const u8 none = 0;
        ztPGPAppendMpi(out, &none, 0);
        return;
    }
    value.allocate(static_cast<u32>(length), false);
    BN_bn2bin(number, value.bytes());
    ztPGPAppendMpi(out, value.bytes(), value.getLength());
}

bool ztPGPNumberBytes(const BIGNUM* number, u32 length, ZtSimpleSecureBuffer& out) {
    // Zero fits any length above 0 and gives only zero octets; 0x1234 in four octets is 00 00 12
    // 34.
    if (!number || length == 0 || BN_num_bytes(number) > static_cast<int>(length)) return false;
    out.allocate(length, false);
    return BN_bn2binpad(number, out.bytes(), static_cast<int>(length)) == static_cast<int>(length);
}
