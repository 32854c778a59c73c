#include "compression/part_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace {

// A new buffer of this size or more has its pages made resident in one call, instead of faulted
// in one at a time as the part writes them: a part fills its data buffer, and the larger part of
// its output one. A kernel without the call leaves them to the faults.
constexpr size_t kPopulateFrom = 256u << 10;

void populate(u8* bytes, size_t length) noexcept {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only the whole pages inside the buffer: the ones around it may belong to other blocks.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + length) & ~(page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)length;
#endif
}

}  // namespace

PartBuffers::PartBuffers(u32 keep) : keep_(keep) {
    // give never allocates.
    kept_.reserve(keep);
}

std::vector<u8> PartBuffers::take(size_t capacity) {
    std::vector<u8> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t best = kept_.size();
        for (size_t i = 0; i < kept_.size(); ++i) {
            const size_t room = kept_[i].capacity();
            if (room >= capacity && (best == kept_.size() || room < kept_[best].capacity()))
                best = i;
        }
        if (best != kept_.size()) {
            buffer = std::move(kept_[best]);
            if (best + 1 != kept_.size()) kept_[best] = std::move(kept_.back());
            kept_.pop_back();
        }
    }
    if (buffer.capacity() < capacity) {
        buffer.reserve(capacity);
        if (capacity >= kPopulateFrom) populate(buffer.data(), capacity);
    }
    return buffer;
}

void PartBuffers::give(std::vector<u8>&& buffer) noexcept {
    std::vector<u8> dropped = std::move(buffer);
    dropped.clear();
    if (dropped.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < keep_) {
        kept_.push_back(std::move(dropped));
        return;
    }
    size_t smallest = 0;
    for (size_t i = 1; i < kept_.size(); ++i) {
        if (kept_[i].capacity() < kept_[smallest].capacity()) smallest = i;
    }
    if (!kept_.empty() && kept_[smallest].capacity() < dropped.capacity())
        std::swap(kept_[smallest], dropped);
    // `dropped` (the smallest) is freed on leaving, after the lock.
}

u32 PartBuffers::keptCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<u32>(kept_.size());
}
