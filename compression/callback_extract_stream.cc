#include "compression/callback_extract_stream.h"

u32 CallbackExtractStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 CallbackExtractStream::getStat(ZtStat* stat) {
    return (wrapped()->getStat(stat) & ~0x276u) | 0x200u;
}

void CallbackExtractStream::beginCopy(ZtStream* target) {
    wrapped();
    copyTarget_ = target;
    callbackError_ = 0;
}

void CallbackExtractStream::throwCallbackError() const {
    if (callbackError_) throw ZtException(callbackError_);
}

void CallbackExtractStream::reportCounts(u64* bytesRead, u64* bytesWritten) const {
    if (bytesRead) *bytesRead = compressBytes_;
    if (bytesWritten) *bytesWritten = normalBytes_;
}

u32 CallbackExtractStream::readCallback(void* buffer, u32 size, void* user) {
    auto* self = static_cast<CallbackExtractStream*>(user);
    if (!self || self->callbackError_ || (self->flags_ & FLAG_INPUT_EXHAUSTED) || !self->stream_)
        return 0;
    try {
        u32 got = self->stream_->read(buffer, size);
        self->compressBytes_ += got;
        if (got == 0) self->flags_ |= FLAG_INPUT_EXHAUSTED;
        return got;
    } catch (const ZtException& e) {
        self->callbackError_ = e.getCode();
    } catch (...) {
        self->callbackError_ = ZT_E_OTHER;
    }
    return 0;
}

void CallbackExtractStream::writeCallback(const void* data, u32 size, void* user) {
    auto* self = static_cast<CallbackExtractStream*>(user);
    if (!self || self->callbackError_) return;
    try {
        u64 room = self->outputLimit_ - self->normalBytes_;
        if (size > room) size = static_cast<u32>(room);
        if (!self->copyTarget_) {
            self->normalBytes_ += size;
            return;
        }
        u32 took = self->copyTarget_->write(data, size);
        self->normalBytes_ += took;
        if (took < size) self->callbackError_ = ZT_E_SHORT_WRITE;
    } catch (const ZtException& e) {
        self->callbackError_ = e.getCode();
    } catch (...) {
        self->callbackError_ = ZT_E_OTHER;
    }
}
