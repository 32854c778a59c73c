// Crafted Deflate streams for the decoder tests, written bit by bit: hostile or rare shapes that
// no encoder here produces.
#pragma once

#include "deflate_codec_helpers.h"

namespace {

// Builds crafted streams bit by bit.
struct BitWriter {
    Bytes out;
    u32 used = 0;
    void put(u32 value, u32 n) {  // least significant bit first
        for (u32 i = 0; i < n; ++i) {
            if (used % 8 == 0) out.push_back(0);
            out.back() |= static_cast<u8>(((value >> i) & 1) << (used % 8));
            ++used;
        }
    }
    void code(u32 code, u32 n) {  // Huffman codes go most significant bit first
        for (u32 i = n; i-- > 0;) put((code >> i) & 1, 1);
    }
};

Bytes repeatFirst() {
    BitWriter w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
    w.put(1, 3), w.put(0, 3), w.put(0, 3), w.put(1, 3);  // lengths of 16, 17, 18, 0
    w.code(1, 1);                                        // symbol 16 first
    w.put(0, 8);
    return w.out;
}

// A dynamic block whose code-length code gives 0 and 18 one bit each, then two runs of 138 zeros:
// past the 258 lengths the header announced.
Bytes repeatPastTheLengths() {
    BitWriter w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
    w.put(0, 3), w.put(0, 3), w.put(1, 3), w.put(1, 3);  // lengths of 16, 17, 18, 0
    w.code(1, 1), w.put(127, 7);                         // 18: 138 zeros
    w.code(1, 1), w.put(127, 7);                         // 18: 138 more
    return w.out;
}

// A dynamic block whose code-length code is one code of one bit (symbol 18, codeword 0), then
// the codeword 1, which no symbol has.
Bytes unusedCodeLengthCodeword() {
    BitWriter w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
    w.put(0, 3), w.put(0, 3), w.put(1, 3), w.put(0, 3);  // lengths of 16, 17, 18, 0
    w.code(1, 1);
    return w.out;
}

Bytes distanceBeforeStart() {
    BitWriter w;
    w.put(1, 1), w.put(1, 2);
    w.code(0x30 + 'a', 8);  // literal 'a'
    w.code(1, 7);           // length 3
    w.code(1, 5);           // distance 2: one byte before the output began
    w.code(0, 7);
    return w.out;
}

// 40000 stored bytes, then a match with distance symbol 30 (32769 back): valid only in Deflate64.
Bytes distanceSymbolThirty() {
    BitWriter w;
    w.put(0, 1), w.put(0, 2);
    w.used = static_cast<u32>(w.out.size()) * 8;  // stored data starts on a byte boundary
    const u32 n = 40000;
    w.put(n, 16), w.put(~n & 0xFFFF, 16);
    for (u32 i = 0; i < n; ++i) w.put(i & 0xFF, 8);
    w.put(1, 1), w.put(1, 2);
    w.code(1, 7);   // length 3
    w.code(30, 5);  // distance symbol 30
    w.put(0, 14);
    w.code(0, 7);  // end of block
    return w.out;
}

// One fixed-code block: `literals` bytes ('a', 'b', ... 'z', 'a' ...), then a match of `length`
// (3 to 10) bytes at `distance`, then `after` more literals and the end of the block.
Bytes fixedMatch(u32 literals, u32 length, u32 distance, bool final = true, u32 after = 0) {
    BitWriter w;
    w.put(final ? 1 : 0, 1), w.put(1, 2);
    for (u32 i = 0; i < literals; ++i) w.code(0x30 + 'a' + i % 26, 8);
    w.code(1 + (length - 3), 7);
    // Distance symbols: bases 1, 2, 3, 4, then two per power of two, with extra bits to match.
    u32 symbol = 0, base = 1, extra = 0;
    while (symbol < 29) {
        const u32 nextExtra = symbol + 1 < 4 ? 0 : (symbol + 1) / 2 - 1;
        const u32 nextBase = base + (1u << extra);
        if (distance < nextBase) break;
        ++symbol, base = nextBase, extra = nextExtra;
    }
    w.code(symbol, 5);
    w.put(distance - base, extra);
    for (u32 i = 0; i < after; ++i) w.code(0x30 + 'a' + i % 26, 8);
    w.code(0, 7);
    return w.out;
}

// A dynamic block whose code-length code gives four symbols one bit each: over-subscribed.
Bytes oversubscribedCodeLengths() {
    BitWriter w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(0, 4);
    for (int i = 0; i < 4; ++i) w.put(1, 3);
    w.put(0, 16);
    return w.out;
}

// A dynamic block whose literal/length code has two codes of two bits (0 and 256): incomplete.
Bytes incompleteLiteralCode() {
    BitWriter w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5);
    // Code-length code lengths, sent in the order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3,
    // 13, 2 (16 entries): 18 gets 1 bit, 0 and 2 get 2 bits.
    w.put(16 - 4, 4);
    const u32 lens[16] = {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (u32 l : lens) w.put(l, 3);
    // Canonical codes: 18 -> 0 (1 bit); 0 -> 10, 2 -> 11 (2 bits).
    w.code(3, 2);                 // literal 0: length 2
    w.code(0, 1), w.put(127, 7);  // 18: 138 zeros (1 .. 138)
    w.code(0, 1), w.put(106, 7);  // 18: 117 zeros (139 .. 255)
    w.code(3, 2);                 // 256: length 2
    w.code(2, 2);                 // the one distance length: 0
    w.put(0, 16);
    return w.out;
}

}  // namespace
