// The entry points through which the rest of the system obtains certificates and stores: a store
// by kind or name, the certificates of a file or of bytes (DER, PEM, PKCS#12 with a passphrase
// asked through the session's key-password listener, a saved store, or an OpenPGP key ring), a new
// memory store, a certificate looked up in a store, a certificate's issuer with its status, and the
// status word narrowed by strictness options.
#pragma once

#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"

// Options of ztCertificateStrictCheck.
enum ZT_CERT_STRICT_OPTIONS : u32 {
    ZT_CERT_STRICT_KEY_USAGE = 0x1,  // keep (or set) 0x10 by the key-usage extension
    ZT_CERT_STRICT_VALIDITY = 0x2,   // keep 0x1
    ZT_CERT_STRICT_CHAIN = 0x4,      // keep 0x2
};

// The file kind of ztCreateCertificateStore: the name is a certificate file.
inline constexpr u32 ZT_CERT_STORE_FILE = 33;

// A null session, or one that is not the engine's session: 104. Low 16 bits 33: the certificates of
// the file `name`. Otherwise the session's store of the kind (see zt_certificate_store.h).
ZtPtr<ZtCertificateStore> ztCreateCertificateStore(ZtSession* session, u32 kind,
                                                   const wchar_t* name);
// The certificates of the file `path` in a new memory store; `second`, when given, is read as well
// and names the file in a passphrase request. A file that gives no certificates is read as an
// OpenPGP key ring (a PKCS#12 file that was not opened: the ring's failure is the answer; anything
// else that is no ring: an empty store). A null session or path: 104; file errors propagate.
ZtPtr<ZtCertificateStore> ztCreateCertificateFromFile(ZtSession* session, const wchar_t* path,
                                                      const wchar_t* second);
// The certificates of `data` in a new memory store: PKCS#12 (passphrase through the key-password
// listener; the identity stays in memory), a saved store, PEM certificates or DER certificates;
// data that is none of them gives an empty store. When that gives no certificates, the data is read
// as an OpenPGP key ring, as for ztCreateCertificateFromFile.
ZtPtr<ZtCertificateStore> ztCreateCertificate(ZtSession* session, const u8* data, u32 len,
                                              const u8* data2, u32 len2);
// A new empty memory store of `kind`; with bit 31 the session's store of that kind is linked into
// it. `from` is not used. A null session or one that is not the engine's: 104.
ZtPtr<ZtCertificateStore> ztCreateCertificateMemStore(ZtSession* session, ZtCertificateStore* from,
                                                      u32 kind);
// The store's certificate that is `cert` or has its issuer and serial, without a reference, or
// null. A null store or certificate, or flags other than 0: 104.
ZtCertificate* ztFindCertificate(ZtCertificateStore* store, ZtCertificate* cert, u32 flags);
// The certificate's issuer; `*status` (when given) receives checkEx(flags, when, detail). A null
// certificate or one without ZtBaseCert: 104.
ZtPtr<ZtCertificate> ztCertificateGetIssuer(ZtCertificate* cert, u32 flags, ZtDate* when,
                                            u32* status, u32* detail);
// `status` narrowed by `options` (ZT_CERT_STRICT_OPTIONS); key usage from the certificate's
// key-usage extension against `requiredUsage`. A null session or certificate: 104.
u32 ztCertificateStrictCheck(ZtSession* session, ZtCertificate* cert, u32 status, u32 requiredUsage,
                             u32 options);
// PKCS#12 export is not offered: both answer 104 and touch nothing.
u32 ztExportCertificatePKCS12(ZtSession* session, ZtCertificate* cert, const wchar_t* path,
                              const wchar_t* passphrase, u32 flags);
u32 ztExportCertificatePKCS12Stream(ZtSession* session, ZtCertificate* cert, ZtStream* stream,
                                    const wchar_t* passphrase, u32 flags);
