// ZtCertificateStore: a set of certificates (X.509 and OpenPGP keys) that can be searched,
// iterated and persisted. The session builds and caches them by kind; the memory store, the
// keychain store and store collections implement it.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_hash.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"

// Store types (the low 16 bits of a store kind).
enum ZT_CERT_STORE_TYPE : u32 {
    ZT_CERT_STORE_MY = 1,            // "MY", the user's own certificates
    ZT_CERT_STORE_ADDRESS_BOOK = 2,  // "AddressBook", other people
    ZT_CERT_STORE_CA = 4,            // "CA", certificate authorities
    ZT_CERT_STORE_ROOT = 5,          // "ROOT", trusted roots
    ZT_CERT_STORE_COLLECTION = 32,   // an empty collection
};

// Store kind bits above the type.
enum ZT_CERT_STORE_KIND : u32 {
    ZT_CERT_STORE_HOME_ONLY = 0x20000,   // no system store; key rings only from the home folder
    ZT_CERT_STORE_BOTH = 0x40000,        // with 0x80000: the system store and the key-ring store
    ZT_CERT_STORE_KEY_RING = 0x80000,    // made from an OpenPGP key ring
    ZT_CERT_STORE_APPEND = 0x80000000u,  // createMemStore appends the store of the kind
};

// The iterator every store and search hands out (reset, then next until null).
using ZtCertificateIterator = ZtObjectIterator<ZtPtr<ZtCertificate>>;

// Interface id 8, with ZtPersistMemory as its second base. Operations in slot order; each store
// says how it honours the add modes (3 replace the held certificate, 4 always add, 6 keep the
// newer one).
class ZtCertificateStore : public ZtObject, public ZtPersistMemory {
public:
    // One selection criterion: a data kind of ZtCertificate with its options, and the bytes (or
    // wide text, 4 bytes a character) to match. The data is not owned.
    struct ZtSelect {
        u32 kind;
        u32 length;
        const void* data;
    };

    // The certificate the store holds afterwards, or null; *added (when given) tells whether a
    // new entry was made.
    virtual ZtPtr<ZtCertificate> add(ZtCertificate* cert, u32 mode, u32* added) = 0;
    virtual void append(ZtCertificateStore* from) = 0;
    // The store's certificates that `filter` lets through, or null.
    virtual ZtPtr<ZtCertificateIterator> getIterator(u32 filter) = 0;
    virtual ZtPtr<ZtCertificate> findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                          u32 serialLen) = 0;
    virtual ZtPtr<ZtCertificate> findBySubject(const wchar_t* name, u32 flags) = 0;
    virtual ZtPtr<ZtCertificate> findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg) = 0;
    virtual ZtPtr<ZtCertificate> getIssuer(ZtCertificate* cert, u32* status, u32* detail) = 0;
    virtual u32 getType() = 0;
    virtual ZtPtr<ZtCertificateIterator> select(u32 count, ZtSelect* criteria, u32 flags) = 0;

protected:
    ~ZtCertificateStore() override = default;
};

// Interface id 231: the second interface of writable stores. It has no ZtObject base: a store
// answers 231 with itself, and ztCertificateStoreUpdateOf gives the face.
class ZtCertificateStoreUpdate {
public:
    // Stores keep no friendly names: false, nothing changes.
    virtual bool setFriendlyName(ZtCertificate* cert, const wchar_t* name) = 0;
    // Removes the certificate equal to `cert`; true when one was removed.
    virtual bool remove(ZtCertificate* cert, u32 flags) = 0;

protected:
    virtual ~ZtCertificateStoreUpdate() = default;
};

// The update face of a store that answers 231, or null. No reference is added.
inline ZtCertificateStoreUpdate* ztCertificateStoreUpdateOf(ZtObject* store) noexcept {
    ZtObject* answer = store ? store->getInterface(ZT_IID_CERTIFICATE_STORE_UPDATE) : nullptr;
    return answer ? dynamic_cast<ZtCertificateStoreUpdate*>(answer) : nullptr;
}
