/*
 * Translates a ZIP local header between its little-endian bytes and the record's fields. Both ways
 * in, from memory and from a stream, decode through parseFixed, then keep name and extra field as
 * one block in variable_, with nameBytes and extraBytes pointing into it. Writing goes through
 * assemble, which follows those two pointers wherever they lead, so caller-owned bytes must
 * outlive the call.
 */
#include "zip/zip_local_header.h"

#include <cstring>

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "zip/extra_field.h"
#include "zip/zip64_extra_field.h"

void ZipLocalHeader::parseFixed(const u8* bytes, u32 length, bool signatureConsumed) {
    const u32 need = signatureConsumed ? kFixedSize - 4 : kFixedSize;
    if (!bytes || length < need) throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    const u8* p = bytes;
    if (!signatureConsumed) {
        if (ztGetLE32(p) != kSignature) throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
        p += 4;
    }
    // Here p is just behind the signature in both modes, so each offset is four less than in
    // assemble: crc32 is at 10 here and at 14 there.
    versionNeeded = ztGetLE16(p);
    generalFlags = ztGetLE16(p + 2);
    method = ztGetLE16(p + 4);
    dosTime = ztGetLE16(p + 6);
    dosDate = ztGetLE16(p + 8);
    crc32 = ztGetLE32(p + 10);
    compressedSize = ztGetLE32(p + 14);
    size = ztGetLE32(p + 18);
    nameLength = ztGetLE16(p + 22);
    extraLength = ztGetLE16(p + 24);
    // Pointers from an earlier parse go together with the block they point into; a header without
    // name and extra field leaves them null.
    nameBytes = extraBytes = nullptr;
    variable_.release();
}

u32 ZipLocalHeader::parse(const u8* bytes, u32 length, bool signatureConsumed) {
    parseFixed(bytes, length, signatureConsumed);
    const u32 fixed = signatureConsumed ? kFixedSize - 4 : kFixedSize;
    const u32 variable = u32(nameLength) + extraLength;
    // The subtraction cannot wrap, as parseFixed has rejected any length below fixed. With length
    // 40, fixed 30, a name of 8 and an extra field of 4, 10 < 12 throws.
    if (length - fixed < variable) throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    if (variable) {
        variable_.assign(bytes + fixed, variable);
        nameBytes = variable_.bytes();
        extraBytes = variable_.bytes() + nameLength;
    }
    return fixed + variable;
}

u32 ZipLocalHeader::read(ZtStream* stream, bool signatureConsumed) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 fixed[kFixedSize];
    const u32 want = signatureConsumed ? kFixedSize - 4 : kFixedSize;
    if (ztStreamReadFully(stream, fixed, want) != want) throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    parseFixed(fixed, want, signatureConsumed);
    const u32 variable = u32(nameLength) + extraLength;
    if (variable) {
        variable_.allocate(variable, false);
        if (ztStreamReadFully(stream, variable_.bytes(), variable) != variable) {
            // A partly filled block is not kept; both pointers are still null from parseFixed.
            variable_.release();
            throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
        }
        nameBytes = variable_.bytes();
        extraBytes = variable_.bytes() + nameLength;
    }
    return want + variable;
}

u32 ZipLocalHeader::assemble(u8* out, const u8* zip64, u32 zip64Length) const {
    const u32 extraTotal = zip64Length + extraLength;
    // Checked before out is touched, because the field is 16 bits wide: 20 + 65515 passes, 20 +
    // 65516 throws.
    if (extraTotal > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    ztPutLE32(out, kSignature);
    ztPutLE16(out + 4, versionNeeded);
    ztPutLE16(out + 6, generalFlags);
    ztPutLE16(out + 8, method);
    ztPutLE16(out + 10, dosTime);
    ztPutLE16(out + 12, dosDate);
    ztPutLE32(out + 14, crc32);
    ztPutLE32(out + 18, compressedSize);
    ztPutLE32(out + 22, size);
    ztPutLE16(out + 26, nameLength);
    ztPutLE16(out + 28, static_cast<u16>(extraTotal));
    u8* p = out + kFixedSize;
    // The length guards keep null pointers away from memcpy.
    if (nameLength) std::memcpy(p, nameBytes, nameLength);
    p += nameLength;
    if (zip64Length) std::memcpy(p, zip64, zip64Length);
    p += zip64Length;
    if (extraLength) std::memcpy(p, extraBytes, extraLength);
    return static_cast<u32>(p + extraLength - out);
}

u32 ZipLocalHeader::write(ZtStream* stream, const u8* zip64, u32 zip64Length) const {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 total = headerSize(zip64Length);
    u8 fixed[1024];
    ZtBuffer large;
    u8* out = fixed;
    // A 900-byte name with 20 and 100 bytes of extra data makes 1050, so large supplies the room
    // and must live until the write returns.
    if (total > sizeof(fixed)) out = static_cast<u8*>(large.allocate(total, false));
    const u32 n = assemble(out, zip64, zip64Length);
    return stream->write(out, n);
}

bool ZipLocalHeader::hasZip64Field() const {
    u32 fieldSize = 0;
    // An escaped size settles it without searching the extra field.
    return compressedSize == 0xFFFFFFFFu || size == 0xFFFFFFFFu ||
           ztGetExtraFieldData(ZipZip64ExtraField::kId, fieldSize, extraBytes, extraLength,
                               ZT_EXTRA_WIDTH_HEADER) != nullptr;
}
