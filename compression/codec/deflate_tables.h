// Constant tables of the Deflate and Deflate64 bit formats, shared by encoder and decoder.
#pragma once

#include "core/zt_types.h"

namespace deflate {

inline constexpr u32 kEndOfBlock = 256;
inline constexpr u32 kLitLenSymbols = 288;
inline constexpr u32 kDistSymbols = 32;
inline constexpr u32 kCodeLenSymbols = 19;
inline constexpr u32 kMaxCodeBits = 15;

// Order in which the code-length code lengths are sent.
inline constexpr u8 kCodeLenOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length symbols 257..287: base length and extra bits. Symbol 285 is 258 without extra bits in
// Deflate; Deflate64 gives it base 3 and 16 extra bits (the decoder patches that in). 286 and 287
// continue the progression; they are decoded, never produced.
inline constexpr u16 kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10,  11, 13, 15,
                                        17, 19,  23,  27,  31,  35,  43,  51,  59, 67, 83,
                                        99, 115, 131, 163, 195, 227, 258, 323, 387};
inline constexpr u8 kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 6, 6};

// Distance symbols 0..31 (30 and 31 only in Deflate64 streams).
inline constexpr u32 kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                      17,   25,   33,   49,    65,    97,    129,   193,
                                      257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                      4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr u8 kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// length - 3 (0..255) -> length symbol - 257; distance - 1 (0..255) -> distance symbol;
// (distance - 1) >> 7 (2..511) -> distance symbol.
struct SymbolTables {
    u8 lenLog4[256];
    u8 distLow[256];
    u8 distHi[512];
};

constexpr SymbolTables buildSymbolTables() {
    SymbolTables t{};
    for (u32 s = 0; s < 28; ++s) {
        u32 from = kLengthBase[s] - 3u;
        u32 to = from + (1u << kLengthExtra[s]);
        for (u32 l = from; l < to && l < 256; ++l) t.lenLog4[l] = static_cast<u8>(s);
    }
    t.lenLog4[255] = 28;
    for (u32 s = 0; s < 32; ++s) {
        u32 from = kDistBase[s] - 1;
        u32 to = from + (1u << kDistExtra[s]);
        for (u32 d = from; d < to; ++d) {
            if (d < 256)
                t.distLow[d] = static_cast<u8>(s);
            else
                t.distHi[d >> 7] = static_cast<u8>(s);
        }
    }
    return t;
}

inline constexpr SymbolTables kSymbolTables = buildSymbolTables();

inline u32 lengthSymbol(u32 lengthMinus3) {  // 257..285 (Deflate64 lengths above 258 use 285)
    return lengthMinus3 > 254 ? 285 : 257 + kSymbolTables.lenLog4[lengthMinus3];
}
inline u32 distSymbol(u32 distMinus1) {
    return distMinus1 <= 255 ? kSymbolTables.distLow[distMinus1]
                             : kSymbolTables.distHi[distMinus1 >> 7];
}

}  // namespace deflate
