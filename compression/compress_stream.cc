/*
 * Passes bytes straight through to a wrapped stream while counting them, and supplies the life
 * cycle that codec streams build on. reset attaches a stream, notes where it stands, clears the
 * counts and starts the codec. close ends the codec and lets the stream go, after which wrapped()
 * throws. Data moved by a library goes through codecRead and codecWrite, which do nothing more
 * once callbackError_ holds a failure.
 */
#include "compression/compress_stream.h"

#include "streams/filtered_stream.h"

ZtPtr<CompressStream> CompressStream::create(ZtStream* stream, bool compressing) {
    ZtPtr<CompressStream> result(ztNew<CompressStream>(compressing));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

ZtObject* CompressStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_COMPRESS_STREAM:
        case ZT_CID_COMPRESS_STREAM: return static_cast<ZtCompressStream*>(this);
        case ZT_IID_STREAM: return static_cast<ZtStream*>(this);
        default: return nullptr;
    }
}

ZtStream* CompressStream::wrapped() const {
    if (!stream_) throw ZtException(ZT_E_STREAM_CLOSED);
    return stream_.get();
}

u32 CompressStream::read(void* buffer, u32 length) {
    ZtStream* in = wrapped();
    if (isCompressing()) throw ZtException(ZT_E_NOT_READABLE);
    u32 got = in->read(buffer, length);
    // Stored data is its own compressed form, so both counts move together.
    compressBytes_ += got;
    normalBytes_ += got;
    return got;
}

u32 CompressStream::write(const void* data, u32 length) {
    ZtStream* out = wrapped();
    if (!isCompressing()) throw ZtException(ZT_E_NOT_WRITABLE);
    if (out->write(data, length) < length) throw ZtException(ZT_E_SHORT_WRITE);
    compressBytes_ += length;
    normalBytes_ += length;
    return length;
}

void CompressStream::flush() { wrapped()->flush(); }

i64 CompressStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    ZtStream* inner = wrapped();
    if (segment != ZT_SEGMENT_CURRENT && segment != 0) throw ZtException(ZT_E_SEEK);
    // A move of zero from the current place only asks for the position. It is answered from the
    // count of the side the caller sees as this stream's data: compressed bytes when compressing,
    // normal bytes when extracting.
    if (offset == 0 && direction == ZT_SEEK_CURRENT) {
        return static_cast<i64>(isCompressing() ? getCompressBytes() : getNormalBytes());
    }
    if (offset == 0 && direction == ZT_SEEK_BEGIN &&
        FilteredStream::canSeekBack(inner->getStat(nullptr), startPosition_)) {
        // The wrapped stream has to be moved back first, because reset takes the place where it
        // stands as the new start.
        inner->seek(startPosition_, ZT_SEEK_BEGIN, startSegment_);
        reset(inner, level_, options_);
        return 0;
    }
    throw ZtException(ZT_E_SEEK);
}

void CompressStream::close() {
    if (isRunning()) algorithmEnd();
    stream_.reset();
}

bool CompressStream::setSize(u64) { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
bool CompressStream::reserve(u32, u32) { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }

u32 CompressStream::wrappedStat(ZtStat* stat) const {
    const u32 caps = wrapped()->getStat(stat);
    return FilteredStream::canSeekBack(caps, startPosition_) ? caps
                                                             : caps & ~FilteredStream::kRewindCaps;
}

u32 CompressStream::getStat(ZtStat* stat) {
    u32 caps = wrappedStat(stat);
    // A compressing stream cannot be read or rewritten in place; an extracting one cannot be
    // written; neither can be sought freely.
    return caps & ~(isCompressing() ? 0x272u : 0x74u);
}

void CompressStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

void CompressStream::reset(ZtStream* stream, u16 level, u16 options) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (isRunning()) algorithmEnd();
    // Cleared here as well, because an algorithmEnd override may clear FLAG_RUNNING alone.
    flags_ &= static_cast<u16>(~FLAG_INPUT_EXHAUSTED);
    stream_ = stream;  // takes the new reference before the old one goes
    startPosition_ = stream->tell();
    startSegment_ = stream->getSegment();
    level_ = level;
    options_ = options;
    compressBytes_ = 0;
    normalBytes_ = 0;
    // Comes last, since an override may use the fields set above, as the Deflate compressor does
    // with level_.
    algorithmStart();
}

void CompressStream::restart() {
    if (isRunning()) algorithmEnd();
    flags_ &= static_cast<u16>(~FLAG_INPUT_EXHAUSTED);
    algorithmStart();
}

u32 CompressStream::codecRead(ZtStream* source, void* buffer, u32 size, u64& counter) noexcept {
    if (!source || callbackError_ || (flags_ & FLAG_INPUT_EXHAUSTED)) return 0;
    try {
        u32 got = source->read(buffer, size);
        counter += got;
        if (got == 0) flags_ |= FLAG_INPUT_EXHAUSTED;
        return got;
    } catch (...) {
        callbackError_.recordCurrent();
    }
    return 0;
}

void CompressStream::codecWrite(ZtStream* target, const void* data, u32 size,
                                u64& counter) noexcept {
    if (callbackError_) return;
    if (!target) {
        counter += size;
        return;
    }
    try {
        u32 took = target->write(data, size);
        // Counted before the check, so the counter holds what the target really took: 60 of 100
        // bytes adds 60 and then records the short write.
        counter += took;
        if (took < size) throw ZtException(ZT_E_SHORT_WRITE);
    } catch (...) {
        callbackError_.recordCurrent();
    }
}

// The percentage saved: 200 normal bytes in 50 compressed ones give 75. Data that grew gives a
// negative value, so 100 bytes in 110 give -10.
float CompressStream::getCompressRatio() {
    float normal = static_cast<float>(getNormalBytes());
    // Nothing taken yet: nothing saved either.
    if (normal == 0.0f) return 0.0f;
    float compressed = static_cast<float>(getCompressBytes());
    return (normal - compressed) / normal * 100.0f;
}
