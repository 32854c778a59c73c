// The Deflate and Deflate64 encoder: the push form (ztdeflate_reset/_write/_flush), the one-shot
// form (ztdeflate) and the stream-record form (ztDeflateStream*), all driving one core, so the
// three give the same bytes for the same input, level and method, however the input is cut.
//
// Level 1 runs the fast finder (two candidates per hash bucket, matches of 4 or more, no look
// ahead); levels 2 to 9 run the lazy finder with hash chains, a per-level chain budget and lazy
// threshold, and a look-ahead search at the next position. Literals and matches collect in a
// symbol buffer of flag groups; a block ends at a group boundary once the buffer is full, and the
// block writer (deflate_block_writer.cc) chooses stored, fixed or dynamic coding for it.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"
#include "compression/codec/deflate_encoder_state.h"

namespace {

using namespace deflate_encoder;

struct LevelParams {
    u16 lazyText;
    u16 lazyBinary;
    u16 chainBudget;
    u32 deflate64Keep;
};

constexpr LevelParams kCmpParam[8] = {
    {5, 4, 6, 32768},    {8, 6, 10, 32768},    {10, 8, 25, 49152},     {15, 13, 40, 65536},
    {30, 25, 75, 65536}, {60, 50, 100, 65536}, {125, 100, 512, 65536}, {160, 150, 1500, 65536},
};

// Weight of each byte value in the text/binary test.
constexpr u8 ascWeight(u32 b) {
    if (b == 26) return 3;
    if (b == 9 || b == 10 || b == 13 || b == 27 || (b >= 32 && b <= 126) || b == 137 || b == 138 ||
        b == 141 || b == 160 || (b >= 176 && b <= 250))
        return 0;
    if (b <= 8 || b == 11 || b == 12 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31) || b == 127 ||
        b == 143 || b == 159 || b == 175)
        return 1;
    return 2;
}
struct AscTable {
    u8 w[256];
    constexpr AscTable() : w() {
        for (u32 i = 0; i < 256; ++i) w[i] = ascWeight(i);
    }
};
constexpr AscTable kAscTable;

inline u32 load16(const u8* p) { return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8); }
inline u32 load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline u32 hash3(const u8* p) {
    return (static_cast<u32>(p[0]) * 1024 + p[1] * 32u + p[2]) & (kHashHeads - 1);
}
inline u32 fastBucket(const u8* p) {
    return ((load16(p) + (load16(p + 2) >> 1)) & 0xFFFF) & (kFastBuckets - 1);
}

// Counts equal bytes from `from` on, up to `limit`.
inline u32 matchLength(const u8* a, const u8* b, u32 from, u32 limit) {
    u32 n = from;
    while (n + 8 <= limit) {
        u64 x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<u32>(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

namespace deflate_encoder {

void Deflater::reset(ZtCodecWrite writeFn, void* userPtr, u32 lvl, u32 flag) {
    write = writeFn;
    user = userPtr;
    level = lvl < 1 ? 1 : lvl > 9 ? 9 : lvl;
    deflateFlag = flag ? 1 : 0;
    longestMatch = deflateFlag ? 258 : 65534;
    windowSize = deflateFlag ? 32768 : 65534;
    fast = level == 1;
    readRoom = fast ? (deflateFlag ? 33026 : 65792) : kLazyWindow;
    readPos = 0;
    cur = 0;
    lookahead = 0;
    pending = 0;
    first = true;
    inputLoaded = 0;
    symLimit = 24576;
    flagSlot = 0;
    symWrite = 2;
    flagWord = 0;
    flagsLeft = 16;
    literals = 0;
    matchBytes = 0;
    std::memset(litFreq, 0, sizeof(litFreq));
    std::memset(distFreq, 0, sizeof(distFreq));
    bw = BitWriter();
    bw.out = outBuf;
    bw.size = kOutSize;
    delivered = 0;
    lazyThreshold = 0;
    chainBudget = 0;
    farLimit = 256;
    lazySlack = 2048;
    text = true;
    lengthAhead = 1;
    searchFlag = true;
    foundDist = 0;
    curDist = 0;
    keep = 0;
    slideAmount = 0;
    slideMark = 0;
    // Hashes near the end of the data read a little past it; keep that deterministic.
    std::memset(win, 0, sizeof(win));
    for (i32& h : head) h = -1;
}

void Deflater::flushOut() {
    if (bw.pos) {
        if (write) write(outBuf, bw.pos, user);
        delivered += bw.pos;
        bw.pos = 0;
    }
}

void Deflater::hashRange(u32 from, u32 to) {
    for (u32 p = from; p < to; ++p) {
        u32 h = hash3(win + p);
        i32 prev = head[h];
        u32 diff = prev < 0 ? 0xFFFF : p - static_cast<u32>(prev);
        chain[p] = static_cast<u16>(diff < 65535 ? diff : 0xFFFF);
        head[h] = static_cast<i32>(p);
    }
}

void Deflater::firstStep() {
    const LevelParams& row = kCmpParam[level - 2];
    first = false;
    slideMark = kLazySlideMark;
    inputLoaded = lookahead;
    text = ztget_data_type(win, static_cast<u32>(lookahead)) != 0;
    lazyThreshold = text ? row.lazyText : row.lazyBinary;
    symLimit = text ? 24576 : 20480;
    farLimit = text ? 256 : 16384;
    lazySlack = text ? 2048 : 512;
    chainBudget = row.chainBudget;
    keep = deflateFlag ? 33028 : 258 + row.deflate64Keep;
    slideAmount = kLazyWindow - keep;
    hashRange(cur, cur + static_cast<u32>(lookahead));
    lengthAhead = 1;
    searchFlag = true;
}

void Deflater::fastFirst() {
    first = false;
    slideMark = windowSize;
    std::memset(buckets, 0xFF, sizeof(buckets));
}

// The longest earlier string matching the bytes at p, at most `limit` long: its length (3 or
// more) or 1, with distance - 1 in foundDist.
u32 Deflater::findRep(u32 p, u32 limit) {
    if (limit < 3) return 1;
    const u32 maxlen = std::min(limit, longestMatch);
    foundDist = 0;
    u32 best = 2;
    const i64 floor = std::max<i64>(0, static_cast<i64>(p) - windowSize);
    u32 budget = chainBudget;
    const u8* pp = win + p;
    i64 w = p;
    // Plain walk along the chain of the three bytes at p.
    while (budget) {
        i64 c = w - chain[w];
        if (c < floor) return best > 2 ? best : 1;
        --budget;
        const u8* cp = win + c;
        w = c;
        if (load16(cp + best - 1) != load16(pp + best - 1) || load16(cp) != load16(pp)) continue;
        u32 len = matchLength(cp, pp, 2, maxlen);
        if (len <= best) continue;
        foundDist = static_cast<u32>(p - c - 1);
        if (len == maxlen) return len;
        if (static_cast<i64>(p + len - 2) - chain[p + len - 2] < c - chain[c]) {
            best = len;
            return offsetWalk(p, maxlen, best, len - 2, budget, floor);
        }
        best = len;
    }
    return best > 2 ? best : 1;
}

// Walks the chain of the three bytes at offset k of the string, which skips candidates that
// cannot match there.
u32 Deflater::offsetWalk(u32 p, u32 maxlen, u32 best, u32 k, u32 budget, i64 floor) {
    const u8* pp = win + p;
    i64 w = p;
    while (budget) {
        i64 c = w - chain[w + k];
        if (c < floor) break;
        --budget;
        const u8* cp = win + c;
        w = c;
        if (load32(cp + best - 3) != load32(pp + best - 3) || load16(cp) != load16(pp)) continue;
        u32 len = matchLength(cp, pp, 2, maxlen);
        if (len <= best) continue;
        foundDist = static_cast<u32>(p - c - 1);
        if (len == maxlen) return len;
        if (chain[c + len - 3] > chain[c + k]) k = len - 3;
        best = len;
    }
    return best > 2 ? best : 1;
}

// At p, a match longer than m (4 <= m < lazy threshold), or m.
u32 Deflater::findLonger(u32 p, u32 limit, u32 m) {
    if (m + 1 > limit) return 1;
    const u32 maxlen = std::min(limit, longestMatch);
    u32 k = m - 2;
    u32 biggest = chain[p + k];
    for (u32 j = m - 2 + 1; j-- > 0;) {
        u32 v = chain[p + j];
        if (v == 0xFFFF) return m;  // some byte triple of the wanted match never occurred before
        if (v > biggest) {
            biggest = v;
            k = j;
        }
    }
    const i64 floor = std::max<i64>(0, static_cast<i64>(p) - windowSize);
    u32 best = m;
    u32 budget = chainBudget;
    const u8* pp = win + p;
    i64 w = p;
    while (budget) {
        i64 c = w - chain[w + k];
        if (c < floor) break;
        --budget;
        const u8* cp = win + c;
        w = c;
        if (load32(cp + best - 3) != load32(pp + best - 3) || load32(cp) != load32(pp)) continue;
        u32 len = matchLength(cp, pp, 4, maxlen);
        if (len <= best) continue;
        foundDist = static_cast<u32>(p - c - 1);
        if (len == maxlen) return len;
        if (chain[c + len - 3] > biggest) {
            k = len - 3;
            biggest = chain[c + len - 3];
        }
        best = len;
    }
    return best;
}

inline void Deflater::recordLiteral(u8 b) {
    sym[symWrite++] = b;
    ++litFreq[b];
    ++literals;
    ++cur;
    --lookahead;
}

inline void Deflater::recordMatch(u32 length, u32 distMinus1) {
    u32 lm3 = length - 3;
    if (lm3 <= 254) {
        sym[symWrite++] = static_cast<u8>(lm3);
    } else {
        sym[symWrite++] = 0xFF;
        if (!deflateFlag) {
            std::memcpy(sym + symWrite, &lm3, 2);
            symWrite += 2;
        }
    }
    u16 d = static_cast<u16>(distMinus1);
    std::memcpy(sym + symWrite, &d, 2);
    symWrite += 2;
    ++litFreq[deflate::lengthSymbol(lm3)];
    ++distFreq[deflate::distSymbol(distMinus1)];
    matchBytes += length;
    cur += length;
    lookahead -= length;
    flagWord |= 1;
}

// One entry of the open group is used; a full group may end the block.
inline void Deflater::endEntry(bool lazy) {
    if (--flagsLeft) {
        flagWord = static_cast<u16>(flagWord << 1);
        return;
    }
    std::memcpy(sym + flagSlot, &flagWord, 2);
    flagsLeft = 16;
    if (symWrite >= symLimit) {
        sendBlock(false);
        if (lazy) updateFarLimit();
    }
    flagSlot = symWrite;
    symWrite += 2;
    flagWord = 0;
}

void Deflater::closeGroup() {
    if (flagsLeft == 16) {
        symWrite -= 2;  // an empty group gives its slot back
    } else {
        u16 word = static_cast<u16>(flagWord << (flagsLeft - 1));
        std::memcpy(sym + flagSlot, &word, 2);
    }
}

void Deflater::updateFarLimit() {
    u64 out = ((delivered + bw.pos) * 8 + bw.count) / 32 * 4;
    u64 in = inputLoaded;
    u32 ratio = 0;
    if (in != 0 && out <= in) {
        while (out > 4294967) {
            out /= 2;
            in /= 2;
        }
        i64 r = 1000 - static_cast<i64>(1000 * out / in);
        ratio = r < 0 ? 0 : static_cast<u32>(r);
    }
    farLimit = text ? 1u << (12 - 7 * ratio / 1000) : 1u << (15 - ratio / 400);
}

bool Deflater::lazyStep() {
    u32 m;
    if (searchFlag) {
        m = findRep(cur, static_cast<u32>(std::min<u64>(lookahead, 0xFFFFFFFF)));
    } else {
        m = lengthAhead;
    }
    u32 dm = foundDist;
    curDist = dm;
    u32 n;
    u32 dn = 0;
    const u32 p = cur + 1;
    const u32 l = static_cast<u32>(std::min<u64>(lookahead - 1, 0xFFFFFFFF));
    if (m >= lazyThreshold) {
        n = m;
    } else if (m < 4) {
        n = lengthAhead = findRep(p, l);
        dn = foundDist;
    } else {
        foundDist = dm;
        n = lengthAhead = findLonger(p, l, m);
        dn = foundDist;
    }
    bool literal =
        m == 1 || n > m + 1 || (m == 3 && dm >= farLimit) || (n == m + 1 && dn < lazySlack + dm);
    if (literal) {
        recordLiteral(win[cur]);
        searchFlag = false;
    } else {
        recordMatch(m, dm);
        searchFlag = true;
    }
    endEntry(true);
    if (cur >= slideMark) {
        slideLazy();
        return true;
    }
    return false;
}

void Deflater::slideLazy() {
    std::memmove(win, win + slideAmount, keep);
    std::memmove(chain, chain + slideAmount, keep * sizeof(u16));
    for (i32& h : head)
        h = h - static_cast<i32>(slideAmount) >= 0 ? h - static_cast<i32>(slideAmount) : -1;
    cur -= slideAmount;
    readRoom = slideAmount;
    readPos = keep;
}

bool Deflater::fastStep() {
    const u32 p = cur;
    u16* b = buckets + 2 * fastBucket(win + p);
    u32 recent = b[0];
    u32 older = b[1];
    b[1] = static_cast<u16>(recent);
    b[0] = static_cast<u16>(p);
    u32 maxlen = static_cast<u32>(std::min<u64>(longestMatch, lookahead));
    u32 bestLen = 0;
    u32 bestPos = 0;
    if (recent != 0xFFFF && maxlen >= 4) {
        const u8* pp = win + p;
        if (load32(win + recent) == load32(pp)) {
            bestLen = matchLength(win + recent, pp, 4, maxlen);
            bestPos = recent;
        }
        if (older != 0xFFFF && load32(win + older) == load32(pp)) {
            u32 len = matchLength(win + older, pp, 4, maxlen);
            if (len > bestLen) {
                bestLen = len;
                bestPos = older;
            }
        }
    }
    if (bestLen >= 4) {
        recordMatch(bestLen, p - bestPos - 1);
    } else {
        recordLiteral(win[p]);
    }
    endEntry(false);
    if (cur > slideMark) {
        const u32 drop = windowSize - 14336;
        std::memmove(win, win + slideMark - 14336, 14594);
        cur -= drop;
        for (u16& e : buckets) {
            if (e != 0xFFFF) e = e < drop ? 0xFFFF : static_cast<u16>(e - drop);
        }
        readRoom = drop;
        readPos = 14594;
        return true;
    }
    return false;
}

// Makes the pending bytes part of the data and runs steps until the window slides (or, when
// finishing, until the data ends).
void Deflater::process(bool finishing) {
    if (fast) {
        if (first) fastFirst();
    } else if (first) {
        firstStep();
    } else {
        hashRange(readPos, readPos + pending);
        inputLoaded += pending;
    }
    pending = 0;
    if (fast) {
        while (lookahead > 0) {
            if (fastStep() && !finishing) return;
        }
    } else {
        while (lookahead > 0) {
            if (lazyStep() && !finishing) return;
        }
    }
}

void Deflater::take(const u8* data, u32 length) {
    while (length) {
        u32 piece = std::min(length, readRoom);
        std::memcpy(win + readPos + pending, data, piece);
        pending += piece;
        lookahead += piece;
        readRoom -= piece;
        data += piece;
        length -= piece;
        if (readRoom == 0) process(false);
    }
}

void Deflater::finish() {
    process(true);
    closeGroup();
    sendBlock(true);
    if (bw.count) {
        if (!bw.hasRoom()) flushOut();
        bw.put(0, (8 - bw.count % 8) % 8);
        bw.flushBytes();
    }
    flushOut();
}

}  // namespace deflate_encoder

static_assert(sizeof(deflate_encoder::Deflater) <= 637216, "the encoder must fit its work area");

i32 ztget_data_type(const void* data, u32 size) {
    const u8* p = static_cast<const u8*>(data);
    u32 n = size;
    if (n >= 12288) p += 10240;
    u32 sample = std::min<u32>(n, 2048);
    u32 sum = 0;
    for (u32 i = 0; i < sample; ++i) {
        sum += kAscTable.w[p[i]];
        if (sum > 255) return 0;
    }
    return 1;
}

i32 ztdeflate_reset(ZtCodecWrite write, void* work, void* user, u32 level, u32 deflateFlag) {
    auto* d = new (work) deflate_encoder::Deflater;
    d->reset(write, user, level, deflateFlag);
    return 0;
}

i32 ztdeflate_write(void* work, const void* data, u32 length) {
    if (length)
        static_cast<deflate_encoder::Deflater*>(work)->take(static_cast<const u8*>(data), length);
    return 0;
}

i32 ztdeflate_flush(void* work) {
    static_cast<deflate_encoder::Deflater*>(work)->finish();
    return 0;
}

// Reads straight into the window's read region, so the result is that of the push form.
i32 ztdeflate(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 level,
              u32 deflateFlag) {
    ztdeflate_reset(write, work, user, level, deflateFlag);
    auto* d = static_cast<deflate_encoder::Deflater*>(work);
    for (;;) {
        u32 n = read(d->win + d->readPos + d->pending, d->readRoom, user);
        if (n == 0) break;
        n = std::min(n, d->readRoom);
        d->pending += n;
        d->lookahead += n;
        d->readRoom -= n;
        if (d->readRoom == 0) d->process(false);
    }
    d->finish();
    return 0;
}

u32 ztGetDeflateBufferSize() { return 637216; }
