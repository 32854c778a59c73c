// CallbackExtractStream: what the extracting streams on the codec library's callback form (Deflate,
// old and Norl Implode, Shrink, Unix compress, LZMA) share: the codec's read and write callbacks
// bridged to the wrapped stream and a copy target (CompressStream::codecRead and codecWrite), with
// a failure inside a callback thrown whole once the codec returned.
#pragma once

#include "compression/compress_stream.h"

class CallbackExtractStream : public CompressStream {
public:
    CallbackExtractStream() noexcept : CompressStream(false) {}

    // One-shot extracting streams hand out data only through copyTo (Deflate also reads).
    u32 read(void* buffer, u32 length) override;
    // The wrapped stream's flags without kExtractDroppedCaps, with 0x200 set.
    u32 getStat(ZtStat* stat) override { return extractStat(stat); }

protected:
    // Holds the copy target and clears the recorded callback error before a codec run.
    void beginCopy(ZtStream* target);
    void reportCounts(u64* bytesRead, u64* bytesWritten) const;

    // Reads from the wrapped stream, counting compressed bytes; 0 after an error or the end.
    static u32 readCallback(void* buffer, u32 size, void* user);
    // Writes to the copy target (only counts without one), counting normal bytes; bytes beyond
    // outputLimit_ are dropped.
    static void writeCallback(const void* data, u32 size, void* user);

    ZtPtr<ZtStream> copyTarget_;
    u64 outputLimit_ = ~u64(0);
};
