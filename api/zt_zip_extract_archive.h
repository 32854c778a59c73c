// ZtZipExtractArchive (id 34) and ZtZipEvidenceRecordList (id 69): what the ZIP reader tells about
// an archive's signing beyond its items: the directory signature and its signer, the certificates
// stored in the archive (field 0x0014), the recipients of an encrypted directory (field 0x0019)
// and the evidence records proving when the directory was signed. Implemented by
// ZipExtractArchive; item signing (ZipArchiveItem::addSignature) and the desktop use it. Neither
// interface has a ZtObject base: getInterface(34) and (69) answer the reader object, which
// ztZipExtractArchiveOf and ztZipEvidenceRecordListOf turn into these faces.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_stream.h"
#include "api/zt_zip_evidence_record.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtArchiveContext;
class ZtArchiveItem;

class ZtZipExtractArchive {
public:
    // 0x4 when the central directory is signed (field 0x0016), else 0.
    virtual u16 getAuthMethod() = 0;
    // True when the directory signature verified; `signer` (when given) receives its signer with
    // a reference, or null.
    virtual bool getZtDSInfo(ZtCertificate** signer) = 0;
    // Reports the directory signature to the listeners (nothing when it is not signed).
    virtual void reportZtDSStatus(ZtArchiveContext* context) = 0;
    // The certificates stored in the archive, or null.
    virtual ZtPtr<ZtCertificateStore> getCertificateStore() = 0;
    // Adds `certificate` and its issuers to the archive's store (made when missing); nothing when
    // a certificate with its issuer and serial number is there. Null or no ZtBaseCert: 104.
    virtual void addCertificate(ZtCertificate* certificate) = 0;
    // Kinds of getArchiveStream: where the stream it hands out stands.
    static constexpr u32 kStreamLocalHeader = 0;           // the item's local header (no item: 0)
    static constexpr u32 kStreamCentralHeader = 0x1000;    // the directory, or the item's header
    static constexpr u32 kStreamEndRecords = 0x2000;       // the end records
    static constexpr u32 kStreamSignatureRecord = 0x3000;  // the directory's signature record
    // The archive's stream (a reference added) standing where `kind` says, for whoever reads the
    // archive's own records: null for another kind, and for the end records (or the signature
    // record) when they were never located although the archive has items. A kind 0x1000
    // stream is the directory's: decoded and decrypted for a masked directory. No archive
    // stream: 102.
    virtual ZtPtr<ZtStream> getArchiveStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                             u32 kind) = 0;
    // The recipients an encrypted directory was made for, or null.
    virtual ZtPtr<ZtCertificateStore> getRecipientList() = 0;

protected:
    virtual ~ZtZipExtractArchive() = default;
};

class ZtZipEvidenceRecordList {
public:
    // The wrapped archives' records first, this archive's own directory record last.
    virtual u32 getEvidenceRecordCount() = 0;
    virtual ZtPtr<ZtZipEvidenceRecord> getEvidenceRecord(u32 index) = 0;

protected:
    virtual ~ZtZipEvidenceRecordList() = default;
};

inline ZtZipExtractArchive* ztZipExtractArchiveOf(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(34) : nullptr;
    return answer ? dynamic_cast<ZtZipExtractArchive*>(answer) : nullptr;
}

inline ZtZipEvidenceRecordList* ztZipEvidenceRecordListOf(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(69) : nullptr;
    return answer ? dynamic_cast<ZtZipEvidenceRecordList*>(answer) : nullptr;
}
