/*
 * Runs reads and writes across a chain of segment streams, holding one at a time in current_.
 * Transfers, seeks and reservations first have the subclass's openSegment make a segment current,
 * then work on it through segmentStream, which throws when there is none. A read steps on after a
 * short read, a write after a full segment or a short write, so a position is currentSegment_
 * together with the offset inside that segment. flags_ decides whether a transfer may cross
 * segments and which capabilities are reported.
 */
#include "streams/multi_stream.h"

#include <algorithm>
#include <new>

#include "api/zt_archive_context.h"
#include "fs/file_stream.h"

MultiStream::~MultiStream() {
    segmentNames_.clear();
    listener_.reset();
    current_.reset();
}

ZtObject* MultiStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_STREAM:
        case ZT_IID_MULTI_STREAM:
        case ZT_CID_MULTI_STREAM: return static_cast<ZtMultiStream*>(this);
        case ZT_IID_SPECIFY_CONTEXT:
            // Not a ZtObject: the asker turns it back with ztGetSpecifyContext.
            return reinterpret_cast<ZtObject*>(static_cast<ZtSpecifyContext*>(this));
        default: return nullptr;
    }
}

ZtStream* MultiStream::segmentStream() const {
    if (!current_) throw ZtException(ZT_E_NO_OBJECT);
    return current_.get();
}

u32 MultiStream::read(void* buffer, u32 length) {
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!openSegment(currentSegment_)) return 0;
    u8* out = static_cast<u8*>(buffer);
    u32 total = 0;
    while (total < length) {
        u32 asked = length - total;
        u32 got = segmentStream()->read(out + total, asked);
        total += got;
        // The count goes back as it is, short or zero, without a step to the next segment, so the
        // caller has to move on itself.
        if (flags_ & FLAG_ONE_TRANSFER) return total;
        // A short read is taken as the end of this segment. With 100 bytes asked and 30 left in
        // segment 0, the first pass gets 30, segment 1 becomes current and the second pass asks it
        // for 70, stored at out + 30.
        if (got < asked) {
            if (currentSegment_ == ZT_SEGMENT_LAST) break;
            // Without FLAG_READ_PAST_COUNT the last counted segment ends the data. With it, the
            // loop tries further segments until openSegment refuses one.
            if (!(flags_ & FLAG_READ_PAST_COUNT) && currentSegment_ + 1 == segmentCount_) break;
            if (!openSegment(currentSegment_ + 1)) break;
        }
    }
    return total;
}

u32 MultiStream::write(const void* data, u32 length) {
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!openSegment(currentSegment_)) throw ZtException(ZT_E_STREAM_CLOSED);
    const u8* in = static_cast<const u8*>(data);
    u64 p = static_cast<u64>(segmentStream()->tell());
    u32 total = 0;
    for (;;) {
        u32 outstanding = length - total;
        // With a segment size of 1000, p at 900 and 250 bytes to write, the first pass sends 100
        // and the next segment is offered the other 150. Testing p first keeps the unsigned
        // subtraction from wrapping; a full segment gives chunk 0 and the loop moves on without
        // writing.
        u32 chunk =
            p >= segmentSize_ ? 0 : static_cast<u32>(std::min<u64>(outstanding, segmentSize_ - p));
        u32 took = chunk ? segmentStream()->write(in + total, chunk) : 0;
        total += took;
        if (flags_ & FLAG_ONE_TRANSFER) return total;
        p += took;
        // Tested before the check for a full segment, so data ending exactly at the limit does not
        // open another segment; that waits until more is written.
        if (took == outstanding) return total;
        if (p >= segmentSize_ || took < chunk) {
            // The segment is full (or its medium is): go on in the next one.
            if (!openSegment(currentSegment_ + 1)) return total;
            p = static_cast<u64>(segmentStream()->tell());
        }
    }
}

void MultiStream::flush() {
    if (current_) current_->flush();
}

i64 MultiStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (!openSegment(segment)) throw ZtException(ZT_E_SEGMENT_OPEN);
    // The wanted segment is current by now, and the set's numbering means nothing to the stream of
    // a single segment, hence ZT_SEGMENT_CURRENT.
    return segmentStream()->seek(offset, direction, ZT_SEGMENT_CURRENT);
}

void MultiStream::close() {
    if (current_) {
        // Taken out of current_ before closing, so the set already counts as not open if close
        // throws.
        ZtPtr<ZtStream> segment = std::move(current_);
        segment->close();
    }
}

bool MultiStream::setSize(u64 size) {
    // The result needs no check: if no segment came of it, segmentStream throws.
    if (!current_) openSegment(currentSegment_);
    return segmentStream()->setSize(size);
}

u32 MultiStream::getStat(ZtStat* stat) {
    if (stat) {
        if (current_) {
            current_->getStat(stat);
            if (segmentCount_ > 1) {
                // No single size describes the whole set.
                stat->setSize(0);
                stat->setUsageMask(0, ZtStat::USE_SIZE);
            }
        } else {
            stat->setUsageMask(stat->getUsageMask() & ZtStat::USE_NAME);
        }
        // Set last, so that the set's name replaces one the segment stream may have filled in.
        stat->setName(streamName_.c_str());
    }
    if (flags_ & FLAG_WRITING) return 0x27E;
    return segmentCount_ == 1 ? 0x13A : 0x03A;
}

bool MultiStream::reserve(u32 count, u32 flags) {
    if (count > segmentSize_) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!openSegment(currentSegment_)) return false;
    bool moveOn = (flags & 1) != 0;
    u64 position = static_cast<u64>(segmentStream()->tell());
    // The comparison is strict: with a segment size of 1000 and position 900, 99 bytes may stay
    // here, while 100 would end exactly at the limit and must go to the next segment.
    if (position + count < segmentSize_) {
        if (segmentStream()->reserve(count, 0)) return true;
        // The size left room but the segment's own stream refused; with bit 0 set, that also leads
        // to the next segment.
        if (!moveOn) return false;
    } else if (!moveOn) {
        return false;
    }
    if (!openSegment(currentSegment_ + 1)) return false;
    return segmentStream()->reserve(count, 0);
}

void MultiStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

const wchar_t* MultiStream::getSegmentName(u32 segment) {
    auto it = segmentNames_.find(segment);
    return it == segmentNames_.end() ? nullptr : it->second.c_str();
}

void MultiStream::setSegmentName(u32 segment, const wchar_t* name) {
    if (segment == ZT_SEGMENT_LAST) return;
    if (segment == ZT_SEGMENT_CURRENT) segment = currentSegment_;
    try {
        // A null name is stored as an empty one, so getSegmentName then finds an entry, where a
        // segment never named gives null.
        segmentNames_[segment] = ZtString(name ? name : L"");
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void MultiStream::setListener(ZtSplitArchiveListener* listener) {
    if (!listener) throw ZtException(ZT_E_BAD_ARGUMENT);
    listener_ = listener;
}

void MultiStream::specifyContext(ZtArchiveContext* context) {
    if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
    // If the context has no split listener, setListener gets null and throws before the present
    // listener is replaced.
    setListener(context->getSplitListener().get());
}

ZtPtr<ZtStream> MultiStream::openFile(const wchar_t* folder, const wchar_t* baseName,
                                      const wchar_t* extension, u32* error) {
    u32 code = 0;
    ZtPtr<ZtStream> stream;
    try {
        ZtString path;
        if (folder) path.append(folder);
        if (baseName) path.append(baseName);
        if (extension) path.append(extension);
        // Stored before the open, so segmentPath_ holds the path that was tried even when opening
        // fails.
        segmentPath_ = path;
        u32 share = (flags_ & FLAG_NO_SHARING) ? 0 : 1;
        stream = FileStream::create(segmentPath_.c_str(), 1, share, 3, &code, nullptr, 0);
    } catch (const ZtException& e) {
        code = e.code;
        stream = nullptr;
    }
    // A null stream is not reported as 0: when no code was given, ZT_E_FILE takes its place.
    if (error) *error = stream ? 0 : (code ? code : static_cast<u32>(ZT_E_FILE));
    return stream;
}
