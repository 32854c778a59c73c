/*
 * Runs an OpenSSL digest as a small state machine. init starts it, calculate feeds it, and a
 * non-zero valueLength_ means that value_ holds a result, either computed by getHashValue or
 * planted by setHashValue. From then on further data is ignored until reset goes back through
 * init.
 */
#include "crypto/crypto_hash.h"

#include <cstring>

#include "core/zt_memory.h"
#include "crypto/cipher_table.h"
#include "crypto/crypto_provider.h"

const EVP_MD* ztDigestForAlgorithm(u32 id) {
    const DigestEntry* digest = ztFindDigest(id);
    return digest ? digest->digest() : nullptr;
}

ZtPtr<CryptoHash> CryptoHash::create(CryptoProvider* provider, ZtCryptoAlg* algorithm) {
    ZtPtr<CryptoHash> hash(ztNew<CryptoHash>(provider, algorithm));
    hash->init();
    return hash;
}

CryptoHash::CryptoHash(CryptoProvider* provider, ZtCryptoAlg* algorithm)
    : provider_(provider), algorithm_(algorithm) {}

CryptoHash::~CryptoHash() {
    EVP_MD_CTX_free(context_);  // cleanses the digest state
    ztCleanseMemory(value_, sizeof(value_));
}

ZtObject* CryptoHash::getInterface(u32 id) {
    return (id == ZT_IID_HASH || id == ZT_CID_CRYPTO_HASH) ? this : nullptr;
}

u32 CryptoHash::getAlgorithmID() { return algorithm_ ? (algorithm_->id() & 0xFFFF) : 0; }

u32 CryptoHash::getValueSize() const { return algorithm_ ? algorithm_->length() / 8 : 0; }

void CryptoHash::init() {
    // Bits 13 to 15 of the id decide: 0x8004 & 0xE000 is 0x8000 and passes, 0x6610 gives 0x6000
    // and is refused.
    if (!provider_ || !algorithm_ || (algorithm_->id() & 0xE000) != 0x8000)
        throw ZtException(ZT_E_NOT_AVAILABLE);
    ready_ = 0;
    const EVP_MD* md = ztDigestForAlgorithm(algorithm_->id());
    if (!md) throw ZtException(ZT_E_HASH);
    // The context is allocated once; later restarts reuse it through EVP_DigestInit_ex.
    if (!context_) {
        context_ = EVP_MD_CTX_new();
        if (!context_) throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    if (EVP_DigestInit_ex(context_, md, nullptr) != 1) throw ZtException(ZT_E_CRYPTO);
    ready_ = 1;
    valueLength_ = 0;
    dirty_ = 0;
}

void CryptoHash::calculate(const void* data, u32 length) {
    // Tested first, so a null pointer with length 0 is accepted, even when the object is not
    // ready.
    if (length == 0) return;
    if (!data) throw ZtException(ZT_E_NO_OBJECT);
    if (!ready_) throw ZtException(ZT_E_NOT_AVAILABLE);
    // Data after the value was finished is not part of it; it is dropped until reset.
    if (valueLength_ == 0 && EVP_DigestUpdate(context_, data, length) != 1)
        throw ZtException(ZT_E_CRYPTO);
    dirty_ = 1;
}

void CryptoHash::getHashValue(ZtBuffer& value) {
    if (!ready_) throw ZtException(ZT_E_NOT_AVAILABLE);
    // A started digest can be finalized only once, so the result is kept and later calls just copy
    // it.
    if (valueLength_ == 0) {
        unsigned int written = 0;
        if (EVP_DigestFinal_ex(context_, value_, &written) != 1) throw ZtException(ZT_E_CRYPTO);
        valueLength_ = written;
    }
    value.assign(value_, valueLength_);
}

void CryptoHash::setHashValue(const void* value, u32 length) {
    if (!ready_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (!algorithm_ || !value) throw ZtException(ZT_E_NO_OBJECT);
    // A SHA-256 value must be exactly 256 / 8 = 32 bytes; the second test keeps the copy inside
    // the 64 bytes of value_.
    if (length != getValueSize() || length > sizeof(value_)) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::memcpy(value_, value, length);
    valueLength_ = length;
    dirty_ = 1;
}

// Asking a fresh object for its value sets valueLength_ but not dirty_, so both are tested; dirty_
// alone would leave a finished digest in place.
void CryptoHash::reset() {
    // A fresh object is left as it is; anything given or finished starts over.
    if (ready_ && !dirty_ && valueLength_ == 0) return;
    init();
}
