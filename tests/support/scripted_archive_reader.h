// ScriptedArchiveReader: a test-only archive format. A test lists the entries (names, attributes,
// dates, owners, link targets, data, alternate streams and the failures their data should meet)
// and the reader hands them out as a format's reader would: a directory tree loaded into the
// reader base, item streams, a CRC-like check in extractVerify, and the generic in-order walk for
// a solid or sequential archive. The engine's extraction tests run against it, so that a case
// depends on no format's reader; the format tests run such cases on real archives.
#pragma once

#include <string>
#include <vector>

#include "api/finder_info_item.h"
#include "engine/extract_archive.h"
#include "engine/linkable_archive_item.h"

namespace cvtest {

struct ScriptedEntry {
    // The entry's path as the archive stores it; a trailing '/' or a folder mode makes a folder.
    std::wstring name;
    // External attributes: Unix mode in the high 16 bits (0100644 by default), DOS bits below.
    u32 attributes = 0x81A40000u;
    i64 modified = 0;  // seconds since 1970; 0 leaves the date unknown
    i64 accessed = 0;
    std::string data;
    u32 linkType = 0;         // ZT_LINK_SYMBOLIC or ZT_LINK_HARD
    std::wstring linkTarget;  // as the archive stores it
    i64 user = -1;            // owner ids; -1 unknown
    i64 group = -1;
    u32 major = 0;  // device numbers of a device entry
    u32 minor = 0;
    // The data stream throws this code once `failAfter` bytes were read.
    u32 dataFailure = 0;
    u32 failAfter = 0;
    // extractVerify throws this code after copying everything (1002 CRC, 1107 authentication).
    u32 verifyFailure = 0;
    // Put into the tree as named, without the tree's trimming: what a faulty reader could hand
    // to extraction.
    bool raw = false;
    u32 extraFlags = 0;  // item flags added to what the attributes give (0x800 text ...)
    // A ZIP extra-field block: with one, the item answers the ZIP item face (id 33) with it.
    std::string zipExtra;
    // Finder information the item answers (FinderInfoItem) when it has exactly 32 bytes.
    std::string finderInfo;
    // Alternate streams: entries named with their in-archive names ("f@@NTFS@STREAM@s").
    std::vector<ScriptedEntry> streams;
};

// Convenience makers.
ScriptedEntry scriptedFile(std::wstring name, std::string data, u32 mode = 0644, i64 modified = 0);
ScriptedEntry scriptedFolder(std::wstring name, u32 mode = 0755, i64 modified = 0);
ScriptedEntry scriptedSymlink(std::wstring name, std::wstring target);
ScriptedEntry scriptedHardLink(std::wstring name, std::wstring target);

class ScriptedArchiveItem : public LinkableArchiveItem, public FinderInfoItem {
public:
    explicit ScriptedArchiveItem(const ScriptedEntry& entry);

    // 64 (the alternate streams) when the entry has some, then as LinkableArchiveItem.
    ZtObject* getInterface(u32 id) override;
    ZtDate getDate(ZT_DATE_TYPE type) override;
    u32 getUsageMask() override;
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    u32 isLink() override { return entry_.linkType; }
    u32 getLinkInfo(ZtString& target) override;
    const u8* getFinderInfo() override;

    const ScriptedEntry& entry() const noexcept { return entry_; }
    void addStream(ScriptedArchiveItem* stream);

private:
    ScriptedEntry entry_;
    ZtPtr<ZtArchiveItemSet> streams_;
    ZtPtr<ZtObject> zipFace_;
};

class ScriptedArchiveReader : public ExtractArchive {
public:
    // A loaded reader over `entries`; `archiveFlags` adds ZT_ARCHIVE_SOLID, ZT_ARCHIVE_SEQUENTIAL
    // or ZT_ARCHIVE_SEGMENTED.
    static ZtPtr<ScriptedArchiveReader> create(std::vector<ScriptedEntry> entries,
                                               u32 archiveFlags = 0,
                                               ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_TAR_PAX);

    ScriptedArchiveReader(std::vector<ScriptedEntry> entries, ZT_ARCHIVE_TYPE type)
        : entries_(std::move(entries)), type_(type) {}

    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }
    void loadDirectory(ZtArchiveContext* context) override;
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;

    // The names whose data extractStream handed out, in order.
    const std::vector<std::wstring>& reads() const noexcept { return reads_; }
    // The item loaded for `path` (the tree's lookup), or null.
    ZtArchiveItem* item(const wchar_t* path) { return findItem(path, ZT_QUERY_ALL); }

private:
    std::vector<ScriptedEntry> entries_;
    ZT_ARCHIVE_TYPE type_;
    std::vector<std::wstring> reads_;
};

}  // namespace cvtest
