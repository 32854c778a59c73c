// ZipItemSignatures: the reading side of a ZIP entry's signatures and recipients, over the
// entry's extra-field block. The signature list is exactly the sequence of the block's 0x0015
// fields (index i is the i-th one); each holds one item-signature record. The recipients of an
// encrypted entry come from its strong-encryption field 0x0017 or, for AES (method 99), from
// 0x0021. The ZIP item's ZtSignatureList and recipient operations are built on these; the
// signature services look a signer's certificate up by ZipSignatureRecord's raw certificate-id
// bytes.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

// One item-signature record in its byte form: version (1 or 2), status, u16 hash algorithm id,
// u16 length and the signer's certificate-id record (the long form for version 1, the compact one
// otherwise; decoding it belongs to the certificate services), u16 length and the signature.
struct ZipSignatureRecord {
    // True only when the record loads completely: a known version and every length inside the
    // data, which it uses up exactly.
    bool parse(const u8* data, u32 length);

    u8 version = 0;
    u8 status = 0;
    u16 hashAlgorithm = 0;
    const u8* certificateId = nullptr;  // points into the parsed data
    u16 certificateIdLength = 0;
    const u8* signature = nullptr;
    u16 signatureLength = 0;
};

class ZipItemSignatures {
public:
    // Number of 0x0015 fields.
    static u32 count(const u8* block, u32 length);
    // The data of the `index`-th 0x0015 field (its size in `size`), or null.
    static const u8* field(const u8* block, u32 length, u32 index, u32* size);
    // The `index`-th record; false when there is none or it does not load completely.
    static bool record(const u8* block, u32 length, u32 index, ZipSignatureRecord& out);
    // Whether some complete record has `hashAlgorithm` (and, when `certificateId` is given, the
    // same certificate-id bytes); records are compared in block order.
    static bool isSignedBy(const u8* block, u32 length, u16 hashAlgorithm, const u8* certificateId,
                           u32 certificateIdLength);
    // Cuts the `index`-th 0x0015 field out of the block in place; returns the new length (the
    // old one when there is no such field).
    static u32 remove(u8* block, u32 length, u32 index);
    // Sets the status byte of every 0x0015 field to 0 in place (the copy written into a central
    // header never carries it).
    static void clearStatus(u8* block, u32 length);
    // The status a reader reports for a record: bit 0x04 only while the item is marked changed,
    // plus 0x10 when the hash algorithm is known but may not be used now (FIPS mode).
    static u16 reportedStatus(const ZipSignatureRecord& record, bool itemChanged);

    // The recipients of an encrypted item: their count, the hash id and size, and the hashes when
    // the field holds them all (`hashes` emptied first, outputs set to 0). Strongly encrypted
    // items (general flags 0x0041) read 0x0017 of format 2, which must be long enough for the
    // values read (12 bytes, 16 with recipients; else 104); AES items (method 99) read
    // 0x0021. Other items have none.
    static u32 recipientHashData(const u8* block, u32 length, u16 generalFlags, u32 method,
                                 u16* hashAlgorithm, u16* hashSize, ZtBuffer& hashes);
};
