// CryptoProvider: the one implementation of the crypto provider. The session derives from it, every
// certificate embeds one, and a process-wide default provider (ztGetDefaultProvider) serves the
// strong-encryption and AES recipient code. It owns no keys: it knows the fixed algorithm table,
// which rows it has enabled, and answers the FIPS switch.
//
// The table (g_algs) is the one place where algorithm ids, names, key lengths, flags and the
// version needed to extract are fixed for the whole system. Lookups take the first matching row, so
// the row order is part of the contract.
//
// FIPS mode here is only the system's own table filter (ztSetFIPS): no validated FIPS module is
// loaded or implied.
#pragma once

#include <atomic>

#include "api/hash_factory.h"
#include "api/zt_algorithm_ids.h"
#include "api/zt_crypto_key.h"
#include "api/zt_crypto_provider.h"
#include "api/zt_data_transform.h"
#include "api/zt_hash.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class CryptoProvider : public ZtObjectImpl<ZtCryptoProvider>, public HashFactory {
public:
    // One row of the algorithm table. Everything but the run-time data is constant.
    struct ZtAlg {
        const wchar_t* name;
        u32 id;
        u32 length;  // key bits, digest bits for hash rows
        // The row's run-time data: filled from *dataSlot while at least one provider lives,
        // null otherwise (see ssl).
        mutable std::atomic<const void*> data;
        u32 flags;
        u32 version;
        const void* const* dataSlot;

        bool isHash() const noexcept { return (id & 0xE000) == 0x8000; }
    };
    static constexpr u32 g_numAlgs = 22;
    static const ZtAlg g_algs[g_numAlgs];

    static ZtPtr<CryptoProvider> create();
    CryptoProvider();
    ~CryptoProvider() override;

    // Answers 15 (and 123, its class id) only.
    ZtObject* getInterface(u32 id) override;
    // The filter word: flag mask in bits 16-31 (0 means 2, the default cipher list), class in bits
    // 13-15, type in bits 9-12. Hash rows pass whatever the flag mask.
    ZtPtr<ZtCryptoAlgIterator> algorithmIterator(u32 filter) override;
    ZtPtr<ZtCryptoAlg> createAlgorithm(u32 id, u32 bits) override;
    int getRandom(void* buffer, u32 length) override;

    // Enables all rows, then ANDs word i of the enabled set with masks[i] for i < count.
    void initAlgs(const u32* masks, u32 count);
    bool isEnabled(u32 row) const noexcept {
        return row < g_numAlgs &&
               (enabledAlgs_[row / 32].load(std::memory_order_acquire) >> (row % 32)) & 1;
    }
    // createAlgorithm(id, 0), then a CryptoHash over it (103 when the row is not a digest).
    ZtPtr<ZtHash> createHash(u32 id) override;

    // Symmetric keys (the low byte of mode is the cipher mode). createAlgorithm(id, bits) first.
    // A key holding the given bytes.
    ZtPtr<ZtCryptoKey> createKey(u32 id, const u8* key, u32 keyLength, u32 bits, int mode);
    // A key derived from the finished hash, or a random key when the hash is null or not a
    // CryptoHash; mode 0.
    ZtPtr<ZtCryptoKey> createKey(u32 id, ZtHash* hash, u32 bits, bool);
    // A key derived by PBKDF2 with the digest prfId.
    ZtPtr<ZtCryptoKey> createKey(u32 id, const u8* password, u32 passwordLength, const u8* salt,
                                 u32 saltLength, u32 iterations, u32 prfId, u32 bits, int mode,
                                 ZtBuffer* extra);
    // An engine-1024 key as is (or its clone with copy); any other key must answer 237 (else 505)
    // and becomes a new key of this engine without its IV.
    ZtPtr<ZtCryptoKey> convertKey(ZtCryptoKey* key, int, bool copy);
    // A CryptoEncrypt (encrypt) or CryptoDecrypt over the key (102 when it is not a
    // BaseCryptoKey); a non-null iv is set on the key first.
    ZtPtr<ZtDataTransform> createTransform(bool encrypt, ZtCryptoKey* key, const void* iv,
                                           u32 ivLength, const void* = nullptr, u32 = 0);

    // Counts a provider in (up) or out; the first one in fills the rows' run-time data, the last
    // one out clears it. Returns the new count.
    static u32 ssl(bool up);
    // Fills null run-time data from the cells (true) or clears all of it (false), without counting.
    static void initAlg(bool fill);

protected:
    std::atomic<u32> enabledAlgs_[(g_numAlgs + 31) / 32] = {};
};

// The process-wide provider with every row enabled.
class DefCryptoProvider : public CryptoProvider {
public:
    static ZtPtr<DefCryptoProvider> create();
    DefCryptoProvider() { initAlgs(nullptr, 0); }
};

// A value copy of one table row.
class CryptoAlgorithm : public ZtObjectImpl<ZtCryptoAlg> {
public:
    explicit CryptoAlgorithm(const CryptoProvider::ZtAlg& row);

    ZtObject* getInterface(u32 id) override { return id == ZT_IID_CRYPTO_ALG ? this : nullptr; }
    u32 id() override { return id_; }
    const wchar_t* name() override { return name_.c_str(); }
    u32 length() override { return length_; }
    const void* data() override { return data_; }
    u32 flags() override { return flags_; }
    u32 version() override { return version_; }
    const void* const* dataSlot() const noexcept { return dataSlot_; }

private:
    ZtString name_;
    u32 id_;
    u32 length_;
    const void* data_;
    u32 flags_;
    u32 version_;
    const void* const* dataSlot_;
};

// Walks the rows of one provider that its filter selects. The cursor belongs to one user.
class CryptoAlgIterator : public ZtObjectImpl<ZtCryptoAlgIterator> {
public:
    CryptoAlgIterator(CryptoProvider* provider, u32 filter)
        : provider_(provider), filter_(filter) {}

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_CRYPTO_ALG_ITERATOR ? this : nullptr;
    }
    void reset() override { cursor_ = 0; }
    // The next selected row, null at the end; 103 without a provider.
    ZtPtr<ZtCryptoAlg> next() override;

private:
    ZtPtr<CryptoProvider> provider_;
    u32 filter_;
    u32 cursor_ = 0;
};

// The process-wide default provider, made on the first call (concurrent first calls get the same).
ZtPtr<CryptoProvider> ztGetDefaultProvider();

// The FIPS switch: off at start; ztSetFIPS turns it on for the rest of the process.
bool ztIsFIPS() noexcept;
void ztSetFIPS() noexcept;

// True when alg is non-null and carries run-time data; the other arguments are not used.
bool ztIsAlgData(ZtCryptoAlg* alg, bool = false, int = 0);

// Whether a row (or algorithm) may be used: flag 0x40 set, or FIPS mode (the process flag, or the
// one given) off. These read the table directly and ignore which rows a provider enabled.
bool ztIsAlgorithmValid(const CryptoProvider::ZtAlg& row);
bool ztIsAlgorithmValid(const CryptoProvider::ZtAlg& row, bool fips);
bool ztIsAlgorithmValid(ZtCryptoAlg* alg);
bool ztIsAlgorithmValid(ZtCryptoAlg* alg, bool fips);
// False when no row has the id; else the first row with it, judged against `fips`.
bool ztIsAlgorithmValid(u32 id, bool fips);
// Sets *row (when given) to the first row with the id (null when none); false when there is
// none, else judged against the process flag. Tells a FIPS refusal (row found: 510) from an
// unknown id (509).
bool ztIsAlgorithmValid(u32 id, const CryptoProvider::ZtAlg** row);

// The name of the first row with the id whose length is implied or equals bits; null when none.
const wchar_t* ztGetCryptoAlgName(u32 id, u32 bits);
// The display name of an encryption method ("Traditional", "AE-1 (256-bit)", a row name, or
// empty); fills text and returns its characters.
const wchar_t* ztGetCryptoMethodName(ZtString& text, ZT_ENCRYPT_METHOD method, u32 bits);

// Loads OpenSSL's "legacy" and "default" providers once for the process (DES, RC2, RC4 and CAST5
// need "legacy"), at the first use: CryptoProvider calls it when it makes an algorithm or random
// bytes, and every other caller of OpenSSL's algorithms, certificates or keys calls it first (see
// platform/openssl_providers.h); safe from any thread.
class InitOpenSSL {
public:
    static void Init();
    // Whether the "legacy" provider could be loaded (the legacy ciphers fail without it).
    static bool legacyLoaded() noexcept;
};
InitOpenSSL& _ztGetInitOpenSSL();
