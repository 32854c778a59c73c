/*
 * Computes a keyed digest through OpenSSL's EVP_MAC. init builds a keyed context and a duplicate
 * of it; calculate feeds data into the first, getHashValue finishes it and caches the result in
 * value_, and reset replaces it with a new copy of the duplicate. A nonzero valueLength_ marks the
 * value as finished, and calculate and getHashValue both branch on it. ztGet_HMAC_DER_OID stands
 * apart and only looks up table rows.
 */
#include "crypto/crypto_hmac.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

#include "core/zt_memory.h"
#include "crypto/cipher_table.h"
#include "crypto/crypto_provider.h"

ZtPtr<CryptoHMAC> CryptoHMAC::create(ZtCryptoAlg* alg, const void* key, u32 keyLength) {
    // The cast also yields null for a null alg, so that case throws the same error.
    if (!dynamic_cast<CryptoAlgorithm*>(alg)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<CryptoHMAC> hmac(ztNew<CryptoHMAC>(alg));
    hmac->init(key, keyLength);
    return hmac;
}

u32 CryptoHMAC::getAlgorithmID() {
    // For the digest id 0x800C and the offset 0x200 this gives 0x820C; the mask keeps the sum
    // within 16 bits.
    return algorithm_ ? ((algorithm_->id() + ZT_HASH_HMAC_OFFSET) & 0xFFFF) : 0;
}

void CryptoHMAC::close(bool all) noexcept {
    valueLength_ = 0;
    if (all) {
        EVP_MAC_CTX_free(context_);
        EVP_MAC_CTX_free(savedContext_);
        context_ = savedContext_ = nullptr;
        ready_ = 0;
        ztCleanseMemory(value_, sizeof(value_));
    }
}

void CryptoHMAC::init(const void* key, u32 keyLength) {
    // Only ids whose top three of 16 bits are 100 pass, that is 0x8000 to 0x9FFF.
    if (!algorithm_ || (algorithm_->id() & 0xE000) != 0x8000) throw ZtException(ZT_E_NOT_AVAILABLE);
    close(true);
    if (!key) throw ZtException(ZT_E_NO_OBJECT);
    if (keyLength == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    const DigestEntry* entry = ztFindDigest(algorithm_->id());
    const char* digest = entry ? entry->macName : nullptr;
    if (!digest) throw ZtException(ZT_E_BAD_ARGUMENT);
    InitOpenSSL::Init();
    // The context keeps its own reference to the fetched method.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) throw ZtException(ZT_E_CRYPTO);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!context) throw ZtException(ZT_E_OUT_OF_MEMORY);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(context, static_cast<const unsigned char*>(key), keyLength, params) != 1) {
        EVP_MAC_CTX_free(context);
        throw ZtException(ZT_E_CRYPTO);
    }
    EVP_MAC_CTX* saved = EVP_MAC_CTX_dup(context);
    if (!saved) {
        EVP_MAC_CTX_free(context);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // The members are set only once both contexts exist, so a throw above leaves the object closed
    // and not ready.
    context_ = context;
    savedContext_ = saved;
    ready_ = 1;
    dirty_ = 0;
}

void CryptoHMAC::calculate(const void* data, u32 length) {
    if (length == 0) return;
    if (!data) throw ZtException(ZT_E_NO_OBJECT);
    if (!ready_) throw ZtException(ZT_E_NOT_AVAILABLE);
    // Data after the value was finished is not part of it until reset.
    if (valueLength_ == 0 &&
        EVP_MAC_update(context_, static_cast<const unsigned char*>(data), length) != 1)
        throw ZtException(ZT_E_CRYPTO);
    dirty_ = 1;
}

void CryptoHMAC::getHashValue(ZtBuffer& value) {
    if (valueLength_ == 0) {
        if (!ready_) throw ZtException(ZT_E_NOT_AVAILABLE);
        size_t written = 0;
        // Finishing uses up the context, so the value is kept and repeated calls return it without
        // a second final.
        if (EVP_MAC_final(context_, value_, &written, sizeof(value_)) != 1)
            throw ZtException(ZT_E_CRYPTO);
        valueLength_ = static_cast<u32>(written);
        dirty_ = 0;
    }
    value.assign(value_, valueLength_);
}

void CryptoHMAC::setHashValue(const void* value, u32 length) {
    if (!value || !algorithm_) throw ZtException(ZT_E_NO_OBJECT);
    // The algorithm gives its length in bits: 256 asks for exactly 32 bytes. The second test keeps
    // the copy inside value_.
    if (length != algorithm_->length() / 8 || length > sizeof(value_))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    std::memcpy(value_, value, length);
    valueLength_ = length;
}

void CryptoHMAC::reset() {
    if (!ready_) throw ZtException(ZT_E_NOT_AVAILABLE);
    // Duplicating before freeing means that a failure leaves the current context and value as they
    // were.
    EVP_MAC_CTX* fresh = EVP_MAC_CTX_dup(savedContext_);
    if (!fresh) throw ZtException(ZT_E_OUT_OF_MEMORY);
    EVP_MAC_CTX_free(context_);
    context_ = fresh;
    valueLength_ = 0;
}

const u8* ztGet_HMAC_DER_OID(u32 id, u32& length) {
    length = 0;
    // Ciphers are looked up with the id untouched; the HMAC offset is cleared only for the digest
    // lookup, so 0x800C and 0x820C reach the same row.
    if (const CipherEntry* cipher = ztFindCipher(id)) {
        length = cipher->oidLength;
        return cipher->oid;
    }
    // An HMAC id is its digest's id plus ZT_HASH_HMAC_OFFSET.
    const DigestEntry* digest = ztFindDigest(id & ~u32(ZT_HASH_HMAC_OFFSET));
    if (!digest) return nullptr;
    length = digest->hmacOidLength;
    return digest->hmacOid;
}
