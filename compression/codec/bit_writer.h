// The Deflate bit writer: values go into a 64-bit accumulator least significant bit first and
// leave in 32-bit words into an output block, which its owner empties when it fills.
#pragma once

#include <cstring>

#include "core/zt_types.h"

struct BitWriter {
    u64 bits = 0;
    u32 count = 0;  // valid bits in `bits` (below 32 between calls)
    u8* out = nullptr;
    u32 pos = 0;   // bytes used in the output block
    u32 size = 0;  // usable size of the output block (a multiple of 4)

    // Room for one more word; the owner empties the block when this answers false.
    bool hasRoom() const { return pos + 4 <= size; }

    // n <= 32. The caller guarantees room for one word.
    inline void put(u32 value, u32 n) {
        bits |= static_cast<u64>(value) << count;
        count += n;
        if (count >= 32) {
            u32 word = static_cast<u32>(bits);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
            word = __builtin_bswap32(word);
#endif
            std::memcpy(out + pos, &word, 4);
            pos += 4;
            bits >>= 32;
            count -= 32;
        }
    }
    // n <= 56 - 7 = 49 bits, without a branch: the accumulator's whole bytes go out at once,
    // as one 8-byte store of which only the complete bytes count. The caller guarantees room
    // for 8 bytes.
    inline void putFast(u64 value, u32 n) {
        bits |= value << count;
        count += n;
        u64 word = bits;
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        std::memcpy(out + pos, &word, 8);
        pos += count >> 3;
        bits >>= count & 56;
        count &= 7;
    }
    // Moves the whole bytes of the accumulator to the block (room for 4 bytes is guaranteed).
    inline void flushBytes() {
        while (count >= 8) {
            out[pos++] = static_cast<u8>(bits);
            bits >>= 8;
            count -= 8;
        }
    }
};
