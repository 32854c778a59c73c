// LhaArchiveItem (class id 182): one entry of an LHA archive, made from its header (levels 0, 1
// and 2). Its stream position is the offset and part of its compressed data.
//
// A header is trusted only when its own check passes: the checksum byte of levels 0 and 1, the
// header CRC-16 (extended header 0x00) of level 2 when it has one. Level 0 and 1 base headers are
// read by their size byte, so an extra area of any length never shifts what follows; a level-2
// header's data starts after its whole stated size, padding included.
//
// Names decode in the file-system form, where bytes that are not UTF-8 (Shift-JIS names) map
// reversibly; '\' separates folders in base-header names of MS-DOS hosts, 0xFF in directory
// headers, and the folder tree trims what comes out ("..", a leading '/'). Unix modes give
// permission bits only; the kind of entry comes from the method: "-lhd-" is a folder, or a
// symbolic link when its mode says so and its name holds "name|target".
#pragma once

#include "api/zt_stream.h"
#include "engine/linkable_archive_item.h"

class LhaArchiveItem : public LinkableArchiveItem {
public:
    // Method ids: 0 for stored data ("-lh0-", "-lz4-") and folders ("-lhd-"), 255 for the rest.
    static constexpr u32 kMethodStored = 0;
    static constexpr u32 kMethodOther = 255;

    // Out of memory: 101.
    static ZtPtr<LhaArchiveItem> create();

    // The LHA entry `object` answers for 182, or null.
    static LhaArchiveItem* from(ZtObject* object);

    // 182 with itself, then the base's answers (51 the link face).
    ZtObject* getInterface(u32 id) override;
    u32 getCheckSum() override { return crc_; }
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    // "LHA" and the method text, as in "LHA-lh5-".
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // Access (1) and creation (4) dates where known, else the modification date.
    ZtDate getDate(ZT_DATE_TYPE type) override;
    // The base's record, with the creation and access dates where known and the user and group
    // ids where not 0.
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    u32 getUsageMask() override;

    u32 isLink() override { return linkTarget_.isEmpty() ? ZT_LINK_NONE : ZT_LINK_SYMBOLIC; }
    u32 getLinkInfo(ZtString& target) override;

    // Reads one header at the stream's position and leaves the stream where the entry's data
    // begins. False at the end of the archive (a 0 byte or the end of the stream) and for anything
    // that is not a sound header (an unknown method, a level above 2, a check that fails, a
    // header cut short or inconsistent with itself). Null stream: 104.
    bool readHeader(ZtStream* stream);

    // The method text as stored ("-lh5-").
    const char* getMethod() const noexcept { return method_; }
    u32 getMethodID() const noexcept { return methodId_; }
    u8 getLevel() const noexcept { return level_; }

private:
    bool readBase(ZtStream* stream, const u8* head, u32 headerSize);
    bool readLevel2(ZtStream* stream, const u8* head);
    // Applies one extended header; false when it is malformed.
    bool applyExtension(u8 type, const u8* data, u32 length);
    void applyUnixBlock(const u8* block);
    // Puts name, attributes and kind together once the whole header is read.
    void finish();

    char method_[6] = {};
    u32 methodId_ = kMethodOther;
    u8 level_ = 0;
    u16 crc_ = 0;
    ZtDate createDate_;
    ZtDate accessDate_;
    u16 userId_ = 0;
    u16 groupId_ = 0;
    ZtString linkTarget_;
    // Gathered while the header is read.
    ZtString baseName_;
    ZtString fileName_;    // extended header 0x01
    ZtString folderName_;  // extended header 0x02
    bool hasFileName_ = false;
    bool dosNames_ = false;  // '\' separates folders
    u32 dosAttributes_ = 0;
    u32 unixMode_ = 0;
    bool hasUnixMode_ = false;
};
