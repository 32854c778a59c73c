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

// Decoder table entries (u32). One lookup of the next input bits gives everything a symbol
// needs:
//   bits 0-4    the bits to consume: the codeword and the extra bits that follow it (in a
//               link, the root's bits; a subtable entry counts only the bits after the root)
//   bits 8-11   the codeword's length (the extra bits start there); in a link, the subtable's
//               index width
//   bits 16-31  the value: a literal, a base length or distance, a plain symbol, or (in a link)
//               the subtable's offset
// and one flag: kLiteral, kLink (look again in the subtable with the bits after the root), or
// kSpecial (value kEndOfBlockValue, kBadSymbolValue for a symbol valid data never holds, or
// kNoCodeValue for bits that no code uses). Entries without a flag are plain symbols, lengths
// or distances.
inline constexpr u32 kLiteral = 0x1000;
inline constexpr u32 kLink = 0x2000;
inline constexpr u32 kSpecial = 0x4000;
inline constexpr u32 kEndOfBlockValue = 0;
inline constexpr u32 kBadSymbolValue = 5;
inline constexpr u32 kNoCodeValue = 7;
inline constexpr u32 kNoCodeEntry = kSpecial | (kNoCodeValue << 16);

// The entry of one symbol before its codeword is known: flag, value and extra-bit count.
constexpr u32 symbolEntry(u32 flags, u32 value, u32 extraBits) {
    return flags | (value << 16) | extraBits;
}
inline u32 entryBits(u32 entry) { return entry & 31; }
inline u32 entryCodeLength(u32 entry) { return (entry >> 8) & 15; }
inline u32 entryValue(u32 entry) { return entry >> 16; }

enum class TableResult { ok, bad };

// Builds the decoder table for lengths[0..n-1] (each 0..15) with a first level of `rootBits`
// bits into `table` (capacity entries); count[len] is the number of symbols of each length 1..15
// (count[0] is not read), as the caller counts them while it reads the lengths, and
// symbolEntries[s] is symbol s's symbolEntry. A code set must be complete, or hold at most one
// code (which may be incomplete); an over-subscribed or otherwise incomplete set is refused.
// Complete sets of up to 288 symbols need at most 2342 entries with a 11-bit root, sets of up to
// 32 symbols at most 402 with an 8-bit root.
TableResult buildDecodeTable(const u8* lengths, u32 n, const u32* count, const u32* symbolEntries,
                             u32 rootBits, u32* table, u32 capacity);

}  // namespace huffman
