/*
 * Holds the encryption details of an archive or item and hands them back unchanged. create passes
 * its arguments to the constructor, which stores them once; the getters only read, so they can be
 * called in any order.
 */
#include "certificates/encryption_information.h"

ZtPtr<EncryptionInformation> EncryptionInformation::create(u32 method, u32 flags, u32 keyBits,
                                                           ZtCertificateStore* recipients,
                                                           const void* assetInfo, u32 assetLength) {
    return ZtPtr<EncryptionInformation>(
        ztNew<EncryptionInformation>(method, flags, keyBits, recipients, assetInfo, assetLength));
}

EncryptionInformation::EncryptionInformation(u32 method, u32 flags, u32 keyBits,
                                             ZtCertificateStore* recipients, const void* assetInfo,
                                             u32 assetLength)
    : method_(method), keyBits_(keyBits), flags_(flags), recipients_(recipients) {
    if (assetInfo && assetLength) assetInfo_.assign(assetInfo, assetLength);
}

ZtObject* EncryptionInformation::getInterface(u32 id) {
    // The cast selects the interface base; other ids give null, and no reference is added.
    return id == ZT_IID_ENCRYPTION_INFORMATION ? static_cast<ZtEncryptionInformation*>(this)
                                               : nullptr;
}

u32 EncryptionInformation::getEncryptMethod(u32* keyBits, u32* flags) {
    // Either pointer may be null when the caller wants only the method.
    if (keyBits) *keyBits = keyBits_;
    if (flags) *flags = flags_;
    return method_;
}

// Gives out the held store itself, null if none was supplied.
ZtPtr<ZtCertificateStore> EncryptionInformation::getRecipientList(u32) { return recipients_; }

u32 EncryptionInformation::getAssetInfo(ZtBuffer& out, u32) {
    // Replaces what `out` held, even when there is no asset information and the length returned is
    // 0.
    out = assetInfo_;
    return assetInfo_.getLength();
}
