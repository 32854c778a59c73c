// ZipLocalHeader: the local file header in front of every ZIP entry's data, as bytes. It parses
// a header from a stream or from memory, checking every length against the bytes there are, and
// assembles one for a single write. The values are the header's own (32-bit sizes, escape values
// included); the ZIP item turns them into its fields and resolves the Zip64 field, and the
// sequential reader and the fuzz target use the record directly.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class ZtStream;

class ZipLocalHeader {
public:
    static constexpr u32 kSignature = 0x04034B50;
    static constexpr u32 kFixedSize = 30;

    // Parses the fixed part: 30 bytes, or the 26 after the signature when `signatureConsumed`.
    // Too few bytes or a wrong signature throws 1101.
    void parseFixed(const u8* bytes, u32 length, bool signatureConsumed);
    // Parses a whole header from memory; returns the bytes it takes. Throws 1101 when the bytes
    // end before the name and extra field do.
    u32 parse(const u8* bytes, u32 length, bool signatureConsumed);
    // Reads a whole header at the stream's position (fixed part, then name and extra field in one
    // read); returns the bytes read. Short reads and a wrong signature throw 1101, a null stream
    // 104.
    u32 read(ZtStream* stream, bool signatureConsumed);

    // Whether the header escapes a size or its extra field holds a Zip64 field: a data
    // descriptor behind the entry then has 8-byte sizes.
    bool hasZip64Field() const;

    // Header length: 30 + name + Zip64 field + extra field.
    u32 headerSize(u32 zip64Length) const {
        return kFixedSize + nameLength + zip64Length + extraLength;
    }
    // Writes the header into `out` (room for headerSize) with `zip64` (a whole field or null) in
    // front of the extra field; returns the bytes written. The extra length written is the sum of
    // both; more than 0xFFFF throws 104.
    u32 assemble(u8* out, const u8* zip64, u32 zip64Length) const;
    // Assembles the header and writes it with one write call (a fixed buffer for headers up to
    // 1024 bytes); returns what the stream's write returned.
    u32 write(ZtStream* stream, const u8* zip64, u32 zip64Length) const;

    // Points the name and extra field at caller-owned bytes (for writing; not copied).
    void setName(const u8* bytes, u16 length) {
        nameBytes = bytes;
        nameLength = length;
    }
    void setExtra(const u8* bytes, u16 length) {
        extraBytes = bytes;
        extraLength = length;
    }

    u16 versionNeeded = 0;
    u16 generalFlags = 0;
    u16 method = 0;
    u16 dosTime = 0;
    u16 dosDate = 0;
    u32 crc32 = 0;
    u32 compressedSize = 0;
    u32 size = 0;
    u16 nameLength = 0;
    u16 extraLength = 0;
    // After parse or read: the name and extra bytes, held in `variable`.
    const u8* nameBytes = nullptr;
    const u8* extraBytes = nullptr;

private:
    ZtBuffer variable_;
};
