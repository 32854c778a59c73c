// ArjExtract: the ARJ header parser and the driver of one item's decoding. The reader finds the
// first header with it (anything, such as a self-extracting program, may stand in front), reads
// every main and local header with it, and each extraction makes one to run the item's data, part
// by part over its volumes, through the codec library's ARJ decoders while it checks each part's
// CRC-32. A header whose CRC-32 does not match is never trusted: the scan skips it, and a reader
// that meets one where it expects a header ends there.
#pragma once

#include <string>

#include "api/zt_archive_item.h"
#include "api/zt_stream.h"

// The fields of one header block (main or local), as stored.
struct ArjHeader {
    // Flag bits.
    static constexpr u8 kGarbled = 0x01;    // encrypted
    static constexpr u8 kAnsiName = 0x02;   // the name is in the ANSI code page
    static constexpr u8 kContinues = 0x04;  // the file goes on in the next volume
    static constexpr u8 kHostUnix = 2;      // host operating system
    static constexpr u8 kFileText = 1;      // file type
    static constexpr u8 kFileMain = 2;      // the main header's
    static constexpr u8 kFileDirectory = 3;
    // A Unix special entry: what it is comes in a 'U' extended header (a hard link, its target).
    static constexpr u8 kFileUnixSpecial = 6;

    u8 firstHeaderSize = 0;
    u8 version = 0;
    u8 minVersion = 0;
    u8 hostOS = 0;
    u8 flags = 0;
    u8 method = 0;
    u8 fileType = 0;
    u32 time = 0;  // DOS date and time, or seconds since 1970 for Unix hosts
    u32 compressedSize = 0;
    u32 originalSize = 0;
    u32 crc = 0;  // of the uncompressed data
    u16 entryPosition = 0;
    u16 accessMode = 0;
    u16 chapters = 0;
    std::string name;     // the stored bytes, at most 511
    std::string comment;  // the stored bytes, at most 2047
    u16 size = 0;         // of the basic header
    u32 headerCrc = 0;
    // A Unix special entry that is a hard link: the stored path of the file it links to (from
    // the archive's root); empty otherwise.
    std::string hardLinkTo;
};

class ArjExtract {
public:
    // Basic headers of 1 to this many bytes are read; a first header is looked for in the first
    // kScanLimit bytes of the archive.
    static constexpr u32 kMaxHeaderSize = 2600;
    static constexpr u32 kScanLimit = 500000;
    static constexpr u32 kMaxNameLength = 511;
    static constexpr u32 kMaxCommentLength = 2047;

    // With the stream at offset 0: the offset of the first header block whose basic header's
    // CRC-32 matches, or -1 when none starts in the scan range. A candidate cut short by the end
    // of the stream throws 1251; a null stream 104.
    // `scanLimit` bounds the bytes looked through (at most kScanLimit).
    i64 findHeader(ZtStream* stream, u32 scanLimit = kScanLimit);
    // Reads one header block at the stream's position with its extended headers (a Unix special
    // entry's 'U' header is read, the others skipped). False for the end marker (size 0) and
    // when it is not a header (no header id, a size above kMaxHeaderSize, a basic header too
    // short for its fields, a CRC-32 that does not match); the end of the stream inside it
    // throws 1251.
    bool readHeader(ZtStream* stream);
    const ArjHeader& header() const noexcept { return header_; }
    // Whether the last readHeader answered false for damage (anything but the end marker where
    // a header must stand), rather than for the end of the headers.
    bool headerDamaged() const noexcept { return damaged_; }

    // Decodes `item` (an ArjArchiveItem) from its header on, and every part that continues it in
    // the following volumes, into `target` (null: only decoded and checked). Answers 0, or 1002
    // at the first part whose CRC-32 differs from its header's. Throws 104 for a null item or
    // archive, 1251 when a header cannot be read again, 11 for a garbled part, 1106 for an
    // unknown method, 404 for broken compressed data, 405 for data that ends early, 203 for a
    // volume that cannot be opened, and what the target throws. `packed` and `written` receive
    // the compressed bytes read and the bytes produced.
    u32 extract(ZtArchiveItem* item, ZtStream* archive, ZtStream* target, u64* packed,
                u64* written);

private:
    // One part: the data of the header just read.
    void decodePart(ZtStream* archive, ZtStream* target, u32& crc, u64& packed, u64& written);

    ArjHeader header_;
    bool damaged_ = false;
};
