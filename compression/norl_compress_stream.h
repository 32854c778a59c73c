// NorlCompressStream: compresses ZIP methods 8 and 9 (and 10, Norl Implode) through the codec
// library's stream-record form, staging output in its own buffer. close() finishes the data.
#pragma once

#include "compression/codec/codec_library.h"
#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class NorlCompressStream : public CompressStream {
public:
    // Null stream or a method outside 8, 9, 10: 104. Methods 8 and 9: level 0 becomes 5, above 9
    // becomes 9. Method 10: the level is the dictionary size; 1024 and 2048 stay, others are 4096.
    static ZtPtr<NorlCompressStream> create(ZtStream* stream, ZT_COMPRESS_METHOD method, u16 level,
                                            u16 literal, u32 outputBufferSize);

    NorlCompressStream(u32 method, u32 outputBufferSize) noexcept
        : CompressStream(true), method_(method), outSize_(outputBufferSize) {}
    ~NorlCompressStream() override;

    u32 write(const void* data, u32 length) override;
    // Hands what the codec produced so far to the wrapped stream.
    void flush() override;
    void close() override;
    u32 getCompressMethodID() override { return method_; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    i32 process(i32 flush);
    i32 endRecord();
    void drain();

    u32 method_;
    u32 outSize_;
    ZtBuffer out_;
    ZtCodecStreamRecord record_{};
    bool inputGiven_ = false;
};
