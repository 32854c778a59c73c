/*
 * Picks a hash object by its type. The checksum types are built directly and work without a
 * session; other types go to the session's crypto provider, and a session that has none gives null
 * rather than an exception.
 */
#include "api/zt_hash.h"

#include "api/zt_session.h"
#include "crypto/checksum_hashes.h"
#include "crypto/crypto_provider.h"

ZtPtr<ZtHash> ztCreateHash(ZtSession* session, u32 type) {
    switch (type) {
        case ZT_HASH_CRC32: return ZtPtr<ZtHash>(Crc32Hash::create());
        case ZT_HASH_CRC16: return ZtPtr<ZtHash>(Crc16Hash::create(ZT_HASH_CRC16));
        case ZT_HASH_CRC24: return ZtPtr<ZtHash>(Crc24Hash::create());
        case ZT_HASH_ADLER32: return ZtPtr<ZtHash>(Adler32Hash::create());
        default: break;
    }
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    auto* provider = static_cast<CryptoProvider*>(session->getInterface(ZT_CID_CRYPTO_PROVIDER));
    if (!provider) return nullptr;
    return provider->createHash(type);
}
