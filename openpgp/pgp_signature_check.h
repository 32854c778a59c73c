// The checks that OpenPGP key rings and messages share for a signature packet (RFC 4880, 5.2):
// the trailer that completes the signed hash (version 3: type and time; version 4: the hashed part
// and the final six octets) with the issuer's key id and the signature value, and the check of a
// finished hash against the issuer's key, found in a given certificate or in the operation's
// certificate stores (the user's own keys first, then the address book).
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_hash.h"

class PGPCert;

class PGPSignatureCheck {
public:
    // What a signature body says, its algorithms as the OpenPGP numbers it gives them.
    struct Parts {
        const u8* keyId = nullptr;  // the issuer's key id (8 octets)
        u8 keyAlg = 0;              // the public-key algorithm number
        u8 hashAlg = 0;             // the hash algorithm number
        const u8* value = nullptr;  // the digest's first two octets, then the MPIs
        u32 valueLength = 0;
    };

    // Feeds the signature's trailer into the hashes given (either may be null) and parses the
    // body, whatever its algorithms. Version 4 needs a hash and takes the key id from the first
    // issuer subpacket, hashed ones first. Null body 102; a body below 20 octets, an unknown
    // version, parts that run past the body, or no issuer 104.
    static void feedTrailer(ZtHash* binHash, ZtHash* textHash, const u8* body, u32 length,
                            Parts& parts);
    // The public-key algorithm as a signature id and the hash algorithm's id; false when either
    // is outside the OpenPGP maps (no key of the engine's can check the signature then).
    static bool mapAlgorithms(const Parts& parts, u32& keyAlg, u32& hashAlg);
    // feedTrailer, then mapAlgorithms: an algorithm outside the maps 509 (the hashes have been
    // fed by then).
    static void calculateTrailer(ZtHash* binHash, ZtHash* textHash, const u8* body, u32 length,
                                 const u8*& keyId, u32& keyAlg, const u8*& value, u32& valueLength,
                                 u32& hashAlg);
    // The hash a signature of OpenPGP hash number `pgpHash` is checked with: the session's digest
    // where the maps know the number; SHA-224 (11), which they do not, from a digest of the
    // signature check's own, good for the quick check alone (its id is 0: no key checks with it);
    // null for any other number. A session without a provider: 102.
    static ZtPtr<ZtHash> createHash(ZtSession* session, u8 pgpHash);
    // The quick check: whether the finished hash's digest starts with the value's two octets.
    // Null hash or value, or a value shorter than 3 octets 104.
    static bool quickCheck(ZtHash* hash, const u8* value, u32 valueLength);
    // Checks the finished `hash` against the signature value. `quickCheck` tells whether the
    // digest starts with the value's two octets (false ends the check at once). The issuer is
    // `cert` when given (a key ring checks its own keys), else looked up in the context's own
    // store and then its address book; `signer` receives the certificate whose key id matched.
    // True only when a signer was found and its key verified the signature. Null hash, key id or
    // value, or a value shorter than 3 octets 104.
    static bool verifySignature(ZtPtr<ZtCertificate>& signer, bool& quickCheck,
                                ZtArchiveContext* ctx, ZtSession* session, ZtHash* hash,
                                const u8* keyId, u32 keyIdLength, const u8* value, u32 valueLength,
                                PGPCert* cert);
    // Tries every certificate of a store (hidden ones included); `signer` receives one whose key
    // id matched. True at the first that verifies. Null arguments 102; a key id that is not 8
    // octets 104.
    static bool verifySign(ZtPtr<ZtCertificate>& signer, ZtSession* session,
                           ZtCertificateStore* store, ZtHash* hash, const u8* keyId,
                           u32 keyIdLength, const u8* value, u32 valueLength);
    // Tries one certificate: false for one that is not an OpenPGP key or whose key id differs
    // (`keyFound` tells), else its verification; a malformed value counts as not verified.
    static bool verifySign(ZtSession* session, ZtHash* hash, const u8* keyId, u32 keyIdLength,
                           const u8* value, u32 valueLength, ZtCertificate* certificate,
                           bool& keyFound);
};
