// Small encoders for ZIP methods 6 (old Implode) and 1 (Shrink), written from the format
// description for the tests only: the system has no encoder for either, and the peers (unzip,
// 7zz) only decode them. Each test first checks the encoders' archives with the peers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/zt_types.h"

namespace {

// Bits least significant first, as both formats store them.
struct LsbBitWriter {
    std::string out;
    u32 acc = 0, count = 0;
    void put(u32 value, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            acc |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out += static_cast<char>(acc);
                acc = count = 0;
            }
        }
    }
    std::string finish() {
        std::string r = out;
        if (count) r += static_cast<char>(acc);
        return r;
    }
};

// ---- Old Implode ---------------------------------------------------------------------------

// A Shannon-Fano tree given by its bit lengths, with the codes the format derives from them
// (each as its bits in reading order).
struct SfCode {
    std::vector<u8> lengths;
    std::vector<u32> codes;  // first bit in bit 0

    explicit SfCode(std::vector<u8> l) : lengths(std::move(l)), codes(lengths.size()) {
        std::vector<size_t> order;
        for (u32 len = 1; len <= 16; ++len)
            for (size_t i = 0; i < lengths.size(); ++i)
                if (lengths[i] == len) order.push_back(i);
        u32 code = 0, increment = 0, last = 0;
        for (size_t k = order.size(); k-- > 0;) {
            code = (code + increment) & 0xFFFF;
            if (lengths[order[k]] != last) {
                last = lengths[order[k]];
                increment = 1u << (16 - last);
            }
            u32 reversed = 0;
            for (u32 b = 0; b < 16; ++b)
                if (code & (1u << b)) reversed |= 1u << (15 - b);
            codes[order[k]] = reversed;
        }
    }
    // The tree's description: count byte, then runs of equal lengths (at most 16 each).
    std::string description() const {
        std::string runs;
        for (size_t i = 0; i < lengths.size();) {
            size_t j = i;
            while (j < lengths.size() && lengths[j] == lengths[i] && j - i < 16) ++j;
            runs += static_cast<char>(((j - i - 1) << 4) | (lengths[i] - 1));
            i = j;
        }
        return std::string(1, static_cast<char>(runs.size() - 1)) + runs;
    }
    void put(LsbBitWriter& w, u32 symbol) const { w.put(codes[symbol], lengths[symbol]); }
};

// Complete trees with codes of several lengths (above 8 bits too, for the literals).
inline SfCode implodeLiteralTree() {
    std::vector<u8> l;
    for (int i = 0; i < 256; ++i) l.push_back(i < 32 ? 6 : i < 128 ? 8 : 10);
    // Common text bytes get the short codes.
    std::vector<u8> shuffled(256);
    for (int i = 0; i < 256; ++i) shuffled[static_cast<u8>(i + 0x60)] = l[i];
    return SfCode(shuffled);
}
inline SfCode implodeLengthTree() {
    std::vector<u8> l;
    for (int i = 0; i < 64; ++i) l.push_back(i < 16 ? 5 : i < 32 ? 6 : 7);
    return SfCode(l);
}
inline SfCode implodeDistanceTree() {
    std::vector<u8> l;
    for (int i = 0; i < 64; ++i) l.push_back(i < 8 ? 4 : i < 16 ? 5 : i < 32 ? 7 : 8);
    return SfCode(l);
}

// Old Implode data of `plain` for the general-purpose flags (0x2 8 KiB dictionary, 0x4 three
// trees), with greedy matches from a hash chain.
inline std::string implodeOld(const std::string& plain, u16 flags) {
    bool three = (flags & 4) != 0;
    u32 lowBits = (flags & 2) ? 7 : 6;
    u32 dict = (flags & 2) ? 8192 : 4096;
    u32 minMatch = three ? 3 : 2;
    u32 maxMatch = minMatch + 63 + 255;
    SfCode lit = implodeLiteralTree(), len = implodeLengthTree(), dist = implodeDistanceTree();
    std::string out;
    if (three) out += lit.description();
    out += len.description() + dist.description();
    LsbBitWriter w;
    std::map<u32, std::vector<u32>> chains;
    auto key = [&](size_t p) {
        return static_cast<u32>(static_cast<u8>(plain[p]) | static_cast<u8>(plain[p + 1]) << 8);
    };
    size_t p = 0;
    while (p < plain.size()) {
        u32 bestLen = 0, bestDist = 0;
        if (p + 1 < plain.size()) {
            std::vector<u32>& c = chains[key(p)];
            for (size_t k = c.size(); k-- > 0 && c.size() - k <= 64;) {
                u32 q = c[k];
                if (p - q > dict) break;
                u32 l = 0;
                while (p + l < plain.size() && l < maxMatch && plain[q + l] == plain[p + l]) ++l;
                if (l > bestLen) {
                    bestLen = l;
                    bestDist = static_cast<u32>(p - q);
                }
            }
        }
        u32 step = 1;
        if (bestLen >= minMatch) {
            w.put(0, 1);
            u32 d = bestDist - 1;
            w.put(d & ((1u << lowBits) - 1), lowBits);
            dist.put(w, d >> lowBits);
            u32 c = bestLen - minMatch;
            if (c >= 63) {
                len.put(w, 63);
                w.put(c - 63, 8);
            } else {
                len.put(w, c);
            }
            step = bestLen;
        } else {
            w.put(1, 1);
            if (three)
                lit.put(w, static_cast<u8>(plain[p]));
            else
                w.put(static_cast<u8>(plain[p]), 8);
        }
        for (u32 k = 0; k < step; ++k, ++p)
            if (p + 1 < plain.size()) chains[key(p)].push_back(static_cast<u32>(p));
    }
    return out + w.finish();
}

// ---- Shrink --------------------------------------------------------------------------------

// Shrink data of `plain`: dynamic LZW growing the code size with 256,1 and, once after
// `clearEvery` new entries (or whenever the table runs low), freeing the leaf entries with 256,2.
// (A second planned clear is not made: unzip looks only at codes up to the last one assigned
// when it clears, 7zz at all of them, and after a clear reused low codes make the two differ.) The
// encoder keeps the same tables as a decoder so that both agree on every code; it clears only right
// after a byte code, so no entry is ever made on a code the clear frees.
inline std::string shrink(const std::string& plain, u32 clearEvery) {
    constexpr u32 kCodes = 8192;
    std::vector<u16> prefix(kCodes, 0);
    std::vector<u8> suffix(kCodes, 0), inUse(kCodes, 0);
    std::map<u32, u32> lookup;  // prefix << 8 | byte -> code
    LsbBitWriter w;
    u32 size = 9, freeCode = 257, added = 0;
    bool cleared = false;
    auto emit = [&](u32 code) {
        while (code >= (1u << size)) {
            w.put(256, size);
            w.put(1, size);
            ++size;
        }
        w.put(code, size);
    };
    auto partialClear = [&] {
        w.put(256, size);
        w.put(2, size);
        // Entries in use that are the prefix of an entry in use stay; all others are freed.
        std::vector<u8> keep(kCodes, 0);
        for (u32 c = 257; c < kCodes; ++c)
            if (inUse[c] && prefix[c] >= 257) keep[prefix[c]] = 1;
        for (u32 c = 257; c < kCodes; ++c) inUse[c] = keep[c];
        freeCode = 257;
        lookup.clear();
        for (u32 c = 257; c < kCodes; ++c)
            if (inUse[c]) lookup[static_cast<u32>(prefix[c]) << 8 | suffix[c]] = c;
    };
    if (plain.empty()) return std::string();
    u32 current = static_cast<u8>(plain[0]);
    for (size_t i = 1; i < plain.size(); ++i) {
        u8 c = static_cast<u8>(plain[i]);
        auto it = lookup.find(current << 8 | c);
        if (it != lookup.end()) {
            current = it->second;
            continue;
        }
        emit(current);
        u32 slot = freeCode;
        while (slot < kCodes && inUse[slot]) ++slot;
        bool wanted = (clearEvery && !cleared && added >= clearEvery) || slot + 64 >= kCodes;
        if (wanted && current < 256) {
            cleared = true;
            partialClear();
            added = 0;
            slot = freeCode;
            while (slot < kCodes && inUse[slot]) ++slot;
        }
        if (slot < kCodes) {
            inUse[slot] = 1;
            prefix[slot] = static_cast<u16>(current);
            suffix[slot] = c;
            lookup[current << 8 | c] = slot;
            freeCode = slot + 1;
            ++added;
        }
        current = c;
    }
    emit(current);
    return w.finish();
}

}  // namespace
