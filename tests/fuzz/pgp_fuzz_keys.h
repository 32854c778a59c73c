// Keys for the OpenPGP fuzz targets and their seeds, the same in every run so that seeds made by
// fuzz_seeds reach the targets' decryption and verification: an RSA key of primes found by
// searching up from fixed numbers, an Elgamal key over the 1536-bit MODP group of RFC 3526 and a
// DSA key over the 2048-bit group with 256-bit subgroup of RFC 5114, each with a fixed secret
// exponent and an unprotected secret part. Nothing here is secret; it only makes test keys.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <utility>

#include "api/zt_session.h"
#include "openpgp/pgp_cert.h"

namespace pgpfuzz {

// The octets are big-endian without leading zeros, so zero gives an empty string.
inline std::string octets(const BIGNUM* n) {
    std::string out(static_cast<size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// An OpenPGP multiprecision integer is a two-octet bit count, high octet first, then the value.
// 65537 has 17 bits and becomes 00 11 01 00 01.
inline std::string mpi(const BIGNUM* n) {
    const int bits = BN_num_bits(n);
    return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits)} + octets(n);
}

// A number from the SHA-512 of a label, cut to `bits` bits with its top two bits set.
inline BIGNUM* fromLabel(const char* label, int bits) {
    unsigned char digest[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(label), std::strlen(label), digest);
    std::string bytes;
    // Past 64 octets the digest repeats, XORed with the number of the repeat so that the blocks
    // differ.
    for (int i = 0; static_cast<int>(bytes.size()) * 8 < bits; ++i)
        bytes += static_cast<char>(digest[i % SHA512_DIGEST_LENGTH] ^ (i / SHA512_DIGEST_LENGTH));
    BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()), nullptr);
    // Whole octets were collected, so the surplus low bits are dropped: 255 bits take 32 octets
    // and shift right by one.
    BN_rshift(n, n, static_cast<int>(bytes.size()) * 8 - bits);
    // With the top two bits set, each 512-bit prime is at least 0.75 * 2^512, so the product of
    // two has exactly 1024 bits.
    BN_set_bit(n, bits - 1);
    BN_set_bit(n, bits - 2);
    return n;
}

// The search starts at an odd number and steps by 2, so it tests odd candidates only. The caller
// frees the result.
inline BIGNUM* primeFrom(const char* label, int bits, BN_CTX* ctx) {
    BIGNUM* p = fromLabel(label, bits);
    BN_set_bit(p, 0);
    BIGNUM* pm1 = BN_new();
    BIGNUM* gcd = BN_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    for (;;) {
        BN_sub(pm1, p, BN_value_one());
        BN_gcd(gcd, pm1, e, ctx);
        // p - 1 must share no factor with 65537, or the RSA exponent would have no inverse modulo
        // phi.
        if (BN_is_one(gcd) && BN_check_prime(p, ctx, nullptr) == 1) break;
        BN_add_word(p, 2);
    }
    BN_free(pm1);
    BN_free(gcd);
    BN_free(e);
    return p;
}

// Version 4, a four-octet creation time and the algorithm number. The explicit length 5 keeps the
// zero octet that ends the literal.
inline std::string keyHead(u8 algorithm) {
    return std::string("\x04\x5F\x5E\x10\x00", 5) + static_cast<char>(algorithm);
}

// The zero octet after the public part marks the secret numbers as unprotected. The sum of their
// octets modulo 65536 follows, high octet first: 00 11 01 00 01 adds up to 00 13.
inline std::string withSecret(const std::string& publicPart, const std::string& secret) {
    u32 sum = 0;
    for (char c : secret) sum += static_cast<u8>(c);
    return publicPart + '\0' + secret + static_cast<char>((sum >> 8) & 0xFF) +
           static_cast<char>(sum & 0xFF);
}

// Secret-key packet bodies (version 4, unprotected).
inline const std::string& rsaSecretBody() {
    // Built on the first call and kept, so later calls return the same string.
    static const std::string body = [] {
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* p = primeFrom("cindervox fuzz rsa p", 512, ctx);
        BIGNUM* q = primeFrom("cindervox fuzz rsa q", 512, ctx);
        // OpenPGP wants p below q, because u is the inverse of p modulo q. Swapping must come
        // before u is computed.
        if (BN_cmp(p, q) > 0) std::swap(p, q);
        BIGNUM* n = BN_new();
        BN_mul(n, p, q, ctx);
        BIGNUM* e = BN_new();
        BN_set_word(e, 65537);
        BIGNUM* phi = BN_new();
        BIGNUM* p1 = BN_dup(p);
        BIGNUM* q1 = BN_dup(q);
        BN_sub_word(p1, 1);
        BN_sub_word(q1, 1);
        BN_mul(phi, p1, q1, ctx);
        BIGNUM* d = BN_mod_inverse(nullptr, e, phi, ctx);
        BIGNUM* u = BN_mod_inverse(nullptr, p, q, ctx);
        // Order matters: n and e are public, then d, p, q and u are secret.
        std::string out =
            withSecret(keyHead(1) + mpi(n) + mpi(e), mpi(d) + mpi(p) + mpi(q) + mpi(u));
        for (BIGNUM* x : {p, q, n, e, phi, p1, q1, d, u}) BN_free(x);
        BN_CTX_free(ctx);
        return out;
    }();
    return body;
}

inline const std::string& elgamalSecretBody() {
    static const std::string body = [] {
        BN_CTX* ctx = BN_CTX_new();
        // Given a null argument, OpenSSL allocates the number, so it is freed below with the
        // others.
        BIGNUM* p = BN_get_rfc3526_prime_1536(nullptr);
        BIGNUM* g = BN_new();
        BN_set_word(g, 2);
        BIGNUM* x = fromLabel("cindervox fuzz elgamal x", 256);
        BIGNUM* y = BN_new();
        BN_mod_exp(y, g, x, p, ctx);
        // p, g and y = g^x mod p are public; x is the only secret number.
        std::string out = withSecret(keyHead(16) + mpi(p) + mpi(g) + mpi(y), mpi(x));
        for (BIGNUM* v : {p, g, x, y}) BN_free(v);
        BN_CTX_free(ctx);
        return out;
    }();
    return body;
}

// Stays an empty string if OpenSSL cannot produce the group parameters.
inline const std::string& dsaSecretBody() {
    static const std::string body = [] {
        std::string out;
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DHX", nullptr);
        EVP_PKEY* params = nullptr;
        char group[] = "dh_2048_256";
        // Length 0 makes OpenSSL measure the name with strlen.
        OSSL_PARAM set[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                            OSSL_PARAM_construct_end()};
        if (pctx && EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_params(pctx, set) == 1 &&
            EVP_PKEY_paramgen(pctx, &params) == 1) {
            // These must start as null: the getter then allocates each number, and this block
            // frees it.
            BIGNUM *p = nullptr, *q = nullptr, *g = nullptr;
            EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_P, &p);
            EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_Q, &q);
            EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_G, &g);
            BN_CTX* ctx = BN_CTX_new();
            BIGNUM* x = fromLabel("cindervox fuzz dsa x", 255);
            // Keeps x below q. A 255-bit x is already smaller than the 256-bit q, so the value
            // does not change.
            BN_mod(x, x, q, ctx);
            BIGNUM* y = BN_new();
            BN_mod_exp(y, g, x, p, ctx);
            out = withSecret(keyHead(17) + mpi(p) + mpi(q) + mpi(g) + mpi(y), mpi(x));
            for (BIGNUM* v : {p, q, g, x, y}) BN_free(v);
            BN_CTX_free(ctx);
        }
        // Outside the block so that failed generation is cleaned up too; both calls accept null.
        EVP_PKEY_free(params);
        EVP_PKEY_CTX_free(pctx);
        return out;
    }();
    return body;
}

// Packet tag 5 is a secret key and 13 a user ID; the key goes in first, and the user ID is 23
// octets long.
inline ZtPtr<PGPCert> certOf(ZtSession* session, const std::string& body) {
    ZtPtr<PGPCert> cert = PGPCert::create();
    ZtBuffer b;
    b.assign(body.data(), static_cast<u32>(body.size()));
    cert->addPacket(session, 5, b, false, true);
    ZtBuffer uid;
    uid.assign("Fuzz <fuzz@example.org>", 23);
    cert->addPacket(session, 13, uid, false, true);
    return cert;
}

// A version 4 signature body (binary document, SHA-256 of `data`) by `signer`.
inline std::string signatureBody(ZtSession* session, PGPCert* signer, u8 algorithm,
                                 const std::string& data) {
    u8 id[8];
    signer->key().getKeyIdBytes(id);
    // One subpacket: length 5, type 2 (creation time), and the same four time octets as in
    // keyHead.
    const std::string hashed = std::string("\x05\x02\x5F\x5E\x10\x00", 6);
    // Version 4, type 0 (binary document), the public-key algorithm, and 8 for SHA-256. The
    // algorithm is not checked against the signer's key, so the caller must pass the matching
    // number.
    std::string head = std::string("\x04\x00", 2) + static_cast<char>(algorithm) + '\x08';
    head += static_cast<char>(hashed.size() >> 8);
    head += static_cast<char>(hashed.size());
    head += hashed;
    // Length 9, type 16 (issuer), then the key ID. This area is not part of the hash.
    const std::string unhashed =
        std::string("\x09\x10", 2) + std::string(reinterpret_cast<char*>(id), 8);
    ZtPtr<ZtHash> hash = ztCreateHash(session, 0x800C);
    // The order is fixed by the format: data, then the hashed head, then the trailer.
    hash->calculate(data.data(), static_cast<u32>(data.size()));
    hash->calculate(head.data(), static_cast<u32>(head.size()));
    // The trailer ends in a four-octet length of the head. The head has 4 + 2 + 6 = 12 octets, so
    // the last octet alone holds it: 04 FF 00 00 00 0C.
    const std::string trailer =
        std::string("\x04\xFF\x00\x00\x00", 5) + static_cast<char>(head.size());
    hash->calculate(trailer.data(), static_cast<u32>(trailer.size()));
    ZtBuffer digest, value;
    hash->getHashValue(digest);
    // An empty string tells the caller that signing did not work.
    if (!signer->signHash(session, hash.get(), value, 0)) return {};
    // After the unhashed area (10 octets, length 00 0A) come the first two digest octets, then the
    // signature value exactly as signHash delivered it, with no framing added here.
    return head + static_cast<char>(unhashed.size() >> 8) + static_cast<char>(unhashed.size()) +
           unhashed + std::string(reinterpret_cast<const char*>(digest.bytes()), 2) +
           std::string(reinterpret_cast<const char*>(value.bytes()), value.getLength());
}

}  // namespace pgpfuzz
