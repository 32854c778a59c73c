/*
 * Connects a codec's callbacks to streams: input is pulled from stream_, output goes to the target
 * beginCopy stored, and both advance the counters reportCounts hands back.
 */
#include "compression/callback_extract_stream.h"

u32 CallbackExtractStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

void CallbackExtractStream::beginCopy(ZtStream* target) {
    wrapped();
    copyTarget_ = target;
    // Only the first failure is kept, so one left from an earlier run would mask this run's.
    callbackError_.clear();
}

void CallbackExtractStream::reportCounts(u64* bytesRead, u64* bytesWritten) const {
    if (bytesRead) *bytesRead = compressBytes_;
    if (bytesWritten) *bytesWritten = normalBytes_;
}

u32 CallbackExtractStream::readCallback(void* buffer, u32 size, void* user) {
    auto* self = static_cast<CallbackExtractStream*>(user);
    return self ? self->codecRead(self->stream_.get(), buffer, size, self->compressBytes_) : 0;
}

void CallbackExtractStream::writeCallback(const void* data, u32 size, void* user) {
    auto* self = static_cast<CallbackExtractStream*>(user);
    if (!self) return;
    u64 room = self->outputLimit_ - self->normalBytes_;
    // With a limit of 10 and 8 bytes already counted, a 5-byte write is cut to 2.
    if (size > room) size = static_cast<u32>(room);
    self->codecWrite(self->copyTarget_.get(), data, size, self->normalBytes_);
}
