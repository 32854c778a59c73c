#include "compression/codec/huffman.h"

#include <cstring>

namespace huffman {
namespace {

struct ByteReversal {
    u8 r[256];
    constexpr ByteReversal() : r() {
        for (u32 b = 0; b < 256; ++b) {
            u32 v = 0;
            for (u32 i = 0; i < 8; ++i) v |= ((b >> i) & 1) << (7 - i);
            r[b] = static_cast<u8>(v);
        }
    }
};
constexpr ByteReversal kByteReversal;

// The low `length` bits of code (length <= 16) in reverse order.
inline u16 reverseBits(u32 code, u32 length) {
    u32 r16 =
        (static_cast<u32>(kByteReversal.r[code & 0xFF]) << 8) | kByteReversal.r[(code >> 8) & 0xFF];
    return static_cast<u16>(r16 >> (16 - length));
}

// Min-heap on weight over node numbers at positions 1..size. Of two equal children the right
// one is taken, and a node sinks while it weighs at least as much as that child.
inline void siftDown(u16* heap, u32 size, u32 position, const u16* weight) {
    u16 node = heap[position];
    while (2 * position <= size) {
        u32 child = 2 * position;
        if (child < size && weight[heap[child + 1]] <= weight[heap[child]]) ++child;
        if (weight[node] < weight[heap[child]]) break;
        heap[position] = heap[child];
        position = child;
    }
    heap[position] = node;
}

}  // namespace

void makeCodes(u32 n, const u8* lengths, u16* codes) {
    u32 count[16] = {};
    for (u32 s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    u32 next[16] = {};
    u32 code = 0;
    for (u32 bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (u32 s = 0; s < n; ++s) {
        u32 len = lengths[s];
        codes[s] = len ? reverseBits(next[len]++, len) : 0;
    }
}

void buildCode(u32 n, u32 maxBits, const u16* frequencies, u8* lengths, u16* codes) {
    // Nodes: symbols 0..n-1, then inner nodes numbered downward to the root, n.
    u16 heap[2 * 288];
    u16 weight[2 * 288];
    i16 parent[2 * 288];
    u16 leafOrder[288];
    u32 leaves = 0;
    std::memset(lengths, 0, n);
    for (u32 s = 0; s < n; ++s) {
        weight[s] = frequencies[s];
        if (frequencies[s]) heap[++leaves] = static_cast<u16>(s);
    }
    if (leaves < 2) {
        u32 s = leaves == 1 ? heap[1] : 0;
        std::memset(codes, 0, n * sizeof(u16));
        lengths[s] = 1;
        return;
    }
    u32 size = leaves;
    for (u32 p = size / 2; p >= 1; --p) siftDown(heap, size, p, weight);
    u32 ordered = 0;
    u32 nextNode = n + leaves - 2;
    while (size > 1) {
        u16 x = heap[1];
        if (x < n) leafOrder[ordered++] = x;
        heap[1] = heap[size--];
        siftDown(heap, size, 1, weight);
        u16 y = heap[1];
        if (y < n) leafOrder[ordered++] = y;
        u16 z = static_cast<u16>(nextNode--);
        weight[z] = static_cast<u16>(weight[x] + weight[y]);
        heap[1] = z;
        siftDown(heap, size, 1, weight);
        parent[x] = static_cast<i16>(z);
        parent[y] = static_cast<i16>(-static_cast<i32>(z));
    }
    const u32 root = n;
    u32 count[16] = {};
    for (u32 i = 0; i < ordered; ++i) {
        u32 node = leafOrder[i];
        u32 depth = 0;
        while (node != root) {
            i32 p = parent[node];
            node = static_cast<u32>(p < 0 ? -p : p);
            ++depth;
        }
        ++count[depth > maxBits ? maxBits : depth];
    }
    // Clamping depths over-subscribes the code; move leaves down until the Kraft sum is exact.
    u16 excess = 0;
    for (u32 k = 1; k <= maxBits; ++k) excess = static_cast<u16>(excess + (count[k] << (16 - k)));
    while (excess != 0) {
        --count[maxBits];
        for (u32 k = maxBits - 1; k >= 1; --k) {
            if (count[k]) {
                --count[k];
                count[k + 1] += 2;
                break;
            }
        }
        excess = static_cast<u16>(excess - (1u << (16 - maxBits)));
    }
    // The least frequent symbols (first in leaf order) take the longest codes.
    u32 i = 0;
    for (u32 len = maxBits; len >= 1; --len) {
        for (u32 c = count[len]; c > 0; --c) lengths[leafOrder[i++]] = static_cast<u8>(len);
    }
    makeCodes(n, lengths, codes);
}

TableResult buildDecodeTable(const u8* lengths, u32 n, const u32* count, const u32* symbolEntries,
                             u32 rootBits, u32* table, u32 capacity) {
    u32 used = 0;
    i32 left = 1;
    for (u32 len = 1; len < 16; ++len) {
        left = (left << 1) - static_cast<i32>(count[len]);
        if (left < 0) return TableResult::bad;  // over-subscribed
        used += count[len];
    }
    if (left > 0 && used > 1) return TableResult::bad;  // incomplete with more than one code

    const u32 rootSize = 1u << rootBits;
    if (rootSize > capacity) return TableResult::bad;
    // A complete code writes every entry; only the sets of at most one code leave gaps.
    const bool complete = left == 0;

    // Symbols sorted by length, then by symbol: the canonical order.
    u16 offsets[16];
    u16 sorted[288];
    offsets[1] = 0;
    for (u32 len = 1; len < 15; ++len)
        offsets[len + 1] = static_cast<u16>(offsets[len] + count[len]);
    for (u32 s = 0; s < n; ++s) {
        if (lengths[s]) sorted[offsets[lengths[s]]++] = static_cast<u16>(s);
    }
    u32 i = 0;

    // The root, shortest codes first. While the codes of `len` bits are placed, the table is laid
    // out for `len` bits: an entry at each code's bit-reversed value among the first 2^len. Before
    // the next length, that part is copied above itself, which repeats every entry placed so far
    // at all the indices whose low bits are its code.
    // A complete code leaves nothing to copy before its shortest codes: the table starts at their
    // length.
    u32 code = 0;  // canonical code of the current symbol, most significant bit first
    u32 len = 1;
    u32 span = 2;
    if (complete) {
        for (; len < rootBits && count[len] == 0; ++len) span <<= 1;
    } else {
        table[0] = table[1] = kNoCodeEntry;
    }
    for (;; span <<= 1) {
        for (u32 k = count[len]; k > 0; --k, ++code)
            table[reverseBits(code, len)] = symbolEntries[sorted[i++]] + len + (len << 8);
        if (len == rootBits) break;
        std::memcpy(table + span, table, span * sizeof(u32));
        ++len;
        code <<= 1;
    }

    // Longer codes: a subtable per root prefix.
    u32 remaining[16];
    std::memcpy(remaining, count, sizeof(remaining));
    for (u32 k = 1; k <= rootBits; ++k) remaining[k] = 0;
    u32 next = rootSize;  // where the next subtable goes
    u32 currentPrefix = ~0u;
    u32 subBase = 0;
    u32 subBits = 0;
    for (; i < used; ++i) {
        while (remaining[len] == 0) {
            ++len;
            code <<= 1;
        }
        u32 symbol = sorted[i];
        u32 rev = reverseBits(code, len);
        u32 prefix = rev & (rootSize - 1);
        if (prefix != currentPrefix) {
            // Size the new subtable for the codes that share this prefix.
            subBits = len - rootBits;
            i32 room = 1 << subBits;
            while (subBits + rootBits < 15) {
                room -= static_cast<i32>(remaining[subBits + rootBits]);
                if (room <= 0) break;
                ++subBits;
                room <<= 1;
            }
            if (next + (1u << subBits) > capacity) return TableResult::bad;
            subBase = next;
            next += 1u << subBits;
            if (!complete)
                for (u32 j = 0; j < (1u << subBits); ++j) table[subBase + j] = kNoCodeEntry;
            table[prefix] = kLink | (subBase << 16) | (subBits << 8) | rootBits;
            currentPrefix = prefix;
        }
        // Subtable entries count the bits after the root.
        u32 entry = symbolEntries[symbol] + (len - rootBits) + ((len - rootBits) << 8);
        for (u32 j = rev >> rootBits; j < (1u << subBits); j += 1u << (len - rootBits))
            table[subBase + j] = entry;
        --remaining[len];
        ++code;
    }
    return TableResult::ok;
}

}  // namespace huffman
