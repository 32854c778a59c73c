// The Zip64 extended-information extra field (id 0x0001): the 64-bit sizes, local header offset
// and 32-bit disk number whose 32-bit (16-bit) header fields hold the escape value. The header
// readers resolve escaped values through it and the header writers build it; it never stays in an
// item's extra block.
#pragma once

#include "core/zt_types.h"

class ZipZip64ExtraField {
public:
    static constexpr u16 kId = 0x0001;
    static constexpr u32 kEscape32 = 0xFFFFFFFFu;
    static constexpr u16 kEscape16 = 0xFFFF;
    // Largest field: header, three u64 values and one u32.
    static constexpr u32 kMaxFieldLength = 4 + 28;

    // Replaces the values whose header form is the escape value by the next value of `data`
    // (`length` bytes), in the order size, compressed size, local header offset, disk number; a
    // value is replaced only while enough bytes remain for it. Offset and disk are left out when
    // null (local headers carry neither). Answers whether every escaped value was found.
    static bool resolve(const u8* data, u32 length, u64& size, u64& compressedSize, u64* offset,
                        u32* disk);

    // Data bytes of a central header's field: 8 for each of size, compressed size and offset that
    // is 0xFFFFFFFF or more, 4 for a disk of 0xFFFF or more; all 28 when `forced`.
    static u32 centralDataLength(u64 size, u64 compressedSize, u64 offset, u32 disk, bool forced);
    // Writes a central header's whole field (header included) for `dataLength` data bytes from
    // centralDataLength; returns the bytes written (0 for a data length of 0).
    static u32 writeCentral(u8* out, u32 dataLength, u64 size, u64 compressedSize, u64 offset,
                            u32 disk, bool forced);
    // Writes a local header's field: the size then the compressed size, or only the compressed
    // size when `compressedOnly` (a masked header); returns the bytes written (20 or 12).
    static u32 writeLocal(u8* out, u64 size, u64 compressedSize, bool compressedOnly);
};
