#include "compression/bzip2_blocks.h"

#include <cstdlib>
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

void putHeader(std::vector<u8>& out, u8 level) { out.insert(out.end(), {'B', 'Z', 'h', level}); }

// Bits written first-highest into a byte vector; the bits not yet making a byte are the low
// `count` bits of `acc`.
struct BitAppender {
    std::vector<u8>& out;
    u64& acc;
    u32& count;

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
    // Ends a stream: the end mark, the stream's CRC, and padding to a byte.
    void end(u32 crc) {
        put(static_cast<u32>(kEndMark >> 24), 24);
        put(static_cast<u32>(kEndMark & 0xFFFFFF), 24);
        put(crc, 32);
        pad();
    }
    // Appends bits [begin, end) of `data`.
    void copy(const u8* data, u64 begin, u64 end) {
        const u64 whole = (end - begin) / 8;
        const size_t from = static_cast<size_t>(begin / 8);
        const u32 shift = static_cast<u32>(begin % 8);
        const size_t at = out.size();
        out.resize(at + whole);
        u8* to = out.data() + at;
        const u32 keep = (1u << count) - 1;
        u32 held = static_cast<u32>(acc) & keep;
        // Source byte k is the low bits of data[from + k] and the high bits of the next; what is
        // held goes in front of it, and as many of its low bits are held in turn.
        for (u64 k = 0; k < whole; ++k) {
            const u32 b =
                shift == 0
                    ? data[from + k]
                    : ((data[from + k] << shift) | (data[from + k + 1] >> (8 - shift))) & 0xFF;
            to[k] = static_cast<u8>((held << (8 - count)) | (b >> count));
            held = b & keep;
        }
        acc = held;
        const u32 rest = static_cast<u32>((end - begin) % 8);
        if (rest) put(readBits(data, begin + whole * 8, rest), rest);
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
    putHeader(out, level);
    const u32 crc = readBits(data, begin + kMarkBits, 32);
    u64 acc = 0;
    u32 count = 0;
    BitAppender bits{out, acc, count};
    bits.copy(data, begin, end);
    bits.end(crc);
}

bool StreamJoiner::append(const u8* stream, size_t size) {
    // The header, the block mark and CRC, and the end mark with the CRC again (one block
    // combines to its own); the padding after them is zeros, and one of 0 to 7 bits is it.
    constexpr u64 kBlockStart = kHeaderBytes * 8;
    constexpr u64 kTrailerBits = kMarkBits + 32;
    if (size < kHeaderBytes + 2 * (kMarkBits + 32) / 8 || stream[0] != 'B' || stream[1] != 'Z' ||
        stream[2] != 'h' || stream[3] != level_)
        return false;
    const auto markAt = [&](u64 bit) {
        return (u64{readBits(stream, bit, 24)} << 24 | readBits(stream, bit + 24, 24));
    };
    if (markAt(kBlockStart) != kBlockMark) return false;
    const u32 crc = readBits(stream, kBlockStart + kMarkBits, 32);
    const u64 total = u64{size} * 8;
    u64 end = 0;
    for (u32 pad = 0; pad < 8 && !end; ++pad) {
        const u64 at = total - kTrailerBits - pad;
        if (markAt(at) == kEndMark && readBits(stream, at + kMarkBits, 32) == crc &&
            (pad == 0 || readBits(stream, total - pad, pad) == 0))
            end = at;
    }
    if (end <= kBlockStart + kMarkBits + 32) return false;
    begin();
    BitAppender bits{out_, acc_, count_};
    bits.copy(stream, kBlockStart, end);
    combined_ = combineCrc(combined_, crc);
    return true;
}

void StreamJoiner::finish() {
    begin();
    BitAppender{out_, acc_, count_}.end(combined_);
}

void StreamJoiner::begin() {
    if (begun_) return;
    putHeader(out_, level_);
    begun_ = true;
}

KeptMemory::~KeptMemory() {
    for (u8* block : kept_) std::free(block);
}

void KeptMemory::bind(bz_stream& bz) noexcept {
    bz.bzalloc = &KeptMemory::take;
    bz.bzfree = &KeptMemory::give;
    bz.opaque = this;
}

void* KeptMemory::take(void* opaque, int count, int size) {
    auto* memory = static_cast<KeptMemory*>(opaque);
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(size);
    {
        std::lock_guard<std::mutex> lock(memory->mutex_);
        for (auto it = memory->kept_.begin(); it != memory->kept_.end(); ++it) {
            size_t keptBytes;
            std::memcpy(&keptBytes, *it, sizeof keptBytes);
            if (keptBytes != bytes) continue;
            u8* block = *it;
            memory->kept_.erase(it);
            return block + kSizeRoom;
        }
    }
    auto* block = static_cast<u8*>(std::malloc(bytes + kSizeRoom));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    return block + kSizeRoom;
}

void KeptMemory::give(void* opaque, void* given) {
    if (!given) return;
    auto* memory = static_cast<KeptMemory*>(opaque);
    u8* block = static_cast<u8*>(given) - kSizeRoom;
    {
        std::lock_guard<std::mutex> lock(memory->mutex_);
        // reserve() made room for `most_`: keeping never allocates.
        if (memory->kept_.size() < memory->most_) {
            memory->kept_.push_back(block);
            return;
        }
    }
    std::free(block);
}

}  // namespace bzip2_blocks
