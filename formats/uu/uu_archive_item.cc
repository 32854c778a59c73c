/*
 * Turns a status record into an archive item: each field the record's mask marks is copied and
 * flagged in the item's own mask, so that set fields can be told from unset ones.
 */
#include "formats/uu/uu_archive_item.h"

ZtPtr<UUArchiveItem> UUArchiveItem::create(const ZtStat& stat) {
    ZtPtr<UUArchiveItem> item(ztNew<UUArchiveItem>());
    const u16 mask = stat.getUsageMask();
    if (mask & ZtStat::USE_NAME) {
        item->setName(stat.getName().c_str());
        item->usage_ |= ZtStat::USE_NAME;
    }
    if (mask & ZtStat::USE_ATTRIBUTES) {
        item->setAttributes(stat.getAttributes());
        item->usage_ |= ZtStat::USE_ATTRIBUTES;
    }
    if (mask & ZtStat::USE_MODIFY_DATE) {
        item->setDate(stat.getModifyDate(), ZT_DATE_MODIFY);
        item->usage_ |= ZtStat::USE_MODIFY_DATE;
    }
    // The record's size counts stored bytes, so it becomes the compressed size.
    if (mask & ZtStat::USE_SIZE) {
        item->setCompressSize(stat.getSize());
        item->usage_ |= ZT_ITEM_USE_COMPRESS_SIZE;
    }
    return item;
}

void UUArchiveItem::setSize(u64 size) {
    BaseArchiveItem::setSize(size);
    usage_ |= ZtStat::USE_SIZE;
}
