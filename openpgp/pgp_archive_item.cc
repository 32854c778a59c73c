/*
 * Supplies what sets the item of an OpenPGP message apart from the base item: a name derived from
 * the archive's own, a compression method, and a usage mask that gains the size when setSize is
 * called. SetPGPItemData passes itemName on as the naming rule.
 */
#include "openpgp/pgp_archive_item.h"

#include "core/zt_stat.h"
#include "engine/extract_archive_steps.h"
#include "fs/file_name.h"

ZtPtr<PGPArchiveItem> PGPArchiveItem::create() {
    return ZtPtr<PGPArchiveItem>(ztNew<PGPArchiveItem>());
}

ZtString PGPArchiveItem::itemName(const wchar_t* archiveName) {
    ZtString name;
    if (archiveName && *archiveName) name = ztFileNameFindName(archiveName, ZT_ALL);
    if (name.isEmpty()) return ZtString(L"data");
    // Only the last extension counts: "a.tar.gpg" becomes "a.tar", while "notes.txt" falls through
    // and becomes "notes.txt.out".
    const u32 dot = ZtString::lastIndexOf(name.c_str(), L'.', 0, ZT_ALL);
    if (dot != ZT_ALL) {
        const wchar_t* extension = name.c_str() + dot + 1;
        if (ZtString::compareIgnoreCase(extension, L"gpg", ZT_ALL) == 0 ||
            ZtString::compareIgnoreCase(extension, L"pgp", ZT_ALL) == 0) {
            name.truncate(dot);
            // ".gpg" alone leaves nothing to name the data by.
            if (name.isEmpty()) name = L"data";
            return name;
        }
    }
    name.append(L".out");
    return name;
}

ZtObject* PGPArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_PGP_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return BaseArchiveItem::getInterface(id);
}

const wchar_t* PGPArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = ZtCompressMethod::getName(compressMethod_);
    return out.c_str();
}

void PGPArchiveItem::setSize(u64 size) {
    BaseArchiveItem::setSize(size);
    // The mask starts without a known size, so readers of the mask can tell an unset size from a
    // real 0.
    usage_ |= ZtStat::USE_SIZE;
}

void SetPGPItemData(ZtStream* stream, ZtArchiveItemUpdate* item) {
    ztSetItemFromArchiveFile(stream, item, &PGPArchiveItem::itemName);
}
