/*
 * Converts a data descriptor between its fields and little-endian bytes. Both readers look for the
 * signature in the first four bytes and leave the shared field decoding to take.
 */
#include "zip/zip_data_descriptor.h"

#include <cstring>

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"

namespace {

// Takes the values from `p`, which holds the record without its signature.
void take(ZipDataDescriptor& d, const u8* p, bool zip64) {
    d.crc32 = ztGetLE32(p);
    if (zip64) {
        d.compressedSize = ztGetLE64(p + 4);
        d.size = ztGetLE64(p + 12);
    } else {
        d.compressedSize = ztGetLE32(p + 4);
        d.size = ztGetLE32(p + 8);
    }
}

}  // namespace

u32 ZipDataDescriptor::read(ZtStream* stream, bool zip64, u8* raw) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 bytes[24];
    const u32 plain = zip64 ? 20 : 12;
    // Only the shortest possible record is read first, so an unsigned one at the stream's end
    // still succeeds; a failed read has nevertheless moved the stream.
    if (ztStreamReadFully(stream, bytes, plain) != plain) return 0;
    u32 total = plain;
    if (ztGetLE32(bytes) == kSignature) {
        // The values end 4 bytes later; without them nothing is taken.
        if (ztStreamReadFully(stream, bytes + plain, 4) != 4) return 0;
        total += 4;
    }
    // In the 32-bit form a total of 12 means the values start at byte 0, and 16 means they start
    // at byte 4.
    take(*this, total == plain ? bytes : bytes + 4, zip64);
    if (raw) std::memcpy(raw, bytes, total);
    return total;
}

u32 ZipDataDescriptor::parse(const u8* bytes, u32 length, bool zip64) {
    const u32 plain = zip64 ? 20 : 12;
    if (!bytes || length < plain) return 0;
    if (ztGetLE32(bytes) == kSignature) {
        // A signed 32-bit record needs 16 bytes, so a length of 12 to 15 gives 0.
        if (length < plain + 4) return 0;
        take(*this, bytes + 4, zip64);
        return plain + 4;
    }
    take(*this, bytes, zip64);
    return plain;
}

u32 ZipDataDescriptor::assemble(u8* out, bool withSignature, bool zip64) const {
    u8* p = out;
    if (withSignature) p = (ztPutLE32(p, kSignature), p + 4);
    ztPutLE32(p, crc32);
    if (zip64) {
        ztPutLE64(p + 4, compressedSize);
        ztPutLE64(p + 12, size);
        return static_cast<u32>(p + 20 - out);
    }
    // Only the low 32 bits are stored, so larger sizes need the Zip64 form.
    ztPutLE32(p + 4, static_cast<u32>(compressedSize));
    ztPutLE32(p + 8, static_cast<u32>(size));
    return static_cast<u32>(p + 12 - out);
}
