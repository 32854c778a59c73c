// ZtCertificateStore: a set of certificates (X.509 and OpenPGP keys) that can be searched,
// iterated and persisted. The session builds and caches them by kind; the memory store, the
// keychain store and store collections implement it.
#pragma once

#include "api/zt_certificate.h"
#include "core/zt_obj_base.h"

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

// Interface id 8.
class ZtCertificateStore : public ZtObject {
public:
    // Adds `certificate`; `mode` says what happens when the store already holds one with the same
    // issuer and serial number (each store defines how it honours the modes). Returns the
    // certificate the store now holds, or null; `*added` (where not null) tells where.
    virtual ZtPtr<ZtCertificate> add(ZtCertificate* certificate, u32 mode, u32* added) = 0;
};
