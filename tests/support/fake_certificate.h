// Stand-ins for tests of the code that holds certificates without looking inside them (signer
// lists, item options' recipients): a certificate that is equal to another with the same serial,
// and a certificate store that records what is added to it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"

namespace cvtest {

class FakeCertificate : public ZtObjectImpl<ZtCertificate> {
public:
    explicit FakeCertificate(std::string serial) : serial(std::move(serial)) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_CERTIFICATE ? static_cast<ZtCertificate*>(this) : nullptr;
    }
    bool isEqual(ZtCertificate* other) override {
        auto* fake = dynamic_cast<FakeCertificate*>(other);
        return fake && fake->serial == serial;
    }
    std::string serial;
};

inline ZtPtr<FakeCertificate> fakeCertificate(const std::string& serial) {
    return ZtPtr<FakeCertificate>(ztNew<FakeCertificate>(serial));
}

class FakeCertificateStore : public ZtObjectImpl<ZtCertificateStore> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_CERTIFICATE_STORE ? static_cast<ZtCertificateStore*>(this) : nullptr;
    }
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
