#include "compression/deflate_extract_stream.h"

#include "compression/codec/codec_library.h"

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

void DeflateExtractStream::algorithmStart() {
    u32 size = ztGetBufferSize(method_ | 0x8000);
    if (work_.getLength() != size) work_.allocate(size, false);
    if (ztinflate_reset(readCallback, work_.getData(), this, method_ == 8 ? 1 : 0) != 0)
        throw ZtException(ZT_E_CODEC_START);
    flags_ |= FLAG_RUNNING;
    callbackError_.clear();
    pushedBack_ = false;
}

u32 DeflateExtractStream::read(void* buffer, u32 length) {
    ZtStream* in = wrapped();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    incremental_ = true;
    callbackError_.clear();
    u32 got = ztinflate_read(work_.getData(), buffer, length);
    // A failing wrapped stream is reported with its own code, not as the truncation it caused.
    callbackError_.throwIfSet();
    if (i32 status = ztinflate_error(work_.getData()))
        throw ZtException(ztDeflateStatusToError(status));
    normalBytes_ += got;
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
    u32 size = ztGetBufferSize(method_ | 0x8000);
    if (work_.getLength() != size) work_.allocate(size, false);
    i32 status =
        ztinflate(readCallback, writeCallback, work_.getData(), this, method_ == 8 ? 1 : 0);
    callbackError_.throwIfSet();
    if (status != 0) throw ZtException(ztDeflateStatusToError(status));
    reportCounts(bytesRead, bytesWritten);
}
