#include "streams/filtered_stream.h"

FilteredStream::FilteredStream(ZtStream* inner) : inner_(inner) {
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

i64 FilteredStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    return inner()->seek(offset, direction, segment);
}

u32 FilteredStream::getSegment() { return inner_ ? inner_->getSegment() : 0; }

u32 FilteredStream::getSegmentCount() { return inner_ ? inner_->getSegmentCount() : 1; }

bool FilteredStream::isOpen() { return static_cast<bool>(inner_); }

void FilteredStream::close() { inner_.reset(); }

bool FilteredStream::setSize(u64 size) { return inner()->setSize(size); }

u32 FilteredStream::getStat(ZtStat* stat) { return inner()->getStat(stat); }

bool FilteredStream::reserve(u32 count, u32) { return setSize(static_cast<u64>(tell()) + count); }

void FilteredStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
