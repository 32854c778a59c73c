/*
 * Presents one item's data as a stream by passing operations to an inner stream, while holding
 * references to the other objects that stream depends on. Most calls go through inner(), which
 * throws when there is no inner stream; close() and getInterface() test for themselves because
 * they must cope without one. Through getInterface() a holder of this one object can also reach
 * the progress stream and whatever the inner stream answers for.
 */
#include "engine/extract_archive_item_stream.h"

ZtPtr<ExtractArchiveItemStream> ExtractArchiveItemStream::create(ZtStream* inner,
                                                                 ZtArchiveItem* item,
                                                                 u32 extractFlags, ZtStream* keep1,
                                                                 ZtStream* keep2,
                                                                 ProgressStream* progress) {
    return ZtPtr<ExtractArchiveItemStream>(
        ztNew<ExtractArchiveItemStream>(inner, item, extractFlags, keep1, keep2, progress));
}

ExtractArchiveItemStream::ExtractArchiveItemStream(ZtStream* inner, ZtArchiveItem* item,
                                                   u32 extractFlags, ZtStream* keep1,
                                                   ZtStream* keep2,
                                                   ProgressStream* progress) noexcept
    : inner_(inner),
      item_(item),
      extractFlags_(extractFlags),
      keep1_(keep1),
      keep2_(keep2),
      progress_(progress) {}

// Members would be destroyed in this same order, the reverse of their declaration; the explicit
// resets keep it so if the fields are ever rearranged.
ExtractArchiveItemStream::~ExtractArchiveItemStream() {
    // The top of the chain goes last: the progress stream, then the lower links, then the inner.
    progress_.reset();
    keep2_.reset();
    keep1_.reset();
    inner_.reset();
}

ZtObject* ExtractArchiveItemStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_STREAM:
        case ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM: return static_cast<ZtStream*>(this);
        // Answered here even when null, and not passed down, so a progress stream further along
        // the chain is never taken for this item's.
        case ZT_CID_PROGRESS_STREAM: return progress_ ? progress_->getInterface(id) : nullptr;
        default: break;
    }
    // A null answer from the inner stream is final; the item is asked only when there is no inner
    // stream.
    if (inner_) return inner_->getInterface(id);
    return item_ ? item_->getInterface(id) : nullptr;
}

ZtStream& ExtractArchiveItemStream::inner() {
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    return *inner_;
}

u32 ExtractArchiveItemStream::read(void* buffer, u32 length) {
    return inner().read(buffer, length);
}

u32 ExtractArchiveItemStream::write(const void* data, u32 length) {
    return inner().write(data, length);
}

void ExtractArchiveItemStream::flush() { inner().flush(); }

i64 ExtractArchiveItemStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    return inner().seek(offset, direction, segment);
}

i64 ExtractArchiveItemStream::tell() { return inner().tell(); }

u32 ExtractArchiveItemStream::getSegment() { return inner().getSegment(); }

u32 ExtractArchiveItemStream::getSegmentCount() { return inner().getSegmentCount(); }

void ExtractArchiveItemStream::close() {
    // Tested directly because inner() would throw. The reference is kept after closing, so
    // isOpen() still asks the inner stream.
    if (!inner_) return;
    try {
        inner_->close();
    } catch (...) {
        // Closing never throws here: the caller's copy has already reported what went wrong.
    }
}

bool ExtractArchiveItemStream::setSize(u64 size) { return inner().setSize(size); }

u32 ExtractArchiveItemStream::getStat(ZtStat* stat) { return inner().getStat(stat); }

bool ExtractArchiveItemStream::reserve(u32 count, u32 flags) {
    return inner().reserve(count, flags);
}

void ExtractArchiveItemStream::copyTo(ZtStream* target, u64 count, u64* bytesRead,
                                      u64* bytesWritten) {
    inner().copyTo(target, count, bytesRead, bytesWritten);
}
