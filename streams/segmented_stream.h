// SegmentedStream: the partial body lengths of OpenPGP packets (RFC 4880, 4.2.2.4). Writing, it
// cuts a body of unknown length into chunks of 2^c bytes, each preceded by the partial-length
// octet 0xE0 | c, and ends with one chunk of definite length when flushed or closed. Reading, it
// follows the chain of length headers and hands out the body as one continuous stream. The
// OpenPGP writer and reader stack it under and over their packet streams.
//
// A full chunk is written only when more data arrives, so the last chunk always carries a
// definite length (possibly 0).
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class SegmentedStream : public FilteredStream {
public:
    // Reading: `size` is the length of the first chunk, taken from the packet header by the
    // caller. Writing: `size` is a hint from which the chunk size is chosen (512 .. 2^30).
    // The inner stream must be given and open, else 104.
    static ZtPtr<ZtStream> create(ZtStream* inner, u64 size, bool writeMode);

    SegmentedStream(ZtStream* inner, u64 size, bool writeMode);
    ~SegmentedStream() override;

    // Reading: a body cut short (the inner stream ends inside a chunk, or the chain of headers ends
    // before a definite length) is a truncation, 405.
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    // Writing: writes the closing length and chunk, once.
    void flush() override;
    // Writing: as flush. The inner stream stays held until destruction.
    void close() override;
    // seek(0, begin) rewinds to where the stream was made; seek(0, current) tells. Else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override;

    // Reads the next length header; sets the final flag for a definite length. Returns the
    // length, or 0 when no header could be read (the final flag then stays clear).
    virtual u32 readNextLen();

    u64 getChunkSize() const noexcept { return chunkSize_; }

private:
    void writeClosing();

    bool writeMode_;
    u64 position_ = 0;
    u64 knownEnd_;
    u64 initialSize_;
    u64 chunkSize_;
    u8 lengthOctet_ = 0;
    bool final_ = false;
    ZtBuffer buffer_;
    u32 buffered_ = 0;
};
