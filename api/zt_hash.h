// ZtHash: every digest, HMAC and checksum of the engine behind one interface. The ZIP code uses
// CRC-32 for item data and SHA digests for signatures, the coding filters CRC-24 for armour and
// CRC-16 for their own records, the hashing streams any of them by type, and the strong-encryption
// code digests and HMACs for key derivation and its MAC.
//
// A hash object keeps running state and belongs to one thread at a time.
#pragma once

#include "api/zt_algorithm_ids.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtSession;

// The checksum types of ztCreateHash; every other type is a hash algorithm id (0x8003 MD5,
// 0x8004 SHA-1, 0x800C SHA-256, 0x800D SHA-384, 0x800E SHA-512). HMACs report the digest id
// plus 0x200.
enum ZT_HASH_TYPE : u32 {
    ZT_HASH_CRC32 = 1,
    ZT_HASH_CRC16 = 3,
    ZT_HASH_CRC24 = 4,
    ZT_HASH_ADLER32 = 5,
};

// Interface id 22.
class ZtHash : public ZtObject {
public:
    // The checksum type or algorithm id (a 16-bit value); 0 for a digest holding no algorithm.
    virtual u32 getAlgorithmID() = 0;
    // Feeds `length` bytes; a length of 0 does nothing.
    virtual void calculate(const void* data, u32 length) = 0;
    // Replaces the contents of `value` with the finished value. A digest keeps the value it
    // finished until reset; a checksum is never finished and may go on after this.
    virtual void getHashValue(ZtBuffer& value) = 0;
    // Sets the finished value directly (to compare a stored value); the length must be the
    // algorithm's (104).
    virtual void setHashValue(const void* value, u32 length) = 0;
    // Starts over with the same algorithm (and, for an HMAC, the same key).
    virtual void reset() = 0;
};

// Type 1 CRC-32, 3 CRC-16, 4 CRC-24, 5 Adler-32 (no session needed); any other type is a hash
// algorithm id made by the session's crypto provider: a null session throws 102, an unknown id
// 509, an id refused in FIPS mode 510, a row that is not a digest 103. A session without a
// provider gives null.
ZtPtr<ZtHash> ztCreateHash(ZtSession* session, u32 type);
