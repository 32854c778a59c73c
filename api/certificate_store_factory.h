// CertificateStoreFactory: the store-making face of the engine's session. The certificate factories
// (ztCreateCertificateStore, ztCreateCertificateMemStore), the search across stores and the signer
// lists sit below the engine and ask the session for its cached stores through it, never by casting
// to the session's class. The engine's Session implements it.
#pragma once

#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "core/zt_ids.h"

class CertificateStoreFactory {
public:
    // The store of a kind and name (cached by kind where the session caches it).
    virtual ZtPtr<ZtCertificateStore> createStore(u32 kind, const wchar_t* name) = 0;
    // A new memory store of `kind`; with bit 31 the session's store of that kind is linked into it.
    virtual ZtPtr<ZtCertificateStore> createMemStore(ZtCertificateStore* unused, u32 kind) = 0;

protected:
    ~CertificateStoreFactory() = default;
};

// The store-making face of `session` when it is the engine's session (it answers class id 156),
// else null. No reference is added.
inline CertificateStoreFactory* ztCertificateStoreFactoryOf(ZtSession* session) noexcept {
    return session ? dynamic_cast<CertificateStoreFactory*>(session->getInterface(ZT_CID_SESSION))
                   : nullptr;
}
