// Huffman code building for the Deflate family: length-limited code lengths from symbol
// frequencies and canonical codes for the encoder, and the two-level lookup tables the decoder
// reads symbols with.
#pragma once

#include "core/zt_types.h"

namespace huffman {

// Code lengths of at most `maxBits` for symbols 0..n-1 (n <= 288) from their frequencies, then
// their canonical codes (bit-reversed, ready to be written least significant bit first). With
// fewer than two used symbols the one used symbol (or symbol 0) gets length 1.
void buildCode(u32 n, u32 maxBits, const u16* frequencies, u8* lengths, u16* codes);

// Canonical codes for the given lengths, each reversed over its length; length 0 gives code 0.
void makeCodes(u32 n, const u8* lengths, u16* codes);

// Decoder table entries. A leaf holds the symbol in bits 0-15 and the bits it consumes in bits
// 16-23 (counted from the start of its table level). A link (kLink) holds the offset of a second
// level table in bits 0-15 and that table's index width in bits 16-23. An entry no code reaches
// has kInvalid set.
inline constexpr u32 kLink = 0x80000000u;
inline constexpr u32 kInvalid = 0x40000000u;

enum class TableResult { ok, bad };

// Builds the decoder table for lengths[0..n-1] (each 0..15) with a first level of `rootBits`
// bits into `table` (capacity entries). A code set must be complete, or hold at most one code
// (which may be incomplete); an over-subscribed or otherwise incomplete set is refused.
TableResult buildDecodeTable(const u8* lengths, u32 n, u32 rootBits, u32* table, u32 capacity);

}  // namespace huffman
