// A small encoder of the static-Huffman blocks of ARJ methods 1 to 3 and LHA "-lh4-" to "-lh7-",
// and of ARJ method 4, for the tests only: the system has no encoder of either, and the peers
// only make whole archives. The tests use it for what the peers never write: one-symbol sections,
// block counts of 65536, a match cut by a window's end, and hostile sections with raw fields.
// Codes are complete but not optimal: the used symbols get lengths 1, 2, ..., m-1, m-1.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/zt_types.h"

namespace cvtest {

// Bits most significant first, as both formats store them.
struct MsbBitWriter {
    std::string out;
    u32 acc = 0, count = 0;
    void put(u32 value, u32 n) {
        for (u32 i = n; i-- > 0;) {
            acc = (acc << 1) | ((value >> i) & 1u);
            if (++count == 8) {
                out += static_cast<char>(acc);
                acc = count = 0;
            }
        }
    }
    // The bytes, the last one padded with zero bits.
    std::string finish() const {
        std::string r = out;
        if (count) r += static_cast<char>(acc << (8 - count));
        return r;
    }
};

// A literal (length 0) or a match of `length` bytes from `distance` bytes back (1 = last byte).
struct LzhToken {
    u32 length = 0;
    u32 value = 0;  // the literal, or the distance
    static LzhToken literal(u8 b) { return {0, b}; }
    static LzhToken match(u32 length, u32 distance) { return {length, distance}; }
};

// Code lengths for the used symbols of `used` (symbol -> anything), a complete code: balanced
// (lengths k-1 and k) by default; skewed gives 1, 2, ..., m-1, m-1 in symbol order, for codes
// longer than the decoders' first look-up (m <= 17).
inline std::vector<u8> lzhLengths(const std::map<u32, int>& used, u32 count, bool skewed = false) {
    std::vector<u8> lengths(count, 0);
    u32 m = static_cast<u32>(used.size()), k = 0;
    u32 bits = 0;
    while ((1u << bits) < m) ++bits;
    u32 shorter = (1u << bits) - m;  // symbols that get bits - 1
    for (const auto& [symbol, unused] : used) {
        if (skewed) {
            lengths[symbol] = static_cast<u8>(k + 1 < m ? k + 1 : m - 1);
        } else {
            lengths[symbol] = static_cast<u8>(k < shorter ? bits - 1 : bits);
        }
        ++k;
    }
    return lengths;
}

// Canonical codes of `lengths`, as the decoders read them.
inline std::vector<u32> lzhCodes(const std::vector<u8>& lengths) {
    std::vector<u32> codes(lengths.size(), 0);
    u32 code = 0;
    for (u32 len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

struct LzhTestEncoder {
    u32 positionCodes = 17;  // ARJ methods 1-3 and LHA -lh7-
    u32 positionCountBits = 5;
    bool skewed = false;  // literal-and-length lengths 1, 2, ... (codes up to 16 bits)
    MsbBitWriter w;

    static u32 positionCode(u32 distance) {
        u32 d = distance - 1, j = 0;
        while (d >> j) ++j;
        return j;  // 0 for d = 0, else its bit count
    }

    // A 3-bit length, 7 and above continued in unary.
    void putSmallLength(u32 len) {
        if (len < 7) {
            w.put(len, 3);
        } else {
            w.put(7, 3);
            for (u32 k = 7; k < len; ++k) w.put(1, 1);
            w.put(0, 1);
        }
    }
    void putSmallSection(const std::vector<u8>& lengths, u32 width, int special) {
        u32 n = static_cast<u32>(lengths.size());
        while (n > 0 && lengths[n - 1] == 0) --n;
        w.put(n, width);
        for (u32 i = 0; i < n; ++i) {
            putSmallLength(lengths[i]);
            if (static_cast<int>(i + 1) == special) w.put(0, 2);
        }
    }
    // A one-symbol section: count 0, then the symbol.
    void putSingle(u32 symbol, u32 width) {
        w.put(0, width);
        w.put(symbol, width);
    }

    // One block of `tokens` (at most 65536; 65536 is sent as 0).
    void block(const std::vector<LzhToken>& tokens) {
        std::map<u32, int> cUsed, pUsed;
        for (const LzhToken& t : tokens) {
            if (t.length == 0) {
                cUsed[t.value] = 1;
            } else {
                cUsed[t.length - 3 + 256] = 1;
                pUsed[positionCode(t.value)] = 1;
            }
        }
        w.put(static_cast<u32>(tokens.size()) & 0xFFFF, 16);
        std::vector<u8> cLen, pLen;
        std::vector<u32> cCode, pCode;
        if (cUsed.size() == 1) {
            putSingle(0, 5);  // no pre-code needed
            putSingle(cUsed.begin()->first, 9);
        } else {
            cLen = lzhLengths(cUsed, 510, skewed);
            cCode = lzhCodes(cLen);
            // Pre-codes: 0 one zero, 1 runs of 3-18, 2 runs of 20-531, k+2 length k.
            std::vector<std::pair<u32, u32>> pre;  // pre-code, extra value
            u32 n = 510;
            while (n > 0 && cLen[n - 1] == 0) --n;
            for (u32 i = 0; i < n;) {
                if (cLen[i] != 0) {
                    pre.push_back({cLen[i] + 2u, 0});
                    ++i;
                    continue;
                }
                u32 run = 0;
                while (i + run < n && cLen[i + run] == 0) ++run;
                if (run >= 20) {
                    run = std::min<u32>(run, 531);
                    pre.push_back({2, run - 20});
                } else if (run >= 3) {
                    run = std::min<u32>(run, 18);
                    pre.push_back({1, run - 3});
                } else {
                    run = 1;
                    pre.push_back({0, 0});
                }
                i += run;
            }
            std::map<u32, int> tUsed;
            for (auto& [t, extra] : pre) tUsed[t] = 1;
            std::vector<u8> tLen;
            std::vector<u32> tCode;
            if (tUsed.size() == 1) {
                putSingle(tUsed.begin()->first, 5);
                tLen.assign(19, 0);
                tCode.assign(19, 0);
            } else {
                tLen = lzhLengths(tUsed, 19);
                tCode = lzhCodes(tLen);
                putSmallSection(tLen, 5, 3);
            }
            w.put(n, 9);
            for (auto& [t, extra] : pre) {
                w.put(tCode[t], tLen[t]);
                if (t == 1) w.put(extra, 4);
                if (t == 2) w.put(extra, 9);
            }
        }
        if (pUsed.empty()) pUsed[0] = 1;
        if (pUsed.size() == 1) {
            putSingle(pUsed.begin()->first, positionCountBits);
            pLen.assign(positionCodes, 0);
            pCode.assign(positionCodes, 0);
        } else {
            pLen = lzhLengths(pUsed, positionCodes);
            pCode = lzhCodes(pLen);
            putSmallSection(pLen, positionCountBits, -1);
        }
        for (const LzhToken& t : tokens) {
            if (t.length == 0) {
                if (!cLen.empty()) w.put(cCode[t.value], cLen[t.value]);
                continue;
            }
            u32 c = t.length - 3 + 256;
            if (!cLen.empty()) w.put(cCode[c], cLen[c]);
            u32 j = positionCode(t.value);
            if (pLen[j]) w.put(pCode[j], pLen[j]);
            if (j > 1) w.put((t.value - 1) - (1u << (j - 1)), j - 1);
        }
    }
    std::string finish() const { return w.finish(); }
};

// Greedy tokens of `plain`: the longest match (3 to 256 bytes) at the last position its first
// three bytes were seen, within `window` bytes back, else a literal.
inline std::vector<LzhToken> lzhTokens(const std::string& plain, u32 window) {
    std::vector<LzhToken> tokens;
    std::map<u32, size_t> last;
    auto key = [&](size_t at) {
        return static_cast<u32>(static_cast<u8>(plain[at])) << 16 |
               static_cast<u32>(static_cast<u8>(plain[at + 1])) << 8 |
               static_cast<u8>(plain[at + 2]);
    };
    for (size_t at = 0; at < plain.size();) {
        u32 length = 0, distance = 0;
        if (at + 3 <= plain.size()) {
            auto found = last.find(key(at));
            if (found != last.end() && at - found->second <= window) {
                size_t from = found->second;
                while (length < 256 && at + length < plain.size() &&
                       plain[from + length] == plain[at + length])
                    ++length;
                distance = static_cast<u32>(at - from);
            }
        }
        size_t step = length >= 3 ? length : 1;
        tokens.push_back(length >= 3 ? LzhToken::match(length, distance)
                                     : LzhToken::literal(static_cast<u8>(plain[at])));
        for (size_t k = at; k < at + step && k + 3 <= plain.size(); ++k) last[key(k)] = k;
        at += step;
    }
    return tokens;
}

// `plain` as static-Huffman blocks of at most `blockCodes` codes.
inline std::string lzhEncode(const std::string& plain, u32 window, u32 positionCodes,
                             u32 positionCountBits, size_t blockCodes = 65536) {
    LzhTestEncoder e;
    e.positionCodes = positionCodes;
    e.positionCountBits = positionCountBits;
    std::vector<LzhToken> tokens = lzhTokens(plain, window);
    for (size_t at = 0; at < tokens.size(); at += blockCodes) {
        size_t end = std::min(tokens.size(), at + blockCodes);
        e.block(std::vector<LzhToken>(tokens.begin() + at, tokens.begin() + end));
    }
    return e.finish();
}

// ARJ method 4: literals as a 0 bit and 8 bits, matches by their unary-prefixed codes.
struct ArjFastTestEncoder {
    MsbBitWriter w;
    void unary(u32 value, u32 firstWidth, u32 maxOnes, u32 base) {
        u32 ones = 0;
        while (ones < maxOnes && value >= base * ((2u << ones) - 1)) ++ones;
        for (u32 k = 0; k < ones; ++k) w.put(1, 1);
        if (ones < maxOnes) w.put(0, 1);
        w.put(value - base * ((1u << ones) - 1), firstWidth + ones);
    }
    void literal(u8 b) {
        w.put(0, 1);
        w.put(b, 8);
    }
    void match(u32 length, u32 distance) {
        unary(length - 2, 0, 7, 1);
        unary(distance - 1, 9, 4, 512);
    }
    std::string finish() const { return w.finish(); }
};

// `plain` in ARJ method 4.
inline std::string arjFastEncode(const std::string& plain) {
    ArjFastTestEncoder e;
    // Distances of method 4 reach 15872 bytes back.
    for (const LzhToken& t : lzhTokens(plain, 15872)) {
        if (t.length == 0) {
            e.literal(static_cast<u8>(t.value));
        } else {
            e.match(t.length, t.value);
        }
    }
    return e.finish();
}

}  // namespace cvtest
