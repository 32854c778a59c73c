// HashFactory: the hash-making face of the engine's crypto provider. ztCreateHash, which the hash
// streams below the crypto layer call, makes the checksums itself and every other algorithm
// through it, so those streams never depend on the provider's class. CryptoProvider implements it.
#pragma once

#include "api/zt_hash.h"
#include "api/zt_session.h"
#include "core/zt_ids.h"

class HashFactory {
public:
    // A hash of algorithm `id` (0x8003 MD5 ...), null for an id the provider has no hash for.
    virtual ZtPtr<ZtHash> createHash(u32 id) = 0;

protected:
    ~HashFactory() = default;
};

// The hash-making face of `session`'s crypto provider: the engine's session answers the provider's
// class id with an object that has it; null for a session without one. No reference is added.
inline HashFactory* ztHashFactoryOf(ZtSession* session) noexcept {
    return session ? dynamic_cast<HashFactory*>(session->getInterface(ZT_CID_CRYPTO_PROVIDER))
                   : nullptr;
}
