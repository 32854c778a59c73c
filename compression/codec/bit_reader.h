// The Deflate bit reader: a 64-bit buffer filled least significant byte first from an input
// block. Refilling the block is the owner's business (a callback, or a stream record's window).
// The bits above `count` are either zero or the input that follows, so a refill may OR whole
// words in (the decoder's fast loop does, from 8 bytes at a time).
#pragma once

#include "core/zt_types.h"

struct BitReader {
    u64 bits = 0;   // unconsumed bits, next bit in bit 0
    u32 count = 0;  // valid bits in `bits`
    const u8* in = nullptr;
    const u8* end = nullptr;

    // Tops the buffer up to at least 56 bits: a whole word when the block has 8 more bytes.
    inline void refill() {
        if (end - in >= 8) {
            u64 word;
            __builtin_memcpy(&word, in, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            bits |= word << count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            refillSlow();
        }
    }
    // Loads whole bytes while they fit and the block has them.
    inline void refillSlow() {
        while (count <= 56 && in < end) {
            bits |= static_cast<u64>(*in++) << count;
            count += 8;
        }
    }
    inline u32 peek(u32 n) const { return static_cast<u32>(bits & ((u64{1} << n) - 1)); }
    inline void drop(u32 n) {
        bits >>= n;
        count -= n;
    }
    inline u32 take(u32 n) {
        u32 v = peek(n);
        drop(n);
        return v;
    }
};
