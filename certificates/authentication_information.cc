/*
 * Appends signature records to a vector and hands them back by zero-based position, so a reader
 * asks for the count first and then walks the indices below it.
 */
#include "certificates/authentication_information.h"

#include <new>

ZtPtr<AuthenticationInformation> AuthenticationInformation::create() {
    return ZtPtr<AuthenticationInformation>(ztNew<AuthenticationInformation>());
}

ZtObject* AuthenticationInformation::getInterface(u32 id) {
    return id == ZT_IID_AUTHENTICATION_INFORMATION ? static_cast<ZtAuthenticationInformation*>(this)
                                                   : nullptr;
}

u32 AuthenticationInformation::getSignatureCount() { return static_cast<u32>(entries_.size()); }

ZtPtr<ZtCertificate> AuthenticationInformation::getSignature(u32 index, u16* hashAlgId,
                                                             u16* flags) {
    if (index >= entries_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const AuthInfo& entry = entries_[index];
    // Either output pointer may be null, for a caller that wants the signer alone.
    if (hashAlgId) *hashAlgId = entry.hashAlgId;
    if (flags) *flags = entry.flags;
    return entry.signer;
}

void AuthenticationInformation::add(ZtCertificate* signer, u16 hashAlgId, u16 flags) {
    if (!signer) throw ZtException(ZT_E_NO_OBJECT);
    try {
        entries_.push_back({ZtPtr<ZtCertificate>(signer), hashAlgId, flags});
    } catch (const std::bad_alloc&) {
        // A push_back that fails to grow leaves the vector as it was, so the earlier entries
        // survive this error.
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}
