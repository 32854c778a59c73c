/*
 * Bundles a crypto method with its recipient store and request flags, and answers interface
 * queries from both.
 */
#include "zip/crypto_method_cache.h"

ZtPtr<CryptoMethodCache> CryptoMethodCache::create(ZtCryptoMethod* method,
                                                   ZtCertificateStore* recipients, u32 flags) {
    if (!method) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<CryptoMethodCache>(ztNew<CryptoMethodCache>(method, recipients, flags));
}

ZtObject* CryptoMethodCache::getInterface(u32 id) {
    // A missing method or a null answer passes the query to the store.
    if (ZtObject* answer = method_ ? method_->getInterface(id) : nullptr) return answer;
    return recipients_ ? recipients_->getInterface(id) : nullptr;
}
