// The security reports handed to listeners (progress phase 51 through onSetObject): how an archive
// or item is encrypted (ZtEncryptionInformation, id 78) and who signed it
// (ZtAuthenticationInformation, id 79). The ZIP and OpenPGP readers and writers make them; the
// archive context delivers them. Both are filled once by their creator and never changed, so they
// may be read from any thread; a listener that keeps one adds a reference.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Interface id 78.
class ZtEncryptionInformation : public ZtObject {
public:
    // The ZT_ENCRYPT_METHOD; the key length in bits and the encryption flags into the pointers
    // that are given.
    virtual u32 getEncryptMethod(u32* keyBits, u32* flags) = 0;
    // The certificates the data is encrypted to (a new reference), or null.
    virtual ZtPtr<ZtCertificateStore> getRecipientList(u32 reserved) = 0;
    // Copies the creator's opaque asset information into `out` and returns its length (0: none).
    virtual u32 getAssetInfo(ZtBuffer& out, u32 reserved) = 0;

protected:
    ~ZtEncryptionInformation() override = default;
};

// Interface id 79.
class ZtAuthenticationInformation : public ZtObject {
public:
    virtual u32 getSignatureCount() = 0;
    // The signer of entry `index` (a new reference), its hash algorithm id and status flags into
    // the pointers that are given. An index not below the count: 104.
    virtual ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlgId, u16* flags) = 0;

protected:
    ~ZtAuthenticationInformation() override = default;
};
