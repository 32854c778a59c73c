#include "compression/callback_compress_stream.h"

u32 CallbackCompressStream::readCallback(void* buffer, u32 size, void* user) {
    auto* self = static_cast<CallbackCompressStream*>(user);
    return self ? self->codecRead(self->source_.get(), buffer, size, self->normalBytes_) : 0;
}

void CallbackCompressStream::writeCallback(const void* data, u32 size, void* user) {
    auto* self = static_cast<CallbackCompressStream*>(user);
    if (!self) return;
    // Only counting, as codecWrite does without a target, would lose the compressed data.
    if (!self->stream_)
        self->callbackError_.record(ZT_E_NO_OBJECT);
    else
        self->codecWrite(self->stream_.get(), data, size, self->compressBytes_);
}
