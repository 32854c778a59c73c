// ZipDataDescriptor: the record after an entry's data that carries its CRC-32 and sizes when the
// local header could not (general flag 0x0008). Read with or without its optional signature, in
// the 32-bit or the Zip64 form; the item's readDataDescriptor and the sequential reader use it,
// the writers assemble it.
#pragma once

#include "core/zt_types.h"

class ZtStream;

class ZipDataDescriptor {
public:
    static constexpr u32 kSignature = 0x08074B50;

    // Reads a descriptor at the stream's position: 12 bytes (20 in the Zip64 form), 4 more when
    // they start with the signature. Returns the bytes read, or 0 (values unchanged) when the
    // stream ends first. When `raw` is given (room for 24 bytes) the bytes read are copied there.
    u32 read(ZtStream* stream, bool zip64, u8* raw = nullptr);
    // The same over memory; returns 0 when `length` is too short.
    u32 parse(const u8* bytes, u32 length, bool zip64);
    // Writes the descriptor (room for 24 bytes); returns its length.
    u32 assemble(u8* out, bool withSignature, bool zip64) const;

    u32 crc32 = 0;
    u64 compressedSize = 0;
    u64 size = 0;
};
