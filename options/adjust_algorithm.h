// The choice of an encryption or signing algorithm that the session offers, optionally only among
// those allowed in FIPS mode (flag 0x40 for ciphers, 0x80 for signing hashes in the algorithm
// table). The common option set uses them when FIPS mode is switched on and to tell whether its
// settings suit FIPS mode. FIPS mode here is the algorithm table's own restriction; nothing is
// claimed about a validated module.
#pragma once

#include "api/zt_session.h"
#include "core/zt_types.h"

// Whether `alg` with `keyLength` is one of the session's default ciphers (in FIPS mode one allowed
// there); `count` receives the number of FIPS-allowed ciphers. When it is not, `alg` and
// `keyLength` become the first cipher (the first FIPS-allowed one in FIPS mode), or 0 and 0 when
// there is none, and the answer is true. Without a session or cipher list: false, count 0.
bool ztAdjustEncryptionAlgorithm(ZtSession* session, u32& alg, u32& keyLength, u32& count,
                                 bool fips);
// The same for a signing hash: `count` receives the number of FIPS-allowed signing hashes; a hash
// the session does not offer (in FIPS mode: not allowed for signing there) becomes the first one
// that is, or stays as it is when there is none; the answer is true whenever it did not match.
bool ztAdjustSigningAlgorithm(ZtSession* session, u32& hashAlg, u32& count, bool fips);
