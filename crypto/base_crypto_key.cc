/*
 * Keeps the engine-independent half of a symmetric key: argument checks and the storage of key
 * bytes and IV, while enciphering and derivation are left to a subclass. Key material comes in by
 * two paths: init copies bytes the caller already has, or generateRandomKey runs init without
 * bytes, then allocateKey, then lets the provider fill the buffer. Both paths size the key through
 * ztGetKeyLength, so the algorithm has to be set before a key is allocated.
 */
#include "crypto/base_crypto_key.h"

#include <cstring>

#include "crypto/cipher_table.h"
#include "crypto/crypto_provider.h"

u32 ztGetKeyLength(ZtCryptoAlg* algorithm) {
    if (!algorithm) return 0;
    const CipherEntry* cipher = ztFindCipher(algorithm->id());
    // keyBytes wins where length / 8 would be wrong: a DES length of 56 would give 7, but the
    // table says 8. AES-256 has keyBytes 0 and gets 256 / 8 = 32.
    return cipher && cipher->keyBytes ? cipher->keyBytes : algorithm->length() / 8;
}

BaseCryptoKey::~BaseCryptoKey() = default;  // the secure buffer wipes the key bytes

ZtObject* BaseCryptoKey::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_KEY_MATERIAL:
        case ZT_IID_CRYPTO_KEY:
        case ZT_CID_BASE_CRYPTO_KEY: return static_cast<ZtCryptoKey*>(this);
        default: return nullptr;
    }
}

u32 BaseCryptoKey::exportKey(ZtBuffer& out, ZtSession*, ZtCertificate*, u32) {
    if (keyData_.isEmpty()) {
        out.release();
        return 0;
    }
    // A key may be exported into a plain buffer: wipe what it held before.
    if (!out.isEmpty()) out.zeroMemory();
    out.assign(keyData_.getData(), keyData_.getLength());
    return keyData_.getLength();
}

void BaseCryptoKey::importKey(const u8*, u32, ZtSession*, ZtCertificate*, u32) {
    throw ZtException(ZT_E_BAD_COMBINATION);
}

ZtBuffer& BaseCryptoKey::getIV() {
    // An IV nobody has set is made here on first use, as ivSize_ zero bytes.
    if (iv_.isEmpty() && ivSize_ != 0) iv_.allocate(ivSize_, true);
    return iv_;
}

void BaseCryptoKey::setIV(const u8* iv, u32 length) {
    if (!iv || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (ivSize_ == 0) {
        iv_.release();
        return;
    }
    // Zeroed before the copy, so a short IV is padded: 8 bytes given for an ivSize_ of 16 leave
    // bytes 8 to 15 zero. A longer one is cut.
    iv_.allocate(ivSize_, true);
    std::memcpy(iv_.bytes(), iv, length < ivSize_ ? length : ivSize_);
}

void BaseCryptoKey::init(CryptoProvider*, ZtCryptoAlg* algorithm, u32 mode, const u8* key,
                         u32 keyLength) {
    if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
    if ((mode & 0xFF) > 1) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Pointer and length come together or not at all. With neither, only algorithm and mode change
    // and the old key bytes stay.
    if ((key != nullptr) != (keyLength != 0)) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (key && keyLength != ztGetKeyLength(algorithm)) throw ZtException(ZT_E_BAD_ARGUMENT);
    algorithm_ = algorithm;
    mode_ = mode & 0xFF;
    if (key) {
        clearKey();
        keyData_.assign(key, keyLength);
    }
}

void BaseCryptoKey::allocateKey() {
    if (!algorithm_) throw ZtException(ZT_E_NO_OBJECT);
    clearKey();
    keyData_.allocate(ztGetKeyLength(algorithm_.get()), true);
}

void BaseCryptoKey::generateRandomKey(CryptoProvider* provider, ZtCryptoAlg* algorithm, u32 mode) {
    if (!provider) throw ZtException(ZT_E_NO_OBJECT);
    init(provider, algorithm, mode);
    allocateKey();
    provider->getRandom(keyData_.getData(), keyData_.getLength());
}

ZtPtr<ZtCryptoAlg> BaseCryptoKey::switchAlgorithm(ZtCryptoAlg* newAlgorithm) {
    if (!newAlgorithm) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!algorithm_ || keyData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    const u32 from = algorithm_->id();
    const u32 to = newAlgorithm->id();
    const bool pair = (from == ZT_ALG_RC2_OLD && to == ZT_ALG_RC2) ||
                      (from == ZT_ALG_RC2 && to == ZT_ALG_RC2_OLD);
    // 40-bit RC2 keys keep their id: only the 64- and 128-bit rows exist under both ids alike.
    if (!pair || algorithm_->length() != newAlgorithm->length() || newAlgorithm->length() <= 40)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    // Held here so that the old algorithm outlives the assignment below.
    ZtPtr<ZtCryptoAlg> previous = algorithm_;
    algorithm_ = newAlgorithm;
    return previous;
}
