#include "engine/item_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "engine/memory_poison.h"

// The head of a slab; the slots follow it. Slots never handed out yet lie behind `fresh` (the
// slab's pages are touched only as they are used); released ones form the free list.
struct ItemPool::Slab {
    Slab* prev = nullptr;
    Slab* next = nullptr;
    void* free = nullptr;
    size_t used = 0;
    size_t fresh = 0;
    bool listed = false;

    // The slots start behind the head, 16-byte aligned.
    static constexpr size_t kHead = 48;

    unsigned char* slot(size_t index, size_t size) noexcept {
        return reinterpret_cast<unsigned char*>(this) + kHead + index * size;
    }
};
static_assert(sizeof(ItemPool::Slab) <= ItemPool::Slab::kHead);

ItemPool::ItemPool(size_t slotSize) noexcept
    : slotSize_(ztPieceSize(slotSize < sizeof(void*) ? sizeof(void*) : slotSize)),
      slotsPerSlab_((kSlabSize - Slab::kHead) / slotSize_) {}

ItemPool::~ItemPool() {
    // Only slabs whose slots were all released are known for sure; the others are left alone
    // (an object still alive keeps its memory).
    if (spare_) freeSlab(spare_);
}

void ItemPool::freeSlab(Slab* slab) noexcept {
    ZT_MEMORY_UNPOISON(slab->slot(0, slotSize_), slotsPerSlab_ * slotSize_);
    slab->~Slab();
#if defined(__SANITIZE_ADDRESS__)
    std::free(slab);
#else
    ::munmap(slab, kSlabSize);
#endif
}

ItemPool::Slab* ItemPool::newSlab() noexcept {
    if (Slab* slab = spare_) {
        spare_ = nullptr;
        return slab;
    }
#if defined(__SANITIZE_ADDRESS__)
    // From the heap under AddressSanitizer: its leak checker scans heap blocks for the blocks
    // items own, and reports a slab whose items were all leaked.
    void* block = std::aligned_alloc(kSlabSize, kSlabSize);
    if (!block) return nullptr;
#else
    // Mapped at twice the size and trimmed to the aligned slab inside: the slab's pages become
    // resident only as its slots are used.
    void* mapped =
        ::mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kSlabSize - 1) & ~uintptr_t(kSlabSize - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (aligned + kSlabSize < start + 2 * kSlabSize)
        ::munmap(reinterpret_cast<void*>(aligned + kSlabSize),
                 start + 2 * kSlabSize - (aligned + kSlabSize));
    void* block = reinterpret_cast<void*>(aligned);
#endif
    ++slabs_;
    Slab* slab = new (block) Slab();
    ZT_MEMORY_POISON(slab->slot(0, slotSize_), slotsPerSlab_ * slotSize_);
    return slab;
}

void ItemPool::pushAvailable(Slab* slab) noexcept {
    slab->prev = nullptr;
    slab->next = available_;
    if (available_) available_->prev = slab;
    available_ = slab;
    slab->listed = true;
}

void ItemPool::unlink(Slab* slab) noexcept {
    if (slab->prev) slab->prev->next = slab->next;
    if (slab->next) slab->next->prev = slab->prev;
    if (available_ == slab) available_ = slab->next;
    slab->prev = slab->next = nullptr;
    slab->listed = false;
}

void* ItemPool::allocate() noexcept {
    if (slotsPerSlab_ == 0) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) {
        Slab* slab = newSlab();
        if (!slab) return nullptr;
        pushAvailable(slab);
    }
    Slab* slab = available_;
    void* slot;
    if (slab->free) {
        slot = slab->free;
        ZT_MEMORY_UNPOISON(slot, slotSize_);
        slab->free = *static_cast<void**>(slot);
    } else {
        slot = slab->slot(slab->fresh++, slotSize_);
        ZT_MEMORY_UNPOISON(slot, slotSize_);
    }
    ++slab->used;
    ++inUse_;
    if (!slab->free && slab->fresh == slotsPerSlab_) unlink(slab);
    return slot;
}

void ItemPool::release(void* slot) noexcept {
    if (!slot) return;
    auto* slab =
        reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(slot) & ~uintptr_t(kSlabSize - 1));
    std::lock_guard<std::mutex> lock(mutex_);
    *static_cast<void**>(slot) = slab->free;
    slab->free = slot;
    ZT_MEMORY_POISON(slot, slotSize_);
    --slab->used;
    --inUse_;
    if (slab->used == 0) {
        if (slab->listed) unlink(slab);
        if (!spare_) {
            slab->free = nullptr;
            slab->fresh = 0;
            spare_ = slab;
        } else {
            --slabs_;
            freeSlab(slab);
        }
    } else if (!slab->listed) {
        pushAvailable(slab);
    }
}

size_t ItemPool::slabCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slabs_;
}

size_t ItemPool::slotsInUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}
