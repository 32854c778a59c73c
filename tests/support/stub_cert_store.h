// Certificate stores for tests of code that only walks or passes a store: CertStoreStub answers
// every operation with nothing, VectorCertStore hands out a fixed list of certificates through
// getIterator (SelectAllCertStore also through select, and records adds). All are weak sources, as
// real stores are, so certificates can take them as their validation store. The real stores are
// tested on their own.
#pragma once

#include <vector>

#include "api/zt_certificate_store.h"

namespace cvtest {

class CertStoreStub : public ZtObjectImpl<ZtCertificateStore>,
                      public WeakSource<ZtCertificateStore> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_CERTIFICATE_STORE ? static_cast<ZtCertificateStore*>(this) : nullptr;
    }
    ZtPtr<ZtCertificate> add(ZtCertificate*, u32, u32*) override { return nullptr; }
    void append(ZtCertificateStore*) override {}
    ZtPtr<ZtCertificateIterator> getIterator(u32) override { return nullptr; }
    ZtPtr<ZtCertificate> findByID(const u8*, u32, const u8*, u32) override { return nullptr; }
    ZtPtr<ZtCertificate> findBySubject(const wchar_t*, u32) override { return nullptr; }
    ZtPtr<ZtCertificate> findByPublicKeyHash(const u8*, u32, ZT_HASH_ALG) override {
        return nullptr;
    }
    ZtPtr<ZtCertificate> getIssuer(ZtCertificate*, u32*, u32*) override { return nullptr; }
    u32 getType() override { return 0; }
    ZtPtr<ZtCertificateIterator> select(u32, ZtSelect*, u32) override { return nullptr; }
    u32 sizeMax(u32) const override { return 0; }
    u32 load(const void*, u32, u32) override { return 0; }
    u32 save(void*, u32, u32) const override { return 0; }
};

// A store over a fixed list; getIterator ignores its filter.
class VectorCertStore : public CertStoreStub {
public:
    static ZtPtr<VectorCertStore> create() {
        return ZtPtr<VectorCertStore>(ztNew<VectorCertStore>());
    }
    void push(ZtCertificate* cert) { certs_.emplace_back(cert); }
    ZtPtr<ZtCertificateIterator> getIterator(u32) override {
        ZtPtr<ObjectIterator<ZtPtr<ZtCertificate>>> it =
            ObjectIterator<ZtPtr<ZtCertificate>>::create();
        for (const ZtPtr<ZtCertificate>& c : certs_) it->push_back(c);
        return ZtPtr<ZtCertificateIterator>(it.get());
    }

private:
    std::vector<ZtPtr<ZtCertificate>> certs_;
};

// A list store whose selection hands out every certificate (matching is left to the caller, as
// with recipient lists) and that records what is added to it, with the add mode.
class SelectAllCertStore : public VectorCertStore {
public:
    static ZtPtr<SelectAllCertStore> create() {
        return ZtPtr<SelectAllCertStore>(ztNew<SelectAllCertStore>());
    }
    ZtPtr<ZtCertificateIterator> select(u32, ZtSelect*, u32) override { return getIterator(0); }
    ZtPtr<ZtCertificate> add(ZtCertificate* cert, u32 mode, u32*) override {
        added.emplace_back(cert);
        modes.push_back(mode);
        return cert;
    }
    std::vector<ZtPtr<ZtCertificate>> added;
    std::vector<u32> modes;
};

}  // namespace cvtest
