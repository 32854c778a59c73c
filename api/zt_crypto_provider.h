// The crypto provider interfaces: ZtCryptoProvider, through which every cryptographic object is
// made, and ZtCryptoAlg, one row of the algorithm table handed out as a value object.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Interface id 12: a copy of one algorithm-table row. It never refers back to the table.
class ZtCryptoAlg : public ZtObject {
public:
    virtual u32 id() = 0;
    virtual const wchar_t* name() = 0;
    // Key length in bits (digest length for hash rows).
    virtual u32 length() = 0;
    // The row's run-time data (non-null only for IDEA while a provider exists).
    virtual const void* data() = 0;
    virtual u32 flags() = 0;
    // Version needed to extract, major x 10 + minor.
    virtual u32 version() = 0;
};

// Interface id 13.
using ZtCryptoAlgIterator = ZtObjectIterator<ZtPtr<ZtCryptoAlg>>;

// Interface id 15.
class ZtCryptoProvider : public ZtObject {
public:
    // Walks the enabled rows; see CryptoProvider for the filter word.
    virtual ZtPtr<ZtCryptoAlgIterator> algorithmIterator(u32 filter) = 0;
    // The first enabled row for `id` (and `bits` where the length is not implied by the id):
    // 509 none, 510 refused in FIPS mode.
    virtual ZtPtr<ZtCryptoAlg> createAlgorithm(u32 id, u32 bits) = 0;
    // Fills `buffer` from the OpenSSL random generator: null or length 0 throws 104, a generator
    // failure 500; returns 0.
    virtual int getRandom(void* buffer, u32 length) = 0;
};

// Algorithm table flag bits.
enum ZT_ALG_FLAGS : u32 {
    ZT_ALG_ALL_CIPHERS = 0x001,       // member of the list of all ciphers
    ZT_ALG_DEFAULT_CIPHER = 0x002,    // member of the default cipher list
    ZT_ALG_NO_3DES_MASTER = 0x004,    // the strong-encryption method drops its 3DES master key
    ZT_ALG_FIXED_LENGTH = 0x010,      // the id implies the length: lookups ignore the bits asked
    ZT_ALG_FIPS = 0x040,              // allowed in FIPS mode
    ZT_ALG_STRICT_SIGN_HASH = 0x080,  // accepted by the strict choice of a signing hash
};

// Encryption methods of the naming function; other values are algorithm ids.
enum ZT_ENCRYPT_METHOD : u32 {
    ZT_ENCRYPT_NONE = 0,
    ZT_ENCRYPT_TRADITIONAL = 1,
    ZT_ENCRYPT_AE1 = 2,
    ZT_ENCRYPT_AE2 = 3,
};
