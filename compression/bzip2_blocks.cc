#include "compression/bzip2_blocks.h"

#include <cstring>

namespace bzip2_blocks {
namespace {

constexpr u64 kMarkMask = (u64{1} << kMarkBits) - 1;

// For each byte value: bit s (0 to 7) when it is the second byte of the block mark beginning s
// bits into the byte before, bit 8 + s for the end mark. The second byte lies wholly inside a
// mark at every shift, so a byte whose entry is 0 rules out a mark beginning in the byte before.
struct SecondByteTable {
    u16 shifts[256];
    constexpr SecondByteTable() : shifts() {
        for (u32 s = 0; s < 8; ++s) {
            shifts[(kBlockMark >> (32 + s)) & 0xFF] |= static_cast<u16>(1u << s);
            shifts[(kEndMark >> (32 + s)) & 0xFF] |= static_cast<u16>(1u << (8 + s));
        }
    }
};
constexpr SecondByteTable kSecondByte;

// The 64 bits from data[i], big-endian, zeros past the end.
u64 load64(const u8* data, size_t size, size_t i) {
    u8 bytes[8] = {};
    std::memcpy(bytes, data + i, size - i < 8 ? size - i : 8);
    u64 v = 0;
    for (u8 b : bytes) v = (v << 8) | b;
    return v;
}

// Bits written first-highest into a byte vector.
struct BitAppender {
    std::vector<u8>& out;
    u64 acc = 0;
    u32 count = 0;

    void put(u32 value, u32 bits) {  // bits <= 32
        acc = (acc << bits) | value;
        count += bits;
        while (count >= 8) {
            count -= 8;
            out.push_back(static_cast<u8>(acc >> count));
        }
    }
    void pad() {
        if (count) put(0, 8 - count);
    }
};

}  // namespace

Mark findMark(const u8* data, size_t size, u64 fromBit, u64* at) {
    if (size < kMarkBits / 8) return Mark::none;
    // A mark s bits into byte i ends in byte i + 5 (s = 0) or i + 6.
    const size_t last = size - kMarkBits / 8 + 1;  // one past the last byte a mark can begin in
    for (size_t i = static_cast<size_t>(fromBit / 8); i < last; ++i) {
        u32 shifts = kSecondByte.shifts[data[i + 1]];
        if (!shifts) continue;
        if (i == fromBit / 8) {
            const u32 below = (1u << (fromBit % 8)) - 1;  // shifts before fromBit
            shifts &= ~(below | (below << 8));
        }
        const u64 word = load64(data, size, i);
        for (u32 s = 0; s < 8; ++s) {
            if (!(shifts & (0x101u << s))) continue;
            if (s && i + kMarkBits / 8 >= size) break;  // the mark would run past the data
            const u64 bits = (word >> (16 - s)) & kMarkMask;
            const u64 found = static_cast<u64>(i) * 8 + s;
            if ((shifts & (1u << s)) && bits == kBlockMark) {
                *at = found;
                return Mark::block;
            }
            if ((shifts & (0x100u << s)) && bits == kEndMark) {
                *at = found;
                return Mark::end;
            }
        }
    }
    return Mark::none;
}

u32 readBits(const u8* data, u64 bit, u32 count) {
    u64 v = 0;
    const u64 first = bit / 8;
    const u32 skip = static_cast<u32>(bit % 8);
    const u32 bytes = (skip + count + 7) / 8;  // at most 5
    for (u32 k = 0; k < bytes; ++k) v = (v << 8) | data[first + k];
    v >>= bytes * 8 - skip - count;
    return static_cast<u32>(v & ((u64{1} << count) - 1));
}

void blockStream(const u8* data, u64 begin, u64 end, u8 level, std::vector<u8>& out) {
    out.reserve(out.size() + static_cast<size_t>((end - begin) / 8) + 16);
    out.insert(out.end(), {'B', 'Z', 'h', level});
    const u32 crc = readBits(data, begin + kMarkBits, 32);
    const u64 whole = (end - begin) / 8;
    const size_t from = static_cast<size_t>(begin / 8);
    const u32 shift = static_cast<u32>(begin % 8);
    if (shift == 0) {
        out.insert(out.end(), data + from, data + from + whole);
    } else {
        const size_t at = out.size();
        out.resize(at + whole);
        u8* to = out.data() + at;
        // Byte k of the block is the low bits of data[from + k] and the high bits of the next.
        for (u64 k = 0; k < whole; ++k) {
            to[k] =
                static_cast<u8>((data[from + k] << shift) | (data[from + k + 1] >> (8 - shift)));
        }
    }
    BitAppender bits{out};
    const u32 rest = static_cast<u32>((end - begin) % 8);
    if (rest) bits.put(readBits(data, begin + whole * 8, rest), rest);
    bits.put(static_cast<u32>(kEndMark >> 24), 24);
    bits.put(static_cast<u32>(kEndMark & 0xFFFFFF), 24);
    bits.put(crc, 32);
    bits.pad();
}

}  // namespace bzip2_blocks
