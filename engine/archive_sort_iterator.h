// ArchiveSortIterator (class id 107): a sorted snapshot of a collection's walk. load takes every
// entry the collection's unsorted iterator yields (one allocation, sized from itemCount) and sorts
// it with the comparator of the ZT_ITEM_SORT key (engine/archive_item_less.h); the descending bit
// reverses the result. A key outside the table keeps the walk order. The snapshot is not refreshed
// and holds raw pointers only: the collection and its entries must outlive the iterator.
#pragma once

#include <vector>

#include "api/zt_item_collection.h"
#include "api/zt_iterator.h"
#include "core/zt_obj_base.h"

class ArchiveSortIterator final : public ZtObjectImpl<ZtIterator> {
public:
    // Null collection: 104; out of memory: 101; builds the snapshot at once.
    static ZtPtr<ZtIterator> create(ZtItemCollection* collection, u32 kindMask, bool recurse,
                                    ZT_ITEM_SORT sort, u32 excludeMask);

    explicit ArchiveSortIterator(ZtItemCollection* collection) noexcept;

    // 26 and 107.
    ZtObject* getInterface(u32 id) override;
    void reset() override { position_ = 0; }
    bool hasNext() override { return position_ < snapshot_.size(); }
    ZtArchiveItem* next() override;

    // Rebuilds the snapshot. A collection that cannot make its iterator: 102.
    void load(u32 kindMask, bool recurse, ZT_ITEM_SORT sort, u32 excludeMask);

private:
    ZtItemCollection* collection_;
    std::vector<ZtArchiveItem*> snapshot_;
    size_t position_ = 0;
};
