// X509CertApple: the one concrete X.509 certificate class. A BaseCertOpenSSL that also holds the
// certificate's DER encoding as the key store knows it ("platform certificate") and, for the
// user's own certificates, its identity (the certificate with its private key, KeyStoreIdentity).
// Over these it evaluates trust at a date (TrustEvaluation), signs and verifies digests, wraps and
// unwraps symmetric keys for certificate recipients, and adds itself to or removes itself from
// the user's key store.
//
// Recipient key blob (exportKey output, importKey input), n = the RSA key's size in bytes:
//   u8 1 (simple key blob), u8 2 (version), u16 0, u32 algorithm id of the wrapped key,
//   u32 0x0000A400 (RSA key exchange), n bytes: the PKCS#1 v1.5 block least significant byte first.
//
// Caches (the X509, the common name, the thumbprint and the public-key hash, the public key) are
// filled once under their own once-flag or lock; the private key is kept from its first use until
// clearPrivateKey. A certificate whose DER does not decode is made without a platform certificate
// and answers 103 wherever it needs one.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <mutex>

#include "certificates/base_cert_open_ssl.h"
#include "certificates/key_store_identity.h"
#include "platform/key_store.h"
#include "platform/trust_evaluation.h"

class X509CertApple : public BaseCertOpenSSL {
public:
    // The recipient key blob's header.
    static constexpr u32 kBlobHeaderSize = 12;
    static constexpr u8 kSimpleBlob = 1;
    static constexpr u8 kBlobVersion = 2;
    static constexpr u32 kRsaKeyExchange = 0xA400;

    // From a DER encoding; bytes that are not exactly one X.509 certificate give an object
    // without a platform certificate.
    static ZtPtr<X509CertApple> createFromDER(const u8* der, u32 size);
    // From an OpenSSL certificate (encoded, then as createFromDER; the object keeps a copy of x).
    static ZtPtr<X509CertApple> create(X509* x);
    // From an identity (its certificate and private key).
    static ZtPtr<X509CertApple> create(KeyStoreIdentity* identity);

    X509CertApple(const u8* der, u32 size, X509* x);
    explicit X509CertApple(KeyStoreIdentity* identity);
    ~X509CertApple() override;

    // BaseCertOpenSSL's ids and 226.
    ZtObject* getInterface(u32 id) override;

    ZtPtr<ZtCertificate> getIssuer() override;
    bool hasPrivateKey() override { return static_cast<bool>(identity_); }
    u32 sizeMax(u32 form) override;
    u32 save(void* dst, u32 len, u32 form) override;
    u32 checkEx(u32 flags, ZtDate* when, u32* detail) override;
    bool signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags) override;
    bool verifyHash(ZtSession* session, ZtHash* hash, const u8* signature, u32 len,
                    u32 flags) override;
    void exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags) override;
    ZtPtr<ZtCryptoKey> importKey(ZtSession* session, const u8* blob, u32 len, u32 flags) override;
    void clearPrivateKey() override;

    const wchar_t* getCachedSubjectCN(u32 flags) override;
    bool getCachedHash(ZtBuffer& out, u32 kind) override;
    ZtPtr<ZtCertificateStore> getValidationStore() override;
    X509* getX509() override;
    void setValidationStore(ZtCertificateStore* store) override;

    // The identity, or null.
    KeyStoreIdentity* getIdentity() const noexcept { return identity_.get(); }
    // Whether the object holds a platform certificate (most calls answer 103 without one).
    bool hasPlatformCertificate() const noexcept { return der_.getLength() != 0; }

    // Adds the identity (or, without one, the certificate) to the user's key store and returns
    // this certificate. A failed write throws.
    ZtPtr<X509CertApple> addToKeychain();
    // Removes the identity (both its files) or the certificate from the user's key store; true
    // when something was removed, false when it was not there. A failed removal throws.
    bool removeFromKeychain();

    // Status bit 0x2 when, walking the chain of `trust` from position 1 upwards, an issuer's
    // validity does not enclose the period [notBefore, notAfter] of the certificate below it.
    // Positions whose certificate is missing are skipped.
    static void chainTimeCheck(u32& status, const TrustEvaluation& trust, long count,
                               ZtDate& notAfter, ZtDate& notBefore);

private:
    // 103 without a platform certificate.
    void needPlatformCertificate() const;
    // The untrusted helpers of a chain: the validation store's other X.509 certificates.
    std::vector<ZtPtr<ZtCertificate>> validationCertificates();
    // The private key (a reference for the caller), taken from the identity on first use.
    EVP_PKEY* privateKey(ZtSession* session);
    EVP_PKEY* publicKey();

    ZtBuffer der_;  // the platform certificate; empty when there is none
    ZtPtr<KeyStoreIdentity> identity_;

    std::once_flag x509Once_;
    X509* x509_ = nullptr;
    std::once_flag nameOnce_;
    ZtString commonName_;
    std::mutex hashMutex_;
    ZtBuffer thumbprint_;
    ZtBuffer keyHash_;
    std::once_flag publicKeyOnce_;
    EVP_PKEY* publicKey_ = nullptr;
    std::mutex keyMutex_;
    EVP_PKEY* privateKey_ = nullptr;
    std::mutex storeMutex_;
    ZtWeakPtr<ZtCertificateStore> validationStore_;
};
