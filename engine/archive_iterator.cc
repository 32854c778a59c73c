#include "engine/archive_iterator.h"

ZtPtr<ZtIterator> ArchiveIterator::create(ZtItemCollection* collection, u32 kindMask, bool recurse,
                                          u32 excludeMask) {
    if (!collection) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtIterator>(ztNew<ArchiveIterator>(collection, kindMask, recurse, excludeMask));
}

ArchiveIterator::ArchiveIterator(ZtItemCollection* collection, u32 kindMask, bool recurse,
                                 u32 excludeMask) noexcept
    : collection_(collection),
      kind_((kindMask & ZT_QUERY_KIND_MASK) ? (kindMask & ZT_QUERY_KIND_MASK) : ZT_QUERY_ALL),
      recurse_(recurse),
      include_(kindMask & ~ZT_QUERY_KIND_MASK),
      exclude_(excludeMask) {}

ZtObject* ArchiveIterator::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ITERATOR:
        case ZT_CID_ARCHIVE_ITERATOR: return static_cast<ZtIterator*>(this);
        default: return nullptr;
    }
}

void ArchiveIterator::reset() {
    index_ = 0;
    lookAhead_ = nullptr;
    sub_.reset();
}

bool ArchiveIterator::hasNext() {
    if (!lookAhead_) lookAhead_ = step();
    return lookAhead_ != nullptr;
}

ZtArchiveItem* ArchiveIterator::next() {
    if (ZtArchiveItem* item = lookAhead_) {
        lookAhead_ = step();
        return item;
    }
    return step();
}

bool ArchiveIterator::passes(u32 flags) const noexcept {
    if (include_ && !(flags & include_)) return false;
    return (flags & exclude_) == 0;
}

ZtArchiveItem* ArchiveIterator::step() {
    if (!recurse_) {
        while (ZtArchiveItem* item = collection_->getItem(index_, kind_)) {
            ++index_;
            if (passes(item->getFlags())) return item;
        }
        return nullptr;
    }
    for (;;) {
        if (sub_) {
            if (ZtArchiveItem* item = sub_->next()) return item;
            sub_.reset();
        }
        // Folders are always fetched so that the walk can enter them.
        ZtArchiveItem* item = collection_->getItem(index_, kind_ | ZT_QUERY_FOLDERS);
        if (!item) return nullptr;
        ++index_;
        u32 flags = item->getFlags();
        ZtItemCollection* contents =
            ((flags & ZT_ITEM_HAS_ALT_STREAMS) && (kind_ & ZT_QUERY_ALT_STREAMS))
                ? ztGetInterface<ZtItemCollection>(item, ZT_IID_ITEM_COLLECTION)
                : ztGetInterface<ZtArchiveFolder>(item, ZT_IID_ARCHIVE_FOLDER);
        if (contents) sub_ = contents->itemIterator(include_ | kind_, true, ZT_SORT_NONE, exclude_);
        if ((flags & kind_) && passes(flags)) return item;
    }
}
