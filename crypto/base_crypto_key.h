// BaseCryptoKey: what every symmetric key of the engine keeps (algorithm row, mode, key bytes, IV,
// block and IV size) and the operations a cipher engine adds to it. CryptoKeyApple is the one
// engine; the block transforms (CryptoEncrypt, CryptoDecrypt) and the certificate code work
// through this class.
//
// A key holds one running cipher context: it serves one transform at a time. Key bytes live in a
// secure buffer and are wiped whenever they are replaced or the key dies.
#pragma once

#include "api/zt_crypto_key.h"
#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"

class CryptoProvider;

class BaseCryptoKey : public ZtSmartObject<ZtCryptoKey> {
public:
    // Bits of the state word of encrypt and decrypt.
    enum TRANSFORM_STATE : u32 {
        TRANSFORM_BEGIN = 1,  // start a new cipher run from the key's current IV
        TRANSFORM_END = 2,    // finish the run (padding)
    };

    ~BaseCryptoKey() override;

    // Answers 76 and 77 (the same object) and 237.
    ZtObject* getInterface(u32 id) override;
    u32 exportKey(ZtBuffer& out, ZtSession* session, ZtCertificate* certificate,
                  u32 flags) override;
    void importKey(const u8* data, u32 length, ZtSession* session, ZtCertificate* certificate,
                   u32 flags) override;
    ZtPtr<ZtCryptoAlg> getAlgorithm() override { return algorithm_; }
    u32 getMode() override { return mode_; }
    u32 getBlockSize() override { return blockSize_; }
    u32 getIVSize() override { return ivSize_; }
    ZtBuffer& getIV() override;
    void setIV(const u8* iv, u32 length) override;

    virtual ZtBuffer& getKeyData() { return keyData_; }
    // A platform key object; none here.
    virtual void* getKey() { return nullptr; }
    virtual u32 capabilities() { return 1; }
    // One step of a cipher run (see TRANSFORM_STATE); returns the bytes written to `out`.
    virtual u32 encrypt(const void* in, u32 inLength, void* out, u32 outLength, u32 state) = 0;
    virtual u32 decrypt(const void* in, u32 inLength, void* out, u32 outLength, u32 state) = 0;
    // RFC 3394 key unwrap and wrap with this key as the wrapping key and its IV as the initial
    // value.
    virtual ZtPtr<BaseCryptoKey> unwrap(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                        const u8* wrapped, u32 wrappedLength, u32 mode) = 0;
    virtual u32 wrap(ZtCryptoKey* key, ZtBuffer& out) = 0;
    // Relabels an RC2 key between its two ids (64 and 128 bits only); returns the old algorithm.
    virtual ZtPtr<ZtCryptoAlg> switchAlgorithm(ZtCryptoAlg* newAlgorithm);
    // Sets algorithm and mode, and the key bytes when both `key` and `keyLength` are given.
    virtual void init(CryptoProvider* provider, ZtCryptoAlg* algorithm, u32 mode,
                      const u8* key = nullptr, u32 keyLength = 0);
    // The key from a finished digest (the strong-encryption DeriveKey rule), or a random key when
    // `digest` is not a CryptoHash.
    virtual void derive(CryptoProvider* provider, ZtCryptoAlg* algorithm, ZtHash* digest,
                        u32 mode) = 0;
    // PBKDF2; `extra`, when given with a non-zero length, receives that many further bytes.
    virtual void derive(CryptoProvider* provider, ZtCryptoAlg* algorithm, const u8* password,
                        u32 passwordLength, const u8* salt, u32 saltLength, u32 iterations,
                        ZtCryptoAlg* prf, u32 mode, ZtBuffer* extra) = 0;
    virtual void generateRandomKey(CryptoProvider* provider, ZtCryptoAlg* algorithm, u32 mode);

    // Wipes the key bytes and allocates zeroed ones of the algorithm's key length (102 without
    // an algorithm).
    void allocateKey();

protected:
    BaseCryptoKey() = default;
    // Wipes and frees the key bytes.
    void clearKey() noexcept { keyData_.release(); }

    ZtPtr<ZtCryptoAlg> algorithm_;
    u32 mode_ = 0;
    ZtSimpleSecureBuffer keyData_;
    ZtBuffer iv_;
    u32 blockSize_ = 0;
    u32 ivSize_ = 0;
};

// Bytes of key material an algorithm takes: 8 for DES, 24 for 3DES-168, 16 for 3DES-112, else
// the row's length / 8. 0 for a null algorithm.
u32 ztGetKeyLength(ZtCryptoAlg* algorithm);
