// ZtSHLink (id 51): the face of an archive entry that may be a symbolic or hard link (Tar and ZIP
// entries). Through it the engine finds the entry a link names inside the same archive tree: to
// follow a symbolic link to a folder while looking up a path, and to mark link targets before
// extraction. Resolution never touches the disk; it gives null for anything it cannot resolve
// inside the tree, for chains of more than 31 links and for cycles. The engine's base for entries
// with links is LinkableArchiveItem (engine/linkable_archive_item.h).
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class ZtArchiveItem;

enum ZT_LINK_TYPE : u32 {
    ZT_LINK_NONE = 0,
    ZT_LINK_SYMBOLIC = 1,
    ZT_LINK_HARD = 2,
};

// The longest chain of links one resolution follows.
inline constexpr u32 ZT_LINK_MAX_CHAIN = 31;

class ZtSHLink : public ZtObject {
public:
    virtual u32 isLink() = 0;
    // The link type; for types 1 and 2 the target text as the archive stores it goes to `target`,
    // for type 0 `target` is left as it was.
    virtual u32 getLinkInfo(ZtString& target) = 0;
    // The entry the link names (borrowed), or null. With `allowInside` 0 a target that is a folder
    // holding this entry gives null (extraction asks so, to never copy a folder into itself).
    virtual ZtArchiveItem* getLinkedItem(u32 allowInside) = 0;
};
