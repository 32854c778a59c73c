/*
 * Decodes through a codec record that takes input from in_ and writes straight into the buffer
 * given to read. A reset runs algorithmStart, which readies the record and clears ended_; read
 * then refills in_ whenever it is empty and runs the decoder until the caller's buffer is full or
 * the data ends. Unused input stays in the record between calls, so reads continue where the last
 * one stopped. copyTo is a loop over read and shares that state.
 */
#include "compression/norl_extract_stream.h"

#include <algorithm>
#include <cstring>

#include "compression/deflate_extract_stream.h"

namespace {

// Decoder results -29, -30, -31 stand for the Deflate statuses 5, 6, 7; the explode decoder
// answers -31 (ZT_EXPLODE_TRUNCATED) for data that ended before its end code.
u32 recordError(i32 rc) {
    // For example -30 is negated to 30, and less 24 gives status 6, reported as 404.
    if (rc <= -29 && rc >= -31) return ztDeflateStatusToError(-rc - 24);
    return ZT_E_CODEC_RUN;
}

}  // namespace

ZtPtr<NorlExtractStream> NorlExtractStream::create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                                   u32 inputBufferSize) {
    if (!stream || method < 8 || method > 10 || inputBufferSize == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<NorlExtractStream> result(ztNew<NorlExtractStream>(method, inputBufferSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

NorlExtractStream::~NorlExtractStream() {
    try {
        close();
    } catch (...) {
        // A destructor never throws.
    }
}

void NorlExtractStream::algorithmStart() {
    std::memset(&record_, 0, sizeof(record_));
    if (in_.getLength() < inSize_) in_.allocate(inSize_, false);
    record_.zalloc = _ZtKestrum_zalloc;
    record_.zfree = _ZtKestrum_zfree;
    // avail_in is still 0 from the clearing above, so the first read fetches input before it
    // decodes.
    record_.next_in = in_.bytes();
    i32 rc;
    switch (method_) {
        case 8: rc = ztInflateStreamInit(&record_, 1); break;
        case 9: rc = ztInflateStreamInit(&record_, 0); break;
        default: rc = ztExplodeStreamInit(&record_); break;
    }
    if (rc != 0) {
        // A failed start may have left no state behind, in which case there is nothing to end.
        if (record_.state) endRecord();
        throw ZtException(ZT_E_CODEC_START);
    }
    flags_ |= FLAG_RUNNING;
    ended_ = false;
}

void NorlExtractStream::algorithmEnd() {
    if (!isRunning()) return;
    CompressStream::algorithmEnd();
    if (endRecord() != 0) throw ZtException(ZT_E_CODEC_END);
}

i32 NorlExtractStream::endRecord() {
    return method_ == 10 ? ztExplodeStreamEnd(&record_) : ztInflateStreamEnd(&record_);
}

i32 NorlExtractStream::process(i32 flush) {
    return method_ == 10 ? ztExplodeStream(&record_, flush) : ztInflateStream(&record_, flush);
}

void NorlExtractStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    constexpr u32 kCopyChunk = 256 * 1024;
    u64 readTotal = 0;
    u64 writtenTotal = 0;
    // A small count gets a buffer of just its size: 100 asks for 100 bytes, 1 MiB for 262144. A
    // count of 0 allocates nothing and skips the loop.
    const u32 chunk = static_cast<u32>(std::min<u64>(count, kCopyChunk));
    if (chunk && copy_.getLength() < chunk) copy_.allocate(chunk, false);
    while (readTotal < count) {
        const u32 got =
            read(copy_.bytes(), static_cast<u32>(std::min<u64>(count - readTotal, chunk)));
        // The data may end before count is reached, so a count larger than the item is fine.
        if (got == 0) break;
        if (target) writtenTotal += target->write(copy_.bytes(), got);
        readTotal += got;
    }
    if (bytesRead) *bytesRead = readTotal;
    if (bytesWritten) *bytesWritten = writtenTotal;
}

u32 NorlExtractStream::read(void* buffer, u32 length) {
    ZtStream* in = wrapped();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!isRunning()) throw ZtException(ZT_E_NO_OBJECT);
    record_.next_out = static_cast<u8*>(buffer);
    record_.avail_out = length;
    if (length == 0) return 0;
    // Stays true until the wrapped stream answers a read with 0 bytes or the data has already
    // ended.
    bool moreInput = true;
    i32 rc;
    for (;;) {
        if (ended_) {
            moreInput = false;
        } else if (record_.avail_in == 0) {
            if (!moreInput) throw ZtException(ZT_E_TRUNCATED);
            // Only a read of 0 bytes is the end: a short read is not (pipes, sub-streams).
            u32 got = in->read(in_.bytes(), inSize_);
            if (got == 0) {
                moreInput = false;
                flags_ |= FLAG_INPUT_EXHAUSTED;
            } else {
                record_.next_in = in_.bytes();
                record_.avail_in = got;
                compressBytes_ += got;
            }
        }
        rc = process(ZT_CODEC_RUN);
        if (rc < 0) throw ZtException(recordError(rc));
        if (moreInput || record_.avail_out == 0) {
            // The end is tested before the full buffer: when both fall together, leaving the loop
            // still hands back unused input and sets ended_, which the return below would skip.
            if (rc == 1) break;
            // Room left means the decoder wants more input. With length 100 and avail_out 40 the
            // loop goes round again; with avail_out 0 the call returns 100.
            if (record_.avail_out > 0) continue;
            normalBytes_ += length;
            return length;
        }
        // No input is left and the buffer has room, so the decoder is told to finish; a negative
        // answer, such as that for truncated data, becomes an exception.
        rc = process(ZT_CODEC_FINISH);
        if (rc < 0) throw ZtException(recordError(rc));
        break;
    }
    // avail_in is not cleared here, so ended_ keeps a later read from handing the same bytes back
    // again. If 32768 bytes were fetched and 1000 are unused, the count drops to 31768 and a
    // seekable stream moves back by 1000.
    if (record_.avail_in && !ended_) {
        // Input beyond the end of the data goes back to the wrapped stream.
        u32 unused = record_.avail_in;
        compressBytes_ -= unused;
        if (in->getStat(nullptr) & ZT_CAP_RANDOM)
            in->seek(-static_cast<i64>(unused), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    }
    // From now on read leaves the wrapped stream's data alone, until algorithmStart clears the
    // flag.
    if (rc == 1) ended_ = true;
    u32 produced = length - record_.avail_out;
    normalBytes_ += produced;
    return produced;
}
