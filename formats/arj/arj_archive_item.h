// ArjArchiveItem (class id 180): one file of an ARJ archive, made from its local header. Its
// stream position is the header's offset and volume (not the data's): extraction reads the
// header again and follows the file into the next volumes from there.
//
// Names: '/' separates folders, and for the DOS-like hosts (every host but Unix) '\' too; the
// folder tree then trims them. Bytes decode in code page 437 for DOS-like hosts and in the
// file-system form otherwise (Unix hosts, and names flagged as ANSI), where bytes that are not
// UTF-8 map reversibly, so that no name stops the listing. Unix hosts give permission bits only:
// the kind of entry comes from the header's file type, never from a stored mode. A Unix special
// entry (file type 6) that is a hard link carries the link face (51): its target is a path from
// the archive's root, and the engine's link rules extract it.
#pragma once

#include "api/zt_stream.h"
#include "engine/linkable_archive_item.h"

class ArjExtract;
struct ArjHeader;

class ArjArchiveItem : public LinkableArchiveItem {
public:
    static constexpr u32 kUsageMask = BaseArchiveItem::kUsageMask | ZT_ITEM_USE_CHECKSUM;

    // Out of memory: 101.
    static ZtPtr<ArjArchiveItem> create();

    // 180 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    u32 getCheckSum() override { return crc_; }
    // 0 for stored data, else 255 (no ZIP method).
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    // "ARJ " and the method's digit.
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    u32 getUsageMask() override { return kUsageMask; }
    u32 isLink() override { return linkTarget_.isEmpty() ? ZT_LINK_NONE : ZT_LINK_HARD; }
    u32 getLinkInfo(ZtString& target) override;

    // Reads the local header at the stream's position with `extract` and takes its fields, then
    // steps over the item's data. False when no header is there (the end of the archive). Null
    // stream or extract: 104; a header cut short throws 1251.
    bool readHeader(ZtStream* stream, ArjExtract* extract);
    // Takes the fields of `header`, read at `offset` of volume `segment`.
    void setFromHeader(const ArjHeader& header, u64 offset, u32 segment);
    void setCheckSum(u32 crc) noexcept { crc_ = crc; }
    u8 getMethod() const noexcept { return method_; }

private:
    u8 method_ = 0;
    u32 crc_ = 0;
    ZtString linkTarget_;  // a hard link's target, from the root
};
