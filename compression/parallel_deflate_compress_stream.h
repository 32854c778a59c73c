// ParallelDeflateCompressStream: Deflate (ZIP method 8) of one entry's data cut into parts that
// several threads compress at once. Each part is primed with the 32 KiB of data before it, so its
// matches reach back as far as in one run, and every part but the last ends with an empty stored
// block on a byte boundary: the parts written in order are one ordinary Deflate stream that every
// decoder reads. Every part takes the text/binary choice the first part's data gives, as one
// run takes it from its first window. The cuts cost a block's code table and 5 bytes each.
//
// Data no longer than one part is compressed on the writing thread at flush and comes out as the
// plain encoder's bytes. The parts' CRC-32 values are combined in order into getCrc32().
// flush() finishes the compressed data; writes after that are refused.
//
// A part's buffers (its input, its compressed bytes) go back to a PartBuffers set once the part
// no longer needs them, and the next part takes them again: the set given at creation, shared by
// the streams of one writer, else the stream's own.
#pragma once

#include <memory>
#include <vector>

#include "compression/block_workers.h"
#include "compression/compress_stream.h"
#include "compression/part_buffers.h"

// Compresses one part (see ztdeflate_part) and appends its bytes to `out`, on the calling
// thread; the codec's work area is the thread's own. Out of memory throws std::bad_alloc.
void deflatePart(u16 level, const u8* dictionary, u32 dictionaryLength, const u8* data, u32 length,
                 i32 dataType, bool last, std::vector<u8>& out);

class ParallelDeflateCompressStream : public CompressStream {
public:
    static constexpr u32 kDefaultPartSize = 1u << 20;
    static constexpr u32 kDictionarySize = 32768;

    // `workers` may be null (every part then runs on the writing thread), and so may `buffers`
    // (the stream then keeps its own). Null stream 104; level 0 becomes 5, above 9 becomes 9; a
    // part size below the dictionary's becomes the dictionary's. Out of memory 101.
    static ZtPtr<ParallelDeflateCompressStream> create(
        ZtStream* stream, u16 level, std::shared_ptr<BlockWorkers> workers,
        u32 partSize = kDefaultPartSize, std::shared_ptr<PartBuffers> buffers = nullptr);

    ParallelDeflateCompressStream(std::shared_ptr<BlockWorkers> workers, u32 partSize,
                                  std::shared_ptr<PartBuffers> buffers) noexcept;
    ~ParallelDeflateCompressStream() override;

    u32 write(const void* data, u32 length) override;
    // Compresses the last part and writes every part still out; a second flush does nothing.
    void flush() override;
    void close() override;
    u32 getCompressMethodID() override { return 8; }

    // CRC-32 of the data taken so far that went into finished parts (all of it after flush).
    u32 getCrc32() const noexcept { return crc_; }
    // Parts compressed since the last reset (for tests).
    u32 getPartCount() const noexcept { return partCount_; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override;

private:
    struct Part;

    // The open part with room for a whole part after its dictionary.
    void makeRoom();
    // Hands the open part to the workers (or runs it here) and opens the next one.
    void submit(bool last);
    // Writes the oldest part out once it is done, running queued parts meanwhile.
    void writeFront();

    std::shared_ptr<BlockWorkers> workers_;
    std::shared_ptr<PartBuffers> buffers_;
    std::shared_ptr<JobEnds> ends_;  // of the parts in flight
    u32 partSize_;
    u32 maxInFlight_;
    std::vector<u8> open_;  // the open part: its dictionary, then its data
    u32 openDictionary_ = 0;
    i32 dataType_ = -1;
    u32 crc_ = 0;
    u32 partCount_ = 0;
    std::vector<std::shared_ptr<Part>> inFlight_;  // oldest first
};
