// BZip2ExtractStream: ZIP method 12 extraction through libbz2. BZip2 streams that follow one
// another in the input are decoded as one (as `bzip2 -dc` does with `cat a.bz2 b.bz2`); bytes after
// a whole stream that cannot begin another end the data, while a stream that begins and breaks off
// is 405.
#pragma once

#include <bzlib.h>

#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class BZip2ExtractStream : public CompressStream {
public:
    // Null stream: 104.
    static ZtPtr<BZip2ExtractStream> create(ZtStream* stream, u32 bufferSize);

    explicit BZip2ExtractStream(u32 bufferSize) noexcept
        : CompressStream(false), bufferSize_(bufferSize ? bufferSize : 1) {}
    ~BZip2ExtractStream() override;

    // Corrupt data: 404; data that ends before the end-of-stream mark: 405; no BZip2 signature:
    // 402. After the last stream every read returns 0.
    u32 read(void* buffer, u32 length) override;
    u32 getCompressMethodID() override { return 12; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    // Refills the input; false when the wrapped stream has no more.
    bool fill();

    u32 bufferSize_;
    ZtBuffer input_;
    bool ended_ = false;
    bool inputDone_ = false;
    bool followsStream_ = false;  // a stream ended before the one being decoded
    bz_stream bz_{};
};
