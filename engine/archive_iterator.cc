/*
 * Walks a collection one entry at a time, with step doing the work for both next and hasNext. In a
 * recursive walk, step reads from the innermost open frame, drops it once it runs dry, and resumes
 * the level above at its saved index. An entry fetched early waits in lookAhead_, so the read
 * position can be one entry ahead of the caller.
 */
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
    frames_.clear();
}

bool ArchiveIterator::hasNext() {
    // The fetched entry is held, so repeated calls do not advance the walk.
    if (!lookAhead_) lookAhead_ = step();
    return lookAhead_ != nullptr;
}

ZtArchiveItem* ArchiveIterator::next() {
    if (ZtArchiveItem* item = lookAhead_) {
        // The following entry is read before the caller handles this one: with a and b, hasNext
        // holds a, then next returns a and already holds b.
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
        // getItem filters by kind_, so index_ counts matching entries only.
        while (ZtArchiveItem* item = collection_->getItem(index_, kind_)) {
            ++index_;
            if (passes(item->getFlags())) return item;
        }
        return nullptr;
    }
    for (;;) {
        ZtArchiveItem* item = nullptr;
        if (frames_.empty()) {
            // Folders are always fetched so that the walk can enter them.
            item = collection_->getItem(index_, kind_ | ZT_QUERY_FOLDERS);
            if (!item) return nullptr;
            ++index_;
        } else if (Frame& frame = frames_.back(); frame.foreign) {
            // A walk of another class goes on by itself, entering what it enters.
            item = frame.foreign->next();
            // Popping destroys the frame behind the reference, so only item is used afterwards.
            // Its entries are not filtered again here, as the masks went in when the walk was
            // made.
            if (!item) frames_.pop_back();
            if (item) return item;
            continue;
        } else {
            item = frame.collection->getItem(frame.index, kind_ | ZT_QUERY_FOLDERS);
            if (!item) {
                frames_.pop_back();
                continue;
            }
            // Advanced before the push below, which may move the frames and leave this reference
            // dangling.
            ++frame.index;
        }
        u32 flags = item->getFlags();
        ZtItemCollection* contents =
            ((flags & ZT_ITEM_HAS_ALT_STREAMS) && (kind_ & ZT_QUERY_ALT_STREAMS))
                ? ztGetInterface<ZtItemCollection>(item, ZT_IID_ITEM_COLLECTION)
                : ztGetInterface<ZtArchiveFolder>(item, ZT_IID_ARCHIVE_FOLDER);
        if (contents) {
            ZtPtr<ZtIterator> sub =
                contents->itemIterator(include_ | kind_, true, ZT_SORT_NONE, exclude_);
            if (sub) {
                Frame frame;
                auto* own = ztGetInterface<ArchiveIterator>(sub.get(), ZT_CID_ARCHIVE_ITERATOR);
                // Only a walk with identical filters can become a frame, since frames are filtered
                // by this object's masks.
                if (own && own->recurse_ && own->kind_ == kind_ && own->include_ == include_ &&
                    own->exclude_ == exclude_) {
                    frame.collection = own->collection_;  // its walk, as a frame of this one
                } else {
                    frame.foreign = std::move(sub);
                }
                frames_.push_back(std::move(frame));
            }
        }
        // The frame is already pushed, so contents follow even when the folder is filtered out:
        // for files only, folder A holding x yields just x.
        if ((flags & kind_) && passes(flags)) return item;
    }
}
