// PGPMessageSignatures: the signatures of one OpenPGP message as the reader meets them. The
// reader's packet loop hands it every one-pass signature packet and signature packet body, and
// the literal data as it is read; it prepares the hashes the data is read through (binary, and
// translated to CR LF for text signatures), checks each signature against its signer's key (found
// in the operation's own store or its address book) and reports each outcome to the context's
// progress listeners:
//
//   0x104  a one-pass packet was accepted (the signer's key id)
//   0x102  a signature that precedes its data was accepted (the signer's key id)
//   20     Begin and End around a checked signature with the signer's name; or, when no signer
//          was found, one result 1105
//   22     result 1 before 21, when the signer's certificate check has bit 0x01
//   21     result 0 verified; 5 not verified: it could not be checked (no signer's key, a hash
//          or key algorithm the engine does not compute); 1120 the data does not match it (the
//          quick check of the digest's first two octets failed, or the signer's key refused it)
//
// The quick check is made wherever the digest is computed, whatever the key: a signature by a key
// of an algorithm no key of the engine's checks (EdDSA, ECDSA), or of a hash that only the quick
// check computes (SHA-224), whose two octets differ is data that does not match (1120); one whose
// octets match cannot be checked (5).
//
// One-pass packets pair with signatures in last-in first-out order, as RFC 4880 nests them. A
// signature counts as verified only when its signer's key verified it: an unknown signer is
// reported as not verified (20 with 1105, then 21 with 5), never as good. A signature for which no
// hash was prepared (its one-pass packet was of a kind not handled, or its hash is one the engine
// does not compute) is reported the same way and reading goes on. A signature that does not verify
// is not an error for the reader: it is reported, and counted (mismatchCount) when the data does
// not match it, so that a copy of the message can refuse to pass the data on as good.
//
// One object serves one message of one reader, driven by one thread.
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_certificate.h"
#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "core/zt_error_codes.h"

class PGPMessageSignatures {
public:
    // The results of phase 21.
    static constexpr u32 kVerified = 0;
    static constexpr u32 kNotVerified = 5;
    static constexpr u32 kDataChanged = ZT_E_ZIP_HASH_MISMATCH;

    // `reader` and `item` are named in the reports (either may be null).
    PGPMessageSignatures(ZtArchiveContext* context, ZtArchiveRootFolder* reader);

    void setItem(ZtArchiveItem* item) { item_ = item; }

    // A one-pass signature packet body. Version 3 of type 0 (binary) or 1 (text) prepares its
    // hashes; anything else is ignored. A body of 12 octets or less 104. A hash the engine does
    // not compute prepares an empty place: its signature is reported as not verified.
    void readSignature1(const u8* body, u32 length);
    // A signature packet body: before any one-pass packet of the message it waits for its data
    // (setupSignature), after one it is checked at once. A body of 19 octets or less 104.
    void readSignature(const u8* body, u32 length);
    // Prepares the hashes of a signature that precedes its data (version 3 or 4). Null body or a
    // length below 17 104.
    void setupSignature(const u8* body, u32 length);
    // Checks the signatures that preceded the data, the last stored first.
    void verifySignatures();
    // Checks one signature body against the hashes prepared for it and reports the outcome. A
    // length below 20 104; a signature whose hash algorithm differs from its prepared hash 104.
    void verifySignature(const u8* body, u32 length);
    // Reports one outcome, a result of phase 21 (see above). A cancel (4) from a listener passes
    // on.
    void reportSignStatus(ZtCertificate* signer, u32 status);
    // At the end of the message: a one-pass packet whose signature never came is reported as
    // not verified.
    void reportMissingSignatures();

    // The literal data as it is read, through every prepared hash.
    void update(const void* data, u32 length);
    // Whether any hash waits for the data.
    bool hasHashes() const noexcept { return !binary_.empty() || !text_.empty(); }
    u32 signatureCount() const noexcept { return signatureCount_; }
    // The signatures checked whose data did not match them (reported with 1120).
    u32 mismatchCount() const noexcept { return mismatchCount_; }

private:
    // A hash the data is read through, with the OpenPGP hash number it was made for; the hash is
    // null where the engine does not compute that number.
    struct Prepared {
        ZtPtr<ZtHash> hash;
        u8 pgpHash = 0;
    };

    void prepareHashes(u8 pgpHash, u8 type);
    void notify(u32 phase, u64 value);

    ZtArchiveContext* context_;
    ZtArchiveRootFolder* reader_;
    ZtArchiveItem* item_ = nullptr;
    bool onePassSeen_ = false;
    std::vector<ZtBuffer> waiting_;  // signatures that precede their data
    std::vector<Prepared> binary_;
    std::vector<Prepared> text_;
    bool textAfterCR_ = false;
    u32 signatureCount_ = 0;
    u32 mismatchCount_ = 0;
};
