#include "engine/linkable_archive_item.h"

ZtObject* LinkableArchiveItem::getInterface(u32 id) {
    if (id == ZT_IID_SH_LINK) return static_cast<ZtSHLink*>(this);
    return BaseArchiveItem::getInterface(id);
}

ZtArchiveItem* LinkableArchiveItem::getLinkedItem(u32 allowInside) {
    ZtArchiveItem* found = SHLink::findLinkedItem(this);
    if (allowInside || !found) return found;
    // A folder that holds the link (extracting it under the link's name would copy the folder
    // into itself), or an entry below this one.
    if (SHLink::isParent(found, this) || SHLink::isParent(this, found)) return nullptr;
    return found;
}
