/*
 * Drives a symmetric key as a data transform, and builds the provider's keys and transforms.
 * createTransform picks the direction, puts the IV on the key and returns the object; transform
 * then turns the order of calls into begin and end marks, which run hands to the key's encrypt or
 * decrypt. IV and cipher run belong to the key and not to the transform, so two transforms active
 * over one key would disturb each other.
 */
#include "crypto/crypto_crypt.h"

#include "crypto/crypto_key_apple.h"
#include "crypto/crypto_provider.h"

ZtObject* CryptoCrypt::getInterface(u32 id) {
    return id == ZT_IID_DATA_TRANSFORM ? static_cast<ZtDataTransform*>(this) : nullptr;
}

// The pointer is borrowed; key_ keeps the key alive as long as the transform lives.
BaseCryptoKey* CryptoCrypt::key() const {
    if (!key_) throw ZtException(ZT_E_NOT_AVAILABLE);
    return key_.get();
}

u32 CryptoCrypt::inputBlockSize() { return key()->getBlockSize(); }
u32 CryptoCrypt::outputBlockSize() { return key()->getBlockSize(); }
u32 CryptoCrypt::blockSize() { return key()->getBlockSize(); }

void CryptoCrypt::init(const void* iv, u32 ivLength, const void*, u32) {
    // Without an IV the key keeps the one it has.
    if (iv) key()->setIV(static_cast<const u8*>(iv), ivLength);
}

u32 CryptoCrypt::transform(const void* in, u32 inLength, void* out, u32 outLength, bool final) {
    key();  // 103 without a key
    // The begin mark is set before the run: a failed first call does not begin again later.
    u32 state = started_ ? 0u : static_cast<u32>(BaseCryptoKey::TRANSFORM_BEGIN);
    started_ = 1;
    // A stream of three calls passes 1, 0, 2; a single final call passes 1 | 2 = 3. started_ is
    // not cleared afterwards, so a new stream needs a new transform.
    if (final) state |= BaseCryptoKey::TRANSFORM_END;
    return run(in, inLength, out, outLength, state);
}

ZtPtr<CryptoEncrypt> CryptoEncrypt::create(BaseCryptoKey* key) {
    return ZtPtr<CryptoEncrypt>(ztNew<CryptoEncrypt>(key));
}

u32 CryptoEncrypt::capabilities() {
    // create accepts a null key for encryption, so its absence shows only here or at the first
    // use, whereas CryptoDecrypt refuses it in the constructor.
    if (!key_) throw ZtException(ZT_E_NO_OBJECT);
    return key_->capabilities();
}

ZtPtr<CryptoDecrypt> CryptoDecrypt::create(BaseCryptoKey* key) {
    return ZtPtr<CryptoDecrypt>(ztNew<CryptoDecrypt>(key));
}

CryptoDecrypt::CryptoDecrypt(BaseCryptoKey* key) : CryptoCrypt(key) {
    if (!key) throw ZtException(ZT_E_NO_OBJECT);
    capabilities_ = key->capabilities();
    // A block size of 1 means a stream cipher such as RC4, which has no padded last block to hold
    // back.
    if (key->getEngine() == 256 && key->getBlockSize() != 1)
        capabilities_ |= ZT_TRANSFORM_HOLDS_LAST_BLOCK;
}

// ---- The provider's key and transform factories -------------------------------------------------

ZtPtr<ZtCryptoKey> CryptoProvider::createKey(u32 id, const u8* key, u32 keyLength, u32 bits,
                                             int mode) {
    ZtPtr<ZtCryptoAlg> algorithm = createAlgorithm(id, bits);
    // Only the low byte of the mode is passed on: 0x101 arrives as 1.
    return ZtPtr<ZtCryptoKey>(CryptoKeyApple::create(this, algorithm.get(), key, keyLength,
                                                     static_cast<u32>(mode) & 0xFF));
}

ZtPtr<ZtCryptoKey> CryptoProvider::createKey(u32 id, ZtHash* hash, u32 bits, bool) {
    ZtPtr<ZtCryptoAlg> algorithm = createAlgorithm(id, bits);
    return ZtPtr<ZtCryptoKey>(CryptoKeyApple::create(this, algorithm.get(), hash, 0));
}

ZtPtr<ZtCryptoKey> CryptoProvider::createKey(u32 id, const u8* password, u32 passwordLength,
                                             const u8* salt, u32 saltLength, u32 iterations,
                                             u32 prfId, u32 bits, int mode, ZtBuffer* extra) {
    ZtPtr<ZtCryptoAlg> algorithm = createAlgorithm(id, bits);
    // `bits` applies to the key alone; the pseudo-random function is requested with 0.
    ZtPtr<ZtCryptoAlg> prf = createAlgorithm(prfId, 0);
    return ZtPtr<ZtCryptoKey>(
        CryptoKeyApple::create(this, algorithm.get(), password, passwordLength, salt, saltLength,
                               iterations, prf.get(), static_cast<u32>(mode) & 0xFF, extra));
}

ZtPtr<ZtCryptoKey> CryptoProvider::convertKey(ZtCryptoKey* key, int, bool copy) {
    if (!key) throw ZtException(ZT_E_NO_OBJECT);
    // Without `copy` the caller gets back the very object it passed in, so a later change of its
    // IV is seen through both pointers.
    if (key->getEngine() == 1024) return copy ? key->clone() : ZtPtr<ZtCryptoKey>(key);
    BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base) throw ZtException(ZT_E_KEY_EXPORT);
    ZtBuffer& bytes = base->getKeyData();
    ZtPtr<ZtCryptoAlg> algorithm = base->getAlgorithm();
    // Other keys are rebuilt from algorithm, key bytes and mode, whatever `copy` says. The IV is
    // not passed along, so a caller that needs it has to set it on the new key.
    return ZtPtr<ZtCryptoKey>(CryptoKeyApple::create(this, algorithm.get(), bytes.bytes(),
                                                     bytes.getLength(), base->getMode()));
}

ZtPtr<ZtDataTransform> CryptoProvider::createTransform(bool encrypt, ZtCryptoKey* key,
                                                       const void* iv, u32 ivLength, const void*,
                                                       u32) {
    BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<CryptoCrypt> transform;
    if (encrypt)
        transform = CryptoEncrypt::create(base);
    else
        transform = CryptoDecrypt::create(base);
    // Acts on the key at once, before the first transform call, since that call begins from the
    // key's current IV.
    transform->init(iv, ivLength);
    return ZtPtr<ZtDataTransform>(transform);
}
