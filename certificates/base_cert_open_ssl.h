// BaseCertOpenSSL: the X.509 side of a certificate over an OpenSSL X509 object: blobs by data
// kind, names from the distinguished names and alternative names, dates, key usage, the
// self-signed and end-entity flags, equality, the certificate id, thumbprints, and the conversion
// of signatures between OpenSSL's form and the stored one (least significant byte first). Where
// the X509 comes from, the trust check, the keys and the caches are the concrete class's
// (X509CertApple).
#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <string>

#include "api/zt_certificate_store.h"
#include "certificates/base_cert.h"

class BaseCertOpenSSL : public BaseCert {
public:
    // BaseCert's ids and 219.
    ZtObject* getInterface(u32 id) override;

    bool getBlob(ZtBuffer& out, u32 kind) override;
    using BaseCert::getBlob;
    bool getDate(ZtDate& out, u32 kind) override;
    // Names (0 means the subject common name), the e-mail address, the key algorithm name; other
    // kinds render their blob in base 16. A name kind answers true even for an empty name.
    bool getText(ZtString& out, u32 kind) override;
    u32 check(u32 flags, u32* detail) override;
    bool isEqual(ZtCertificate* other) override;
    bool isEncryptionKey() override;
    bool isSigningKey() override;
    u32 getFlags() override;
    u32 getType() override { return ZT_CERT_X509; }
    bool hasName(const wchar_t* name, u32 flags) override;
    void getCertificateID(CertificateID& out) override;

    // The signature made by OpenSSL or the key store into the stored form: RSA key types reversed,
    // DSA types from DER to the two halves (a malformed DER signature: 500), others copied. An
    // empty `in` leaves `out` untouched.
    virtual void formatSignatureData(ZtBuffer& out, ZtBuffer& in, i32 keyType);
    // The reverse; size 0 leaves `out` untouched.
    virtual void unformatSignatureData(ZtBuffer& out, const u8* data, u32 size, i32 keyType);
    // The subject common name, rendered once and owned by the certificate.
    virtual const wchar_t* getCachedSubjectCN(u32 flags) = 0;
    // Thumbprint and key hash blobs (0x60000, 0x70000, 0x90000, 0xA0000); false when the piece is
    // missing.
    virtual bool getCachedHash(ZtBuffer& out, u32 kind) = 0;
    // The store whose certificates help to build this certificate's chain, or null (none was
    // set, or it is gone).
    virtual ZtPtr<ZtCertificateStore> getValidationStore() = 0;
    // The OpenSSL certificate, owned by the certificate; 103 without one.
    virtual X509* getX509() = 0;
    // Held weakly: a store holds its certificates, so a certificate never keeps its store alive.
    // A store that is not a weak source (ZtWeakSource<ZtCertificateStore>) is not kept.
    virtual void setValidationStore(ZtCertificateStore* store) = 0;

    // Renders a name kind (see getText) into `out`; the result may be empty.
    void getName(ZtString& out, u32 kind);
    // Computes a hash blob of calculateHash's four kinds (others: 104); false when the certificate
    // has no such piece (no decodable public key).
    bool calculateHash(ZtBuffer& out, u32 kind);
    // Bits: 0x2 the signer's key verifies this certificate's signature, 0x4 the issuer name equals
    // the signer's subject, 0x1 both, 0x8 with 0x4 when the signature verified or could not be
    // checked (unknown algorithm) and the signer is this same certificate.
    u32 verifySigner(BaseCertOpenSSL* signer);
    bool isSelfSigned() { return (verifySigner(this) & 0x8) != 0; }
    u32 mightBeSelfSigned() { return verifySigner(this); }
    // The kept revocation status; no look-up is made (2 once asked).
    i32 checkOCSP(ZtSession* session, ZtCertificate* issuer);

protected:
    BaseCertOpenSSL() = default;

private:
    std::atomic<i32> revocationStatus_{-2};
};
