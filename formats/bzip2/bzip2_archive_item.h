// BZip2ArchiveItem (class id 181): the one entry of a BZip2 file, the decompressed file. A BZip2
// file keeps no name, date or size: the item is named after the archive file (itemName) and takes
// its date and permissions; its size is unknown until the data was decoded or written.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_stat.h"
#include "engine/base_archive_item.h"

class BZip2ArchiveItem : public BaseArchiveItem {
public:
    // Out of memory: 101. Made with item flag 0x100 (compressed).
    static ZtPtr<BZip2ArchiveItem> create();

    // The item's name for an archive file named `archiveName` (any path; null or empty: "data"):
    // its last component with ".bz2", ".bz" or ".bzip2" cut, ".tbz2" and ".tbz" made ".tar", and
    // ".out" added to any other name; a name left empty is "data". Cases are ignored.
    static ZtString itemName(const wchar_t* archiveName);

    // 181 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    // 12 (BZip2).
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // Name, attributes, modification date, comment, method, compressed size and position; the
    // size once it is known.
    u32 getUsageMask() override { return usage_; }
    void setSize(u64 size) override;

private:
    u32 usage_ = 0x1E004B;
};

// Fills `item` from the status of `source`, the archive file: the name from itemName, the
// compressed size from the file's size, attributes (permission bits only), modification date and
// comment as far as the status has them. The size stays unknown.
void SetBZip2ItemData(ZtStream* source, ZtArchiveItemUpdate* item);
