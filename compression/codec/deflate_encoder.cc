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
    u16 lazyText;     // a match at least this long is taken without looking one byte further
    u16 lazyBinary;   // the same for binary input
    u16 chainBudget;  // candidates one search may examine
    u16 niceLength;   // a search stops at a match this long
    u16 goodLength;   // the look-ahead search takes a quarter of the budget after a match this long
    u32 deflate64Keep;
};

// Row level - 1. Level 1 takes its lazy threshold only for its first processing; its parse is
// the greedy one of fastRun.
constexpr LevelParams kCmpParam[9] = {
    {4, 4, 2, 258, 258, 32768},  {5, 4, 4, 16, 8, 32768},       {8, 6, 8, 24, 8, 32768},
    {10, 8, 12, 32, 8, 49152},   {10, 8, 16, 32, 16, 65536},    {12, 10, 20, 40, 16, 65536},
    {30, 25, 48, 65, 16, 65536}, {60, 50, 100, 130, 32, 65536}, {125, 100, 200, 258, 32, 65536},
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
inline u32 hash3(const u8* p) { return ((load32(p) << 8) * 0x1E35A7BDu) >> (32 - kHashBits); }
inline u32 hash4(const u8* p) { return (load32(p) * 0x1E35A7BDu) >> (32 - kFastHashBits); }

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
    longestMatch = deflateFlag ? kDeflateMaxMatch : kDeflate64MaxMatch;
    windowSize = deflateFlag ? kDeflateWindow : kDeflate64Window;
    fast = level == 1;
    readRoom = kLazyWindow;
    readPos = 0;
    cur = 0;
    lookahead = 0;
    pending = 0;
    first = true;
    inputLoaded = 0;
    symLimit = kTextBlockBytes;
    flagSlot = 0;
    symWrite = 2;
    flagWord = 0;
    flagsLeft = kGroupEntries;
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
    niceLength = goodLength = 0;
    farLimit = kTextFarLimit;
    lazySlack = kTextLazySlack;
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
        u32 diff = prev < 0 ? kNoChain : p - static_cast<u32>(prev);
        chain[p] = static_cast<u16>(diff < kNoChain ? diff : kNoChain);
        head[h] = static_cast<i32>(p);
    }
}

void Deflater::firstStep() {
    const LevelParams& row = kCmpParam[level - 1];
    first = false;
    slideMark = kLazySlideMark;
    inputLoaded = lookahead;
    text = ztget_data_type(win, static_cast<u32>(lookahead)) != 0;
    lazyThreshold = text ? row.lazyText : row.lazyBinary;
    symLimit = text ? kTextBlockBytes : kBinaryBlockBytes;
    farLimit = text ? kTextFarLimit : kBinaryFarLimit;
    lazySlack = text ? kTextLazySlack : kBinaryLazySlack;
    chainBudget = row.chainBudget;
    niceLength = row.niceLength;
    goodLength = row.goodLength;
    keep = deflateFlag ? kDeflateKeep : kDeflateMaxMatch + row.deflate64Keep;
    slideAmount = kLazyWindow - keep;
    if (fast) {
        std::memset(buckets, 0, sizeof(buckets));
    } else {
        hashRange(cur, cur + static_cast<u32>(lookahead));
    }
    lengthAhead = 1;
    searchFlag = true;
}

// The longest earlier string matching the bytes at p, at most `limit` long: its length (3 or
// more) or 1, with distance - 1 in foundDist.
u32 Deflater::findRep(u32 p, u32 limit) {
    if (limit < 3) return 1;
    const u32 maxlen = std::min(limit, longestMatch);
    const u32 nice = std::min(maxlen, niceLength);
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
        if (len >= nice) return len;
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
    const u32 nice = std::min(maxlen, niceLength);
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
        if (len >= nice) return len;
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
        if (v == kNoChain) return m;  // some byte triple of the wanted match never occurred before
        if (v > biggest) {
            biggest = v;
            k = j;
        }
    }
    const i64 floor = std::max<i64>(0, static_cast<i64>(p) - windowSize);
    const u32 nice = std::min(maxlen, niceLength);
    u32 best = m;
    // After a good match the look-ahead is worth less effort.
    u32 budget = m >= goodLength ? std::max(chainBudget >> 2, 1u) : chainBudget;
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
        if (len >= nice) return len;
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
    flagsLeft = kGroupEntries;
    if (symWrite >= symLimit) {
        sendBlock(false);
        if (lazy) updateFarLimit();
    }
    flagSlot = symWrite;
    symWrite += 2;
    flagWord = 0;
}

void Deflater::closeGroup() {
    if (flagsLeft == kGroupEntries) {
        symWrite -= 2;  // an empty group gives its slot back
    } else {
        u16 word = static_cast<u16>(flagWord << (flagsLeft - 1));
        std::memcpy(sym + flagSlot, &word, 2);
    }
}

// The better the compression so far, the fewer far 3-byte matches are worth their distance
// codes: from the saving in thousandths, text moves the limit between 2^12 and 2^5, binary input
// between 2^15 and 2^13.
void Deflater::updateFarLimit() {
    constexpr u64 kPerMille = 1000;
    constexpr u64 kProductLimit = 0xFFFFFFFFu / kPerMille;     // keeps 1000 x out within 32 bits
    u64 out = ((delivered + bw.pos) * 8 + bw.count) / 32 * 4;  // complete output words only
    u64 in = inputLoaded;
    u32 saving = 0;
    if (in != 0 && out <= in) {
        while (out > kProductLimit) {
            out /= 2;
            in /= 2;
        }
        i64 r = static_cast<i64>(kPerMille) - static_cast<i64>(kPerMille * out / in);
        saving = r < 0 ? 0 : static_cast<u32>(r);
    }
    farLimit = text ? 1u << (12 - 7 * saving / kPerMille) : 1u << (15 - saving / 400);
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
    const i32 drop = static_cast<i32>(slideAmount);
    for (i32& h : head) h = std::max(h - drop, -1);
    cur -= slideAmount;
    readRoom = slideAmount;
    readPos = keep;
}

// Level 1: greedy parsing over two-way hash buckets of 4-byte strings; every position is
// entered, inside matches too. Runs until the window slides or the data ends; true when it slid.
// The loop keeps the parse and symbol-buffer state in locals (the byte stores into the symbol
// buffer would otherwise make the compiler reload every field) and writes it back around each
// block end and at the exit.
bool Deflater::fastRun() {
    const u32 maxLength = longestMatch;
    const u32 window = windowSize;
    const bool d64 = !deflateFlag;
    u8* const w = win;
    u8* const out = sym;
    u16* const table = buckets;
    u32 p = cur;
    u64 ahead = lookahead;
    u32 sw = symWrite;
    u32 flags = flagWord >> 1;  // entries so far, newest in bit 0
    u32 left = flagsLeft;
    u32 lits = literals;
    u32 mbytes = matchBytes;
    while (ahead > 0) {
        const u8* pp = w + p;
        u16* b = table + 2 * hash4(pp);
        const u16 recent = b[0];
        const u16 older = b[1];
        b[1] = recent;
        b[0] = static_cast<u16>(p);
        const u32 maxlen = static_cast<u32>(std::min<u64>(maxLength, ahead));
        u32 bestLen = 0;
        u32 bestPos = 0;
        if (maxlen >= kMinFastMatch) {
            const u32 word = load32(pp);
            // Entries hold positions modulo 65536: a distance of 1 to the window size that stays
            // inside the window names a real earlier position (a stale entry only makes the bytes
            // differ, or names a true match all the same).
            const u32 d0 = (p - recent) & 0xFFFF;
            if (d0 - 1 < window && d0 <= p && load32(pp - d0) == word) {
                bestLen = matchLength(pp - d0, pp, 4, maxlen);
                bestPos = p - d0;
            }
            const u32 d1 = (p - older) & 0xFFFF;
            if (bestLen < maxlen && d1 - 1 < window && d1 <= p && load32(pp - d1) == word) {
                u32 len = matchLength(pp - d1, pp, 4, maxlen);
                if (len > bestLen) {
                    bestLen = len;
                    bestPos = p - d1;
                }
            }
        }
        if (bestLen >= kMinFastMatch) {
            const u32 lm3 = bestLen - 3;
            const u32 dm1 = p - bestPos - 1;
            if (lm3 <= 254) {
                out[sw++] = static_cast<u8>(lm3);
            } else {
                out[sw++] = 0xFF;
                if (d64) {
                    std::memcpy(out + sw, &lm3, 2);
                    sw += 2;
                }
            }
            const u16 d16 = static_cast<u16>(dm1);
            std::memcpy(out + sw, &d16, 2);
            sw += 2;
            ++litFreq[deflate::lengthSymbol(lm3)];
            ++distFreq[deflate::distSymbol(dm1)];
            mbytes += bestLen;
            flags = (flags << 1) | 1;
            // Enter the positions inside the match that have four bytes of data.
            const u32 end =
                p + static_cast<u32>(std::min<u64>(bestLen, ahead - 3 > ahead ? 0 : ahead - 3));
            for (u32 q = p + 1; q < end; ++q) {
                u16* e = table + 2 * hash4(w + q);
                e[1] = e[0];
                e[0] = static_cast<u16>(q);
            }
            p += bestLen;
            ahead -= bestLen;
        } else {
            const u8 c = *pp;
            out[sw++] = c;
            ++litFreq[c];
            ++lits;
            flags <<= 1;
            ++p;
            --ahead;
        }
        if (--left == 0) {
            const u16 word = static_cast<u16>(flags);
            std::memcpy(out + flagSlot, &word, 2);
            left = kGroupEntries;
            flags = 0;
            if (sw >= symLimit) {
                storeParse(p, ahead, sw, flags, left, lits, mbytes);
                sendBlock(false);
                sw = symWrite;
                lits = literals;
                mbytes = matchBytes;
            }
            flagSlot = sw;
            sw += 2;
        }
        if (p >= slideMark) {
            storeParse(p, ahead, sw, flags, left, lits, mbytes);
            slideFast();
            return true;
        }
    }
    storeParse(p, ahead, sw, flags, left, lits, mbytes);
    return false;
}

// Writes back the state fastRun keeps in locals (its flags: entries so far, newest in bit 0).
inline void Deflater::storeParse(u32 p, u64 ahead, u32 sw, u32 flags, u32 left, u32 lits,
                                 u32 mbytes) {
    cur = p;
    lookahead = ahead;
    symWrite = sw;
    flagWord = static_cast<u16>(flags << 1);
    flagsLeft = left;
    literals = lits;
    matchBytes = mbytes;
}

void Deflater::slideFast() {
    std::memmove(win, win + slideAmount, keep);
    // Positions modulo 65536 move with the window.
    const u16 drop = static_cast<u16>(slideAmount);
    for (u16& e : buckets) e = static_cast<u16>(e - drop);
    cur -= slideAmount;
    readRoom = slideAmount;
    readPos = keep;
}

// Makes the pending bytes part of the data and runs steps until the window slides (or, when
// finishing, until the data ends).
void Deflater::process(bool finishing) {
    if (first) {
        firstStep();
    } else {
        if (!fast) hashRange(readPos, readPos + pending);
        inputLoaded += pending;
    }
    pending = 0;
    if (fast) {
        while (fastRun()) {
            if (!finishing) return;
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

static_assert(sizeof(deflate_encoder::Deflater) <= deflate_encoder::kWorkAreaSize,
              "the encoder must fit its work area");

i32 ztget_data_type(const void* data, u32 size) {
    const u8* p = static_cast<const u8*>(data);
    u32 n = size;
    // The sample skips the start of larger input, where headers tend to be binary.
    constexpr u32 kSkipFrom = 12288, kSkip = 10240, kSample = 2048, kBinaryScore = 255;
    if (n >= kSkipFrom) p += kSkip;
    u32 sample = std::min<u32>(n, kSample);
    u32 sum = 0;
    for (u32 i = 0; i < sample; ++i) {
        sum += kAscTable.w[p[i]];
        if (sum > kBinaryScore) return 0;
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

u32 ztGetDeflateBufferSize() { return deflate_encoder::kWorkAreaSize; }
