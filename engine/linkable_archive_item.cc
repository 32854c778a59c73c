#include "engine/linkable_archive_item.h"

ZtObject* LinkableArchiveItem::getInterface(u32 id) {
    if (id == ZT_IID_SH_LINK) return static_cast<ZtSHLink*>(this);
    return BaseArchiveItem::getInterface(id);
}

ZtArchiveItem* LinkableArchiveItem::getLinkedItem(u32 allowInside) {
    ZtArchiveItem* found = SHLink::findLinkedItem(this);
    if (!allowInside && found && SHLink::isParent(this, found)) return nullptr;
    return found;
}
