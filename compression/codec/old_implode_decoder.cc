// Old Implode decoder (method 6): a 4 or 8 KiB sliding dictionary with two or three
// Shannon-Fano trees sent as runs of bit lengths ahead of the data.
//
// The trees are decoded by code length rather than through fixed-width lookup tables, so every
// tree the format can describe (codes of 1 to 16 bits) is decoded without indexing past a table;
// bits that match no code of a tree are invalid data.
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"

namespace {

// One Shannon-Fano tree, kept for decoding: its symbols grouped by code length and, within a
// length, by code value (most significant bit first), which are consecutive in a valid tree.
struct SfTree {
    u16 count;  // entries
    u8 lengths[256];
    u16 codes[256];    // 16-bit codes, first bit in bit 15
    u16 first[17];     // per length: index of its first symbol in `symbols`
    u16 number[17];    // per length: symbols of that length
    u16 minValue[17];  // per length: the smallest code value
    u16 values[256];   // code values by `symbols` order
    u16 symbols[256];

    // Builds the codes as the format prescribes: stable sort by length, codes handed out from
    // the last sorted entry to the first.
    void build() {
        u16 order[256];
        u32 n = 0;
        for (u32 len = 1; len <= 16; ++len)
            for (u32 i = 0; i < count; ++i)
                if (lengths[i] == len) order[n++] = static_cast<u16>(i);
        u32 code = 0, increment = 0, last = 0;
        for (u32 k = n; k-- > 0;) {
            code = (code + increment) & 0xFFFF;
            u32 len = lengths[order[k]];
            if (len != last) {
                last = len;
                increment = 1u << (16 - len);
            }
            codes[order[k]] = static_cast<u16>(code);
        }
        u32 at = 0;
        for (u32 len = 1; len <= 16; ++len) {
            first[len] = static_cast<u16>(at);
            u32 start = at;
            for (u32 i = 0; i < count; ++i) {
                if (lengths[i] != len) continue;
                u16 v = static_cast<u16>(codes[i] >> (16 - len));
                // Insertion by value keeps each length's group sorted.
                u32 j = at++;
                while (j > start && values[j - 1] > v) {
                    values[j] = values[j - 1];
                    symbols[j] = symbols[j - 1];
                    --j;
                }
                values[j] = v;
                symbols[j] = static_cast<u16>(i);
            }
            number[len] = static_cast<u16>(at - start);
            minValue[len] = number[len] ? values[start] : 0;
        }
    }
};

struct ExplWork {
    ZtCodecRead read;
    ZtCodecWrite write;
    void* user;
    u64 limit;  // output stops here
    u64 produced;
    u32 inPos, inLen;
    bool eof;
    u32 bits, count;  // next bit in bit 0
    u32 histPos;
    u32 outLen;
    u8 in[8192];
    u8 history[8192];  // zero before any output: distances reaching before it copy zeros
    u8 out[4096];
    u8 scratch[256];
    SfTree literal, length, distance;

    bool fill(u32 n) {
        while (count < n) {
            if (inPos == inLen) {
                if (eof) return false;
                inPos = 0;
                inLen = read(in, sizeof(in), user);
                if (inLen == 0 || inLen > sizeof(in)) {
                    inLen = 0;
                    eof = true;
                    return false;
                }
            }
            bits |= static_cast<u32>(in[inPos++]) << count;
            count += 8;
        }
        return true;
    }
    // n <= 16; false at the end of the input.
    bool take(u32 n, u32& v) {
        if (!fill(n)) return false;
        v = bits & ((1u << n) - 1);
        bits >>= n;
        count -= n;
        return true;
    }
    bool byte(u32& v) { return take(8, v); }

    // 0 ok, 5 bad tree or input ended inside it.
    i32 readTree(SfTree& t, u32 entries) {
        u32 n;
        if (!byte(n) || n >= entries) return 5;
        for (u32 i = 0; i <= n; ++i) {
            u32 b;
            if (!byte(b)) return 5;
            scratch[i] = static_cast<u8>(b);
        }
        u32 filled = 0;
        for (u32 i = 0; i <= n; ++i) {
            u32 run = (scratch[i] >> 4) + 1;
            u32 len = (scratch[i] & 0x0F) + 1;
            if (run > entries - filled) return 5;
            for (u32 k = 0; k < run; ++k) t.lengths[filled++] = static_cast<u8>(len);
        }
        // Descriptions must cover the tree exactly.
        if (filled != entries) return 5;
        t.count = static_cast<u16>(entries);
        t.build();
        return 0;
    }

    // 1 decoded, 0 end of input, -1 no code matches.
    i32 decode(const SfTree& t, u32& symbol) {
        fill(16);
        u32 value = 0;
        u32 avail = count < 16 ? count : 16;
        for (u32 len = 1; len <= avail; ++len) {
            value = (value << 1) | ((bits >> (len - 1)) & 1);
            u32 n = t.number[len];
            if (!n) continue;
            u32 k = value - t.minValue[len];
            if (value >= t.minValue[len] && k < n && t.values[t.first[len] + k] == value) {
                symbol = t.symbols[t.first[len] + k];
                bits >>= len;
                count -= len;
                return 1;
            }
        }
        return avail < 16 ? 0 : -1;
    }

    void emit(u8 b) {
        history[histPos++ & 8191] = b;
        out[outLen++] = b;
        ++produced;
        if (outLen == sizeof(out)) flushOut();
    }
    void flushOut() {
        if (outLen) write(out, outLen, user);
        outLen = 0;
    }
};
static_assert(sizeof(ExplWork) <= 30490, "the old Implode work area is 30490 bytes");

}  // namespace

i32 ztexpl_sized(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 flags,
                 u64 limit) {
    if (!read || !write || !work) return 5;
    auto* w = new (work) ExplWork;
    std::memset(w, 0, sizeof(*w));
    w->read = read;
    w->write = write;
    w->user = user;
    w->limit = limit;
    bool threeTrees = (flags & 4) != 0;
    u32 minMatch = threeTrees ? 3 : 2;
    u32 lowBits = (flags & 2) ? 7 : 6;
    if (threeTrees && w->readTree(w->literal, 256)) return 5;
    if (w->readTree(w->length, 64) || w->readTree(w->distance, 64)) return 5;
    i32 result = 0;
    while (w->produced < w->limit) {
        u32 flag;
        if (!w->take(1, flag)) break;
        if (flag) {
            u32 lit;
            if (threeTrees) {
                i32 rc = w->decode(w->literal, lit);
                if (rc <= 0) {
                    result = rc < 0 ? 5 : 0;
                    break;
                }
            } else if (!w->byte(lit)) {
                break;
            }
            w->emit(static_cast<u8>(lit));
            continue;
        }
        u32 low, upper, code;
        if (!w->take(lowBits, low)) break;
        i32 rc = w->decode(w->distance, upper);
        if (rc > 0) rc = w->decode(w->length, code);
        if (rc <= 0) {
            result = rc < 0 ? 5 : 0;
            break;
        }
        u32 distance = ((upper << lowBits) | low) + 1;
        u32 length = minMatch + code;
        if (code == 63) {
            u32 extra;
            if (!w->byte(extra)) break;
            length += extra;
        }
        for (u32 k = 0; k < length && w->produced < w->limit; ++k)
            w->emit(w->history[(w->histPos - distance) & 8191]);
    }
    w->flushOut();
    return result;
}

i32 ztexpl(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 generalPurposeFlags) {
    return ztexpl_sized(read, write, work, user, generalPurposeFlags, ~u64(0));
}
