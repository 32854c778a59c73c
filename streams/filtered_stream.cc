/*
 * Supplies the default behaviour of a filter by forwarding calls to the inner stream through
 * inner(), which throws once close has dropped it. The travel mode set at construction steers seek
 * and getStat together, so that the capabilities reported match the moves that seek accepts.
 */
#include "streams/filtered_stream.h"

FilteredStream::FilteredStream(ZtStream* inner, Travel travel) : inner_(inner), travel_(travel) {
    if (inner) {
        startPosition_ = inner->tell();
        startSegment_ = inner->getSegment();
    }
}

ZtObject* FilteredStream::getInterface(u32 id) {
    if (id == ZT_IID_STREAM || id == ZT_CID_FILTERED_STREAM) return static_cast<ZtStream*>(this);
    return nullptr;
}

ZtStream* FilteredStream::inner() const {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    return inner_.get();
}

void FilteredStream::flush() { inner()->flush(); }

// Forward-only example: at 100, a seek to 150 copies 50 bytes to no target. If the data ends after
// 20 of them, the result is 120 and not an error, so callers must compare it with what they asked
// for.
i64 FilteredStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (travel_ != Travel::kForwardOnly) return inner()->seek(offset, direction, segment);
    const i64 here = inner()->tell();
    if (segment != ZT_SEGMENT_CURRENT || direction == ZT_SEEK_END) throw ZtException(ZT_E_SEEK);
    const i64 to = direction == ZT_SEEK_CURRENT ? here + offset : offset;
    if (to < here) throw ZtException(ZT_E_SEEK);
    u64 skipped = 0;
    if (to > here) copyTo(nullptr, static_cast<u64>(to - here), &skipped, nullptr);
    return here + static_cast<i64>(skipped);
}

u32 FilteredStream::getSegment() { return inner_ ? inner_->getSegment() : 0; }

u32 FilteredStream::getSegmentCount() { return inner_ ? inner_->getSegmentCount() : 1; }

bool FilteredStream::isOpen() { return static_cast<bool>(inner_); }

void FilteredStream::close() { inner_.reset(); }

bool FilteredStream::setSize(u64 size) { return inner()->setSize(size); }

u32 FilteredStream::getStat(ZtStat* stat) {
    const u32 caps = inner()->getStat(stat);
    switch (travel_) {
        case Travel::kPassThrough: return caps;
        case Travel::kFromStart:
            return canSeekBack(caps, startPosition_) ? caps : caps & ~kRewindCaps;
        case Travel::kForwardOnly: break;
    }
    return caps & ~kRewindCaps;
}

// The count is added to the present position: 500 bytes at position 1000 ask for a size of 1500.
// The flags are ignored.
bool FilteredStream::reserve(u32 count, u32) { return setSize(static_cast<u64>(tell()) + count); }

void FilteredStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
