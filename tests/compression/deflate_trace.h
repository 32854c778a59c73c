// An independent, slow Deflate/Deflate64 reader for tests: it lists the blocks (type) and the
// literals and matches of a compressed stream, so tests can check what the encoder chose.
#pragma once

#include <stdexcept>
#include <vector>

#include "core/zt_types.h"

namespace {

struct TraceItem {
    u32 length;    // 0 for a literal
    u32 distance;  // or the literal's byte
};
// Bytes of a stored block are listed as literals too, so only type (0 stored, 1 fixed codes, 2
// dynamic codes) tells them apart.
struct TraceBlock {
    u32 type;
    std::vector<TraceItem> items;
};

// run() lists blocks until one has the final bit set. All input goes through bits(), which
// advances pos_; nothing resets it, so run() works once per object. Block type 3, an unknown code
// or a read past the end throws std::runtime_error.
class DeflateTracer {
public:
    DeflateTracer(const std::vector<u8>& data, bool deflate64) : d_(data), d64_(deflate64) {}

    std::vector<TraceBlock> run() {
        std::vector<TraceBlock> blocks;
        bool last = false;
        while (!last) {
            last = bits(1);
            TraceBlock b{bits(2), {}};
            if (b.type == 0) {
                // Stored data starts on a byte boundary: bit position 19 moves to 24, while 24
                // stays.
                pos_ = (pos_ + 7) & ~7ull;
                u32 len = bits(16);
                bits(16);
                for (u32 i = 0; i < len; ++i) b.items.push_back({0, bits(8)});
            } else if (b.type == 1) {
                std::vector<u8> l(320);
                // All 288 lengths are needed, since decode() derives the first 9-bit code from the
                // number of 8-bit ones: it is 400, but would be 396 without symbols 286 and 287.
                for (u32 i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                for (u32 i = 288; i < 320; ++i) l[i] = 5;
                codes(b, std::vector<u8>(l.begin(), l.begin() + 288),
                      std::vector<u8>(l.begin() + 288, l.end()));
            } else if (b.type == 2) {
                u32 nlit = bits(5) + 257, ndist = bits(5) + 1, ncl = bits(4) + 4;
                static const u8 order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
                std::vector<u8> cl(19);
                for (u32 i = 0; i < ncl; ++i) cl[order[i]] = static_cast<u8>(bits(3));
                std::vector<u8> l;
                // Literal and distance lengths form one sequence, and a repeat may run from one
                // into the other, so it is split only when complete.
                while (l.size() < nlit + ndist) {
                    u32 s = decode(cl);
                    if (s < 16)
                        l.push_back(static_cast<u8>(s));
                    else if (s == 16)
                        l.insert(l.end(), 3 + bits(2), l.back());
                    else if (s == 17)
                        l.insert(l.end(), 3 + bits(3), 0);
                    else
                        l.insert(l.end(), 11 + bits(7), 0);
                }
                codes(b, std::vector<u8>(l.begin(), l.begin() + nlit),
                      std::vector<u8>(l.begin() + nlit, l.end()));
            } else {
                throw std::runtime_error("block type 3");
            }
            blocks.push_back(std::move(b));
        }
        return blocks;
    }

private:
    // Takes the lowest bit first: from 0x05, bits(1) gives 1 and then bits(2) gives 2.
    u32 bits(u32 n) {
        u32 v = 0;
        for (u32 i = 0; i < n; ++i, ++pos_) {
            if (pos_ / 8 >= d_.size()) throw std::runtime_error("past end");
            v |= ((d_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
        }
        return v;
    }
    u32 decode(const std::vector<u8>& lengths) {
        // Canonical decoding one bit at a time.
        u32 code = 0, first = 0, index = 0;
        // first is the lowest code of the current length. With lengths {1, 2, 2} and input bits 1,
        // 0, code 1 lies beyond the single 1-bit code; then code and first are both 2, which
        // selects symbol 1.
        for (u32 len = 1; len <= 15; ++len) {
            code |= bits(1);
            u32 count = 0;
            for (u8 l : lengths) count += l == len;
            if (code - first < count) {
                u32 k = code - first;
                for (u32 s = 0; s < lengths.size(); ++s) {
                    if (lengths[s] == len && k-- == 0) return s;
                }
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw std::runtime_error("bad code");
    }
    void codes(TraceBlock& b, const std::vector<u8>& lit, const std::vector<u8>& dist) {
        static const u16 base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const u8 extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (;;) {
            u32 s = decode(lit);
            if (s < 256) {
                b.items.push_back({0, s});
                continue;
            }
            if (s == 256) return;
            // Symbol 285 means length 258 in Deflate, but 3 plus a 16-bit value in Deflate64.
            u32 len = (s == 285 && d64_) ? 3 + bits(16) : base[s - 257] + bits(extra[s - 257]);
            u32 ds = decode(dist);
            u32 e = ds < 4 ? 0 : ds / 2 - 1;
            // Symbol 5 has e = 1 and dbase = (3 << 1) + 1 = 7, so it covers distances 7 and 8.
            u32 dbase = ds < 4 ? ds + 1 : ((2 + (ds & 1)) << e) + 1;
            b.items.push_back({len, dbase + bits(e)});
        }
    }

    // A reference, so the caller's vector must outlive the tracer.
    const std::vector<u8>& d_;
    bool d64_;
    // Counts bits, not bytes.
    u64 pos_ = 0;
};

}  // namespace
