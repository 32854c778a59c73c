// TempBufferStream: scratch space for data that is written once and then read back once. The ZIP
// writer compresses an item into it before it knows the item's final size and method; the Tar
// writer stages item data in it. Data stays in one memory block while it fits under the limit
// given at creation; the first write that would pass the limit moves everything held to an
// unnamed temporary file, and from then on the stream is a thin front for that file.
//
// close empties the stream for reuse: the memory block stays allocated and a spill file stays
// open (cut to size 0), so a pool of these streams touches the allocator and the disk only once.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"

class TempBufferStream : public ZtObjectImpl<ZtStream> {
public:
    // A null folder throws 104. An empty folder spills to TMPDIR, else "/tmp". A limit of 0 sends
    // every non-empty write to the file. Nothing is allocated or created here.
    static ZtPtr<ZtStream> create(const wchar_t* folder, u32 limit);

    TempBufferStream(const wchar_t* folder, u32 limit) : folder_(folder), limit_(limit) {}
    ~TempBufferStream() override;
    TempBufferStream(const TempBufferStream&) = delete;
    TempBufferStream& operator=(const TempBufferStream&) = delete;

    // 32: the stream itself; 139: the spill file's answer (null before the first spill).
    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    // In memory only within the held data (206 outside it); in the file as the file allows.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override;
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override;
    bool setSize(u64) override { return false; }
    // Claims no capability; `stat` gets the size of the data held, in memory or in the file.
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    bool isSpilled() const noexcept { return spilled_; }

private:
    u32 spill(const void* data, u32 length);
    void noteSpillEnd();

    ZtString folder_;
    u32 limit_;
    ZtBuffer block_;
    u32 position_ = 0;
    u32 size_ = 0;
    ZtPtr<ZtStream> spillFile_;
    bool spilled_ = false;
    u64 spillSize_ = 0;  // bytes held in the spill file (it is written only through this stream)
};
