// PartBuffers: the byte buffers of data compressed in parts (Deflate parts, BZip2 blocks), handed
// back when a part is done with them and taken again by the next part, of the same entry or of
// another one that shares the set. Part after part then runs in memory the process has already
// touched: no allocation, and no fresh pages for the kernel to fault in, for every megabyte
// compressed. A large buffer made new is made resident at once, which costs less than faulting its
// pages in one by one. Safe from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "core/zt_types.h"

class PartBuffers {
public:
    // Keeps at most `keep` buffers.
    explicit PartBuffers(u32 keep);
    PartBuffers(const PartBuffers&) = delete;
    PartBuffers& operator=(const PartBuffers&) = delete;

    // An empty buffer with room for at least `capacity` bytes: the smallest kept one with that
    // room, else a new one (resident at once from 256 KiB on). Out of memory throws
    // std::bad_alloc.
    std::vector<u8> take(size_t capacity);
    // Keeps `buffer`, emptied, for a later take. A full set keeps the larger buffers: the
    // smallest one goes (possibly `buffer` itself).
    void give(std::vector<u8>&& buffer) noexcept;
    // The buffers kept now (for tests).
    u32 keptCount() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<u8>> kept_;
    u32 keep_;
};
