// GZipArchiveItem (class id 141): the one item of a GZip file, and the member header and trailer
// of RFC 1952 that frame it. The GZip reader and writer build on it; the factory functions and
// the update save step over a member header with readHeader before they stack a Deflate decoder
// on a GZip outer layer; type detection asks findStoredName whether a member holds a tar archive.
//
// Header flags and item flags are tied: FTEXT (0x01) is item flag 0x800 (text) and header bit
// 0x20 is item flag 0x200, both ways. A member without a stored name is named after the archive
// file it is read from ("notes.txt.gz" holds "notes.txt", "a.tgz" holds "a.tar").
#pragma once

#include "core/zt_buffer.h"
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
    static constexpr u8 kFlagEncrypted = 0x20;
    // The fixed part of a member header and the trailer.
    static constexpr u32 kFixedHeaderSize = 10;
    static constexpr u32 kTrailerSize = 8;
    // The longest stored name read. A name that runs on past it is cut there and the data is
    // taken to start after it, so such a member fails in its decoder, never in a runaway read.
    static constexpr u32 kMaxNameLength = 1024;

    // Header flags 0x08, OS 0, no extra field, checksum 0, item flag 0x100 (compressed).
    // Out of memory: 101.
    static ZtPtr<GZipArchiveItem> create();

    // 141 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    u32 getCheckSum() override { return crc_; }
    // Always 8 (Deflate), with its display name.
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // The base flags plus 0x800 for FTEXT and 0x200 for header bit 0x20.
    u32 getFlags() override;
    // The base rule, then item flags 0x800 and 0x200 carried into FTEXT and header bit 0x20.
    u32 setFlags(u32 value, u32 mask) override;
    // Text content (type 0) marks the item as text, any other clears the mark. Null: 104.
    void setOptions(ZtItemOptions* options) override;
    u32 getUsageMask() override { return usage_; }

    // Reads one member header at the stream's position and leaves the stream on the first byte
    // of compressed data. `codePage` converts the stored name (0, the file-system form, keeps
    // every byte). With `useStat` (the stream is the archive file itself) the archive's status
    // gives the attributes, the date of a member without one, the name of a member without one,
    // and the sizes; where the file can be read at random its trailer is read too and taken when
    // it can be right (see trustTrailer). Returns 0, 1301 (short or foreign header), 1302
    // (method other than 8) or 1002 (a header CRC that does not match the header). Null stream:
    // 104. Read errors of the stream pass through.
    u32 readHeader(ZtStream* stream, u32 codePage, bool useStat);
    // Writes the header of this item (name in `codePage`, date, XFL, OS, extra field) with one
    // write; the position after it becomes the item's stream offset. Null stream: 104.
    void writeHeader(ZtStream* stream, u32 codePage);
    // Takes the compressed size from the stream's position and writes CRC-32 and the low 32 bits
    // of the size. Null stream: 104.
    void writeTrailer(ZtStream* stream);
    // Reads a zero-terminated byte string of at most `limit` bytes (the zero not kept) and
    // appends it to `out` converted from `codePage`. False when the data ends first. Null: 104.
    static bool readString(ZtStream* stream, ZtString& out, u32 limit, u32 codePage);
    // Whether a trailer that says `size` can belong to `compressed` bytes of Deflate data:
    // anything larger than the data, any size for data under 11 bytes, and otherwise a size at
    // least 100/102 of the data (Deflate never grows data by more than that).
    static bool trustTrailer(u64 compressed, u32 size) noexcept;

    // Where the stored file name of the member header in `header` (the first `length` bytes of a
    // member) lies: true with `*name` and `*nameLength` (up to the NUL, or to the end of the
    // bytes when none follows) when the header has the 1F 8B magic and the name flag and the name
    // starts inside the bytes (after the extra field when there is one); false otherwise. Never
    // reads outside `header`.
    static bool findStoredName(const u8* header, u32 length, const u8** name,
                               u32* nameLength) noexcept;

    void setCheckSum(u32 crc) noexcept { crc_ = crc; }
    // Sets and clears usage bits (size 0x20, checksum 0x10000, compressed size 0x40000).
    void setUsageBits(u32 set, u32 clear) noexcept { usage_ = (usage_ & ~clear) | set; }
    u8 getHeaderFlags() const noexcept { return headerFlags_; }
    void setHeaderFlags(u8 flags) noexcept { headerFlags_ = flags; }
    u8 getOperatingSystem() const noexcept { return operatingSystem_; }
    u8 getExtraFlags() const noexcept { return extraFlags_; }
    const ZtBuffer& getExtraField() const noexcept { return extra_; }
    // The time stamp of the header (seconds since 1970, 0 when the member has none).
    u32 getModificationTime() const noexcept { return modificationTime_; }
    // Where the compressed data begins in the stream the header was read from or written to.
    u64 getDataOffset() const noexcept { return dataOffset_; }
    // The trailer was read and trusted: size and checksum are known.
    bool hasTrailer() const noexcept { return (usage_ & ZT_ITEM_USE_CHECKSUM) != 0; }

private:
    // Names a member without a stored name after `archiveName` (may be empty).
    void nameAfterArchive(const ZtString& archiveName);

    u32 crc_ = 0;
    u32 modificationTime_ = 0;
    u32 usage_ = kUsageMask;
    u64 dataOffset_ = 0;
    ZtBuffer extra_;
    u8 headerFlags_ = kFlagName;
    u8 operatingSystem_ = 0;
    u8 extraFlags_ = 0;
};
