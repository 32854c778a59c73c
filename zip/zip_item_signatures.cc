/*
 * Answers questions about an entry's signatures and recipients straight from the caller's
 * extra-field block, keeping no state between calls. The functions that search the signature list
 * share one walk and differ in the visitor they hand it, whose return value decides whether the
 * walk goes on. Parsed records point into the block instead of copying it, so the block must
 * outlive them, and remove(), which shifts bytes, makes earlier pointers stale. Recipients bypass
 * that walk and are looked up by field id.
 */
#include "zip/zip_item_signatures.h"

#include <cstring>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "crypto/crypto_provider.h"
#include "zip/extra_field.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_general_flags.h"

namespace {

constexpr u32 kSignaturesWidth = ZT_EXTRA_WIDTH_HEADER;

// Calls `visit(fieldStart, data, size)` for each 0x0015 field in block order until it answers
// false.
template <class Visit>
void forEachSignature(const u8* block, u32 length, Visit visit) {
    u32 remaining = length;
    const u8* p = block;
    u16 id;
    u32 size;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, kSignaturesWidth)) {
        if (id == ZT_ZIP_EXTRA_SIGNATURE && !visit(p, data, size)) return;
        remaining -= size;
        p = data + size;
    }
}

}  // namespace

// `at` never passes `length`, so the unsigned `length - at` cannot wrap. The minimum of 8 is 4
// fixed bytes plus two length fields; a 3-byte certificate id and a 5-byte signature need exactly
// 4+2+3+2+5 = 16. A failed parse may leave some members set, so use them only after true.
bool ZipSignatureRecord::parse(const u8* data, u32 length) {
    if (!data || length < 8) return false;
    version = data[0];
    if (version != 1 && version != 2) return false;
    status = data[1];
    hashAlgorithm = ztGetLE16(data + 2);
    u32 at = 4;
    certificateIdLength = ztGetLE16(data + at);
    at += 2;
    if (length - at < certificateIdLength) return false;
    certificateId = data + at;
    at += certificateIdLength;
    if (length - at < 2) return false;
    signatureLength = ztGetLE16(data + at);
    at += 2;
    if (length - at != signatureLength) return false;
    signature = data + at;
    return true;
}

u32 ZipItemSignatures::count(const u8* block, u32 length) {
    u32 n = 0;
    forEachSignature(block, length, [&](const u8*, const u8*, u32) { return ++n, true; });
    return n;
}

const u8* ZipItemSignatures::field(const u8* block, u32 length, u32 index, u32* size) {
    const u8* found = nullptr;
    u32 i = 0;
    forEachSignature(block, length, [&](const u8*, const u8* data, u32 n) {
        // Only signature fields advance `i`; when the index is too high, `*size` stays as the
        // caller left it.
        if (i++ != index) return true;
        found = data;
        if (size) *size = n;
        return false;
    });
    return found;
}

bool ZipItemSignatures::record(const u8* block, u32 length, u32 index, ZipSignatureRecord& out) {
    u32 size = 0;
    const u8* data = field(block, length, index, &size);
    return data && out.parse(data, size);
}

bool ZipItemSignatures::isSignedBy(const u8* block, u32 length, u16 hashAlgorithm,
                                   const u8* certificateId, u32 certificateIdLength) {
    bool found = false;
    forEachSignature(block, length, [&](const u8*, const u8* data, u32 size) {
        ZipSignatureRecord r;
        // A record that does not parse is skipped, so a good one behind it can still match.
        if (!r.parse(data, size) || r.hashAlgorithm != hashAlgorithm) return true;
        // Comparing the lengths first keeps memcmp inside both ids; a null `certificateId` accepts
        // any signer.
        if (certificateId && (r.certificateIdLength != certificateIdLength ||
                              std::memcmp(r.certificateId, certificateId, certificateIdLength))) {
            return true;
        }
        found = true;
        return false;
    });
    return found;
}

u32 ZipItemSignatures::remove(u8* block, u32 length, u32 index) {
    const u8* start = nullptr;
    u32 whole = 0;
    u32 i = 0;
    forEachSignature(block, length, [&](const u8* fieldStart, const u8*, u32 size) {
        if (i++ != index) return true;
        start = fieldStart;
        whole = 2 + kSignaturesWidth + size;
        return false;
    });
    if (!start) return length;
    // The offset turns the walk's const pointer back into a writable one. With length 40, a field
    // at 10 and `whole` 12, the 18 bytes behind it move down and 28 is returned.
    u8* at = block + (start - block);
    std::memmove(at, at + whole, length - static_cast<u32>(at - block) - whole);
    return length - whole;
}

void ZipItemSignatures::clearStatus(u8* block, u32 length) {
    forEachSignature(block, length, [&](const u8*, const u8* data, u32 size) {
        // The status is the data's second byte; in a shorter field the write would land outside
        // its data.
        if (size >= 2) block[(data - block) + 1] = 0;
        return true;
    });
}

u16 ZipItemSignatures::reportedStatus(const ZipSignatureRecord& record, bool itemChanged) {
    u16 status = record.status;
    if (!itemChanged) status &= static_cast<u16>(~0x04u);
    const CryptoProvider::ZtAlg* row = nullptr;
    if (!ztIsAlgorithmValid(record.hashAlgorithm, &row) && row) status |= 0x10;
    return status;
}

u32 ZipItemSignatures::recipientHashData(const u8* block, u32 length, u16 generalFlags, u32 method,
                                         u16* hashAlgorithm, u16* hashSize, ZtBuffer& hashes) {
    if (hashAlgorithm) *hashAlgorithm = 0;
    if (hashSize) *hashSize = 0;
    hashes.release();
    u32 size = 0;
    // Both bits must be set. Each path in this branch leaves the function, so a strongly encrypted
    // item never falls through to the AES field, even with method 99.
    if ((generalFlags & kZipFlagStrongEncrypted) == kZipFlagStrongEncrypted) {
        const u8* data = ztGetExtraFieldData(ZT_ZIP_EXTRA_STRONG_ENCRYPTION, size, block, length,
                                             kSignaturesWidth);
        if (!data || size < 2 || ztGetLE16(data) != 2) return 0;
        ZipStrongEncryptionExtra strong;
        if (!strong.parseRecipients(data, size)) throw ZtException(ZT_E_BAD_ARGUMENT);
        if (strong.recipientCount == 0) return 0;
        if (hashAlgorithm) *hashAlgorithm = strong.hashAlgorithm;
        if (hashSize) *hashSize = strong.hashSize;
        const u64 total = u64(strong.recipientCount) * strong.hashSize;
        // The count is returned even when no hashes were copied, so callers must check `hashes`
        // before indexing it.
        if (strong.hashes && total) hashes.assign(strong.hashes, static_cast<u32>(total));
        return strong.recipientCount;
    }
    if (method == 99) {
        const u8* data =
            ztGetExtraFieldData(ZT_ZIP_EXTRA_AES_RECIPIENTS, size, block, length, kSignaturesWidth);
        ZipAesRecipientsExtra aes;
        if (!data || !aes.parse(data, size) || aes.count == 0) return 0;
        if (hashAlgorithm) *hashAlgorithm = ZipAesRecipientsExtra::kHashAlgorithm;
        if (hashSize) *hashSize = ZipAesRecipientsExtra::kHashSize;
        hashes.allocate(u32(aes.count) * ZipAesRecipientsExtra::kHashSize, true);
        return aes.copyHashes(hashes.bytes());
    }
    return 0;
}
