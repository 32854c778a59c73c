/*
 * Supplies the default allocation callbacks and the fixed work-area sizes, with a lookup that maps
 * a method number to one of them.
 */
#include "compression/codec/codec_library.h"

#include <cstdlib>

// calloc zeroes the block and answers null if count times size overflows.
void* _ZtKestrum_zalloc(void*, u32 count, u32 size) {
    return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void _ZtKestrum_zfree(void*, void* block) {
    if (block) std::free(block);
}

u32 ztGetImplodeBufferSize() { return 36354; }
u32 ztGetExplodeBufferSize() { return 12616; }
u32 ztGetExplBufferSize() { return 30490; }
u32 ztGetShrunkBufferSize() { return 49549; }
u32 ztGetZOSCMPSCBufferSize() { return 604; }
u32 ztGetBzip2BufferSize() { return 16536; }
u32 ztGetBunzip2BufferSize() { return 16536; }
// The stream sizes differ from the callback ones (36346 against 36354), and ztGetBufferSize does
// not answer them.
u32 ztGetImplodeStreamBufferSize() { return 36346; }
u32 ztGetExplodeStreamBufferSize() { return 12624; }

u32 ztGetBufferSize(u32 method) {
    switch (method) {
        case 8:
        case 9: return ztGetDeflateBufferSize();
        case 10: return ztGetImplodeBufferSize();
        case 12: return ztGetBzip2BufferSize();
        case 0x8001: return ztGetShrunkBufferSize();
        case 0x8006: return ztGetExplBufferSize();
        case 0x8008:
        case 0x8009: return ztGetInflateBufferSize();
        case 0x800A: return ztGetExplodeBufferSize();
        case 0x800C: return ztGetBunzip2BufferSize();
        case 0x8010: return ztGetZOSCMPSCBufferSize();
        // An unlisted method gets the inflate size, not 0, so the answer cannot show whether a
        // method is supported.
        default: return ztGetInflateBufferSize();
    }
}

u32 ztGetInflateBufferSize() { return 135032; }
