// EncryptionInformation: the report of how an archive or item is encrypted (method, key length,
// flags, recipient certificates and the creator's asset information), made by the ZIP and OpenPGP
// code when the context asks for security reports and handed to listeners by the archive context.
// A plain value carrier: nothing in it is computed, nothing changes after creation.
#pragma once

#include "api/zt_security_information.h"

class EncryptionInformation : public ZtSmartObject<ZtEncryptionInformation> {
public:
    // Note the order: flags before key bits here, key bits before flags in getEncryptMethod. A
    // null asset pointer or a zero length leaves the asset information empty. Out of memory: 101.
    static ZtPtr<EncryptionInformation> create(u32 method, u32 flags, u32 keyBits,
                                               ZtCertificateStore* recipients,
                                               const void* assetInfo, u32 assetLength);

    // Answers 78 only.
    ZtObject* getInterface(u32 id) override;
    u32 getEncryptMethod(u32* keyBits, u32* flags) override;
    ZtPtr<ZtCertificateStore> getRecipientList(u32 reserved) override;
    u32 getAssetInfo(ZtBuffer& out, u32 reserved) override;

    EncryptionInformation(u32 method, u32 flags, u32 keyBits, ZtCertificateStore* recipients,
                          const void* assetInfo, u32 assetLength);

private:
    const u32 method_;
    const u32 keyBits_;
    const u32 flags_;
    const ZtPtr<ZtCertificateStore> recipients_;
    ZtBuffer assetInfo_;
};
