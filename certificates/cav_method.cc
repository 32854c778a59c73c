/*
 * Checks, reads and writes one signature record in its byte form. Load and save walk the same
 * field order with a cursor and a count of bytes left, and the version decides which form the
 * certificate id is read, sized and written in.
 */
#include "certificates/cav_method.h"

#include "core/zt_exception.h"

void CAVMethod::setVersion(u8 version) {
    if (version != 1 && version != 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    version_ = version;
}

u32 CAVMethod::sizeMax(u32) const {
    // The fixed 8 bytes are version 1, status 1, hash id 2 and two length fields of 2 each; a
    // 100-byte id with a 256-byte signature gives 364.
    return certificateId_.sizeMax(idForm()) + signature_.getLength() + 8;
}

u32 CAVMethod::load(const void* record, u32 size, u32) {
    ztPersistCheckLoad(record, size);
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u8 version = 0;
    p = ztLoadVerifyBYTE(p, left, version);
    if (version != 1 && version != 2) throw ZtException(ZT_E_ZIP_SIGNATURE_VERSION);
    // Must be stored before the id is loaded, since idForm() reads it.
    version_ = version;
    p = ztLoadVerifyBYTE(p, left, status_);
    p = ztLoadVerifyUINT16(p, left, hashAlgorithm_);
    u16 idLength = 0;
    p = ztLoadVerifyUINT16(p, left, idLength);
    if (idLength > left) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The id is read from exactly its K bytes, whatever it consumes of them.
    certificateId_.load(p, idLength, idForm());
    p += idLength;
    left -= idLength;

    // Dropped before the tail is read, so a reused object never keeps the signature of its
    // previous record.
    signature_.release();
    if (left < 2) return size - left;
    u16 signatureLength = 0;
    p = ztLoadVerifyUINT16(p, left, signatureLength);
    if (signatureLength == 0) return size - left;
    if (signatureLength > left) throw ZtException(ZT_E_BAD_ARGUMENT);
    signature_.assign(p, signatureLength);
    left -= signatureLength;
    return size - left;
}

u32 CAVMethod::save(void* out, u32 size, u32) const {
    const u32 needed = sizeMax(0);
    ztPersistCheckSave(out, size, needed);
    const u32 idLength = certificateId_.sizeMax(idForm());
    // Both lengths go into 16-bit fields, so larger ones are refused before the casts could cut
    // them.
    if (idLength > 0xFFFF || signature_.getLength() > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveBYTE(p, left, version_);
    p = ztSaveBYTE(p, left, 0);
    p = ztSaveUINT16(p, left, hashAlgorithm_);
    p = ztSaveUINT16(p, left, static_cast<u16>(idLength));
    certificateId_.save(p, left, idForm());
    p += idLength;
    left -= idLength;
    p = ztSaveUINT16(p, left, static_cast<u16>(signature_.getLength()));
    ztSaveBytes(p, left, signature_.getData(), signature_.getLength());
    return needed;
}
