// DeflateCompressStream: compresses ZIP methods 8 (Deflate) and 9 (Deflate64) through the codec
// library's push form. flush() finishes the compressed data; writes after that are refused.
#pragma once

#include "compression/callback_compress_stream.h"
#include "core/zt_buffer.h"

class DeflateCompressStream : public CallbackCompressStream {
public:
    // Null stream or a method other than 8 and 9: 104. Level 0 becomes 5, above 9 becomes 9.
    static ZtPtr<DeflateCompressStream> create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                               u16 level);

    explicit DeflateCompressStream(u32 method) noexcept : method_(method) {}
    ~DeflateCompressStream() override;

    u32 write(const void* data, u32 length) override;
    // Finishes the compressed data (final block and last bytes); a second flush does nothing.
    void flush() override;
    void close() override;
    u32 getCompressMethodID() override { return method_; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override { flags_ &= static_cast<u16>(~FLAG_RUNNING); }

private:
    ZtBuffer work_;
    u32 method_;
};
