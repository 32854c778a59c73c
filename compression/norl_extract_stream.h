// NorlExtractStream: decompresses ZIP methods 8 and 9 (and 10, Norl Implode) through the codec
// library's stream-record form, reading the wrapped stream through its own input buffer. At the
// end of the data, input read beyond it goes back to a seekable wrapped stream.
#pragma once

#include "compression/codec/codec_library.h"
#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class NorlExtractStream : public CompressStream {
public:
    // Null stream, a method outside 8..10 or an input buffer size of 0: 104.
    static ZtPtr<NorlExtractStream> create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                           u32 inputBufferSize);

    NorlExtractStream(u32 method, u32 inputBufferSize) noexcept
        : CompressStream(false), method_(method), inSize_(inputBufferSize) {}
    ~NorlExtractStream() override;

    u32 read(void* buffer, u32 length) override;
    // Copies through a buffer well above the history, which the decoder fills directly, and
    // hands the target large writes.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u32 getCompressMethodID() override { return method_; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    i32 process(i32 flush);
    i32 endRecord();

    u32 method_;
    u32 inSize_;
    ZtBuffer in_;
    ZtBuffer copy_;  // copyTo's buffer
    bool ended_ = false;
    ZtCodecStreamRecord record_{};
};
