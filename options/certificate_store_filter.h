// ztFilterCertificateStore: the certificates of a store that suit signing or encryption, copied
// into a new memory store. The option layer uses it to offer the user's own certificates
// (personal filters, strict checks) and the desktop application to list them.
//
// The store layer supplies what the filter needs through CertificateStoreServices: the source
// store of a kind, a new memory store for the result, and the strict check.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Bits of the filter's flags (besides the store iterator's own, which are passed on).
inline constexpr u32 ZT_FILTER_CERT_PERSONAL = 0x010;  // the personal filters apply
inline constexpr u32 ZT_FILTER_CERT_ENCRYPT = 0x100;   // with 0x010: encryption keys only
inline constexpr u32 ZT_FILTER_CERT_SIGN = 0x400;
// The status bits that stand for revocation checks; dropped unless asked to keep them.
inline constexpr u32 ZT_FILTER_CERT_REVOCATION_BITS = 0x44;

class CertificateStoreServices {
public:
    // The store of `kind` (ztCreateCertificateStore); null when it cannot be made.
    virtual ZtPtr<ZtCertificateStore> createStore(ZtSession* session, u32 kind) = 0;
    // A new empty memory store of `kind` (ztCreateCertificateMemStore).
    virtual ZtPtr<ZtCertificateStore> createMemStore(ZtSession* session, ZtCertificateStore* from,
                                                     u32 kind) = 0;
    // ztCertificateStrictCheck: what remains of `status` under `strictFlags` for `usage`.
    virtual u32 strictCheck(ZtSession* session, ZtCertificate* certificate, u32 status, u32 usage,
                            u32 strictFlags) = 0;

protected:
    virtual ~CertificateStoreServices() = default;
};

// Walks the store of `storeKind` with `flags` as its iterator filter and copies into a new
// memory store (add mode 4) every certificate that passes: with both ZT_FILTER_CERT_PERSONAL and
// ZT_FILTER_CERT_ENCRYPT an encryption key; with `strictFlags` a strict check of its status (the
// revocation bits removed unless `keepRevocationBits`) for signing (ZT_FILTER_CERT_SIGN),
// encryption (ZT_FILTER_CERT_ENCRYPT) or no usage that leaves nothing, and then, with
// ZT_FILTER_CERT_PERSONAL, ztMatchPersonalCertificate with `issuer` and `unit`. A store or
// iterator that cannot be made: 102.
ZtPtr<ZtCertificateStore> ztFilterCertificateStore(CertificateStoreServices& services,
                                                   ZtSession* session, u32 storeKind, u32 flags,
                                                   bool keepRevocationBits, u32 strictFlags,
                                                   const wchar_t* issuer, const wchar_t* unit);

// The same over the session's own stores and checks (the certificate factories): what the option
// sets and the desktop application call.
ZtPtr<ZtCertificateStore> ztFilterCertificateStore(ZtSession* session, u32 storeKind, u32 flags,
                                                   bool keepRevocationBits, u32 strictFlags,
                                                   const wchar_t* issuer, const wchar_t* unit);
