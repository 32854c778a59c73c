// ItemPool: fixed-size slots for the objects an archive's directory holds one of per entry. A
// loaded archive of a hundred thousand entries would otherwise pay the allocator's header and its
// rounding to the next size class on every item; the pool packs the slots of one size into 256 KiB
// slabs mapped from the system instead, whose pages become resident only as slots are used. A
// slab is unmapped as soon as its last slot is released (one empty slab is kept for the next
// load), so closing an archive gives its memory back.
//
// An item class serves its operator new and delete from one pool of its own size (a static that
// is never destroyed, so items released late in the process still find it). Any thread may
// allocate and release; a mutex guards the slabs.
#pragma once

#include <cstddef>
#include <mutex>

#include "core/zt_types.h"

class ItemPool {
public:
    // The bytes of one slab, and its alignment: a slot finds its slab by masking its address.
    static constexpr size_t kSlabSize = 256 * 1024;

    // Slots of `slotSize` bytes (rounded up to 8), for objects aligned to at most 8.
    explicit ItemPool(size_t slotSize) noexcept;
    ItemPool(const ItemPool&) = delete;
    ItemPool& operator=(const ItemPool&) = delete;
    // Frees the slabs; slots still in use must not be released afterwards.
    ~ItemPool();

    // A slot, or null when no slab can be had.
    void* allocate() noexcept;
    // Returns a slot from allocate. Null: nothing.
    void release(void* slot) noexcept;

    size_t slotSize() const noexcept { return slotSize_; }
    size_t slotsPerSlab() const noexcept { return slotsPerSlab_; }
    // The slabs held (in use or kept empty) and the slots in use.
    size_t slabCount() const;
    size_t slotsInUse() const;

    struct Slab;

private:
    Slab* newSlab() noexcept;
    void freeSlab(Slab* slab) noexcept;
    void unlink(Slab* slab) noexcept;
    void pushAvailable(Slab* slab) noexcept;

    mutable std::mutex mutex_;
    Slab* available_ = nullptr;  // slabs with a free slot, doubly linked
    Slab* spare_ = nullptr;      // one empty slab kept for the next allocation
    size_t slotSize_;
    size_t slotsPerSlab_;
    size_t slabs_ = 0;
    size_t inUse_ = 0;
};
