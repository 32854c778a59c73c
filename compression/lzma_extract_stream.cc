#include "compression/lzma_extract_stream.h"

#include "compression/codec/lzma_codec.h"

ZtPtr<LZMAExtractStream> LZMAExtractStream::create(ZtStream* stream, u64 expectedSize) {
    ZtPtr<LZMAExtractStream> result(ztNew<LZMAExtractStream>(expectedSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

LZMAExtractStream::~LZMAExtractStream() {
    try {
        CompressStream::close();
    } catch (...) {
    }
    target_.reset();
}

ZtObject* LZMAExtractStream::getInterface(u32 id) {
    if (id == ZT_CID_LZMA_EXTRACT_STREAM) return static_cast<ZtCompressStream*>(this);
    return CompressStream::getInterface(id);
}

u32 LZMAExtractStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 LZMAExtractStream::getStat(ZtStat* stat) {
    return (wrapped()->getStat(stat) & ~0x276u) | 0x200u;
}

u32 LZMAExtractStream::readCallback(void* buffer, u32 size, void* user) {
    auto* self = static_cast<LZMAExtractStream*>(user);
    if (!self || self->callbackError_ || (self->flags_ & FLAG_INPUT_EXHAUSTED) || !self->stream_)
        return 0;
    try {
        u32 n = self->stream_->read(buffer, size);
        self->compressBytes_ += n;
        if (n == 0) self->flags_ |= FLAG_INPUT_EXHAUSTED;
        return n;
    } catch (...) {
        self->callbackError_.recordCurrent();
    }
    return 0;
}

void LZMAExtractStream::writeCallback(const void* data, u32 size, void* user) {
    auto* self = static_cast<LZMAExtractStream*>(user);
    if (!self || self->callbackError_) return;
    try {
        if (self->target_) ztStreamWriteAll(self->target_.get(), data, size);
        self->normalBytes_ += size;
    } catch (...) {
        self->callbackError_.recordCurrent();
    }
}

void LZMAExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    wrapped();
    target_ = target;
    callbackError_.clear();
    i32 r = ztLZMAExtract(readCallback, writeCallback, this, this, expectedSize_);
    callbackError_.throwIfSet();
    switch (r) {
        case ZT_LZMA_OK: break;
        case 2:
        case 3:
        case 5:
        case 6: throw ZtException(ZT_E_BAD_DATA);
        case ZT_LZMA_BAD_HEADER:
        case ZT_LZMA_TRUNCATED: throw ZtException(ZT_E_TRUNCATED);
        case ZT_LZMA_NO_MEMORY: throw ZtException(ZT_E_OUT_OF_MEMORY);
        default: throw ZtException(ZT_E_CODEC_RUN);
    }
    if (bytesRead) *bytesRead = compressBytes_;
    if (bytesWritten) *bytesWritten = normalBytes_;
}
