// What the engine's own allocators (the item pool, the item arena) share: marking memory they
// hold but have not handed out as poisoned under AddressSanitizer, so a use of it is reported as
// a use after free would be; and the 8-byte rounding of the pieces they hand out.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZT_MEMORY_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZT_MEMORY_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZT_MEMORY_POISON(p, n) ((void)(p), (void)(n))
#define ZT_MEMORY_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The alignment of every piece, and `n` rounded up to it.
constexpr size_t kZtPieceAlign = 8;
constexpr size_t ztPieceSize(size_t n) noexcept {
    return (n + kZtPieceAlign - 1) & ~(kZtPieceAlign - 1);
}
