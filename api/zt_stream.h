// ZtStream: the one byte-stream interface of the engine. Files, segments of split archives,
// memory blocks, pipes, spill files and every codec, cipher, hash, coding and bookkeeping layer are
// streams, stacked so that each layer reads from, or writes to, the one below it.
//
// Streams take no locks: one chain is used by one thread at a time.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_types.h"

struct ZtStat;

enum ZT_SEEK_DIR : u32 {
    ZT_SEEK_BEGIN = 0,
    ZT_SEEK_CURRENT = 1,
    ZT_SEEK_END = 2,
};

// Reserved segment numbers of seek.
inline constexpr u32 ZT_SEGMENT_CURRENT = 0xFFFFFFFEu;
inline constexpr u32 ZT_SEGMENT_LAST = 0xFFFFFFFFu;

// The capability word returned by getStat.
enum ZT_STREAM_CAPS : u32 {
    ZT_CAP_AT_END = 0x001,     // the last read hit the end of the data
    ZT_CAP_READ = 0x002,       // read side
    ZT_CAP_WRITE = 0x004,      // write side
    ZT_CAP_REWIND = 0x008,     // can go back to its start
    ZT_CAP_RANDOM = 0x010,     // any position can be sought and rewritten
    ZT_CAP_SEGMENTED = 0x020,  // spread over several segment files
    ZT_CAP_SET_SIZE = 0x040,   // setSize works
    ZT_CAP_SHARED = 0x100,     // the file was opened with a share mode
    ZT_CAP_READ2 = 0x200,      // read side, second flag (cleared by encoding filters)
};

class ZtStream : public ZtObject {
public:
    // At most `length` bytes; 0 means no more data. Null buffer 104; write-only stream 207.
    virtual u32 read(void* buffer, u32 length) = 0;
    // Returns the bytes taken; a read-only stream throws 208.
    virtual u32 write(const void* data, u32 length) = 0;
    virtual void flush() = 0;
    // Moves relative to the start, position or end of `segment`; returns the new position.
    virtual i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) = 0;
    virtual i64 tell() { return seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT); }
    virtual u32 getSegment() = 0;
    virtual u32 getSegmentCount() = 0;
    virtual bool isOpen() = 0;
    // An independent stream over the same data at the same place, or null.
    virtual ZtPtr<ZtStream> clone() = 0;
    virtual void close() = 0;
    // Makes the data end at `size` and leaves the position there; 209 when not supported.
    virtual bool setSize(u64 size) = 0;
    // The capability word; fills `stat` (when given) with what the stream knows.
    virtual u32 getStat(ZtStat* stat) = 0;
    // Makes room for `count` bytes at the position and leaves the position after them.
    virtual bool reserve(u32 count, u32 flags) = 0;
    virtual void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) = 0;
};

// Copies up to `count` bytes from `source` to `target` through one buffer of at most 32 KiB.
// A null target only reads. A target that takes fewer bytes than offered is not an error here:
// the caller compares the two counters.
void ztStreamCopyTo(ZtStream* source, ZtStream* target, u64 count, u64* bytesRead,
                    u64* bytesWritten);

// Reads until `length` bytes arrived or the data ended; returns the bytes read.
u32 ztStreamReadFully(ZtStream* stream, void* buffer, u32 length);
// Writes all `length` bytes or throws 202.
void ztStreamWriteAll(ZtStream* stream, const void* data, u32 length);
