// ZipCentralHeader: one central directory file header, as bytes. It parses a header from a stream
// or from memory, checking every length against the bytes there are, and writes one into a
// caller's buffer. The values are the header's own (escape values included); the ZIP item turns
// them into its fields and resolves the Zip64 field, and the directory readers, the record tests
// and the fuzz target use the record directly.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class ZtStream;

class ZipCentralHeader {
public:
    static constexpr u32 kSignature = 0x02014B50;
    static constexpr u32 kFixedSize = 46;

    // Parses the fixed part: 46 bytes, or the 42 after the signature when `signatureConsumed`.
    // Too few bytes, a wrong signature or an empty name throws 1102.
    void parseFixed(const u8* bytes, u32 length, bool signatureConsumed);
    // Parses a whole header from memory; returns the bytes it takes. Throws 1102 when the bytes
    // end before the name, extra field and comment do.
    u32 parse(const u8* bytes, u32 length, bool signatureConsumed);
    // Reads a whole header at the stream's position (fixed part, then name, extra field and
    // comment in one read); returns the bytes read. Short reads, a wrong signature and an empty
    // name throw 1102, a null stream 104.
    u32 read(ZtStream* stream, bool signatureConsumed);

    // Header length: 46 + name + Zip64 field + extra field + comment.
    u32 headerSize(u32 zip64Length) const {
        return kFixedSize + nameLength + zip64Length + extraLength + commentLength;
    }
    // Writes the header into `out` (room for headerSize) with `zip64` (a whole field or null) in
    // front of the extra field; returns the position after it. An extra field of more than
    // 0xFFFF bytes in all throws 104.
    u8* assemble(u8* out, const u8* zip64, u32 zip64Length) const;

    // Point the variable parts at caller-owned bytes (for writing; not copied).
    void setName(const u8* bytes, u16 length) {
        nameBytes = bytes;
        nameLength = length;
    }
    void setExtra(const u8* bytes, u16 length) {
        extraBytes = bytes;
        extraLength = length;
    }
    void setComment(const u8* bytes, u16 length) {
        commentBytes = bytes;
        commentLength = length;
    }

    u16 versionMadeBy = 0;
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
    u16 commentLength = 0;
    u16 diskStart = 0;
    u16 internalAttributes = 0;
    u32 externalAttributes = 0;
    u32 localHeaderOffset = 0;
    const u8* nameBytes = nullptr;
    const u8* extraBytes = nullptr;
    const u8* commentBytes = nullptr;

private:
    ZtBuffer variable_;
};
