// CryptoKeyApple: the symmetric key over OpenSSL's EVP ciphers (DES, 3DES, AES, RC2, CAST5, RC4 in
// cipher-block chaining with PKCS#7 padding or full-block cipher feedback; IDEA, which this
// OpenSSL lacks, in cipher feedback only, through libgcrypt), with the derivations
// (DeriveKey from a digest, PBKDF2, random keys) and RFC 3394 key wrapping. Made by the crypto
// provider's createKey forms.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "crypto/base_crypto_key.h"
#include "crypto/cipher_table.h"

class CfbBulkDecrypt;
class IdeaCfb;

class CryptoProvider;

class CryptoKeyApple : public BaseCryptoKey {
public:
    // An empty key.
    static ZtPtr<CryptoKeyApple> create();
    // A key holding `key` (null 102, length 0 104; else as init).
    static ZtPtr<CryptoKeyApple> create(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                        const u8* key, u32 keyLength, u32 mode);
    // derive from the digest.
    static ZtPtr<CryptoKeyApple> create(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                        ZtHash* digest, u32 mode);
    // derive by PBKDF2.
    static ZtPtr<CryptoKeyApple> create(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                        const u8* password, u32 passwordLength, const u8* salt,
                                        u32 saltLength, u32 iterations, ZtCryptoAlg* prf, u32 mode,
                                        ZtBuffer* extra);

    CryptoKeyApple() = default;
    ~CryptoKeyApple() override;

    // BaseCryptoKey's ids and 241.
    ZtObject* getInterface(u32 id) override;
    u32 getEngine() override { return 256; }
    ZtPtr<ZtCryptoKey> clone() override;

    u32 encrypt(const void* in, u32 inLength, void* out, u32 outLength, u32 state) override {
        return transform(0, in, inLength, out, outLength, state);
    }
    u32 decrypt(const void* in, u32 inLength, void* out, u32 outLength, u32 state) override {
        return transform(1, in, inLength, out, outLength, state);
    }
    ZtPtr<BaseCryptoKey> unwrap(CryptoProvider* provider, ZtCryptoAlg* algorithm, const u8* wrapped,
                                u32 wrappedLength, u32 mode) override;
    u32 wrap(ZtCryptoKey* key, ZtBuffer& out) override;
    void init(CryptoProvider* provider, ZtCryptoAlg* algorithm, u32 mode, const u8* key = nullptr,
              u32 keyLength = 0) override;
    void derive(CryptoProvider* provider, ZtCryptoAlg* algorithm, ZtHash* digest,
                u32 mode) override;
    void derive(CryptoProvider* provider, ZtCryptoAlg* algorithm, const u8* password,
                u32 passwordLength, const u8* salt, u32 saltLength, u32 iterations,
                ZtCryptoAlg* prf, u32 mode, ZtBuffer* extra) override;

private:
    // operation 0 encrypts, 1 decrypts.
    u32 transform(int operation, const void* in, u32 inLength, void* out, u32 outLength, u32 state);
    void begin(int operation);

    EVP_CIPHER_CTX* cryptor_ = nullptr;
    std::unique_ptr<IdeaCfb> idea_;        // the run of an IDEA key
    std::unique_ptr<CfbBulkDecrypt> cfb_;  // a cipher-feedback decryption run, done in bulk
};

// The cipher family of an algorithm: null 102, an id without one (digests) 509.
ZT_CIPHER_FAMILY ztGetApppleAlgEncrypt(ZtCryptoAlg* algorithm);

// The DeriveKey rule of the ZIP strong encryption: fills `keyLength` bytes of `out` from the
// finished value of `digest` (a CryptoHash), expanding it through the 0x36/0x5C pads when the
// value is too short or `expand` is set. False for a null `out`.
bool ztDeriveKeyFromHash(u8* out, ZtHash* digest, u32 keyLength, bool expand);
