// ZipDS: the digital-signature state of one ZIP archive. The ZIP writer makes one when it is set up
// and calls it to sign entries' digests (addSignatureCert collects the signers for the archive's
// certificate store, field 0x0014), to make the directory signer field 0x0016 in front of the
// central headers (signCentralInit) and to write the central signature record behind them
// (signCentral, optionally with a time-stamped evidence block). The ZIP reader makes one when it
// opens an archive: parseItem takes the signature fields out of each central header,
// parseCentral does the same for the archive extra data record of a compressed or encrypted
// directory (which also carries the directory's recipients, field 0x0019), verifyCentralDS
// checks the record behind the directory, verifyItemDS checks an entry's
// signatures after its data was extracted, and the report operations tell the progress
// listeners what was found (phases 20 to 22 and 44 to 48).
//
// Central signature record, behind the last central header: "PK\x05\x05", u16 n, n bytes of a
// CAVMethod record holding the signature; optionally followed by the evidence block
// "PK\x05\x04", u32 L, u16 version, L - 2 bytes of the DER evidence record (ZipEvidenceRecord).
//
// What it reads from an archive is bounded: damaged records become status codes (1111, 1117,
// 1105 ...) and never stop the load or another entry's extraction. A time stamp counts for the
// signer's check only when its authority's certificate is trusted at the stamp's time.
//
// One thread uses it at a time (the writer's or reader's); it takes no locks.
#pragma once

#include <map>
#include <vector>

#include "api/progress_reporter.h"
#include "api/zt_archive_options.h"
#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_hash.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"
#include "certificates/cav_method.h"
#include "certificates/zip_evidence_record.h"
#include "streams/hash_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_central_extra_data.h"

class ZipDS : public ZtObjectImpl<ZtObject> {
public:
    // State flags.
    static constexpr u32 kSignerField = 0x001;    // a directory signer field 0x0016 was seen
    static constexpr u32 kStoreLoaded = 0x002;    // a certificate store 0x0014 was loaded
    static constexpr u32 kRecordLoaded = 0x004;   // the directory record was read (or made)
    static constexpr u32 kHashValid = 0x008;      // its hash algorithm is offered
    static constexpr u32 kSignerFound = 0x010;    // the signer is in the certificate store
    static constexpr u32 kVerified = 0x020;       // the signature verified (or was made)
    static constexpr u32 kSignerChecked = 0x040;  // the signer's certificate passed its check
    static constexpr u32 kHashRefused = 0x080;    // the algorithm is known but refused
    static constexpr u32 kRecordDamaged = 0x100;  // the record is missing or damaged
    static constexpr u32 kItemUnstamped = 0x200;  // an entry lacks the directory's algorithm
    static constexpr u32 kWrapped = 0x400;        // an entry carries field 0x0020
    static constexpr u32 kInfoZipTimes = 0x800;   // an entry carries 0x5455, 0x5855 or 0x7855
    // Authentication method bits of the archive options.
    static constexpr u32 kAuthCentral = 0x04;
    static constexpr u32 kAuthTimestamp = 0x08;
    static constexpr u32 kAuthZeros = 0x80;
    // Record signatures.
    static constexpr u32 kRecordSignature = 0x05054B50;    // "PK\x05\x05"
    static constexpr u32 kEvidenceSignature = 0x04054B50;  // "PK\x05\x04"

    // The desktop's one-line verdict on the directory signature: trusted only when the signature
    // verified and the signer's certificate passed its check (a self-signed signer carried in the
    // archive verifies, but is not trusted).
    enum class Verdict { Unsigned, Trusted, Untrusted, Invalid };

    static ZtPtr<ZipDS> create(ZtSession* session);
    explicit ZipDS(ZtSession* session);
    ~ZipDS() override;

    // 68: the held evidence record's face, while one is held; nothing else.
    ZtObject* getInterface(u32 id) override;

    // ---- Writing
    void signInit(ZtArchiveContext* context, ZtArchiveOptions* options);
    // The data of field 0x0016 into `field`; 0 when the directory is not signed.
    u32 signCentralInit(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                        ZtArchiveOptions* options, ZtBuffer& field);
    // False when `certificate` was already collected.
    bool addSignatureCert(ZtCertificate* certificate, CertificateID& id);
    // Adds `certificate` and its issuers to the certificate store (made when missing), unless a
    // certificate with its issuer and serial number is there. No ZtBaseCert: 104.
    void addCertificate(ZtCertificate* certificate);
    void addCertificate(ZtCertificate* certificate, CertificateID& id);
    // Kind 20 merges into the certificate store, 25 into the recipient store; others ignored.
    void addStore(u16 kind, ZtCertificateStore* store);
    // The data of field 0x0014 (or 0x0019 with kind 25): version 1 and the store's PKCS#7
    // bundle; false when there is no such store or it cannot be saved.
    bool buildStoreField(u16 kind, ZtBuffer& field);
    // Signs the directory digest of `hashStream` and writes the central signature record to
    // `output`; the bytes written. 0 when there is no signer or signing failed: then
    // getSignFailure() tells the code (see the writer's save, which fails with it).
    u32 signCentral(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                    ZtHashStream* hashStream, ZtStream* output);
    u32 getSignFailure() const noexcept { return signFailure_; }
    u32 requestTimeStamp(ZtArchiveContext* context, ZtArchiveRootFolder* folder, CAVMethod& record,
                         const wchar_t* url, bool renew);
    // Adds a time stamp over the last one of the held evidence record, from the options'
    // time-stamp URL (interface 70); the record's status afterwards (0 when it verifies), or 5
    // when there is no URL or the request failed. No evidence record held: 105.
    u32 renewTimestamp(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                       ZtArchiveOptions* options);
    u32 saveCentralDS(ZtArchiveContext* context, ZtStream* output);
    // Drops the collected signers' private keys and forgets them.
    void clearSignatureCertCache() noexcept;

    // The directory's recipients (field 0x0019): a copy of `store` without the certificates of
    // `except` (those that could not take the key) replaces them; null forgets them.
    void setRecipientStore(ZtCertificateStore* store, ZtCertificateStore* except = nullptr);

    // ---- Reading
    // Takes the signer field 0x0016, the certificate store 0x0014 and the recipients 0x0019 out
    // of the archive extra data record in front of a compressed or encrypted directory; the
    // state flags.
    u32 parseCentral(ZipCentralExtraData* extra);
    u32 parseItem(ZipArchiveItem* item);
    // Reads the central signature record at `stream`'s position and checks it against
    // `digest` (the directory's, with the 0x0016 record's algorithm; null when none was made).
    void verifyCentralDS(ZtArchiveContext* context, ZtArchiveRootFolder* folder, ZtStream* stream,
                         ZtHash* digest, ZtDate* date);
    u32 verifyEvidenceRecord(ZtArchiveContext* context, ZtDate* date);
    u32 verifySignature(ZtArchiveRootFolder* folder, ZtCertificate* signer, ZtHash* digest,
                        const CAVMethod& record, ZtDate* date);
    // Checks each 0x0015 record of `item` against the digests of `hashStream`, rewrites the
    // records' status bytes and reports each under phase 20.
    void verifyItemDS(ZtArchiveContext* context, ZtArchiveRootFolder* folder, ZipArchiveItem* item,
                      ZtHashStream* hashStream);
    void reportCentralDS(ZtArchiveContext* context, ZtArchiveRootFolder* folder);
    void reportStatus(ZtArchiveContext* context, ZtArchiveRootFolder* folder, ZtArchiveItem* item,
                      ZtCertificate* signer, u32 status);
    void reportEvidenceRecord(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                              ZtArchiveItem* item, u32 status);
    void reportTimestamp(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                         ZtArchiveItem* item, ZtCertificate* authority, const ZtDate& time,
                         u32 status);
    u32 getCertStatus(ZtCertificate* certificate, ZtDate* date);

    // The status reportCentralDS gives (phase 21) and the verdict for the desktop.
    u32 centralStatus() const noexcept;
    Verdict getVerdict();

    // ---- Values the ZIP code reads
    u32 getFlags() const noexcept { return flags_; }
    u16 getCentralHashAlgorithm() const noexcept { return central_.getHashAlgorithm(); }
    ZtCertificate* getSigner() const noexcept { return signer_.get(); }
    ZtCertificateStore* getCertificateStore() const noexcept { return store_.get(); }
    ZtCertificateStore* getRecipientStore() const noexcept { return recipients_.get(); }
    const ZtDate& getTrustedTime() const noexcept { return trustedTime_; }
    const ZtBuffer& getEvidenceBytes() const noexcept { return evidence_; }
    u32 getEvidenceStatus() const noexcept { return evidenceStatus_; }
    ZipEvidenceRecord* getEvidenceRecord() const noexcept { return evidenceRecord_.get(); }
    u64 getRecordPosition() const noexcept { return recordPosition_; }
    u32 getRecordSegment() const noexcept { return recordSegment_; }

private:
    ZtSession* sessionOf(ZtArchiveContext* context);
    void hashTest();
    ZtPtr<ZtCertificateStore> newMemoryStore();
    void loadStore(ZtPtr<ZtCertificateStore>& target, const u8* data, u32 size);
    void takeSignerField(const u8* data, u32 size);
    // Walks an extra block of fields with `width`-byte sizes up to the first field that runs past
    // its end: loads the certificate store (0x0014) and takes the signer field (0x0016); only in
    // the archive extra data record (`record`) the recipients (0x0019), only in an entry the marks
    // of a wrapped signature (0x0020) and of the time fields. Which of the store, recipients and
    // signer fields were taken (for the caller to remove), as bits.
    u32 takeSignatureFields(const u8* block, u32 length, u32 width, bool record);
    ZtPtr<ZtCertificate> findSigner(const CAVMethod& record);

    ZtPtr<ZtCertificateStore> store_;
    ZtPtr<ZtCertificate> signer_;
    CAVMethod central_;
    u16 evidenceVersion_ = 1;
    ZtBuffer evidence_;
    u32 authMethod_ = 0;
    ZtPtr<ZipEvidenceRecord> evidenceRecord_;
    u32 evidenceStatus_ = 0;
    ZtDate trustedTime_;
    std::map<ZtCertificate*, u32> statusCache_;
    std::vector<ZtPtr<ZtCertificate>> statusCacheHold_;
    u32 flags_ = 0;
    ZtPtr<ZtCertificateStore> recipients_;
    u64 recordPosition_ = 0;
    u32 recordSegment_ = 0;
    std::vector<ZtPtr<ZtCertificate>> signerCache_;
    ZtString timestampUrl_;
    ZtPtr<ZtSession> session_;
    u32 signFailure_ = 0;
};
