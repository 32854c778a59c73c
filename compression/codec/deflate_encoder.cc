// The Deflate and Deflate64 encoder: the push form (ztdeflate_reset/_write/_flush), the one-shot
// form (ztdeflate) and the stream-record form (ztDeflateStream*), all driving one core, so the
// three give the same bytes for the same input, level and method, however the input is cut.
//
// Level 1 parses greedily over two-way hash buckets of 4-byte strings (matches of 4 or more).
// Levels 2 to 9 use hash chains of 4-byte strings with a one-entry table of 3-byte strings
// beside them, searched to a per-level depth and stopping at a per-level nice length: levels 2
// to 4 parse greedily, 5 to 9 look one position further for a better match. Every
// position enters the tables as the parse reaches it, inside matches too. At levels 2 to 9
// literals and matches collect in a symbol buffer of flag groups, and a block ends at a group
// boundary once the buffer is full; level 1 keeps sequences (a run of literals and the match
// after it) and its literals apart, and ends a block once they reach a cost of about the same
// size. The block writer (deflate_block_writer.cc) chooses stored, fixed or dynamic coding.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"
#include "compression/codec/deflate_encoder_state.h"

namespace deflate_encoder {
namespace {

enum class Parse : u8 { greedy, lazy };

struct LevelParams {
    Parse parse;
    u16 depth;       // chain candidates one search may examine
    u16 niceLength;  // a search stops at a match this long
    u32 deflate64Keep;
};

// Row level - 1. Level 1's parse is fastRun's; it takes only the Deflate64 window from its row.
constexpr LevelParams kCmpParam[9] = {
    {Parse::greedy, 1, 32, 32768},  {Parse::greedy, 6, 10, 32768}, {Parse::greedy, 12, 14, 32768},
    {Parse::greedy, 16, 30, 49152}, {Parse::lazy, 16, 30, 65536},  {Parse::lazy, 20, 48, 65536},
    {Parse::lazy, 45, 80, 65536},   {Parse::lazy, 52, 90, 65536},  {Parse::lazy, 60, 100, 65536},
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
inline u32 load24(const u8* p) { return load32(p) & 0xFFFFFF; }
inline u32 hash3(const u8* p) { return (load24(p) * 0x1E35A7BDu) >> (32 - kHash3Bits); }
inline u32 hash4(const u8* p) { return (load32(p) * 0x1E35A7BDu) >> (32 - kHashBits); }
inline u32 fastHash(const u8* p) { return (load32(p) * 0x1E35A7BDu) >> (32 - kFastHashBits); }

// Floor of log2, for weighing a match's distance against its length.
inline u32 log2Floor(u32 v) { return 31 - static_cast<u32>(__builtin_clz(v)); }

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

void Deflater::reset(ZtCodecWrite writeFn, void* userPtr, u32 lvl, u32 flag) {
    write = writeFn;
    user = userPtr;
    level = lvl < 1 ? 1 : lvl > 9 ? 9 : lvl;
    deflateFlag = flag ? 1 : 0;
    longestMatch = deflateFlag ? kDeflateMaxMatch : kDeflate64MaxMatch;
    windowSize = deflateFlag ? kDeflateWindow : kDeflate64Window;
    fast = level == 1;
    const LevelParams& row = kCmpParam[level - 1];
    keep = deflateFlag ? kDeflateKeep : kDeflateMaxMatch + row.deflate64Keep;
    slideAmount = kSlide;
    windowEnd = keep + kSlide;
    primed = 0;
    dataType = -1;
    readRoom = windowEnd;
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
    fastLits = fastSeqs = fastUnits = runStart = seqLitsEnd = 0;
    std::memset(litFreq, 0, sizeof(litFreq));
    std::memset(distFreq, 0, sizeof(distFreq));
    bw = BitWriter();
    bw.out = outBuf;
    bw.size = kOutSize;
    delivered = 0;
    parse = 0;
    depth = 0;
    niceLength = 0;
    farLimit = kTextFarLimit;
    text = true;
    slideMark = 0;
    forgetMark = kNever;
}

void Deflater::flushOut() {
    if (bw.pos) {
        if (write) write(outBuf, bw.pos, user);
        delivered += bw.pos;
        bw.pos = 0;
    }
}

void Deflater::firstStep() {
    const LevelParams& row = kCmpParam[level - 1];
    first = false;
    slideMark = windowEnd - kMaxMatchAheadAtSlide;
    inputLoaded = lookahead;
    text = dataType >= 0 ? dataType != 0
                         : ztget_data_type(win + cur, static_cast<u32>(lookahead)) != 0;
    if (!fast) symLimit = text ? kTextBlockBytes : kBinaryBlockBytes;
    farLimit = text ? kTextFarLimit : kBinaryFarLimit;
    parse = static_cast<u32>(row.parse);
    depth = row.depth;
    niceLength = row.niceLength;
    if (fast) {
        std::memset(buckets, 0, sizeof(buckets));
        for (u32 q = 0; q < primed; ++q) {
            u32* e = buckets + fastHash(win + q);
            *e = (*e << 16) | q;
        }
    } else {
        std::memset(head, 0, sizeof(head));
        std::memset(head3, 0, sizeof(head3));
        for (u32 q = 0; q < primed; ++q) insert(q);
        if (deflateFlag) forgetMark = cur + kForgetInterval;
    }
}

// The dictionary takes the window's start and the data follows it, as if the dictionary had
// been encoded already: only the tables learn its positions (at the first step, which clears
// them). Positions stay below the first slide's mark, so nothing else needs to know.
void Deflater::prime(const u8* dictionary, u32 length) {
    const u32 n = std::min(length, windowSize);
    std::memcpy(win, dictionary + (length - n), n);
    primed = n;
    readPos = n;
    readRoom = windowEnd - n;
    cur = n;
    runStart = n;
}

// The open block's symbol-buffer state, kept in locals by the parse loops: the byte stores into
// the symbol buffer would otherwise make the compiler reload every field of the work area after
// each of them. store() writes it back; the block end does so around sendBlock.
struct SymbolWriter {
    Deflater& d;
    u8* const out;
    const bool d64;
    const bool lazy;  // the lazy finder updates its far limit after each block
    u32 sw;
    u32 flags;  // the open group's entries so far, newest in bit 0
    u32 left;
    u32 lits;
    u32 mbytes;

    SymbolWriter(Deflater& deflater, bool lazyFinder)
        : d(deflater),
          out(deflater.sym),
          d64(!deflater.deflateFlag),
          lazy(lazyFinder),
          sw(deflater.symWrite),
          flags(deflater.flagWord >> 1u),
          left(deflater.flagsLeft),
          lits(deflater.literals),
          mbytes(deflater.matchBytes) {}

    void store() {
        d.symWrite = sw;
        d.flagWord = static_cast<u16>(flags << 1);
        d.flagsLeft = left;
        d.literals = lits;
        d.matchBytes = mbytes;
    }

    // `end` is the position after the entry: a stored block copies the bytes before it.
    inline void literal(u8 c, u32 end) {
        out[sw++] = c;
        ++d.litFreq[c];
        ++lits;
        flags <<= 1;
        endEntry(end);
    }

    inline void match(u32 length, u32 dist, u32 end) {
        const u32 lm3 = length - 3;
        const u32 dm1 = dist - 1;
        if (lm3 <= 254) {
            out[sw++] = static_cast<u8>(lm3);
        } else {
            out[sw++] = 0xFF;
            if (d64) {
                const u16 l16 = static_cast<u16>(lm3);
                std::memcpy(out + sw, &l16, 2);
                sw += 2;
            }
        }
        const u16 d16 = static_cast<u16>(dm1);
        std::memcpy(out + sw, &d16, 2);
        sw += 2;
        ++d.litFreq[deflate::lengthSymbol(lm3)];
        ++d.distFreq[deflate::distSymbol(dm1)];
        mbytes += length;
        flags = (flags << 1) | 1;
        endEntry(end);
    }

    // One entry of the open group is used; a full group may end the block.
    inline void endEntry(u32 end) {
        if (--left) return;
        const u16 word = static_cast<u16>(flags);
        std::memcpy(out + d.flagSlot, &word, 2);
        left = kGroupEntries;
        flags = 0;
        if (sw >= d.symLimit) {
            store();
            d.cur = end;
            d.sendBlock(false);
            if (lazy) d.updateFarLimit();
            sw = d.symWrite;
            lits = d.literals;
            mbytes = d.matchBytes;
        }
        d.flagSlot = sw;
        sw += 2;
    }
};

// The tables hold positions modulo 65536 (the window slides by a multiple of it), so that they stay
// small enough for the cache. From position p an entry e names the position at distance
// (p - e) mod 65536; distances of 1 to the window size that stay inside the window are real
// earlier positions, and an entry older than that only costs a comparison that fails or finds a
// true match all the same.
inline u32 entryDistance(u32 p, u16 e) { return (p - e) & 0xFFFF; }

// Enters position p into the 3-byte table and the 4-byte chains.
inline void Deflater::insert(u32 p) {
    const u8* pp = win + p;
    head3[hash3(pp)] = static_cast<u16>(p);
    u16* h = head + hash4(pp);
    const u32 delta = entryDistance(p, *h);
    chain[p & (kChainSize - 1)] = static_cast<u16>(delta == 0 ? kNoChain : delta);
    *h = static_cast<u16>(p);
}

// Enters p and searches for the longest earlier string matching the bytes at p that is longer
// than `best`, at most maxlen (>= 3) long; stops at the level's nice length or depth. Answers the
// length found (`best` when none) and leaves its distance in *dist.
inline u32 Deflater::search(u32 p, u32 maxlen, u32 best, u32 searchDepth, u32* dist) {
    const u8* pp = win + p;
    const u32 h3 = hash3(pp);
    const u32 d3 = entryDistance(p, head3[h3]);
    head3[h3] = static_cast<u16>(p);
    u16* h = head + hash4(pp);
    const u32 delta = entryDistance(p, *h);
    chain[p & (kChainSize - 1)] = static_cast<u16>(delta == 0 ? kNoChain : delta);
    *h = static_cast<u16>(p);
    // The next position's table entries are wanted next: start loading them now.
    __builtin_prefetch(head + hash4(pp + 1));
    __builtin_prefetch(head3 + hash3(pp + 1));

    const u32 nice = std::min(maxlen, niceLength);
    // A 3-byte match only within the far limit.
    if (best < 3 && d3 - 1 < std::min(windowSize, farLimit) && d3 <= p &&
        load24(pp - d3) == load24(pp)) {
        best = 3;
        *dist = d3;
    }
    if (maxlen < 4 || best >= nice) return best;
    const u32 seq4 = load32(pp);
    u32 d = delta;
    u32 c = p - d;
    for (u32 n = searchDepth; n > 0; --n) {
        if (d - 1 >= windowSize || d > p) break;
        const u8* cp = win + c;
        // The bytes that would make it longer than the best first, then the first four.
        if (load16(cp + best - 1) == load16(pp + best - 1) && load32(cp) == seq4) {
            const u32 len = matchLength(cp, pp, 4, maxlen);
            if (len > best) {
                best = len;
                *dist = d;
                if (len >= nice) break;
            }
        }
        const u32 step = chain[c & (kChainSize - 1)];
        if (step == kNoChain) break;
        c -= step;
        d += step;
    }
    return best;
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

// Deflate at levels 2 to 9, at position p (every position before it entered, none after): a
// table entry names a position modulo 65536, so one left from more than 65536 positions back
// looks like a position inside the window whose bytes never had its hash. Searches would compare
// those bytes for nothing, and on input with few matches (random or packed data) every other
// candidate is such an entry. Each entry farther back than the window (or naming p itself) is set
// to look one position beyond the window from p. That keeps it beyond the window (and below
// 65536 back) for the next 32766 positions. The next pass comes sooner: kForgetInterval positions
// later, plus the step that crosses that mark (a match, and the literals the lazy parse put
// before it while each next match was better: each of those lengthens the match or cuts its
// distance below a quarter, so there are far fewer than the 8190 to spare), or one more step
// when the window slides first. An entry kept is at most the window back, so it still names its
// own position at the next pass.
void Deflater::forgetFarHeads(u32 p) {
    const u16 now = static_cast<u16>(p);
    const u16 beyond = static_cast<u16>(p - (kDeflateWindow + 1));
    const auto forget = [now, beyond](u16* entries, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            const u16 back = static_cast<u16>(now - entries[i] - 1);  // distance - 1
            entries[i] = back >= kDeflateWindow ? beyond : entries[i];
        }
    };
    forget(head, kHashHeads);
    forget(head3, kHash3Heads);
    forgetMark = p + kForgetInterval;
}

// Levels 2 to 9: runs until the window slides or the data ends; true when it slid.
bool Deflater::lazyRun() {
    SymbolWriter out(*this, true);
    const Parse mode = static_cast<Parse>(parse);
    u32 mark = std::min(slideMark, forgetMark);
    u32 p = cur;
    u64 ahead = lookahead;
    bool slid = false;
    while (ahead > 0) {
        const u32 maxlen = static_cast<u32>(std::min<u64>(longestMatch, ahead));
        if (maxlen < 3) {
            out.literal(win[p], p + 1);
            ++p;
            --ahead;
            continue;
        }
        u32 dist = 0;
        u32 len = search(p, maxlen, 2, depth, &dist);
        if (len < 3) {
            out.literal(win[p], p + 1);
            ++p;
            --ahead;
        } else {
            // A match at p; a better one starting a byte later turns p into a literal.
            for (;;) {
                if (mode == Parse::greedy || len >= niceLength || ahead - 1 < 3) break;
                const u32 max1 = static_cast<u32>(std::min<u64>(longestMatch, ahead - 1));
                u32 dist1 = 0;
                const u32 len1 = search(p + 1, max1, len - 1, depth >> 1, &dist1);
                if (len1 >= len && 4 * (len1 - len) + log2Floor(dist) > log2Floor(dist1) + 2) {
                    out.literal(win[p], p + 1);
                    ++p;
                    --ahead;
                    len = len1;
                    dist = dist1;
                    continue;
                }
                break;
            }
            out.match(len, dist, p + len);
            // The positions inside the match enter the tables (p + 1 may be in already).
            u32 q = p + 1;
            if (mode != Parse::greedy && len < niceLength && ahead - 1 >= 3) ++q;
            for (; q < p + len; ++q) insert(q);
            p += len;
            ahead -= len;
        }
        if (p >= mark) {
            if (p >= slideMark) {
                slid = true;
                break;
            }
            forgetFarHeads(p);
            mark = std::min(slideMark, forgetMark);
        }
    }
    out.store();
    cur = p;
    lookahead = ahead;
    if (slid) slide();
    return slid;
}

// The tables need no change: the slide is a multiple of 65536.
void Deflater::slide() {
    std::memmove(win, win + slideAmount, keep);
    cur -= slideAmount;
    if (forgetMark != kNever) forgetMark -= slideAmount;
    readRoom = slideAmount;
    readPos = keep;
}

// Level 1 gathers the pending run of literals, up to window position `end`, into the symbol
// buffer, in 16-byte pieces (the buffer and the window have room for the last one's excess).
void Deflater::gatherRun(u32 end) {
    const u32 run = end - runStart;
    u8* to = sym + fastLits;
    const u8* from = win + runStart;
    for (u32 done = 0; done < run; done += 16) std::memcpy(to + done, from + done, 16);
    fastLits += run;
    fastUnits += run * kFastLiteralCost;
    runStart = end;
}

bool Deflater::fastRun() { return deflateFlag ? fastRunFor<false>() : fastRunFor<true>(); }

// Level 1: greedy parsing over two-way hash buckets of 4-byte strings; every position is
// entered, inside matches too. A literal costs the loop nothing but the step to the next
// position: a run of them is gathered whole when a match ends it, the block ends or the window
// slides. Runs until the window slides or the data ends; true when it slid.
template <bool kDeflate64>
bool Deflater::fastRunFor() {
    const u32 window = windowSize;
    const u32 mark = slideMark;
    u8* const w = win;
    u32* const table = buckets;
    u32 p = cur;
    const u32 end = static_cast<u32>(cur + lookahead);
    // Positions before this one have the longest match and a word more of data ahead: they
    // need no limit of their own.
    const u32 plentyEnd = lookahead > longestMatch + 8 ? end - (longestMatch + 8) : cur;
    // The block's sequences in locals: stores through the byte buffers would otherwise make the
    // compiler reload the fields after each of them.
    u32 seqCount = fastSeqs;
    u32 mbytes = matchBytes;
    // The position at which the block's budget is spent if only literals follow, or the mark.
    auto stopAt = [&] {
        return std::min(mark, runStart + (kFastBlockBudget - fastUnits) / kFastLiteralCost);
    };
    auto endBlock = [&] {
        gatherRun(p);
        fastSeqs = seqCount;
        matchBytes = mbytes;
        cur = p;
        sendBlock(false);
        seqCount = 0;
        mbytes = 0;
    };
    // Entries hold positions modulo 65536: a distance of 1 to the window size that stays inside
    // the window names a real earlier position (a stale entry only makes the bytes differ, or
    // names a true match all the same). Deflate's window is shorter than what the input window
    // keeps at a slide, and before the first slide entries are never ahead of the position, so
    // only Deflate64 must check that a distance stays inside.
    auto usable = [&](u32 d) { return d - 1 < window && (!kDeflate64 || d <= p); };
    // The next position's first word (the window holds a few bytes past the data) and hash.
    u32 nextWord = load32(w + p);
    // One position: a match of up to maxlen bytes (at least 4), or a literal.
    auto step = [&](u32 maxlen) {
        const u8* const pp = w + p;
        const u32 word = nextWord;
        u32* const bucket = table + ((word * 0x1E35A7BDu) >> (32 - kFastHashBits));
        nextWord = load32(pp + 1);
        __builtin_prefetch(table + ((nextWord * 0x1E35A7BDu) >> (32 - kFastHashBits)));
        const u32 both = *bucket;
        *bucket = (both << 16) | (p & 0xFFFF);
        u32 bestLen = 0;
        u32 bestDist = 0;
        const u32 d0 = (p - both) & 0xFFFF;
        if (usable(d0) && load32(pp - d0) == word) {
            bestLen = matchLength(pp - d0, pp, 4, maxlen);
            bestDist = d0;
        }
        const u32 d1 = (p - (both >> 16)) & 0xFFFF;
        if (bestLen < kFastNiceLength && usable(d1) && load32(pp - d1) == word) {
            const u32 len = matchLength(pp - d1, pp, 4, maxlen);
            if (len > bestLen) {
                bestLen = len;
                bestDist = d1;
            }
        }
        if (bestLen == 0) {
            ++p;
            return false;
        }
        gatherRun(p);
        seqs[seqCount++] = {fastLits - seqLitsEnd, static_cast<u16>(bestLen - 3),
                            static_cast<u16>(bestDist - 1)};
        seqLitsEnd = fastLits;
        fastUnits += kFastMatchCost;
        mbytes += bestLen;
        // Enter the positions inside the match that have four bytes of data.
        const u32 matchEnd = p + bestLen;
        const u32 enterEnd = std::min(matchEnd, end >= 3 ? end - 3 : 0);
        for (u32 q = p + 1; q < enterEnd; ++q) {
            u32* e = table + fastHash(w + q);
            *e = (*e << 16) | (q & 0xFFFF);
        }
        p = matchEnd;
        runStart = p;
        nextWord = load32(w + p);
        return true;
    };
    u32 stop = stopAt();
    bool slid = false;
    while (p < end) {
        const u32 limit = std::min(stop, plentyEnd);
        if (p < limit) {
            if (step(longestMatch)) {
                if (fastUnits >= kFastBlockBudget) endBlock();
                stop = stopAt();
            }
        } else if (p < stop) {
            // The last bytes of the data: matches only as long as the data goes on.
            const u32 maxlen = std::min(longestMatch, end - p);
            if (maxlen >= kMinFastMatch && step(maxlen)) {
                if (fastUnits >= kFastBlockBudget) endBlock();
                stop = stopAt();
            } else if (maxlen < kMinFastMatch) {
                ++p;
            }
        }
        if (p >= stop) {
            if (p >= mark) {
                slid = true;
                break;
            }
            // The block's budget ran out in a run of literals.
            endBlock();
            stop = stopAt();
        }
    }
    fastSeqs = seqCount;
    matchBytes = mbytes;
    cur = p;
    lookahead = end - p;
    if (slid) {
        // The run's bytes may leave the window: gathered first.
        gatherRun(p);
        slide();
        runStart = cur;
    }
    return slid;
}

// Makes the pending bytes part of the data and runs steps until the window slides (or, when
// finishing, until the data ends).
void Deflater::process(bool finishing) {
    // Hashes of the last positions read up to 4 bytes past the data: make those bytes the same
    // however the input came.
    std::memset(win + readPos + pending, 0, kWindowSlack);
    if (first) {
        firstStep();
    } else {
        inputLoaded += pending;
    }
    pending = 0;
    while (fast ? fastRun() : lazyRun()) {
        if (!finishing) return;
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

void Deflater::finish(bool last) {
    process(true);
    if (fast)
        gatherRun(cur);
    else
        closeGroup();
    sendBlock(last);
    if (!last) {
        // An empty stored block: it ends on a byte boundary, and a decoder reads on into
        // whatever part comes next.
        put(0, 1);
        sendStored(0);
    }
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
        sum += deflate_encoder::kAscTable.w[p[i]];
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

i32 ztdeflate_part(ZtCodecWrite write, void* work, void* user, u32 level, const void* dictionary,
                   u32 dictionaryLength, const void* data, u32 length, i32 dataType, bool last) {
    if ((!dictionary && dictionaryLength) || (!data && length)) return -1;
    ztdeflate_reset(write, work, user, level, 1);
    auto* d = static_cast<deflate_encoder::Deflater*>(work);
    d->dataType = dataType < 0 ? -1 : dataType != 0 ? 1 : 0;
    if (dictionaryLength) d->prime(static_cast<const u8*>(dictionary), dictionaryLength);
    if (length) d->take(static_cast<const u8*>(data), length);
    d->finish(last);
    return 0;
}

u32 ztGetDeflateBufferSize() { return deflate_encoder::kWorkAreaSize; }
