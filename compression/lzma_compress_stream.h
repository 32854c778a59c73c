// LZMACompressStream: ZIP method 14 compression. The whole source is pulled through copyFrom;
// the size given there only chooses the dictionary.
#pragma once

#include "api/zt_compress_stream_copy_from.h"
#include "compression/callback_compress_stream.h"

class LZMACompressStream : public CallbackCompressStream, public ZtCompressStreamCopyFrom {
public:
    // The level and options given have no effect: the stream is reset with 0xFFFF and 0, so it
    // always compresses with the normal algorithm and an end-of-stream marker.
    static ZtPtr<LZMACompressStream> create(ZtStream* stream, u16 level, u16 options);

    LZMACompressStream() noexcept = default;
    ~LZMACompressStream() override = default;

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    ZtObject* getInterface(u32 id) override;
    u32 write(const void* data, u32 length) override;
    u32 getCompressMethodID() override { return 14; }
    // Null source: 104. Errors of the source or the wrapped stream pass with their own codes.
    void copyFrom(ZtStream* source, u64 size, u64* bytesRead, u64* bytesWritten) override;

    // The dictionary chosen for an input of `size` bytes.
    static u32 dictionarySizeFor(u64 size);
};
