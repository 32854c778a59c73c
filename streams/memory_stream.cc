/*
 * Serves reads, writes and seeks from one block of bytes through a single cursor, position_, which
 * they all share and which stays between start_ and end_. Reads and writes copy at most what lies
 * between the cursor and end_ and advance it by that count, so a short count marks the end of the
 * block. The size reported is the capacity, not the amount written, since no separate length is
 * kept.
 */
#include "streams/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/stream_factories.h"
#include "core/zt_stat.h"

ZtPtr<ZtStream> MemoryStream::create(u8* block, u32 capacity) {
    if (capacity == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    bool owns = false;
    if (!block) {
        block = static_cast<u8*>(std::malloc(capacity));
        if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
        owns = true;
    }
    MemoryStream* stream = new (std::nothrow) MemoryStream(block, capacity, owns);
    if (!stream) {
        // Until the stream exists nothing else owns the block, so it is freed here, but a caller's
        // block is left alone.
        if (owns) std::free(block);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return ZtPtr<ZtStream>(stream);
}

MemoryStream::~MemoryStream() {
    if (ownsBlock_) std::free(start_);
}

ZtObject* MemoryStream::getInterface(u32 id) {
    if (id == ZT_IID_STREAM || id == ZT_CID_MEMORY_STREAM) return static_cast<ZtStream*>(this);
    return nullptr;
}

u32 MemoryStream::read(void* buffer, u32 length) {
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The minimum never exceeds length, so the cast back to u32 loses nothing. At the end of the
    // block it is 0 and the cursor stays.
    u32 count = static_cast<u32>(std::min<size_t>(length, static_cast<size_t>(end_ - position_)));
    std::memcpy(buffer, position_, count);
    position_ += count;
    return count;
}

u32 MemoryStream::write(const void* data, u32 length) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 count = static_cast<u32>(std::min<size_t>(length, static_cast<size_t>(end_ - position_)));
    if (count) std::memcpy(position_, data, count);
    position_ += count;
    return count;
}

i64 MemoryStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    const i64 capacity = end_ - start_;
    i64 base = 0;
    if (direction == ZT_SEEK_CURRENT)
        base = position_ - start_;
    else if (direction == ZT_SEEK_END)
        base = capacity;
    else if (direction != ZT_SEEK_BEGIN)
        offset = 0;  // any other direction: the start
    // Clamp without forming base + offset first: the offset may be anywhere in the 64-bit range.
    i64 target;
    // With capacity 100 and the cursor at 40, a relative offset of -50 gives 0, 70 gives 100 and
    // 10 gives 50. Since base lies in 0..capacity, neither -base nor capacity - base can overflow.
    if (offset <= -base)
        target = 0;
    else if (offset >= capacity - base)
        target = capacity;
    else
        target = base + offset;
    position_ = start_ + target;
    return target;
}

bool MemoryStream::setSize(u64 size) {
    if (size > 0xFFFFFFFFull) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (size > static_cast<u64>(end_ - start_)) return false;
    // Bytes before the new position are kept: with capacity 16, a size of 10 keeps bytes 0 to 9
    // and clears 10 to 15.
    position_ = start_ + size;
    std::memset(position_, 0, static_cast<size_t>(end_ - position_));
    return true;
}

u32 MemoryStream::getStat(ZtStat* stat) {
    if (stat) {
        stat->setUsageMask(0);
        stat->setSize(static_cast<u64>(end_ - start_));
    }
    u32 caps =
        ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE | ZT_CAP_READ2;
    // The end bit follows the cursor: it is set once position_ reaches end_, even before a read
    // has returned 0, and a seek back clears it.
    if (position_ == end_) caps |= ZT_CAP_AT_END;
    return caps;
}

bool MemoryStream::reserve(u32 count, u32) {
    return setSize(static_cast<u64>(position_ - start_) + count);
}

void MemoryStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

ZtPtr<ZtStream> ztCreateMemoryStream(u8* block, u32 size) {
    return MemoryStream::create(block, size);
}
