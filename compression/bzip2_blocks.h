// The block structure of a BZip2 stream, for decoding its blocks apart: a stream is "BZh" and a
// level digit, then blocks that each begin with a 48-bit mark and their CRC, then a 48-bit end
// mark, the stream's combined CRC and padding to a byte. Blocks are not byte-aligned, and only
// the marks tell where one ends. A block cut out and given a header and an end mark whose CRC is
// its own is a whole stream that libbz2 decodes and checks alone. The other way round, the one
// block of each of several streams, laid one after the other between one header and one end mark,
// is one stream.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <mutex>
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

// One stream made of the blocks of streams that hold one block each, in the order they are
// appended: the header, the blocks' bits back to back, then the end mark and the CRC the blocks
// combine to.
class StreamJoiner {
public:
    explicit StreamJoiner(u8 level) : level_(level) {}

    // Appends the block of `stream`, a whole stream of one block at this level as libbz2 writes
    // it; false (nothing appended) when it is not one.
    bool append(const u8* stream, size_t size);
    // Appends the end mark and the combined CRC, padded to a byte.
    void finish();
    // The whole bytes made since the last call, to be written and cleared by the caller.
    std::vector<u8>& bytes() noexcept { return out_; }

private:
    // The header, before the first bytes.
    void begin();

    u8 level_;
    bool begun_ = false;
    u32 combined_ = 0;
    std::vector<u8> out_;
    u64 acc_ = 0;    // the last bits made, fewer than 8, in the low bits
    u32 count_ = 0;  // how many
};

// libbz2's memory for coders that start and end one after another on any thread: each takes the
// same few blocks (its state, and several hundred kilobytes per level), given back at its end and
// kept here for the next, instead of allocations of megabytes each time.
class KeptMemory {
public:
    // At most `most` freed blocks are kept.
    explicit KeptMemory(size_t most) : most_(most) { kept_.reserve(most); }
    ~KeptMemory();
    KeptMemory(const KeptMemory&) = delete;
    KeptMemory& operator=(const KeptMemory&) = delete;

    // `bz` (before its coder starts) takes its memory from here.
    void bind(bz_stream& bz) noexcept;

private:
    static constexpr size_t kSizeRoom = 16;  // a block's size sits in the 16 bytes before it
    static void* take(void* opaque, int count, int size);
    static void give(void* opaque, void* given);

    std::mutex mutex_;
    std::vector<u8*> kept_;  // starts of the allocations
    size_t most_;
};

}  // namespace bzip2_blocks
