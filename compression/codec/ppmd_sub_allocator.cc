#include <cstdlib>
#include <new>

#include "compression/codec/ppmd_codec.h"
#include "compression/codec/ppmd_model.h"

// The block and the model's tables, owned for one encode or decode call.
struct PpmdSubAllocator {
    u8* block = nullptr;
    u32 size = 0;
    ppmd::Model* model = nullptr;
};

PpmdSubAllocator* StartSubAllocatorBytes(u32 sizeBytes) {
    if (sizeBytes < 2048 || sizeBytes > 0xFFFFFFFFu - 36) return nullptr;
    auto* allocator = new (std::nothrow) PpmdSubAllocator;
    if (!allocator) return nullptr;
    // 4 leading bytes keep offset 0 free as the null reference; a zeroed block keeps every byte
    // the bookkeeping may look at defined.
    u32 alignOffset = 4 - (sizeBytes & 3);
    allocator->block =
        static_cast<u8*>(std::calloc(1, static_cast<size_t>(alignOffset) + sizeBytes));
    allocator->model = new (std::nothrow) ppmd::Model(allocator->block, sizeBytes);
    if (!allocator->block || !allocator->model) {
        StopSubAllocator(allocator);
        return nullptr;
    }
    allocator->size = sizeBytes;
    return allocator;
}

PpmdSubAllocator* StartSubAllocator(u32 sizeMiB) {
    if (sizeMiB == 0 || sizeMiB > 256) return nullptr;
    return StartSubAllocatorBytes(sizeMiB << 20);
}

void StopSubAllocator(PpmdSubAllocator* allocator) noexcept {
    if (!allocator) return;
    delete allocator->model;
    std::free(allocator->block);
    delete allocator;
}

ppmd::Model* ppmdModelOf(PpmdSubAllocator* allocator) {
    return allocator ? allocator->model : nullptr;
}
