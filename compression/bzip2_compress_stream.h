// BZip2CompressStream: ZIP method 12 compression through libbz2. Everything written is compressed
// into the wrapped stream; close finishes the BZip2 stream.
#pragma once

#include <bzlib.h>

#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class BZip2CompressStream : public CompressStream {
public:
    // Level 1..9 is the block size in 100 000 bytes; 0 and above 9 become 9. Null stream: 104.
    static ZtPtr<BZip2CompressStream> create(ZtStream* stream, u16 level, u32 bufferSize);

    explicit BZip2CompressStream(u32 bufferSize) noexcept
        : CompressStream(true), bufferSize_(bufferSize ? bufferSize : 1) {}
    ~BZip2CompressStream() override;

    u32 write(const void* data, u32 length) override;
    void flush() override;
    void close() override;
    u32 getCompressMethodID() override { return 12; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    void flushOutput();

    u32 bufferSize_;
    ZtBuffer output_;
    bz_stream bz_{};
};
