// The certificate factories' reader of certificate bytes, with the switch that the directory
// look-up needs: values read from a directory server never raise a passphrase prompt, so PKCS#12
// is not tried for them. The public factories are declared in api/zt_certificate_factories.h.
#pragma once

#include "api/zt_certificate_factories.h"

enum ZT_CREATE_CERT_OPTIONS : u32 {
    ZT_CREATE_CERT_NO_PKCS12 = 0x1,  // never read the data as PKCS#12 (nor ask for a passphrase)
};

// The certificates of `data` in a new memory store (kind 0xF0000):
//   PKCS#12 (unless ZT_CREATE_CERT_NO_PKCS12): the passphrase is asked from the session's
//     key-password listener (request 0x201, an item named `name`); no listener, an answer other
//     than 0, an empty passphrase or a wrong one give null. The identity (added with mode 3) and
//     the other certificates of the file (mode 6) stay in memory; nothing goes to the key store.
//   otherwise a saved store file, else PEM certificates, else DER certificates one after another
//     (end-entity certificates with mode 4, others with mode 6); data that is none of them gives
//     an empty store.
// Every X.509 certificate gets the store as its validation store. A null `data`, `len` 0, a
// non-null `data2` with `len2` 0, or a session that is not the engine's: 104. `data2` is not used
// further.
ZtPtr<ZtCertificateStore> CreateCertificate(ZtSession* session, const u8* data, u32 len,
                                            const u8* data2, u32 len2, const wchar_t* name,
                                            u32 options = 0);
