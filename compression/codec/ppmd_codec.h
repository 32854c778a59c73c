// The PPMd variant I revision 1 codec (ZIP method 98): a context model of a chosen maximum order
// (2..16 in ZIP, up to 64 here) over a sub-allocator of a chosen size, feeding a carry-less range
// coder. The PPMd streams call it; it knows nothing of engine streams.
//
// Every call keeps its state in its sub-allocator and its own frame, so separate calls run in
// parallel threads. The model must evolve identically on both sides, including when its memory runs
// out, so the sub-allocator's bookkeeping is part of the format.
#pragma once

#include "core/zt_types.h"

// The byte source and sink the codec reads coded or plain data from and writes to. The codec does
// its own buffering and calls `read` and `write` with whole blocks.
class PPMDStream {
public:
    virtual ~PPMDStream() = default;
    // One byte as 0..255, or -1 at the end of the data.
    virtual int get() = 0;
    virtual void put(int byte) = 0;
    // Up to `length` bytes; 0 at the end of the data.
    virtual u32 read(u8* buffer, u32 length) = 0;
    // All `length` bytes, or throws.
    virtual void write(const u8* data, u32 length) = 0;
};

struct PpmdSubAllocator;

// Model restoration when the memory is used up: start afresh, or cut the tree down.
enum PPMD_RESTORE : u32 {
    PPMD_RESTORE_RESTART = 0,
    PPMD_RESTORE_CUT_OFF = 1,
};

enum PPMD_RESULT : u32 {
    PPMD_OK = 0,
    PPMD_BAD_DATA = 1,    // the coded data cannot come from the encoder
    PPMD_TRUNCATED = 2,   // the coded data ended before the end-of-data code or the expected size
    PPMD_BAD_PARAMS = 3,  // order below 2 or above 64, or an unknown restoration method
};

inline constexpr u32 PPMD_MIN_ORDER = 2;
inline constexpr u32 PPMD_MAX_ORDER = 64;
inline constexpr u64 PPMD_UNKNOWN_SIZE = ~u64(0);

// A sub-allocator owning a block of `sizeMiB` MiB (1..256), or null when the block cannot be had.
PpmdSubAllocator* StartSubAllocator(u32 sizeMiB);
// The same with the size in bytes (at least 2048, at most 0xFFFFFFFF - 36).
PpmdSubAllocator* StartSubAllocatorBytes(u32 sizeBytes);
void StopSubAllocator(PpmdSubAllocator* allocator) noexcept;

// Encodes `input` until its `read` answers 0, then the end-of-data code and the range coder's final
// bytes. Returns the plain bytes read.
u64 EncodeFile(PpmdSubAllocator* allocator, PPMDStream* coded, PPMDStream* input, u32 maxOrder,
               u32 restoreMethod);

// Decodes until the end-of-data code, or until `expectedSize` bytes when it is not
// PPMD_UNKNOWN_SIZE. `*decoded` (when given) gets the plain bytes written.
PPMD_RESULT DecodeFile(PpmdSubAllocator* allocator, PPMDStream* output, PPMDStream* coded,
                       u32 maxOrder, u32 restoreMethod, u64 expectedSize = PPMD_UNKNOWN_SIZE,
                       u64* decoded = nullptr);
