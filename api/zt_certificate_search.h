// ZtCertificateSearch: where is the certificate with this issuer and serial number, subject or
// public-key hash? A search asks an ordered list of stores and answers with the first store's
// answer: the stores the caller added (the one added last first), then the session's three
// standard stores (the user's own certificates, every certificate the user knows, all key-store
// certificates), opened only when a search first needs them. The option layer turns stored
// certificate identifiers back into certificates with it.
#pragma once

#include "api/zt_certificate_store.h"
#include "api/zt_session.h"

// Flags of the three find operations.
enum ZT_CERT_SEARCH_FLAGS : u32 {
    ZT_CERT_SEARCH_OWN = 0x1,        // the store of kind 0xF0001 takes part
    ZT_CERT_SEARCH_KNOWN = 0x2,      // the store of kind 0xF0002 takes part
    ZT_CERT_SEARCH_KEY_STORE = 0x4,  // the store of kind 0x30005 takes part
    ZT_CERT_SEARCH_NO_ADDED = 0x8,   // the stores added by the caller do not take part
    // Passed on to each store's findBySubject (match mode and preferred key usage); every other
    // bit is removed first.
    ZT_CERT_SEARCH_SUBJECT_MASK = 0x3070000,
};

// Interface id 43. Operations in slot order.
class ZtCertificateSearch : public ZtObject {
public:
    // Any null pointer or zero length: 104.
    virtual ZtPtr<ZtCertificate> findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                          u32 serialLen, u32 flags) = 0;
    // A null name: 104.
    virtual ZtPtr<ZtCertificate> findBySubject(const wchar_t* name, u32 flags) = 0;
    // A null hash or length 0: 104.
    virtual ZtPtr<ZtCertificate> findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg,
                                                     u32 flags) = 0;
    // Puts `store` in front of the list (a null store: 104).
    virtual void addStore(ZtCertificateStore* store) = 0;
    // Removes the stores the caller added; the standard stores stay.
    virtual void clearStoreList() = 0;

protected:
    ~ZtCertificateSearch() override = default;
};

// A new search over `session`'s stores. A null session or non-zero flags: 104.
ZtPtr<ZtCertificateSearch> ztCreateCertificateSearch(ZtSession* session, u32 flags);
