// CallbackCompressStream: what the compressing streams on the codec library's callback form
// (Deflate, Norl Implode, LZMA) share: the codec's write callback bridged to the wrapped stream,
// and for the codecs that pull their input, the read callback bridged to the copy source
// (CompressStream::codecRead and codecWrite), with a failure inside a callback thrown whole once
// the codec returned.
#pragma once

#include "compression/compress_stream.h"

class CallbackCompressStream : public CompressStream {
public:
    CallbackCompressStream() noexcept : CompressStream(true) {}

protected:
    // Reads from source_ (set by a pulling codec's copyFrom), counting normal bytes.
    static u32 readCallback(void* buffer, u32 size, void* user);
    // Writes to the wrapped stream, counting compressed bytes; a short write records 202 and no
    // wrapped stream records 102.
    static void writeCallback(const void* data, u32 size, void* user);

    ZtPtr<ZtStream> source_;
};
