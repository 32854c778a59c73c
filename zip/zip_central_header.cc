/*
 * Converts one central directory header between its little-endian byte form and plain fields. Both
 * ways in, from memory and from a stream, decode the fixed part first, because it holds the three
 * lengths that size the rest. Name, extra field and comment then sit back to back in one buffer
 * the object owns, and the three pointers refer into it until the next parse or read. Writing goes
 * through those same pointers, which may instead have been set to a caller's bytes.
 */
#include "zip/zip_central_header.h"

#include <cstring>

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"

void ZipCentralHeader::parseFixed(const u8* bytes, u32 length, bool signatureConsumed) {
    const u32 need = signatureConsumed ? kFixedSize - 4 : kFixedSize;
    if (!bytes || length < need) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    const u8* p = bytes;
    if (!signatureConsumed) {
        if (ztGetLE32(p) != kSignature) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
        // Skipping the signature lets the offsets below serve both forms: p + 24 is byte 28 of the
        // full header.
        p += 4;
    }
    versionMadeBy = ztGetLE16(p);
    versionNeeded = ztGetLE16(p + 2);
    generalFlags = ztGetLE16(p + 4);
    method = ztGetLE16(p + 6);
    dosTime = ztGetLE16(p + 8);
    dosDate = ztGetLE16(p + 10);
    crc32 = ztGetLE32(p + 12);
    compressedSize = ztGetLE32(p + 16);
    size = ztGetLE32(p + 20);
    nameLength = ztGetLE16(p + 24);
    extraLength = ztGetLE16(p + 26);
    commentLength = ztGetLE16(p + 28);
    diskStart = ztGetLE16(p + 30);
    internalAttributes = ztGetLE16(p + 32);
    externalAttributes = ztGetLE32(p + 34);
    localHeaderOffset = ztGetLE32(p + 38);
    // The pointers may still refer into variable_ from an earlier header, so they are cleared
    // along with it.
    nameBytes = extraBytes = commentBytes = nullptr;
    variable_.release();
    // An empty name is the folder tree's to settle (it names such an entry "no_name").
}

u32 ZipCentralHeader::parse(const u8* bytes, u32 length, bool signatureConsumed) {
    parseFixed(bytes, length, signatureConsumed);
    const u32 fixed = signatureConsumed ? kFixedSize - 4 : kFixedSize;
    const u32 variable = u32(nameLength) + extraLength + commentLength;
    // parseFixed has ensured length >= fixed, so the subtraction cannot wrap. With 60 bytes, fixed
    // 46 and variable 20, 14 < 20 throws.
    if (length - fixed < variable) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    if (variable == 0) return fixed;
    variable_.assign(bytes + fixed, variable);
    nameBytes = variable_.bytes();
    extraBytes = nameBytes + nameLength;
    commentBytes = extraBytes + extraLength;
    return fixed + variable;
}

u32 ZipCentralHeader::read(ZtStream* stream, bool signatureConsumed) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 fixed[kFixedSize];
    const u32 want = signatureConsumed ? kFixedSize - 4 : kFixedSize;
    if (ztStreamReadFully(stream, fixed, want) != want) {
        throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    }
    parseFixed(fixed, want, signatureConsumed);
    const u32 variable = u32(nameLength) + extraLength + commentLength;
    if (variable == 0) return want;
    // Three 16-bit lengths add up to at most 196605, which bounds this allocation whatever the
    // header claims.
    variable_.allocate(variable, false);
    if (ztStreamReadFully(stream, variable_.bytes(), variable) != variable) {
        variable_.release();
        throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    }
    nameBytes = variable_.bytes();
    extraBytes = nameBytes + nameLength;
    commentBytes = extraBytes + extraLength;
    return want + variable;
}

u8* ZipCentralHeader::assemble(u8* out, const u8* zip64, u32 zip64Length) const {
    const u32 extraTotal = zip64Length + extraLength;
    // Checked before the first write, so a throw leaves `out` untouched; 28 + 65508 = 65536 is
    // already too much.
    if (extraTotal > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    ztPutLE32(out, kSignature);
    ztPutLE16(out + 4, versionMadeBy);
    ztPutLE16(out + 6, versionNeeded);
    ztPutLE16(out + 8, generalFlags);
    ztPutLE16(out + 10, method);
    ztPutLE16(out + 12, dosTime);
    ztPutLE16(out + 14, dosDate);
    ztPutLE32(out + 16, crc32);
    ztPutLE32(out + 20, compressedSize);
    ztPutLE32(out + 24, size);
    ztPutLE16(out + 28, nameLength);
    ztPutLE16(out + 30, static_cast<u16>(extraTotal));
    ztPutLE16(out + 32, commentLength);
    ztPutLE16(out + 34, diskStart);
    ztPutLE16(out + 36, internalAttributes);
    ztPutLE32(out + 38, externalAttributes);
    ztPutLE32(out + 42, localHeaderOffset);
    u8* p = out + kFixedSize;
    auto put = [&p](const u8* bytes, u32 n) {
        // memcpy must not be given a null pointer even for zero bytes, and absent parts are null.
        if (n) std::memcpy(p, bytes, n);
        p += n;
    };
    put(nameBytes, nameLength);
    // Readers see the Zip64 field and the extra bytes as one extra field of extraTotal bytes, so
    // the two must stay adjacent.
    put(zip64, zip64Length);
    put(extraBytes, extraLength);
    put(commentBytes, commentLength);
    return p;
}
