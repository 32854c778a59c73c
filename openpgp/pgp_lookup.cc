/*
 * Reaches the crypto provider and the certificate stores through the archive context. A store is
 * first looked up by name on the context; if that gives none, the factory makes one and it is put
 * back under the same name.
 */
#include "openpgp/pgp_lookup.h"

#include "api/zt_certificate_factories.h"
#include "engine/session.h"

namespace {

constexpr const wchar_t* kOwnStore = L"zt_MyStore";
constexpr const wchar_t* kAddressBook = L"ZtAddressBook";
constexpr u32 kOwnKind = 0xF0001;
constexpr u32 kAddressBookKind = 0xF0002;

// Null in gives null out. The static casts check nothing themselves, so they rely on the interface
// answer being a ZtCertificateStore that is also a BaseCertStore.
BaseCertStore* asBaseStore(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(ZT_CID_BASE_CERT_STORE) : nullptr;
    return answer ? static_cast<BaseCertStore*>(static_cast<ZtCertificateStore*>(answer)) : nullptr;
}

}  // namespace

u32 ztGetCertificateType(ZtCertificate* cert) { return cert ? cert->getType() : 0; }

ZtPtr<CryptoProvider> ztGetProvider(ZtArchiveContext* ctx) {
    if (!ctx) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtSession> session = ctx->getSession();
    Session* engine = ztSessionOf(session.get());
    if (!engine) throw ZtException(ZT_E_CRYPTO);
    // The engine session is itself the provider, so this points to the same object.
    return ZtPtr<CryptoProvider>(static_cast<CryptoProvider*>(engine));
}

ZtPtr<BaseCertStore> ztGetStore(ZtArchiveContext* ctx, bool own) {
    if (!ctx) throw ZtException(ZT_E_NO_OBJECT);
    const wchar_t* name = own ? kOwnStore : kAddressBook;
    ZtPtr<ZtObject> held = ctx->getObject(name);
    // An object held under this name that is not a base store is passed over and replaced below.
    if (BaseCertStore* store = asBaseStore(held.get())) return ZtPtr<BaseCertStore>(store);
    ZtPtr<ZtSession> session = ctx->getSession();
    ZtPtr<ZtCertificateStore> made =
        ztCreateCertificateStore(session.get(), own ? kOwnKind : kAddressBookKind, nullptr);
    ZtPtr<BaseCertStore> store(asBaseStore(made.get()));
    ctx->setObject(name, store ? static_cast<ZtCertificateStore*>(store.get()) : nullptr);
    return store;
}
