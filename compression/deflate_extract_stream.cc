/*
 * Decodes Deflate and Deflate64 in three ways. read pulls pieces out of the decoder that startPull
 * sets up in work_. copyTo first tries copyWhole, which decodes an item of known, moderate size in
 * memory, and otherwise lets ztinflate push the data from source to target. Once read has been
 * called, copyTo goes through read as well, because the pull decoder may already hold part of the
 * input.
 */
#include "compression/deflate_extract_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"

// Keeps damaged data (3, 5, 6) apart from input that ended too early (7). Callers must test for 0
// themselves, since success would come out as a codec failure here.
u32 ztDeflateStatusToError(i32 status) {
    switch (status) {
        case 3:
        case 5:
        case 6: return ZT_E_BAD_DATA;
        case 7: return ZT_E_TRUNCATED;
        default: return ZT_E_CODEC_RUN;
    }
}

ZtPtr<DeflateExtractStream> DeflateExtractStream::create(ZtStream* stream,
                                                         ZT_COMPRESS_METHOD method,
                                                         bool incremental) {
    if (!stream || (method != 8 && method != 9)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<DeflateExtractStream> result(ztNew<DeflateExtractStream>(method, incremental));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

ZtPtr<DeflateExtractStream> DeflateExtractStream::createSized(ZtStream* stream,
                                                              ZT_COMPRESS_METHOD method,
                                                              u64 compressedSize, u64 normalSize) {
    if (!stream || (method != 8 && method != 9)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<DeflateExtractStream> result(ztNew<DeflateExtractStream>(method, false));
    // The sizes have to be set before reset, which runs algorithmStart, where sized_ decides
    // whether the pull decoder is put off.
    result->sized_ = true;
    result->compressedSize_ = compressedSize;
    result->normalSize_ = normalSize;
    result->reset(stream, 0xFFFF, 0);
    return result;
}

void DeflateExtractStream::algorithmStart() {
    // A stream with sizes starts the pull form at its first read: its whole-item copy may need
    // neither the work area nor the decoder in it.
    pullStarted_ = false;
    if (!sized_) startPull();
    flags_ |= FLAG_RUNNING;
    callbackError_.clear();
    pushedBack_ = false;
}

void DeflateExtractStream::startPull() {
    u32 size = ztGetBufferSize(method_ | 0x8000);
    if (work_.getLength() != size) work_.allocate(size, false);
    if (ztinflate_reset(readCallback, work_.getData(), this, method_ == 8 ? 1 : 0) != 0)
        throw ZtException(ZT_E_CODEC_START);
    pullStarted_ = true;
}

u32 DeflateExtractStream::read(void* buffer, u32 length) {
    ZtStream* in = wrapped();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!pullStarted_) startPull();
    // From now on copyTo must continue through read, as a push decode would start a new decoder in
    // the middle of the data.
    incremental_ = true;
    callbackError_.clear();
    u32 got = ztinflate_read(work_.getData(), buffer, length);
    // A failing wrapped stream is reported with its own code, not as the truncation it caused.
    callbackError_.throwIfSet();
    if (i32 status = ztinflate_error(work_.getData()))
        throw ZtException(ztDeflateStatusToError(status));
    normalBytes_ += got;
    // Input the decoder took but did not need is given back, once per start, so that the next
    // reader of the wrapped stream finds it. With 96 unused bytes the stream moves back by 96. A
    // stream without random access is left where it stands.
    if (!pushedBack_) {
        u32 unused = ztinflate_unused(work_.getData(), nullptr);
        if (unused && (in->getStat(nullptr) & ZT_CAP_RANDOM)) {
            in->seek(-static_cast<i64>(unused), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
            pushedBack_ = true;
        }
    }
    return got;
}

u32 DeflateExtractStream::getStat(ZtStat* stat) {
    return extractStat(stat, ZT_CAP_READ2 | ZT_CAP_READ);
}

void DeflateExtractStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    if (incremental_) {
        CompressStream::copyTo(target, count, bytesRead, bytesWritten);
        return;
    }
    beginCopy(target);
    if (copyWhole()) {
        callbackError_.throwIfSet();
        reportCounts(bytesRead, bytesWritten);
        return;
    }
    u32 size = ztGetBufferSize(method_ | 0x8000);
    if (work_.getLength() != size) work_.allocate(size, false);
    i32 status =
        ztinflate(readAheadCallback, writeCallback, work_.getData(), this, method_ == 8 ? 1 : 0);
    // Freed before the checks below, so the buffer does not outlive a copy that throws.
    readAhead_.reset();
    callbackError_.throwIfSet();
    if (status != 0) throw ZtException(ztDeflateStatusToError(status));
    reportCounts(bytesRead, bytesWritten);
}

// True means the item is dealt with, although a failed write may wait in callbackError_ for the
// caller to throw. False means nothing has been written yet, and bytes already read stay in
// readAhead_ for the push form to start with.
bool DeflateExtractStream::copyWhole() {
    readAhead_.reset();
    readAheadLength_ = readAheadPos_ = 0;
    if (!sized_ || compressedSize_ > kWholeLimit || normalSize_ > kWholeLimit) return false;
    // One byte more than said tells data that goes on beyond its size.
    const size_t capacity = static_cast<size_t>(compressedSize_) + 1;
    readAhead_.reset(new (std::nothrow) u8[capacity]);
    if (!readAhead_) return false;
    while (readAheadLength_ < capacity) {
        u32 piece = static_cast<u32>(std::min<size_t>(capacity - readAheadLength_, 1u << 20));
        u32 got = codecRead(wrapped(), readAhead_.get() + readAheadLength_, piece, compressBytes_);
        // A 0 means either the end of the input or a failed read; callbackError_ tells them apart
        // below.
        if (got == 0) break;
        readAheadLength_ += got;
    }
    // For a stated size of 100 the loop asks for 101 bytes. If all 101 arrive, the data goes on
    // past its size and is left to the push form; 100 or fewer are decoded here.
    if (callbackError_ || readAheadLength_ == capacity) return false;
    const size_t normal = static_cast<size_t>(normalSize_);
    std::unique_ptr<u8[]> out(new (std::nothrow) u8[std::max<size_t>(normal, 1)]);
    if (!out) return false;
    size_t produced = 0;
    // A failure here is not final. The target is still untouched and readAheadPos_ is still 0, so
    // the push form decodes the same bytes again and its status is the one reported.
    if (ztinflate_buffer(readAhead_.get(), readAheadLength_, out.get(), normal,
                         method_ == 8 ? 1 : 0, nullptr, &produced) != 0)
        return false;
    readAhead_.reset();
    // Written in pieces, as the push form writes, so a progress layer in the target sees them.
    constexpr size_t kPiece = 1u << 20;
    // Stops at the first failed write, which copyTo then throws.
    for (size_t pos = 0; pos < produced && !callbackError_; pos += kPiece)
        writeCallback(out.get() + pos, static_cast<u32>(std::min(kPiece, produced - pos)), this);
    return true;
}

// Feeds the push form: first the bytes copyWhole left behind, then the wrapped stream. The kept
// bytes were added to compressBytes_ when they were read, so they are not counted again here.
u32 DeflateExtractStream::readAheadCallback(void* buffer, u32 size, void* user) {
    auto* self = static_cast<DeflateExtractStream*>(user);
    if (self && self->readAheadPos_ < self->readAheadLength_) {
        u32 n =
            static_cast<u32>(std::min<size_t>(size, self->readAheadLength_ - self->readAheadPos_));
        std::memcpy(buffer, self->readAhead_.get() + self->readAheadPos_, n);
        self->readAheadPos_ += n;
        return n;
    }
    return readCallback(buffer, size, user);
}
