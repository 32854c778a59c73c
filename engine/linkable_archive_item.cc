#include "engine/linkable_archive_item.h"

ZtObject* LinkableArchiveItem::getInterface(u32 id) {
    if (id == ZT_IID_SH_LINK) return static_cast<ZtSHLink*>(this);
    return BaseArchiveItem::getInterface(id);
}

LinkableArchiveItem::~LinkableArchiveItem() {
    if (tied_ && tied_ != self()) tied_->release();
}

void LinkableArchiveItem::tie(ZtArchiveItem* entry) {
    ZtArchiveItem* next = entry ? entry : self();
    if (next != self()) next->addRef();
    if (tied_ && tied_ != self()) tied_->release();
    tied_ = next;
}

ZtArchiveItem* LinkableArchiveItem::getLinkedItem(u32 allowInside) {
    ZtArchiveItem* found = nullptr;
    if (isTied() && isLink() == ZT_LINK_HARD) {
        // Its entry as the names found it before they were edited, followed on from there.
        Links links;
        found = ztFindLinkedItem(links, tied());
    } else {
        found = SHLink::findLinkedItem(this);
    }
    if (allowInside || !found) return found;
    // A folder that holds the link (extracting it under the link's name would copy the folder
    // into itself), or an entry below this one.
    if (SHLink::isParent(found, this) || SHLink::isParent(this, found)) return nullptr;
    return found;
}
