/*
 * Makes a hash object from its type number: the four checksums are built here and work without a
 * session, while every other type needs one and gives null when it has no hash factory.
 */
#include "api/zt_hash.h"

#include "api/hash_factory.h"
#include "streams/checksum_hashes.h"

ZtPtr<ZtHash> ztCreateHash(ZtSession* session, u32 type) {
    switch (type) {
        case ZT_HASH_CRC32: return ZtPtr<ZtHash>(Crc32Hash::create());
        case ZT_HASH_CRC16: return ZtPtr<ZtHash>(Crc16Hash::create(ZT_HASH_CRC16));
        case ZT_HASH_CRC24: return ZtPtr<ZtHash>(Crc24Hash::create());
        case ZT_HASH_ADLER32: return ZtPtr<ZtHash>(Adler32Hash::create());
        default: break;
    }
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    HashFactory* provider = ztHashFactoryOf(session);
    if (!provider) return nullptr;
    return provider->createHash(type);
}
