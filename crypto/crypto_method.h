// CryptoMethod: the one implementation of ZtCryptoMethod, the strong-encryption setting of a ZIP
// item or central directory. A master method (made by Session::createMethod, then init when
// writing or load when reading) holds the master key from a passphrase or for recipients; for each
// item adjustKey makes a per-file method holding the item's file key, its validation data and,
// with the MAC extension, the running HMAC over the enciphered data.
//
// Key hierarchy. Without the MAC extension the master key is DeriveKey(SHA-1(passphrase)), the
// ERD is 128 random bytes (RD) enciphered with it, and the file key is DeriveKey(SHA-1(IV, RD)):
// one ERD serves every item of a master method, each deciphering it under its own IV. With the
// MAC extension (AES only) the master key is PBKDF2 of the passphrase and every item gets a random
// file key key-wrapped under the master key (the wrapped form is the ERD); the MAC key is
// SHA-512(IV, file key).
//
// Everything read from a record is checked against the bytes that remain before it is used or
// allocated, and the PBKDF2 work a record may ask for is capped (kMaxIterationExponent).
// Recipients: saveKey hands the master key to every certificate of the recipient store (entry =
// SHA-1 of the certificate's public-key info, then the certificate's key blob); export failures
// go to the failure store when one is set. findKey looks among the user's own certificates for one
// whose hash is listed and imports the master key with it; a key of another algorithm or length
// than the master key's is refused, so nothing is ever deciphered with a wrong key.
#pragma once

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_crypto_key.h"
#include "api/zt_crypto_method.h"
#include "api/zt_hash.h"
#include "api/zt_session.h"
#include "core/zt_buffer.h"
#include "crypto/crypto_provider.h"

class CryptoMethod final : public ZtObjectImpl<ZtCryptoMethod> {
public:
    // PBKDF2 runs 1 << (exponent + 10) iterations. A record may ask for at most exponent 10
    // (1,048,576 iterations, under a second); the writer uses 4 (16,384).
    static constexpr u16 kDefaultIterationExponent = 4;
    static constexpr u16 kMaxIterationExponent = 10;
    // Random bytes enciphered into the ERD, and the salt drawn by init for the MAC extension.
    static constexpr u32 kRandomDataSize = 128;
    static constexpr u32 kSaltSize = 32;

    // A new method for `session` (may be null) over the process-wide default provider.
    static ZtPtr<CryptoMethod> create(ZtSession* session);
    explicit CryptoMethod(ZtSession* session);
    ~CryptoMethod() override;

    // Answers 14 only.
    ZtObject* getInterface(u32 id) override;

    u32 sizeMax(u32 form) const override;
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    void init(u32 flags, u32 algorithmId, u32 bits) override;
    void init(u32 flags, ZtCryptoAlg* algorithm) override;
    u32 status(u32* flagsOut) override;
    ZtPtr<ZtCryptoAlg> getAlgorithm() override;
    u32 versionToExtract() override;
    u32 deriveKey(const void* passphrase, u32 length) override;
    void setRecipientInfo(u32 kind, ZtCertificateStore* store) override;
    ZtPtr<ZtCryptoMethod> adjustKey(const void* iv, u32 ivLength) override;
    // The per-file method of an item being written: as adjustKey, except that in the MAC form a
    // fresh file key is wrapped even when the master was loaded from a record (adjustKey then
    // unwraps the record's key, which is what reading needs).
    ZtPtr<ZtCryptoMethod> adjustKeyForWriting(const void* iv, u32 ivLength);
    ZtPtr<ZtDataTransform> createEncryptor(const void* iv, u32 ivLength) override;
    ZtPtr<ZtDataTransform> createDecryptor(const void* iv, u32 ivLength) override;
    bool isValid(ZtDataTransform* transform, u32 extraLength, const void* extraData) override;
    bool isEqual(const void* data, u32 length, u32 form) override;
    u32 getFlags() override;

    // saveKey makes the recipient entries for the master key (104 without key or store, 102
    // without an iterator); findKey finds the master key through the user's own certificates
    // (103 without store or entries, 102 without a selection), null when none holds it; a
    // certificate whose import fails in whatever way, or gives no key, is passed over for the
    // next one.
    void saveKey(ZtCryptoKey* key);
    ZtPtr<ZtCryptoKey> findKey();

    u32 getRecipientCount() const noexcept { return static_cast<u32>(recipients_.size()); }
    u16 getRecipientHashAlg() const noexcept { return recipientHashAlg_; }
    u16 getRecipientHashSize() const noexcept { return recipientHashSize_; }
    // The start of entry `index` (its hash, then the enciphered key), null out of range.
    const u8* getRecipientHash(u32 index) const noexcept;
    u32 getRecipientEntrySize(u32 index) const noexcept;

    // The running HMAC of a per-file method with the MAC extension (fed the enciphered item data
    // after the validation data), else null.
    ZtPtr<ZtHash> getMAC() const { return mac_; }
    // The master method of a per-file method, else null.
    CryptoMethod* getParent() const noexcept { return parentMethod_.get(); }
    ZtCertificateStore* getRecipientStore() const noexcept { return recipientStore_.get(); }
    // The master key (master method) or file key (per-file method), null before one is known.
    ZtCryptoKey* getKey() const noexcept { return key_.get(); }
    // The user's certificate that opened the master key in the last successful findKey.
    ZtCertificate* getMatchedCertificate() const noexcept { return matchedCertificate_.get(); }
    const ZtBuffer& getEncryptedRandomData() const noexcept { return encryptedRandomData_; }
    const ZtBuffer& getValidationData() const noexcept { return validationData_; }
    u16 getIterationExponent() const noexcept { return iterationExponent_; }
    const ZtBuffer& getSalt() const noexcept { return salt_; }
    // Copies non-empty data into the validation data.
    void setVerificationInfo(const void* data, u32 length);

private:
    // The form-3 size of a master method (up to the MAC hash id).
    u32 masterRecordSize() const;
    u32 saveMaster(u8* out, u32 size, u32 form) const;
    // The per-file key from SHA-1(IV, RD) for the parent's algorithm.
    void derive(ZtHash* hash, CryptoMethod* parent);
    // RD = the ERD deciphered under the IV with this method's key; returns the bytes produced.
    u32 drd(ZtSimpleSecureBuffer& out, const void* iv, u32 ivLength);
    // adjustKey and adjustKeyForWriting, at the root of the parent chain.
    ZtPtr<ZtCryptoMethod> adjust(const void* iv, u32 ivLength, bool writing);
    // The MAC form's file key: a random key wrapped into `out` under the master key, or the key
    // unwrapped from the ERD. The master key's IV is the item IV while it runs.
    void wrap(ZtBuffer& out, const void* iv, u32 ivLength, ZtCryptoKey* masterKey,
              CryptoMethod* parent);
    void unwrap(const ZtBuffer& erd, const void* iv, u32 ivLength, ZtCryptoKey* masterKey,
                CryptoMethod* parent);
    void initMAC(const void* iv, u32 ivLength);
    // The method at the root of the parent chain.
    const CryptoMethod* root() const noexcept;

    ZtPtr<ZtSession> session_;
    ZtPtr<CryptoProvider> provider_;
    ZtPtr<ZtCryptoAlg> algorithm_;
    ZtPtr<ZtCryptoAlg> masterKeyAlgorithm_;
    ZtPtr<CryptoMethod> parentMethod_;
    ZtPtr<ZtCryptoKey> key_;
    ZtBuffer encryptedRandomData_;
    ZtBuffer validationData_;
    u32 pendingKeys_ = 0;
    u32 flags_ = 0;
    bool createdByInit_ = false;
    ZtBuffer salt_;
    u16 iterationExponent_ = 0;
    ZtPtr<ZtCryptoAlg> prfAlgorithm_;
    ZtPtr<ZtCryptoAlg> macAlgorithm_;
    ZtPtr<ZtHash> mac_;
    ZtPtr<ZtCertificateStore> recipientStore_;
    ZtPtr<ZtCertificateStore> failedRecipientStore_;
    ZtPtr<ZtCertificate> matchedCertificate_;
    u16 recipientHashAlg_ = ZT_HASH_SHA1;
    u16 recipientHashSize_ = 0;
    std::vector<ZtBuffer> recipients_;
};

// The CryptoMethod behind a ZtCryptoMethod, or null for any other implementation.
CryptoMethod* ztCryptoMethodOf(ZtCryptoMethod* method) noexcept;
