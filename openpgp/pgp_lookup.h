// Look-ups the OpenPGP code makes for an archive operation: a certificate's type, the crypto
// provider of the operation's session, and the two certificate stores in which OpenPGP keys are
// found (the user's own keys, "zt_MyStore", and other people's, "ZtAddressBook"). A store is made
// from the session on first need and kept on the context, so every OpenPGP step of one operation
// shares it.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_certificate.h"
#include "certificates/base_cert_store.h"
#include "crypto/crypto_provider.h"

// The certificate's getType() (1 X.509, 2 OpenPGP), 0 for null.
u32 ztGetCertificateType(ZtCertificate* cert);
// The crypto provider of the context's session. Null context 102; no session, or a session that
// is not the engine's: 500.
ZtPtr<CryptoProvider> ztGetProvider(ZtArchiveContext* ctx);
// The store of the user's own certificates (`own`) or the address book, from the context's named
// object or made from the session (kinds 0xF0001 and 0xF0002) and kept there. Null context 102;
// errors of the store factory pass on. May be null when the factory gives no store.
ZtPtr<BaseCertStore> ztGetStore(ZtArchiveContext* ctx, bool own);
