// CallbackCompressStream: what the compressing streams on the codec library's push form (Deflate,
// Norl Implode) share: the write callback bridged to the wrapped stream, with exceptions caught
// inside the callback and thrown once the codec returned.
#pragma once

#include "compression/compress_stream.h"

class CallbackCompressStream : public CompressStream {
public:
    CallbackCompressStream() noexcept : CompressStream(true) {}

protected:
    // Throws the error the callback recorded, if any.
    void throwCallbackError() const;

    // Writes to the wrapped stream, counting compressed bytes; a short write records 202 and no
    // wrapped stream records 102.
    static void writeCallback(const void* data, u32 size, void* user);

    u32 callbackError_ = 0;
};
