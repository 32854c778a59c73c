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
    // Feeds the signature's trailer into the hashes given (either may be null) and parses the
    // body: the issuer's key id (8 octets), the public-key algorithm as a signature id, the value
    // (the digest's first two octets, then the MPIs) and the hash algorithm's id. Version 4 needs
    // a hash and takes the key id from the first issuer subpacket, hashed ones first. Null body
    // 102; a body below 20 octets, an unknown version, parts that run past the body, or no issuer
    // 104; an algorithm outside the OpenPGP maps 509.
    static void calculateTrailer(ZtHash* binHash, ZtHash* textHash, const u8* body, u32 length,
                                 const u8*& keyId, u32& keyAlg, const u8*& value, u32& valueLength,
                                 u32& hashAlg);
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
