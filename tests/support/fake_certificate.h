// Stand-ins for tests of the code that holds certificates without looking inside them (signer
// lists, item options' recipients, security reports): CertificateStub answers every certificate
// operation with nothing, RefusingCertificate refuses to take a key, FakeCertificate is equal to
// another with the same serial, and FakeCertificateStore records what is added to it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "support/stub_cert_store.h"

namespace cvtest {

class CertificateStub : public ZtObjectImpl<ZtBaseCert> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_CERTIFICATE || id == ZT_IID_BASE_CERT ? static_cast<ZtBaseCert*>(this)
                                                                  : nullptr;
    }
    bool getBlob(u8*, u32*, u32) override { return false; }
    bool getBlob(ZtBuffer&, u32) override { return false; }
    bool getDate(ZtDate&, u32) override { return false; }
    bool getText(ZtString&, u32) override { return false; }
    u32 check(u32, u32*) override { return 0; }
    ZtPtr<ZtCertificate> getIssuer() override { return nullptr; }
    bool isEqual(ZtCertificate* other) override { return other == this; }
    bool isEncryptionKey() override { return false; }
    bool isSigningKey() override { return false; }
    bool hasPrivateKey() override { return false; }
    u32 sizeMax(u32) override { return 0; }
    u32 save(void*, u32, u32) override { return 0; }
    u32 getFlags() override { return 0; }
    u32 getType() override { return ZT_CERT_X509; }
    u32 checkEx(u32, ZtDate*, u32*) override { return 0; }
    ZtPtr<ZtHash> createHash(u16) override { return nullptr; }
    bool signHash(ZtSession*, ZtHash*, ZtBuffer&, u32) override { return false; }
    bool verifyHash(ZtSession*, ZtHash*, const u8*, u32, u32) override { return false; }
    void exportKey(ZtSession*, ZtCryptoKey*, ZtBuffer&, u32) override {}
    ZtPtr<ZtCryptoKey> importKey(ZtSession*, const u8*, u32, u32) override { return nullptr; }
    bool hasName(const wchar_t*, u32) override { return false; }
    void getCertificateID(CertificateID&) override {}
    void clearPrivateKey() override {}
    u32 getHashMapId() override { return 0; }
};

// A recipient whose key export always fails, as a certificate a writer must report and leave out;
// its text is "Refusing".
class RefusingCertificate : public CertificateStub {
public:
    void exportKey(ZtSession*, ZtCryptoKey*, ZtBuffer&, u32) override {
        throw ZtException(ZT_E_KEY_EXPORT);
    }
    bool getText(ZtString& out, u32) override {
        out = L"Refusing";
        return true;
    }
};

class FakeCertificate : public CertificateStub {
public:
    explicit FakeCertificate(std::string serial) : serial(std::move(serial)) {}
    bool isEqual(ZtCertificate* other) override {
        auto* fake = dynamic_cast<FakeCertificate*>(other);
        return fake && fake->serial == serial;
    }
    std::string serial;
};

inline ZtPtr<FakeCertificate> fakeCertificate(const std::string& serial) {
    return ZtPtr<FakeCertificate>(ztNew<FakeCertificate>(serial));
}

class FakeCertificateStore : public CertStoreStub {
public:
    ZtPtr<ZtCertificate> add(ZtCertificate* certificate, u32 mode, u32*) override {
        added.emplace_back(ZtPtr<ZtCertificate>(certificate), mode);
        return certificate;
    }
    std::vector<std::pair<ZtPtr<ZtCertificate>, u32>> added;
};

inline ZtPtr<FakeCertificateStore> fakeCertificateStore() {
    return ZtPtr<FakeCertificateStore>(ztNew<FakeCertificateStore>());
}

}  // namespace cvtest
