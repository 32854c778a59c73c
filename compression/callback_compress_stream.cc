#include "compression/callback_compress_stream.h"

void CallbackCompressStream::throwCallbackError() const {
    if (callbackError_) throw ZtException(callbackError_);
}

void CallbackCompressStream::writeCallback(const void* data, u32 size, void* user) {
    auto* self = static_cast<CallbackCompressStream*>(user);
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
