/*
 * Converts DSA signatures between DER and two reversed halves of equal width, reverses byte blocks
 * and verifies RSA-PSS signatures. Both DSA directions work on the magnitude: padding appears as
 * trailing zeros in the stored form and is stripped again before DER is written. Hash ids go
 * through ztFindDigest, but an unknown id is treated differently: ztSignatureDigest falls back to
 * SHA-1, while ztVerifySignaturePSS throws.
 */
#include "certificates/signature_format.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <vector>

#include "core/zt_exception.h"
#include "crypto/cipher_table.h"
#include "crypto/crypto_provider.h"

void ztInPlaceReverse(u8* buf, u32 len) noexcept {
    if (!buf || len <= 1) return;
    // Swaps from both ends towards the middle; with 5 bytes, 0 trades with 4 and 1 with 3, and
    // byte 2 stays.
    for (u32 i = 0, j = len - 1; i < j; ++i, --j) {
        const u8 t = buf[i];
        buf[i] = buf[j];
        buf[j] = t;
    }
}

void ztReverse(u8* dst, const u8* src, u32 len) noexcept {
    if (!dst || !src) return;
    for (u32 j = 0; j < len; ++j) dst[j] = src[len - 1 - j];
}

bool ztIsRsaKeyType(i32 keyType) noexcept { return keyType == 6 || keyType == 19; }

bool ztIsDsaKeyType(i32 keyType) noexcept {
    return keyType == 116 || keyType == 67 || keyType == 66 || keyType == 113 || keyType == 70;
}

bool ztOpenSSL2CAPI_DSA(const ZtBuffer& der, ZtBuffer& out) {
    const u8* p = der.bytes();
    const u32 n = der.getLength();
    if (!p || n <= 2 || p[0] != 0x30) return false;
    // Short form: the length byte follows the tag. Long form with one length byte (0x81): the
    // content length is the byte after it. A DSA signature never needs more.
    u32 lengthAt = 1;
    if (p[1] & 0x80) {
        if (p[1] != 0x81) return false;
        lengthAt = 2;
    }
    // Ensures at least one byte after the length field, so `n - start` below cannot wrap.
    if (lengthAt + 1 >= n) return false;
    const u32 content = p[lengthAt];
    const u32 start = lengthAt + 1;
    // More than 3 content bytes make the first INTEGER's tag and length readable. Bytes after the
    // SEQUENCE are tolerated.
    if (content <= 3 || content > n - start) return false;
    const u8* c = p + start;
    if (c[0] != 0x02 || (c[1] & 0x80)) return false;
    const u32 rLength = c[1];
    // Leaves room for both two-byte INTEGER headers, so s[0] and s[1] lie inside the content.
    if (content < rLength + 4) return false;
    const u8* s = c + 2 + rLength;
    if (s[0] != 0x02 || (s[1] & 0x80)) return false;
    const u32 sLength = s[1];
    if (content != rLength + sLength + 4) return false;
    // Half of the room the input gives both numbers; a number longer than that (r with a sign
    // byte beside an s with leading zeros dropped) widens both halves instead of being refused.
    u32 w = (n - lengthAt - 4) / 2;
    // With 46 bytes of DER and 20-byte r and s, w is (46 - 1 - 4) / 2 = 20. With r of 21 bytes and
    // s of 19 it starts at 20 too, and r widens it to 21.
    if (rLength > w) w = rLength;
    if (sLength > w) w = sLength;
    if (w == 0) return false;

    ZtBuffer result;
    result.allocate(2 * w, true);
    // The most significant byte lands last, so the zeros left after a short number act as its
    // leading zeros and do not change its value.
    ztReverse(result.bytes(), c + 2, rLength);
    ztReverse(result.bytes() + w, s + 2, sLength);
    out = std::move(result);
    return true;
}

namespace {

// Appends a DER INTEGER of the magnitude held least significant byte first.
void appendInteger(std::vector<u8>& der, const u8* lsbFirst, u32 length) {
    while (length > 0 && lsbFirst[length - 1] == 0) --length;
    std::vector<u8> value;
    value.reserve(length + 1);
    for (u32 i = length; i > 0; --i) value.push_back(lsbFirst[i - 1]);
    // A DER INTEGER is signed, so a set top bit needs a zero byte in front: stored bytes 01 80
    // turn into 80 01 and then 00 80 01. A zero magnitude becomes the single byte 00.
    if (value.empty() || (value[0] & 0x80)) value.insert(value.begin(), 0);
    der.push_back(0x02);
    const size_t size = value.size();
    // Shortest length form that fits: 127 is written as 7F, 200 as 81 C8 and 300 as 82 01 2C.
    if (size < 0x80) {
        der.push_back(static_cast<u8>(size));
    } else if (size <= 0xFF) {
        der.push_back(0x81);
        der.push_back(static_cast<u8>(size));
    } else {
        der.push_back(0x82);
        der.push_back(static_cast<u8>(size >> 8));
        der.push_back(static_cast<u8>(size));
    }
    der.insert(der.end(), value.begin(), value.end());
}

}  // namespace

void ztCAPI2OpenSSL_DSA(const u8* data, u32 size, ZtBuffer& out) {
    if (!data || size < 2) return;
    const u32 w = size / 2;
    std::vector<u8> content;
    appendInteger(content, data, w);
    appendInteger(content, data + w, w);
    std::vector<u8> der;
    der.push_back(0x30);
    const size_t length = content.size();
    // Two 20-byte halves give at most 2 x (2 + 21) = 46 content bytes and stay in the short form;
    // larger halves need the long ones.
    if (length < 0x80) {
        der.push_back(static_cast<u8>(length));
    } else if (length <= 0xFF) {
        der.push_back(0x81);
        der.push_back(static_cast<u8>(length));
    } else {
        der.push_back(0x82);
        der.push_back(static_cast<u8>(length >> 8));
        der.push_back(static_cast<u8>(length));
    }
    der.insert(der.end(), content.begin(), content.end());
    out.assign(der.data(), static_cast<u32>(der.size()));
}

const EVP_MD* ztSignatureDigest(u32 hashAlg) noexcept {
    const DigestEntry* entry = ztFindDigest(hashAlg);
    return entry ? entry->digest() : EVP_sha1();
}

bool ztVerifySignaturePSS(EVP_PKEY* key, u32 hashAlg, const u8* digest, u32 digestLen,
                          const u8* signature, u32 signatureLen) {
    InitOpenSSL::Init();
    if (!key || !digest || !signature || digestLen == 0 || signatureLen == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    const DigestEntry* entry = ztFindDigest(hashAlg);
    if (!entry) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    const EVP_MD* md = entry->digest();
    if (static_cast<int>(digestLen) != EVP_MD_get_size(md)) return false;
    // OpenSSL's separate RSA-PSS key type has another id and also answers false here.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // The order matters: the context must be initialised before it takes parameters, and PSS
    // padding must be set before the mask digest and salt length are accepted. EVP_PKEY_verify can
    // return a negative value on error, hence the comparison with 1.
    const bool ok = EVP_PKEY_verify_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
                    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) > 0 &&
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(digestLen)) > 0 &&
                    EVP_PKEY_verify(ctx, signature, signatureLen, digest, digestLen) == 1;
    EVP_PKEY_CTX_free(ctx);
    // A signature that does not match leaves errors queued, which would otherwise show up in a
    // later OpenSSL call.
    ERR_clear_error();
    return ok;
}
