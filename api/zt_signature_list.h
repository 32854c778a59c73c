// ZtSignatureList: the signers (certificate and hash algorithm) that archive options and item
// options keep, and that the writers sign with. The options objects answer it (interface id 44) by
// forwarding to the SignatureList they hold; the update entry answers it over its options' list.
#pragma once

#include "api/zt_hash.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtCertificate;

// Interface id 44; no ZtObject base: an object that keeps signers has it as one of its bases.
class ZtSignatureList {
public:
    // Appends (hashAlg, certificate) unless an equal certificate is there with the same hash
    // algorithm; returns the entry count. Null certificate, a hash algorithm other than MD5, SHA-1,
    // SHA-256, SHA-384 and SHA-512, or a non-zero `length` (the data is reserved): 104.
    virtual u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data,
                             u32 length) = 0;
    virtual u32 getSignatureCount() = 0;
    // The certificate of entry `index` (a new reference); `*hashAlg` and `*flags` (always 4) are
    // filled where not null. An index out of range: 104.
    virtual ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) = 0;
    // Later entries move up; out of range: 104.
    virtual void removeSignature(u32 index) = 0;
    virtual void clearSignatureList() = 0;

protected:
    virtual ~ZtSignatureList() = default;
};
