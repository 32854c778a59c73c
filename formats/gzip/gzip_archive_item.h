// GZipArchiveItem (class id 141): the record of one GZip member (RFC 1952): its header (stored
// file name, modification time, comment, flags, operating system) and, where the stream can seek,
// its trailer (CRC-32 and size). The factory functions and the update save read a member header
// with it to get at the Deflate data of a GZip outer layer; type detection asks findStoredName
// whether a member holds a tar archive; the GZip format builds its entry on it.
#pragma once

#include "engine/base_archive_item.h"

class ZtStream;

class GZipArchiveItem : public BaseArchiveItem {
public:
    // Header flag bits (FLG).
    static constexpr u8 kFlagText = 0x01;
    static constexpr u8 kFlagHeaderCrc = 0x02;
    static constexpr u8 kFlagExtra = 0x04;
    static constexpr u8 kFlagName = 0x08;
    static constexpr u8 kFlagComment = 0x10;
    // The fixed part of a member header and the trailer.
    static constexpr u32 kFixedHeaderSize = 10;
    static constexpr u32 kTrailerSize = 8;
    // The longest stored name or comment read: a header that runs on further is refused.
    static constexpr u32 kMaxTextLength = 0xFFFF;

    // Out of memory: 101.
    static ZtPtr<GZipArchiveItem> create();

    // 141 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    u32 getCheckSum() override { return crc_; }
    const wchar_t* getComment() override { return hasComment_ ? comment_.c_str() : nullptr; }
    // The base's mask, with the checksum once the trailer was read.
    u32 getUsageMask() override;

    // Reads the member header at the stream's position: the 10 fixed bytes, then the extra field,
    // the file name, the comment and the header CRC as the flags announce them, and leaves the
    // stream where the compressed data begins. `offset` is where the member starts in the archive
    // stream; the item records offset plus the header's length as the data's position. With
    // `whole` the item also takes the archive stream's attributes and date (for a member without a
    // time stamp) and, where the stream can seek, the trailer's CRC-32 and size, then returns to
    // the data. Returns 0, 1301 when the header is short, does not begin with 1F 8B or runs on
    // without end, or 1302 when its method is not 8 (Deflate). A null stream throws 104; read
    // errors of the stream pass through.
    u32 readHeader(ZtStream* stream, u32 offset, bool whole);

    // Where the stored file name of the member header in `header` (the first `length` bytes of a
    // member) lies: true with `*name` and `*nameLength` (up to the NUL, or to the end of the
    // bytes when none follows) when the header has the 1F 8B magic and the name flag and the name
    // starts inside the bytes (after the extra field when there is one); false otherwise. Never
    // reads outside `header`.
    static bool findStoredName(const u8* header, u32 length, const u8** name,
                               u32* nameLength) noexcept;

    u8 getHeaderFlags() const noexcept { return headerFlags_; }
    u8 getOperatingSystem() const noexcept { return operatingSystem_; }
    // The time stamp of the header (seconds since 1970, 0 when the member has none).
    u32 getModificationTime() const noexcept { return modificationTime_; }
    // Where the compressed data begins, counted from the start of the archive stream.
    u64 getDataOffset() const noexcept { return dataOffset_; }
    bool hasTrailer() const noexcept { return hasTrailer_; }

private:
    u32 crc_ = 0;
    u32 modificationTime_ = 0;
    u64 dataOffset_ = 0;
    ZtString comment_;
    u8 headerFlags_ = 0;
    u8 operatingSystem_ = 255;
    bool hasComment_ = false;
    bool hasTrailer_ = false;
};
