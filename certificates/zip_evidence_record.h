// ZipEvidenceRecord: the proof of when a ZIP central-directory signature existed, an ordered chain
// of RFC 3161 time-stamp tokens (ZipTimestamp). The first token stamps a digest of the signature
// value, every later one a digest of the token before it, so the chain can be renewed before the
// older tokens' algorithms or certificates weaken. The ZIP signature code creates, extends,
// encodes, decodes and verifies records and stores the encoding after the central signature.
//
// Encoding (DER, definite lengths in their shortest form), the system's own although it has the
// outline of an RFC 4998 evidence record:
//   30 len                   the record
//     02 01 01               version 1
//     30 ...                 AlgorithmIdentifier of the first token's digest (NULL parameter)
//     30 len                 the time-stamp sequence
//       30 len               the one chain
//         30 len             the tokens
//           token 1 ... n    each token's DER (a PKCS#7 ContentInfo), oldest first
//
// Reading is bounded: every element must fit in its parent and in the buffer. A record whose
// bytes are malformed throws 104 and changes nothing held.
#pragma once

#include <vector>

#include "api/zt_crypto_provider.h"
#include "api/zt_session.h"
#include "api/zt_zip_evidence_record.h"
#include "certificates/zip_timestamp.h"

// One element header read by DERDecodeData.
struct DerElement {
    const u8* start = nullptr;    // the first header byte
    const u8* content = nullptr;  // the first content byte
    u32 length = 0;               // the content's length
    u32 tag = 0;                  // the tag number (low five bits; high tag numbers skipped)
    bool constructed = false;
    // The header and content together.
    u32 size() const noexcept { return static_cast<u32>(content - start) + length; }
    const u8* end() const noexcept { return content + length; }
};

// Reads the element header at `data`, of which `available` bytes may be read; false when the
// header or the content would pass `available` or the length is indefinite or longer than 4
// bytes. Nothing past `available` is read.
bool DERDecodeData(const u8* data, u32 available, DerElement& element);

class ZipEvidenceRecord : public ZtObjectImpl<ZtZipEvidenceRecord> {
public:
    // A new record with one token stamping `digest` (see ZipTimestamp::create; `timeout` is in
    // seconds). A session that is not the engine's, or without a provider, an empty digest, a
    // null URL or a hash id outside the five: 104. The token's failures pass through.
    static ZtPtr<ZipEvidenceRecord> create(ZtSession* session, u32 hashAlgId,
                                           const ZtBuffer& digest, const wchar_t* url,
                                           const char* policy, u32 reserved, u32 timeout,
                                           const HttpCancelCheck& cancel = {});
    // A record decoded from its DER (see decode). A session that is not the engine's: 104.
    static ZtPtr<ZipEvidenceRecord> create(ZtSession* session, const ZtBuffer& encoding);

    explicit ZipEvidenceRecord(ZtSession* session);

    // Answers 68 only.
    ZtObject* getInterface(u32 id) override;

    // Adds a token stamping the last token's DER, through the session's provider; a session
    // without one: 103.
    void update(u32 hashAlgId, const wchar_t* url, const char* policy, u32 reserved, u32 timeout,
                const HttpCancelCheck& cancel = {});
    // The same through `provider`, which must be the engine's own (102). A null URL, no tokens,
    // or a hash id other than the tokens': 104, and nothing is added.
    void update(ZtCryptoProvider* provider, u32 hashAlgId, const wchar_t* url, const char* policy,
                u32 reserved, u32 timeout, const HttpCancelCheck& cancel = {});
    // The DER, built once and kept until the next update. A version other than 1: 104.
    const ZtBuffer& encode();
    // Replaces the record with the one in `encoding`. An empty buffer or malformed bytes: 104;
    // a token that is not a time-stamp token: 1121; either way nothing changes.
    void decode(const ZtBuffer& encoding);
    // True when every token verifies at `date`: the first against `digest`, each later one
    // against the `hashAlgId` digest of the token before it. The walk stops at the first token
    // that does not verify; each token keeps the status its check gave it.
    bool verify(u32 hashAlgId, const ZtBuffer& digest, ZtDate date);

    // Set by the record's owner after verification.
    void setStatus(u32 status) noexcept { status_ = status; }

    u32 getStatus() override { return status_; }
    u32 getVersion() override { return version_; }
    u32 getTimestampCount() override { return static_cast<u32>(tokens_.size()); }
    ZtPtr<ZtZipTimestamp> getTimestamp(u32 index) override;

private:
    ZtPtr<ZtSession> session_;
    u32 status_ = 0;
    u32 version_ = 0;
    std::vector<ZtPtr<ZipTimestamp>> tokens_;
    ZtBuffer encoding_;
};
