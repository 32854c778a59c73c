#include "certificates/signature_list.h"

#include <new>

#include "api/zt_hash.h"
#include "core/zt_exception.h"

bool SignatureList::isSignerHash(u32 hashAlg) noexcept {
    switch (hashAlg) {
        case ZT_HASH_MD5:
        case ZT_HASH_SHA1:
        case ZT_HASH_SHA256:
        case ZT_HASH_SHA384:
        case ZT_HASH_SHA512: return true;
        default: return false;
    }
}

u32 SignatureList::addSignature(ZtCertificate* certificate, u16 hashAlg, const u8*, u32 length) {
    if (!certificate || !isSignerHash(hashAlg) || length != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (const Entry& e : entries_) {
        if (e.hashAlg != hashAlg) continue;
        if (e.certificate.get() == certificate || e.certificate->isEqual(certificate))
            return getSignatureCount();
    }
    try {
        entries_.push_back(
            Entry{hashAlg, ZtPtr<ZtCertificate>(certificate),
                  ztQueryInterface<ZtCertificateStore>(certificate, ZT_IID_CERTIFICATE_STORE)});
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return getSignatureCount();
}

ZtPtr<ZtCertificate> SignatureList::getSignature(u32 index, u16* hashAlg, u16* flags) {
    if (index >= entries_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const Entry& e = entries_[index];
    if (hashAlg) *hashAlg = e.hashAlg;
    if (flags) *flags = 4;
    return e.certificate;
}

void SignatureList::removeSignature(u32 index) {
    if (index >= entries_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    entries_.erase(entries_.begin() + index);
}
