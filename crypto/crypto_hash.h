// CryptoHash: MD5, SHA-1, SHA-256, SHA-384 and SHA-512 over OpenSSL's EVP digests, made by a crypto
// provider (CryptoProvider::createHash, ztCreateHash). The finished value is cached until reset, so
// getHashValue can be asked again, and setHashValue lets a stored value stand in for comparison.
#pragma once

#include <openssl/evp.h>

#include "api/zt_crypto_provider.h"
#include "api/zt_hash.h"
#include "core/zt_obj_base.h"

class CryptoProvider;

class CryptoHash : public ZtObjectImpl<ZtHash> {
public:
    // A new digest holding both objects, started (init). 103 when either is missing or the row is
    // not a digest; 501 a digest id outside the five.
    static ZtPtr<CryptoHash> create(CryptoProvider* provider, ZtCryptoAlg* algorithm);
    CryptoHash(CryptoProvider* provider, ZtCryptoAlg* algorithm);
    ~CryptoHash() override;

    // Answers 22 and its class id 121.
    ZtObject* getInterface(u32 id) override;
    u32 getAlgorithmID() override;
    void calculate(const void* data, u32 length) override;
    void getHashValue(ZtBuffer& value) override;
    void setHashValue(const void* value, u32 length) override;
    void reset() override;

    // (Re)starts the digest; a failure leaves it not ready.
    void init();
    // Marks the object not ready: every operation but reset then fails with 103 until init.
    void clear() noexcept { ready_ = 0; }
    ZtCryptoAlg* getAlgorithm() const noexcept { return algorithm_.get(); }
    CryptoProvider* getProvider() const noexcept { return provider_.get(); }
    // The digest length in bytes (0 without an algorithm).
    u32 getValueSize() const;

private:
    ZtPtr<CryptoProvider> provider_;
    ZtPtr<ZtCryptoAlg> algorithm_;
    u8 ready_ = 0;
    u8 dirty_ = 0;
    u32 valueLength_ = 0;
    EVP_MD_CTX* context_ = nullptr;
    u8 value_[64] = {};
};

// The OpenSSL digest of a hash algorithm id, or null for any other id.
const EVP_MD* ztDigestForAlgorithm(u32 id);
