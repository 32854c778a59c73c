#include "core/zt_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::atomic<ZtFreeObserver> g_freeObserver{nullptr};

// The wiping pattern varies from call to call through this counter; it only varies the
// pattern, so the unlocked read is harmless. Atomic so that the read is well defined.
std::atomic<u8> g_cleanseCounter{0};
std::mutex g_cleanseLock;
}  // namespace

void* ztBlockAlloc(size_t size, bool zero) noexcept {
    if (size == 0) return nullptr;
    return zero ? std::calloc(1, size) : std::malloc(size);
}

void ztBlockFree(void* block, size_t size) noexcept {
    if (!block) return;
    if (ZtFreeObserver observer = g_freeObserver.load(std::memory_order_acquire)) {
        observer(block, size);
    }
    std::free(block);
}

void ztSetFreeObserver(ZtFreeObserver observer) noexcept {
    g_freeObserver.store(observer, std::memory_order_release);
}

void ztCleanseMemory(void* buffer, u64 count) noexcept {
    if (!buffer || count == 0) return;
    volatile u8* bytes = static_cast<volatile u8*>(buffer);
    u32 c = g_cleanseCounter.load(std::memory_order_relaxed);
    for (u64 i = 0; i < count; ++i) {
        bytes[i] = static_cast<u8>(c);
        c = (c + 17 + (reinterpret_cast<uintptr_t>(&bytes[i + 1]) & 0xF)) & 0xFF;
    }
    if (const void* hit = std::memchr(const_cast<u8*>(bytes), static_cast<int>(c), count)) {
        c = (c + 63 + reinterpret_cast<uintptr_t>(hit)) & 0xFF;
    }
    std::lock_guard<std::mutex> lock(g_cleanseLock);
    g_cleanseCounter.store(static_cast<u8>(c), std::memory_order_relaxed);
}
