// SinkStream: the base of a write-only stream that keeps, counts or checks what is written to it
// (an extraction target in memory, a counter that stops a decoder that goes on for too long). The
// derived class says what becomes of the bytes (`take`); this base answers the rest of the stream
// face once: reading and copying out fail with 207, the position is the count of bytes taken, the
// capability word is the write side alone with nothing known of a size, there is one segment, and
// flushing, closing, setting a size and reserving room do nothing.
#pragma once

#include "api/zt_stream.h"

class SinkStream : public ZtObjectImpl<ZtStream> {
public:
    // The stream interface only.
    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // Length 0 returns 0; null data 104. Otherwise what `take` took, which it adds to the count.
    u32 write(const void* data, u32 length) override;
    void flush() override {}
    // Never moves: answers the count.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    // The bytes taken so far.
    u64 taken() const noexcept { return taken_; }

protected:
    // What becomes of `length` bytes (at least one, `data` not null): the count taken (fewer is a
    // short write, which the writer sees), or an exception that refuses them.
    virtual u32 take(const void* data, u32 length) = 0;

private:
    u64 taken_ = 0;
};
