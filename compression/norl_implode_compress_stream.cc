#include "compression/norl_implode_compress_stream.h"

#include "compression/codec/codec_library.h"

ZtPtr<NorlImplodeCompressStream> NorlImplodeCompressStream::create(ZtStream* stream, u16 dictionarySize,
                                                                   bool literal) {
    if (!stream || (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<NorlImplodeCompressStream> result(ztNew<NorlImplodeCompressStream>());
    result->reset(stream, dictionarySize, literal ? 1 : 0);
    return result;
}

NorlImplodeCompressStream::~NorlImplodeCompressStream() {
    try {
        close();
    } catch (...) {
        // A destructor never throws; callers that need the error call close() themselves.
    }
}

void NorlImplodeCompressStream::algorithmStart() {
    u32 size = ztGetBufferSize(10);
    if (work_.getLength() != size) work_.allocate(size, false);
    if (ztimplode_reset(writeCallback, work_.getData(), this, options_, level_) != 0)
        throw ZtException(ZT_E_CODEC_START);
    flags_ |= FLAG_RUNNING;
    callbackError_ = 0;
}

void NorlImplodeCompressStream::writeCallback(const void* data, u32 size, void* user) {
    auto* self = static_cast<NorlImplodeCompressStream*>(user);
    if (!self || self->callbackError_) return;
    try {
        if (!self->stream_) {
            self->callbackError_ = ZT_E_NO_OBJECT;
            return;
        }
        u32 took = self->stream_->write(data, size);
        self->compressBytes_ += took;
        if (took < size) self->callbackError_ = ZT_E_SHORT_WRITE;
    } catch (const ZtException& e) {
        self->callbackError_ = e.getCode();
    } catch (...) {
        self->callbackError_ = ZT_E_OTHER;
    }
}

u32 NorlImplodeCompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The compressed data has been finished: more input would be lost.
    if (!isRunning()) throw ZtException(ZT_E_NO_OBJECT);
    callbackError_ = 0;
    if (ztimplode_write(work_.getData(), data, length) != 0) throw ZtException(ZT_E_CODEC_RUN);
    if (callbackError_) throw ZtException(callbackError_);
    normalBytes_ += length;
    return length;
}

void NorlImplodeCompressStream::close() {
    callbackError_ = 0;
    if (!stream_) return;
    try {
        if (isRunning()) {
            i32 rc = ztimplode_flush(work_.getData());
            algorithmEnd();
            if (rc != 0) throw ZtException(ZT_E_CODEC_END);
            if (callbackError_) throw ZtException(callbackError_);
        }
    } catch (const ZtException&) {
        stream_.reset();
        throw;
    }
    stream_.reset();
}
