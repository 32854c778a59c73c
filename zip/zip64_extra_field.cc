/*
 * Reads and writes the 64-bit values of a ZIP header that do not fit its 32-bit fields. Nothing in
 * the field tells which value is which, so reader and writers depend on one fixed order. For a
 * central header, centralDataLength is asked first and its answer goes to writeCentral with the
 * same values.
 */
#include "zip/zip64_extra_field.h"

#include "core/zt_persist.h"

bool ZipZip64ExtraField::resolve(const u8* data, u32 length, u64& size, u64& compressedSize,
                                 u64* offset, u32* disk) {
    u32 at = 0;
    bool complete = true;
    auto take64 = [&](u64& value) {
        if (value != kEscape32) return;
        // `at` never passes `length`, so the subtraction cannot wrap. With size and offset escaped
        // but a compressed size of 500, the offset comes from bytes 8 to 15.
        if (data && length - at >= 8) {
            value = ztGetLE64(data + at);
            at += 8;
        } else {
            complete = false;
        }
    };
    take64(size);
    take64(compressedSize);
    if (offset) take64(*offset);
    if (disk && *disk >= kEscape16) {
        if (data && length - at >= 4) {
            *disk = ztGetLE32(data + at);
            at += 4;
        } else {
            complete = false;
        }
    }
    return complete;
}

u32 ZipZip64ExtraField::centralDataLength(u64 size, u64 compressedSize, u64 offset, u32 disk,
                                          bool forced) {
    if (forced) return 28;
    u32 n = 0;
    if (size >= kEscape32) n += 8;
    if (compressedSize >= kEscape32) n += 8;
    if (offset >= kEscape32) n += 8;
    if (disk >= kEscape16) n += 4;
    return n;
}

u32 ZipZip64ExtraField::writeCentral(u8* out, u32 dataLength, u64 size, u64 compressedSize,
                                     u64 offset, u32 disk, bool forced) {
    if (dataLength == 0) return 0;
    ztPutLE16(out, kId);
    ztPutLE16(out + 2, static_cast<u16>(dataLength));
    u8* p = out + 4;
    // These tests must match centralDataLength, whose answer already stands in the length word. A
    // size of 0x140000000 alone gives 8 data bytes and 12 written.
    if (forced || size >= kEscape32) p = (ztPutLE64(p, size), p + 8);
    if (forced || compressedSize >= kEscape32) p = (ztPutLE64(p, compressedSize), p + 8);
    if (forced || offset >= kEscape32) p = (ztPutLE64(p, offset), p + 8);
    if (forced || disk >= kEscape16) p = (ztPutLE32(p, disk), p + 4);
    return static_cast<u32>(p - out);
}

u32 ZipZip64ExtraField::writeLocal(u8* out, u64 size, u64 compressedSize, bool compressedOnly) {
    ztPutLE16(out, kId);
    ztPutLE16(out + 2, compressedOnly ? 8 : 16);
    u8* p = out + 4;
    if (!compressedOnly) p = (ztPutLE64(p, size), p + 8);
    ztPutLE64(p, compressedSize);
    return static_cast<u32>(p + 8 - out);
}
