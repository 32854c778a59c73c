/*
 * Builds the single item of a compress file from what the archive stream's status offers. Each
 * field is copied only if the status marks it as present, and the name is derived from the
 * archive's own. The decompressed size stays out of the usage mask until setSize is called.
 */
#include "formats/compress/compress_lzw_archive_item.h"

#include "core/compress_method.h"
#include "fs/file_name.h"

ZtPtr<CompressLZWArchiveItem> CompressLZWArchiveItem::create() {
    ZtPtr<CompressLZWArchiveItem> item(ztNew<CompressLZWArchiveItem>());
    item->setFlags(ZT_ITEM_COMPRESSED, 0);
    return item;
}

// "dir/a.tar.Z" gives "a.tar", "a.bin" gives "a.bin.out" and "a" gives "a.out". A file named just
// ".Z" is cut to nothing and so ends as "data".
ZtString CompressLZWArchiveItem::itemName(const wchar_t* archiveName) {
    ZtString name;
    if (archiveName && *archiveName) name = ztFileNameFindName(archiveName, ZT_ALL);
    const u32 dot = ZtString::lastIndexOf(name.c_str(), L'.', 0, ZT_ALL);
    if (dot == ZT_ALL) {
        if (!name.isEmpty()) name.append(L".out");
    } else if (ZtString::compareIgnoreCase(name.c_str() + dot + 1, L"z", ZT_ALL) == 0) {
        name.truncate(dot);
    } else {
        name.append(L".out");
    }
    if (name.isEmpty()) name = L"data";
    return name;
}

void CompressLZWArchiveItem::fill(ZtStream* archiveStream) {
    if (!archiveStream) throw ZtException(ZT_E_NO_OBJECT);
    ZtStat stat;
    // Cleared first, so that the bits tested below are those that getStat sets.
    stat.setUsageMask(0);
    archiveStream->getStat(&stat);
    const u16 mask = stat.getUsageMask();
    setName(itemName((mask & ZtStat::USE_NAME) ? stat.getName().c_str() : nullptr).c_str());
    // The archive file's permissions, never its kind: a file read from a pipe is no pipe.
    if (mask & ZtStat::USE_ATTRIBUTES) setAttributes(stat.getAttributes() & (07777u << 16));
    if (mask & ZtStat::USE_MODIFY_DATE) setDate(stat.getModifyDate(), ZT_DATE_MODIFY);
    // The stream's size is that of the compressed file, so it must not go through setSize, which
    // would mark the decompressed size as known.
    if (mask & ZtStat::USE_SIZE) setCompressSize(stat.getSize());
}

ZT_COMPRESS_METHOD CompressLZWArchiveItem::getCompressMethodID() {
    return ZT_COMPRESS_UNIX_COMPRESS;
}

const wchar_t* CompressLZWArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = L"compress";
    return out.c_str();
}

void CompressLZWArchiveItem::setSize(u64 size) {
    BaseArchiveItem::setSize(size);
    usage_ |= ZtStat::USE_SIZE;
}
