// The block structure of a BZip2 stream, for decoding its blocks apart: a stream is "BZh" and a
// level digit, then blocks that each begin with a 48-bit mark and their CRC, then a 48-bit end
// mark, the stream's combined CRC and padding to a byte. Blocks are not byte-aligned, and only
// the marks tell where one ends. A block cut out and given a header and an end mark whose CRC is
// its own is a whole stream that libbz2 decodes and checks alone.
#pragma once

#include <cstddef>
#include <vector>

#include "core/zt_types.h"

namespace bzip2_blocks {

inline constexpr u64 kBlockMark = 0x314159265359;
inline constexpr u64 kEndMark = 0x177245385090;
inline constexpr u32 kMarkBits = 48;
inline constexpr u32 kHeaderBytes = 4;  // "BZh" and the level digit

enum class Mark { none, block, end };

// The first block or end mark that begins at a bit offset of at least `fromBit` and lies wholly in
// data[0, size) (bit 0 is the top bit of data[0]); its offset goes to *at. A mark can also occur
// by chance inside a block's coded bits: a caller checks what it cuts out.
Mark findMark(const u8* data, size_t size, u64 fromBit, u64* at);

// `count` (at most 32) bits from bit offset `bit`, the first one the highest; they must lie in
// the data.
u32 readBits(const u8* data, u64 bit, u32 count);

// Appends to `out` a whole stream of the one block in bits [begin, end) of data (from its mark to
// where the next mark begins): the header with `level` ('1' to '9'), the block, the end mark and
// the block's CRC as the stream's.
void blockStream(const u8* data, u64 begin, u64 end, u8 level, std::vector<u8>& out);

// The combined CRC of a stream after one more block.
inline u32 combineCrc(u32 combined, u32 blockCrc) {
    return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

}  // namespace bzip2_blocks
