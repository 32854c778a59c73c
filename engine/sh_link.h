// SHLink: the base of entries that may be links (Tar and ZIP entries, next to BaseArchiveItem), and
// the resolution of a link's target inside the archive tree. A hard link's target is a path from
// the top of the tree, a symbolic link's a path from the link's own folder; a link to a link is
// followed too. Resolution works on the tree alone, never on the disk, and gives null for anything
// it cannot resolve inside the tree: a missing component, ".." above the top, a component that is
// neither a folder nor a link to one, and more than ZT_LINK_MAX_CHAIN links in one resolution
// (which also ends every cycle).
#pragma once

#include "api/zt_item_collection.h"
#include "api/zt_sh_link.h"

// The number of links followed so far in one resolution, shared by its nested steps.
struct Links {
    u32 count = 0;
};

class SHLink : public ZtSHLink {
public:
    // The entry at the end of `item`'s chain of links (item itself when it is no link), or null.
    static ZtArchiveItem* findLinkedItem(ZtArchiveItem* item);
    // True when `item` lies below the folder entry `folderItem` (at any depth). False for a null
    // item or a folderItem that is no folder; true for a null folderItem.
    static bool isParent(ZtArchiveItem* folderItem, ZtArchiveItem* item);
};

// The end of `item`'s chain of links; item itself when it is no link.
ZtArchiveItem* ztFindLinkedItem(Links& links, ZtArchiveItem* item);
// The entry `path` names, starting at `folder`.
ZtArchiveItem* ztFindLinkedItem(Links& links, ZtArchiveFolder* folder, const wchar_t* path);
