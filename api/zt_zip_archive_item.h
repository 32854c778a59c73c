// ZtZipArchiveItem (id 33): what a ZIP entry adds to the engine's item interfaces. Its signature
// list (ZtSignatureList, id 44) is the entry's item signatures (one 0x0015 extra field each); the
// rest gives the header values (general-purpose flags, versions, internal attributes), the
// signers and recipients, and edits of the entry's extra-field block. Implemented by
// ZipArchiveItem (zip/zip_archive_item.h); the ZIP reader, writer and the signature services use
// it. Neither interface has a ZtObject base: getInterface(33) and (44) answer the item object,
// which ztZipArchiveItemOf turns into this face.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_signature_list.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtZipArchiveItem : public ZtSignatureList {
public:
    // 2 when the entry is signed, else 0.
    virtual u32 getAuthMethod() = 0;
    virtual u16 getGeneralFlags() = 0;
    virtual u16 getInternalAttributes() = 0;
    virtual u16 getVersionCreatedBy() = 0;
    virtual u16 getVersionToExtract() = 0;
    // The signers' certificates, or null.
    virtual ZtPtr<ZtObjectIterator<ZtPtr<ZtCertificate>>> certificateIterator() = 0;
    // Whether some signature has `hashAlg` and `signer` (any signer when null); a signer without
    // ZtBaseCert: 104.
    virtual bool isSignedBy(ZtCertificate* signer, u16 hashAlg) = 0;
    // The number of recipients of an encrypted entry, their hash algorithm and size, and the
    // hashes when the entry holds them all.
    virtual u32 getRecipientHashData(u16* hashAlg, u16* hashSize, ZtBuffer& hashes) = 0;
    // The extra-field block (null when empty) and its size.
    virtual const u8* getExtraData() = 0;
    virtual u32 getExtraSize() = 0;
    // The data of the field at `p`; see ztParseExtraField.
    virtual const u8* parseExtraField(const u8* p, u16& id, u16& size, u32& remaining) = 0;
    // Replaces every field `id` by one new field at the end of the block.
    virtual void addExtraField(u16 id, const u8* data, u32 length) = 0;
    // Adds one more field `id` at the end of the block.
    virtual void appendExtraField(u16 id, const u8* data, u32 length) = 0;
    virtual void delExtraField(u16 id) = 0;
    // 0 for an entry of its own, else the kind of alternate stream of another entry it is
    // (ZT_ALT_STREAM_KIND); a stream item attached to its entry keeps only the stream's name.
    virtual u32 getAltStreamKind() = 0;
};

// The ZIP face of an object that answers id 33, or null.
inline ZtZipArchiveItem* ztZipArchiveItemOf(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(33) : nullptr;
    return answer ? dynamic_cast<ZtZipArchiveItem*>(answer) : nullptr;
}
