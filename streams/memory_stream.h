// MemoryStream: a memory block of fixed capacity presented as a stream. Certificates, key rings,
// policy data and Base64 text are parsed from memory through it, and small records are written
// into caller buffers with it. The block never grows: a write at the end of the block takes what
// fits, and seeks clamp into the block instead of failing.
#pragma once

#include "api/zt_stream.h"

class MemoryStream : public ZtObjectImpl<ZtStream> {
public:
    // Capacity 0 throws 104. A null block makes the stream allocate (and later free) `capacity`
    // bytes of its own, with undefined contents; a caller's block must outlive the stream.
    static ZtPtr<ZtStream> create(u8* block, u32 capacity);

    MemoryStream(u8* block, u32 capacity, bool ownsBlock) noexcept
        : start_(block), end_(block + capacity), position_(block), ownsBlock_(ownsBlock) {}
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    // Moves to `size` and zeroes everything from there to the end of the block; the capacity
    // stays. Above 32 bits 104; above the capacity false.
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

private:
    u8* start_;
    u8* end_;
    u8* position_;  // start_ <= position_ <= end_
    bool ownsBlock_;
};
