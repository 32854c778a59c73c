// PPMdCompressStream: ZIP method 98 compression. The whole source is pulled through copyFrom and
// written as the 2-byte header (order - 1, memory MiB - 1, restoration method 0) and the PPMd
// variant I data, ended by the end-of-data code.
#pragma once

#include "api/zt_compress_stream_copy_from.h"
#include "compression/compress_stream.h"

class PPMdCompressStream : public CompressStream, public ZtCompressStreamCopyFrom {
public:
    // `level` is the model order (clamped to 2..16), `options` the memory in MiB (0 = 16, at most
    // 256). A failed allocation throws 101.
    static ZtPtr<PPMdCompressStream> create(ZtStream* stream, u16 level, u16 options);

    PPMdCompressStream() noexcept : CompressStream(true) {}

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    ZtObject* getInterface(u32 id) override;
    u32 write(const void* data, u32 length) override;
    u32 getCompressMethodID() override { return 98; }
    // Null source: 104. A model memory that cannot be had: 101.
    void copyFrom(ZtStream* source, u64 size, u64* bytesRead, u64* bytesWritten) override;
};
