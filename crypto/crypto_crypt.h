// CryptoCrypt, CryptoEncrypt, CryptoDecrypt: the block transforms over a symmetric key that the
// crypto provider's createTransform hands out. The first call of a transform begins a cipher run
// on its key, the call with `final` set ends it; a transform serves one data stream.
#pragma once

#include "api/zt_data_transform.h"
#include "core/zt_obj_base.h"
#include "crypto/base_crypto_key.h"

class CryptoCrypt : public ZtObjectImpl<ZtDataTransform> {
public:
    // Answers 17.
    ZtObject* getInterface(u32 id) override;
    u32 inputBlockSize() override;
    u32 outputBlockSize() override;
    u32 transform(const void* in, u32 inLength, void* out, u32 outLength, bool final) override;

    // Sets the key's IV when `iv` is given; the last two arguments are not used.
    void init(const void* iv, u32 ivLength, const void* = nullptr, u32 = 0);
    // The key's block size (103 without a key).
    u32 blockSize();

protected:
    explicit CryptoCrypt(BaseCryptoKey* key) : key_(key) {}
    BaseCryptoKey* key() const;
    virtual u32 run(const void* in, u32 inLength, void* out, u32 outLength, u32 state) = 0;

    ZtPtr<BaseCryptoKey> key_;
    u8 started_ = 0;
};

class CryptoEncrypt : public CryptoCrypt {
public:
    static ZtPtr<CryptoEncrypt> create(BaseCryptoKey* key);
    explicit CryptoEncrypt(BaseCryptoKey* key) : CryptoCrypt(key) {}
    // The key's capabilities (102 without a key).
    u32 capabilities() override;

protected:
    u32 run(const void* in, u32 inLength, void* out, u32 outLength, u32 state) override {
        return key()->encrypt(in, inLength, out, outLength, state);
    }
};

class CryptoDecrypt : public CryptoCrypt {
public:
    // A null key throws 102.
    static ZtPtr<CryptoDecrypt> create(BaseCryptoKey* key);
    explicit CryptoDecrypt(BaseCryptoKey* key);
    // Fixed at construction: the key's capabilities, plus 4 for a padded block cipher, whose last
    // block only comes out of the final call.
    u32 capabilities() override { return capabilities_; }

protected:
    u32 run(const void* in, u32 inLength, void* out, u32 outLength, u32 state) override {
        return key()->decrypt(in, inLength, out, outLength, state);
    }

private:
    u32 capabilities_ = 0;
};
