// BZip2ExtractStream: ZIP method 12 extraction through libbz2. BZip2 streams that follow one
// another in the input are decoded as one (as `bzip2 -dc` does with `cat a.bz2 b.bz2`); bytes after
// a whole stream that cannot begin another end the data, while a stream that begins and breaks off
// is 405.
//
// Over input that can seek, on a machine with more than one processor, the blocks are decoded on
// several threads: the reading thread finds where each block ends, and each block, cut out as a
// stream of its own, is decoded and checked apart and handed on in order (a block that decodes
// to more than 4 MiB is decoded by the reading thread as it is read instead). Whatever that way
// does not take cleanly (a mark that occurs by chance inside a block, a damaged block, a wrong
// stream CRC, bytes after a stream) sends the decoding back to the start of that stream, to be
// done there one block after another, the bytes already handed on being skipped: the data and
// any failure are the one-thread decoder's.
#pragma once

#include <bzlib.h>

#include <memory>

#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class BZip2ExtractStream : public CompressStream {
public:
    // Null stream: 104.
    static ZtPtr<BZip2ExtractStream> create(ZtStream* stream, u32 bufferSize);

    explicit BZip2ExtractStream(u32 bufferSize) noexcept;
    ~BZip2ExtractStream() override;

    // Corrupt data: 404; data that ends before the end-of-stream mark: 405; no BZip2 signature:
    // 402. After the last stream every read returns 0.
    u32 read(void* buffer, u32 length) override;
    u32 getCompressMethodID() override { return 12; }
    // Ends the data with the first BZip2 stream and hands what was read past it back to a
    // wrapped stream that can seek (OpenPGP packets follow the compressed data in one stream).
    void setSingleStream(bool single) noexcept { singleStream_ = single; }
    // How many threads may decode blocks (1: the one-thread decoder; 0, the default: as many as
    // the processors this process may run on, at most 4). Before the first read.
    void setThreads(u32 threads) noexcept { threads_ = threads; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    struct Parallel;

    // Refills the input; false when the wrapped stream has no more.
    bool fill();
    // The one-thread decoder, from wherever the input stands, first dropping skip_ bytes.
    u32 readSequential(u8* buffer, u32 length);
    u32 decodeSequential(u8* buffer, u32 length);
    // From the parallel blocks to the one-thread decoder at the stream that begins `streamStart`
    // bytes into the input, skipping the first `skip` bytes of its data; it fills the rest of the
    // read in `out`, which holds `produced` of `length` bytes. Answers the read's count.
    u32 fallBack(u64 streamStart, bool laterStream, u64 skip, u8* out, u32 produced, u32 length);

    enum class Mode : u8 { undecided, sequential, parallel };
    Mode mode_ = Mode::undecided;
    std::unique_ptr<Parallel> parallel_;
    u64 skip_ = 0;  // decoded bytes the one-thread decoder drops: they were handed on already
    u32 threads_ = 0;
    u32 bufferSize_;
    ZtBuffer input_;
    bool ended_ = false;
    bool inputDone_ = false;
    bool singleStream_ = false;
    bool followsStream_ = false;  // a stream ended before the one being decoded
    bz_stream bz_{};
};
