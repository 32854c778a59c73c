/*
 * Describes the single entry of a BZip2 file, whose details come from the archive file itself.
 * SetBZip2ItemData passes itemName to the shared helper that fills the item from the file's
 * status, and the size is marked as known only when setSize is called.
 */
#include "formats/bzip2/bzip2_archive_item.h"

#include "core/compress_method.h"
#include "engine/extract_archive_steps.h"
#include "fs/file_name.h"

ZtPtr<BZip2ArchiveItem> BZip2ArchiveItem::create() {
    ZtPtr<BZip2ArchiveItem> item(ztNew<BZip2ArchiveItem>());
    item->setFlags(ZT_ITEM_COMPRESSED, 0);
    return item;
}

// Only the last extension counts: "a.tar.bz2" gives "a.tar", "a.tbz" gives "a.tar" and "a.dat"
// gives "a.dat.out".
ZtString BZip2ArchiveItem::itemName(const wchar_t* archiveName) {
    ZtString name;
    if (archiveName && *archiveName) name = ztFileNameFindName(archiveName, ZT_ALL);
    const u32 dot = ZtString::lastIndexOf(name.c_str(), L'.', 0, ZT_ALL);
    if (dot == ZT_ALL) {
        // An empty name gets no ".out", so that it becomes "data" below, as ".bz2" does once cut.
        if (!name.isEmpty()) name.append(L".out");
    } else {
        const wchar_t* extension = name.c_str() + dot + 1;
        auto is = [extension](const wchar_t* text) {
            return ZtString::compareIgnoreCase(extension, text, ZT_ALL) == 0;
        };
        if (is(L"bz2") || is(L"bz") || is(L"bzip2")) {
            name.truncate(dot);
        } else if (is(L"tbz2") || is(L"tbz")) {
            name.truncate(dot);
            name.append(L".tar");
        } else {
            name.append(L".out");
        }
    }
    if (name.isEmpty()) name = L"data";
    return name;
}

ZtObject* BZip2ArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_B_ZIP2_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return BaseArchiveItem::getInterface(id);
}

ZT_COMPRESS_METHOD BZip2ArchiveItem::getCompressMethodID() { return ZT_COMPRESS_BZIP2; }

const wchar_t* BZip2ArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = ZtCompressMethod::getName(ZT_COMPRESS_BZIP2);
    return out.c_str();
}

void BZip2ArchiveItem::setSize(u64 size) {
    BaseArchiveItem::setSize(size);
    // Set for a size of 0 too, which tells an empty file from one whose size is unknown.
    usage_ |= ZtStat::USE_SIZE;
}

void SetBZip2ItemData(ZtStream* source, ZtArchiveItemUpdate* item) {
    ztSetItemFromArchiveFile(source, item, &BZip2ArchiveItem::itemName);
}
