// Memory-backed read and write callbacks for the codec fuzz targets: input handed out in small,
// varying pieces (as a pipe would), output counted and bounded.
#pragma once

#include <cstdlib>
#include <cstring>

#include "core/zt_types.h"

namespace {

struct FuzzSource {
    const u8* data;
    size_t size;
    size_t at = 0;
    u64 written = 0;
    u32 step = 1;

    static u32 read(void* buffer, u32 capacity, void* user) {
        auto* s = static_cast<FuzzSource*>(user);
        size_t left = s->size - s->at;
        size_t n = s->step % 7 == 0 ? capacity : (s->step % 13) + 1;
        s->step++;
        if (n > capacity) n = capacity;
        if (n > left) n = left;
        if (n == 0) return 0;  // an empty input may come with a null data pointer
        std::memcpy(buffer, s->data + s->at, n);
        s->at += n;
        return static_cast<u32>(n);
    }
    static void write(const void*, u32 size, void* user) {
        auto* s = static_cast<FuzzSource*>(user);
        s->written += size;
        // Hostile input is bounded by its own size: no decoder expands beyond these ratios.
        if (s->written > (s->size + 16) * 1100) std::abort();
    }
};

}  // namespace
