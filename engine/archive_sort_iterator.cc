/*
 * Copies a collection's entries into memory once and then serves them in the requested order.
 * create hands a new object to load, which fills snapshot_, sorts it and applies the direction;
 * next, hasNext and reset only move position_ over that vector. Without load the iterator is
 * simply empty.
 */
#include "engine/archive_sort_iterator.h"

#include <algorithm>
#include <new>

#include "engine/archive_item_less.h"

ZtPtr<ZtIterator> ArchiveSortIterator::create(ZtItemCollection* collection, u32 kindMask,
                                              bool recurse, ZT_ITEM_SORT sort, u32 excludeMask) {
    if (!collection) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Held by the pointer before load runs, so an exception there does not leak the object.
    ZtPtr<ArchiveSortIterator> iterator(ztNew<ArchiveSortIterator>(collection));
    iterator->load(kindMask, recurse, sort, excludeMask);
    return ZtPtr<ZtIterator>(iterator);
}

ArchiveSortIterator::ArchiveSortIterator(ZtItemCollection* collection) noexcept
    : collection_(collection) {}

ZtObject* ArchiveSortIterator::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ITERATOR:
        case ZT_CID_ARCHIVE_SORT_ITERATOR: return static_cast<ZtIterator*>(this);
        default: return nullptr;
    }
}

ZtArchiveItem* ArchiveSortIterator::next() {
    if (position_ >= snapshot_.size()) return nullptr;
    return snapshot_[position_++];
}

void ArchiveSortIterator::load(u32 kindMask, bool recurse, ZT_ITEM_SORT sort, u32 excludeMask) {
    snapshot_.clear();
    position_ = 0;
    try {
        // Only a capacity hint: the count ignores excludeMask, and push_back still grows the
        // vector if it falls short.
        snapshot_.reserve(collection_->itemCount(kindMask, recurse));
        ZtPtr<ZtIterator> walk =
            collection_->itemIterator(kindMask, recurse, ZT_SORT_NONE, excludeMask);
        if (!walk) throw ZtException(ZT_E_NO_OBJECT);
        while (ZtArchiveItem* item = walk->next()) snapshot_.push_back(item);
        // A merge sort: it never reads outside the snapshot, whatever order the comparator
        // describes (format values and names are outside data). The order of entries every key
        // leaves equal is not fixed.
        if (ZtArchiveItemLess less =
                ztArchiveItemLessFor(static_cast<ZT_ITEM_SORT>(sort & ~ZT_SORT_DESCENDING))) {
            std::stable_sort(snapshot_.begin(), snapshot_.end(), less);
        }
    } catch (const std::bad_alloc&) {
        // Drops a partly filled snapshot, so next returns null after the failure.
        snapshot_.clear();
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    } catch (const std::length_error&) {
        snapshot_.clear();
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // Ties flip too: equal entries sorted as A, B end as B, A. This runs even when no comparator
    // was found.
    if (sort & ZT_SORT_DESCENDING) std::reverse(snapshot_.begin(), snapshot_.end());
}
