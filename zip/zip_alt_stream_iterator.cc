/*
 * Walks a linked chain by holding a reference to the stream that comes next. next() steps to the
 * successor before it answers, so its result is a plain pointer that the chain has to keep alive.
 */
#include "zip/zip_alt_stream_iterator.h"

#include "zip/zip_archive_item.h"

ZtPtr<ZipAltStreamIterator> ZipAltStreamIterator::create(ZipArchiveItem* owner) {
    ZtPtr<ZipAltStreamIterator> iterator(ztNew<ZipAltStreamIterator>(owner));
    iterator->reset();
    return iterator;
}

ZipAltStreamIterator::ZipAltStreamIterator(ZipArchiveItem* owner) : owner_(owner) {}

ZtObject* ZipAltStreamIterator::getInterface(u32 id) {
    return id == ZT_IID_ITERATOR ? this : nullptr;
}

void ZipAltStreamIterator::reset() {
    if (!owner_) throw ZtException(ZT_E_NO_OBJECT);
    next_ = owner_->nextAltStream();
}

ZtArchiveItem* ZipAltStreamIterator::next() {
    ZipArchiveItem* item = next_.get();
    if (!item) return nullptr;
    next_ = item->nextAltStream();
    return item;
}
