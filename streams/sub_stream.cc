/*
 * Limits reading and writing to length_ bytes of the inner stream, counted from startPosition_.
 * position_ is the offset in the window and moves in step with the inner stream's own position, so
 * moving the inner stream from outside breaks the match. countInWindow shortens transfers to what
 * is left, and seek converts window offsets to inner ones.
 */
#include "streams/sub_stream.h"

#include "api/stream_factories.h"
#include "core/zt_stat.h"

namespace {

// start + offset for the inner stream; an overflow cannot name any position.
i64 addOffset(i64 start, i64 offset) {
    i64 result;
    if (__builtin_add_overflow(start, offset, &result)) throw ZtException(ZT_E_SEEK);
    return result;
}

}  // namespace

ZtPtr<ZtStream> SubStream::create(ZtStream* inner, u64 length) {
    if (!inner || !inner->isOpen()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtStream>(ztNew<SubStream>(inner, length));
}

u32 SubStream::countInWindow(u32 length) const noexcept {
    // Tested before the subtraction, which would wrap for a position past the end; a negative
    // position stored as unsigned is caught here too. With length_ 100 and position_ 90, a request
    // for 32 gives 10.
    if (position_ >= length_) return 0;
    u64 left = length_ - position_;
    return left < length ? static_cast<u32>(left) : length;
}

u32 SubStream::read(void* buffer, u32 length) {
    ZtStream* source = inner();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 count = countInWindow(length);
    if (count == 0) return 0;
    u32 got = source->read(buffer, count);
    position_ += got;
    return got;
}

u32 SubStream::write(const void* data, u32 length) {
    ZtStream* target = inner();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 count = countInWindow(length);
    if (count == 0) return 0;
    if (target->write(data, count) != count) throw ZtException(ZT_E_SHORT_WRITE);
    position_ += count;
    return count;
}

i64 SubStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    ZtStream* source = inner();
    switch (direction) {
        case ZT_SEEK_BEGIN:
            // A seek to the present position does not reach the inner stream, so it succeeds even
            // where that stream could not seek.
            if (static_cast<u64>(offset) != position_) {
                source->seek(addOffset(startPosition_, offset), ZT_SEEK_BEGIN, startSegment_);
                position_ = static_cast<u64>(offset);
            }
            break;
        case ZT_SEEK_CURRENT:
            if (offset != 0) {
                source->seek(offset, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
                // Unsigned addition wraps, so a negative offset subtracts: from 10, an offset of
                // -4 gives 6.
                position_ += static_cast<u64>(offset);
            }
            break;
        case ZT_SEEK_END: {
            if (length_ > static_cast<u64>(INT64_MAX)) throw ZtException(ZT_E_SEEK);
            // With length_ 100, offset -10 and a window starting at 1000, target is 90 and the
            // inner stream goes to 1090.
            i64 target = addOffset(static_cast<i64>(length_), offset);
            source->seek(addOffset(startPosition_, target), ZT_SEEK_BEGIN, startSegment_);
            position_ = static_cast<u64>(target);
            break;
        }
        default: break;
    }
    return static_cast<i64>(position_);
}

u32 SubStream::getStat(ZtStat* stat) {
    u32 caps = FilteredStream::getStat(stat);
    if (stat) stat->setSize(length_);
    // The window's end is the end of the data for whoever reads through the window, wherever
    // the inner stream's own data ends: layers that must tell the end from a pause (ciphers,
    // quoted-printable) would otherwise wait for more of an item that has been read whole.
    if (position_ >= length_) caps |= ZT_CAP_AT_END;
    return caps;
}

ZtPtr<ZtStream> SubStream::clone() {
    ZtPtr<ZtStream> innerClone = inner()->clone();
    if (!innerClone) return nullptr;
    ZtPtr<SubStream> copy(ztNew<SubStream>(innerClone.get(), length_));
    // position_ counts from this start, so both must come from the original for later seeks to
    // land correctly.
    copy->startPosition_ = startPosition_;
    copy->startSegment_ = startSegment_;
    copy->position_ = position_;
    return ZtPtr<ZtStream>(copy);
}

ZtPtr<ZtStream> ztCreateSubStream(ZtStream* inner, u64 length) {
    return SubStream::create(inner, length);
}
