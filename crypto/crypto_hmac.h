// CryptoHMAC: HMAC over MD5, SHA-1, SHA-256, SHA-384 and SHA-512 through OpenSSL's EVP_MAC, made by
// the strong-encryption method for its MAC extension. A copy of the context taken right after
// keying is kept, so reset starts over with the same key without holding the key itself.
#pragma once

#include <openssl/evp.h>

#include "api/zt_crypto_provider.h"
#include "api/zt_hash.h"
#include "core/zt_obj_base.h"

class CryptoHMAC : public ZtObjectImpl<ZtHash> {
public:
    // `alg` must be a CryptoAlgorithm of a hash row (104 otherwise; 103 for a row that is not a
    // digest); a null key 102, key length 0 104.
    static ZtPtr<CryptoHMAC> create(ZtCryptoAlg* alg, const void* key, u32 keyLength);
    explicit CryptoHMAC(ZtCryptoAlg* alg) : algorithm_(alg) {}
    ~CryptoHMAC() override { close(true); }

    ZtObject* getInterface(u32 id) override { return id == ZT_IID_HASH ? this : nullptr; }
    // The digest id plus 0x200 (0x820C for SHA-256).
    u32 getAlgorithmID() override;
    void calculate(const void* data, u32 length) override;
    void getHashValue(ZtBuffer& value) override;
    void setHashValue(const void* value, u32 length) override;
    // Back to the keyed state with no data; 103 when not ready.
    void reset() override;

    void init(const void* key, u32 keyLength);

private:
    // Drops the finished value and, with `all`, the contexts and the ready mark.
    void close(bool all) noexcept;

    ZtPtr<ZtCryptoAlg> algorithm_;
    u8 dirty_ = 0;
    u8 ready_ = 0;
    u32 valueLength_ = 0;
    EVP_MAC_CTX* context_ = nullptr;
    EVP_MAC_CTX* savedContext_ = nullptr;
    u8 value_[64] = {};
};

// The content octets of the DER object identifier that the strong-encryption MAC feeds into its
// HMAC for `id` (AES ids and the digest and HMAC ids but MD5's); null with length 0 for others.
const u8* ztGet_HMAC_DER_OID(u32 id, u32& length);
