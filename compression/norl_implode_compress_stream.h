// NorlImplodeCompressStream: compresses Norl Implode (method 10) through the codec library's
// push form. close() finishes the compressed data; flush() only flushes the wrapped stream.
#pragma once

#include "compression/callback_compress_stream.h"
#include "core/zt_buffer.h"

class NorlImplodeCompressStream : public CallbackCompressStream {
public:
    // Null stream or a dictionary size other than 1024, 2048 or 4096: 104. `literal` selects the
    // ASCII literal code.
    static ZtPtr<NorlImplodeCompressStream> create(ZtStream* stream, u16 dictionarySize,
                                                   bool literal);

    NorlImplodeCompressStream() noexcept = default;
    ~NorlImplodeCompressStream() override;

    u32 write(const void* data, u32 length) override;
    void close() override;
    u32 getCompressMethodID() override { return 10; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override { flags_ &= static_cast<u16>(~FLAG_RUNNING); }

private:
    ZtBuffer work_;
};
