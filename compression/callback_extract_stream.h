// CallbackExtractStream: what the extracting streams on the codec library's callback form (Deflate,
// old and Norl Implode, Shrink, Unix compress) share: the read and write callbacks bridged to the
// wrapped stream and a copy target, with exceptions caught inside the callbacks and thrown once the
// codec returned.
#pragma once

#include "compression/compress_stream.h"

class CallbackExtractStream : public CompressStream {
public:
    CallbackExtractStream() noexcept : CompressStream(false) {}

    // One-shot extracting streams hand out data only through copyTo (Deflate also reads).
    u32 read(void* buffer, u32 length) override;
    // The wrapped stream's flags without the write, seek and size bits, with 0x200 set.
    u32 getStat(ZtStat* stat) override;

protected:
    // Holds the copy target and clears the recorded callback error before a codec run.
    void beginCopy(ZtStream* target);
    // Throws the error a callback recorded, if any.
    void throwCallbackError() const;
    void reportCounts(u64* bytesRead, u64* bytesWritten) const;

    // Reads from the wrapped stream, counting compressed bytes; 0 after an error or the end.
    static u32 readCallback(void* buffer, u32 size, void* user);
    // Writes to the copy target (only counts without one), counting normal bytes; bytes beyond
    // outputLimit_ are dropped.
    static void writeCallback(const void* data, u32 size, void* user);

    ZtPtr<ZtStream> copyTarget_;
    u32 callbackError_ = 0;
    u64 outputLimit_ = ~u64(0);
};
