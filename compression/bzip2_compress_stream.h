// BZip2CompressStream: ZIP method 12 compression through libbz2. Everything written is compressed
// into the wrapped stream; close finishes the BZip2 stream.
//
// On several threads, the data is cut where libbz2 would end each block, each block is compressed
// on a thread as a stream of its own, and the blocks are joined in order into one stream: the
// bytes are the same as one libbz2 stream's. Data of one block is compressed on the writing
// thread, and no thread starts for it.
#pragma once

#include <bzlib.h>

#include <memory>

#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class BZip2CompressStream : public CompressStream {
public:
    // The most threads that compress blocks when the process may run on that many processors.
    static constexpr u32 kMaxThreads = 4;

    // Level 1..9 is the block size in 100 000 bytes; 0 and above 9 become 9. `threads`: 1, one
    // libbz2 stream on the writing thread; 0, as many as the process may run on, at most
    // kMaxThreads; more, that many. Null stream: 104.
    static ZtPtr<BZip2CompressStream> create(ZtStream* stream, u16 level, u32 bufferSize,
                                             u32 threads = 1);

    BZip2CompressStream(u32 bufferSize, u32 threads) noexcept;
    ~BZip2CompressStream() override;

    u32 write(const void* data, u32 length) override;
    void flush() override;
    void close() override;
    u32 getCompressMethodID() override { return 12; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    struct Blocks;

    void flushOutput();

    u32 bufferSize_;
    u32 threads_;
    ZtBuffer output_;
    bz_stream bz_{};
    bool coding_ = false;             // bz_ holds a running encoder
    std::unique_ptr<Blocks> blocks_;  // on several threads: the blocks in flight
};
