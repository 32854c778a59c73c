/*
 * Looks a certificate up in an ordered list of stores and returns the first hit. Each find method
 * checks its arguments and hands walk a lambda with the actual query; walk lets every entry decide
 * from the flags whether it takes part and stops at the first non-null answer. List order is
 * therefore priority.
 */
#include "certificates/cert_search.h"

#include <new>

#include "api/zt_certificate_factories.h"
#include "core/zt_exception.h"

bool CertSearch::StoreData::open(ZtSession* session, u32 flags) {
    switch (kind) {
        case kOwnStores:
            if (!(flags & ZT_CERT_SEARCH_OWN)) return false;
            break;
        case kKnownStores:
            if (!(flags & ZT_CERT_SEARCH_KNOWN)) return false;
            break;
        case kKeyStore:
            if (!(flags & ZT_CERT_SEARCH_KEY_STORE)) return false;
            break;
        // Kind 0 lands here: stores added by the caller take part unless the flags exclude them,
        // while standard ones need their flag set.
        default: return !(flags & ZT_CERT_SEARCH_NO_ADDED);
    }
    // Runs only for an entry that takes part, so an unselected standard store is never created.
    if (!store) store = ztCreateCertificateStore(session, kind, nullptr);
    return true;
}

ZtPtr<CertSearch> CertSearch::create(ZtSession* session) {
    return ZtPtr<CertSearch>(ztNew<CertSearch>(session));
}

CertSearch::CertSearch(ZtSession* session) : session_(session) {
    try {
        stores_.push_back(StoreData{kOwnStores, nullptr});
        stores_.push_back(StoreData{kKnownStores, nullptr});
        stores_.push_back(StoreData{kKeyStore, nullptr});
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

ZtObject* CertSearch::getInterface(u32 id) {
    return id == ZT_IID_CERTIFICATE_SEARCH || id == ZT_CID_CERT_SEARCH ? this : nullptr;
}

template <class Ask>
ZtPtr<ZtCertificate> CertSearch::walk(u32 flags, Ask ask) {
    for (StoreData& entry : stores_) {
        if (!entry.open(session_.get(), flags)) continue;
        // A selected store that could not be made ends the search with an error, so that a null
        // result means no selected store had the certificate.
        if (!entry.store) throw ZtException(ZT_E_NO_OBJECT);
        if (ZtPtr<ZtCertificate> cert = ask(entry.store.get())) return cert;
    }
    return nullptr;
}

ZtPtr<ZtCertificate> CertSearch::findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                          u32 serialLen, u32 flags) {
    if (!issuer || !serial || issuerLen == 0 || serialLen == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    return walk(flags, [&](ZtCertificateStore* store) {
        return store->findByID(issuer, issuerLen, serial, serialLen);
    });
}

ZtPtr<ZtCertificate> CertSearch::findBySubject(const wchar_t* name, u32 flags) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The store sees only the subject bits; the full flags still choose the entries in walk.
    const u32 subjectFlags = flags & ZT_CERT_SEARCH_SUBJECT_MASK;
    return walk(
        flags, [&](ZtCertificateStore* store) { return store->findBySubject(name, subjectFlags); });
}

ZtPtr<ZtCertificate> CertSearch::findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg,
                                                     u32 flags) {
    if (!hash || len == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return walk(flags, [&](ZtCertificateStore* store) {
        return store->findByPublicKeyHash(hash, len, alg);
    });
}

void CertSearch::addStore(ZtCertificateStore* store) {
    if (!store) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        // Adding A and then B gives B, A and then the standard stores.
        stores_.insert(stores_.begin(), StoreData{0, ZtPtr<ZtCertificateStore>(store)});
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void CertSearch::clearStoreList() {
    // The standard entries have non-zero kinds, so they stay, together with stores they have
    // already opened.
    std::erase_if(stores_, [](const StoreData& entry) { return entry.kind == 0; });
}

ZtPtr<ZtCertificateSearch> ztCreateCertificateSearch(ZtSession* session, u32 flags) {
    if (!session || flags != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtCertificateSearch>(CertSearch::create(session).get());
}
