/*
 * Resolves a link entry to the entry it finally stands for. The two ztFindLinkedItem overloads
 * work in turn: the one taking an item asks for its target and picks the start folder, the one
 * taking a path looks that target up and calls the first again when a folder on the way is itself
 * a link. Both add to one Links counter, so nested steps share a single limit and a cycle ends.
 * isParent climbs the same parent folders to test containment.
 */
#include "engine/sh_link.h"

#include <cwchar>

#include "fs/file_name.h"

namespace {

constexpr u32 kTargetFlags = ZT_QUERY_ALL | ZT_QUERY_NO_LINKS;

// Folder levels above `folder` up to the top of the tree.
u32 depthOf(ZtArchiveFolder* folder) {
    u32 depth = 0;
    while (ZtArchiveItem* entry = ztGetInterface<ZtArchiveItem>(folder, ZT_IID_ARCHIVE_ITEM)) {
        folder = entry->getParentFolder();
        if (!folder) break;
        ++depth;
    }
    return depth;
}

// The number of ".." a path climbs above its start once resolved.
u32 climbOf(const wchar_t* path) {
    ZtString trimmed;
    u32 result = ztFileNameTrimName(trimmed, path, 0x400, ZT_TRIM_LEADING_SLASH);
    // The count sits in the upper 16 bits and is read only when parents were dropped: "../../x"
    // gives 2, "a/../x" gives 0.
    return (result & ZT_TRIM_PARENT_DROPPED) ? result >> 16 : 0;
}

}  // namespace

ZtArchiveItem* SHLink::findLinkedItem(ZtArchiveItem* item) {
    if (!item) return nullptr;
    Links links;
    return ztFindLinkedItem(links, item);
}

bool SHLink::isParent(ZtArchiveItem* folderItem, ZtArchiveItem* item) {
    if (!item) return false;
    if (!folderItem) return true;
    ZtArchiveFolder* face = ztGetInterface<ZtArchiveFolder>(folderItem, ZT_IID_ARCHIVE_FOLDER);
    if (!face) return false;
    // The climb starts at the item's parent, so a folder does not lie below itself.
    for (ZtArchiveItem* at = item; at;) {
        ZtArchiveFolder* parent = at->getParentFolder();
        if (!parent) return false;
        if (parent == face) return true;
        at = ztGetInterface<ZtArchiveItem>(parent, ZT_IID_ARCHIVE_ITEM);
    }
    return false;
}

ZtArchiveItem* ztFindLinkedItem(Links& links, ZtArchiveItem* item) {
    while (item) {
        ZtSHLink* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK);
        if (!link) return item;
        ZtString target;
        u32 type = link->getLinkInfo(target);
        if (type == ZT_LINK_NONE) return item;
        // Tested before the increment, so the count can reach one past the limit; the path
        // overload then answers null.
        if (links.count > ZT_LINK_MAX_CHAIN) return nullptr;
        ++links.count;
        ZtArchiveFolder* from = type == ZT_LINK_HARD
                                    ? static_cast<ZtArchiveFolder*>(item->getArchive())
                                    : item->getParentFolder();
        item = ztFindLinkedItem(links, from, target.c_str());
    }
    return nullptr;
}

ZtArchiveItem* ztFindLinkedItem(Links& links, ZtArchiveFolder* folder, const wchar_t* path) {
    if (!folder || !path) return nullptr;
    // The whole path first. Its ".." are resolved by the folder's lookup, which stops at the top of
    // the tree; a path that climbs above the top names nothing here and is left to the walk below.
    ZtArchiveItem* candidate = nullptr;
    // The walk takes ".." from where a link really leads, so it can succeed where this lookup is
    // skipped. From the top, "a/../../x" climbs 1 above depth 0, yet if a links to p/q the walk
    // goes q, p, top and finds x.
    if (climbOf(path) <= depthOf(folder)) candidate = folder->findItem(path, kTargetFlags);
    if (!candidate) {
        ZtArchiveFolder* current = folder;
        const wchar_t* p = path;
        for (const wchar_t* slash; (slash = std::wcschr(p, L'/')) != nullptr; p = slash + 1) {
            u32 length = static_cast<u32>(slash - p);
            if (length == 1 && p[0] == L'.') continue;
            if (length == 2 && p[0] == L'.' && p[1] == L'.') {
                ZtArchiveItem* entry = ztGetInterface<ZtArchiveItem>(current, ZT_IID_ARCHIVE_ITEM);
                current = entry ? entry->getParentFolder() : nullptr;
                if (!current) return nullptr;
                continue;
            }
            ZtString component(p, length);
            ZtArchiveItem* entry = current->findItem(component.c_str(), kTargetFlags);
            if (!entry) return nullptr;
            ZtArchiveFolder* next = ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER);
            if (!next) {
                // A link on the way must end at a folder.
                next = ztGetInterface<ZtArchiveFolder>(ztFindLinkedItem(links, entry),
                                                       ZT_IID_ARCHIVE_FOLDER);
                if (!next) return nullptr;
            }
            current = next;
        }
        candidate = current->findItem(p, kTargetFlags);
    }
    // The candidate may be a link itself; the item overload's loop follows it. Links met during
    // the walk may have used up the limit, hence the test here.
    return links.count <= ZT_LINK_MAX_CHAIN ? candidate : nullptr;
}
