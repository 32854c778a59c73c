// CryptoMethodCache: one entry of the ZIP writer's list of strong-encryption methods
// ("zt_EncryptMethods"): a master method already keyed, the recipient store it was set up with and
// the flags it was requested with, so that later entries (of this writer or of any writer of the
// same job) with the same algorithm, key length and flags reuse it instead of asking again.
#pragma once

#include "api/zt_certificate_store.h"
#include "api/zt_crypto_method.h"
#include "core/zt_obj_base.h"

class CryptoMethodCache final : public ZtSmartObject<ZtObject> {
public:
    // A null method: 104; out of memory: 101.
    static ZtPtr<CryptoMethodCache> create(ZtCryptoMethod* method, ZtCertificateStore* recipients,
                                           u32 flags);
    CryptoMethodCache(ZtCryptoMethod* method, ZtCertificateStore* recipients, u32 flags)
        : method_(method), recipients_(recipients), flags_(flags) {}

    // The method's answer first, then the store's.
    ZtObject* getInterface(u32 id) override;

    ZtCryptoMethod* getMethod() const noexcept { return method_.get(); }
    ZtCertificateStore* getRecipients() const noexcept { return recipients_.get(); }
    u32 getRequestedFlags() const noexcept { return flags_; }

private:
    ZtPtr<ZtCryptoMethod> method_;
    ZtPtr<ZtCertificateStore> recipients_;
    u32 flags_;
};
