// Norl Implode encoder (method 10): push form (ztimplode_reset/_write/_flush), one-shot form
// (ztimplode) and stream-record form (ztImplodeStream*). All three run the same core, so they
// give the same bytes for the same input however it is split.
//
// Input is encoded in blocks of 4096 bytes; the last 516 bytes of the input taken in always wait
// as look-ahead, so a match search can compare its full 516 bytes without running past the data.
// Candidates come from a counting sort of the window's positions by a two-byte hash, redone for
// every block: each hash bucket lists its positions in increasing order.
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"
#include "compression/codec/norl_implode_tables.h"

namespace {

constexpr u32 kImplodeBlock = 4096;
constexpr u32 kLookAhead = 516;
constexpr u32 kMaxMatch = 516;
constexpr u32 kWindow = 4096 + kImplodeBlock + kLookAhead;  // history, block, look-ahead
constexpr u32 kHashes = 2296;                               // 4 x 255 + 5 x 255 + 1
constexpr u32 kOutBlock = 2048;

struct ImplodeCore {
    ZtCodecWrite write;
    void* user;
    u32 literalMode;
    u32 dictSize;
    u32 dictCode;
    u32 lowMask;
    u32 pos;   // next window index to encode
    u32 end;   // window bytes taken in
    u32 room;  // input still fitting in the current block
    u32 sortedCount;
    u32 outCount;
    u32 acc;  // bits not yet in whole bytes
    u32 accBits;
    u8 symBits[256 + 518];
    u16 symCode[256 + 518];
    u16 heads[kHashes];  // per hash: first sorted entry not yet too old for the block's searches
    u8 out[kOutBlock + 4];
    u8 win[kWindow + 8];
    u16 sorted[kWindow + 8];  // at most every window position

    bool reset(ZtCodecWrite w, void* u, u32 mode, u32 dict) {
        write = w;
        user = u;
        literalMode = mode;
        dictSize = dict;
        dictCode = dict == 1024 ? 4 : dict == 2048 ? 5 : 6;
        lowMask = (1u << dictCode) - 1;
        for (u32 b = 0; b < 256; ++b) {
            if (mode == 0) {
                symBits[b] = 9;
                symCode[b] = static_cast<u16>(b << 1);
            } else {
                symBits[b] = static_cast<u8>(norl::kChBitsAsc[b] + 1);
                symCode[b] = static_cast<u16>(norl::kChCodeAsc[b] << 1);
            }
        }
        for (u32 i = 0; i < 16; ++i)
            for (u32 e = 0; e < (1u << norl::kExLenBits[i]); ++e) {
                u32 v = norl::kLenBase[i] + e;
                symBits[256 + v] = static_cast<u8>(1 + norl::kLenBits[i] + norl::kExLenBits[i]);
                symCode[256 + v] =
                    static_cast<u16>(1 + 2 * norl::kLenCode[i] + (e << (norl::kLenBits[i] + 1)));
            }
        pos = end = 0;
        room = kImplodeBlock;
        sortedCount = 0;
        acc = accBits = 0;
        out[0] = static_cast<u8>(mode);
        out[1] = static_cast<u8>(dictCode);
        outCount = 2;
        return true;
    }

    void putBits(u32 code, u32 n) {
        acc |= code << accBits;
        accBits += n;
        while (accBits >= 8) {
            out[outCount++] = static_cast<u8>(acc);
            acc >>= 8;
            accBits -= 8;
            if (outCount == kOutBlock) {
                write(out, kOutBlock, user);
                outCount = 0;
            }
        }
    }

    inline u32 hashAt(u32 q) const { return 4u * win[q] + 5u * win[q + 1]; }

    // Sorts the window positions from..to (inclusive) into their hash buckets.
    void sortPositions(u32 from, u32 to) {
        u16 counts[kHashes];
        std::memset(counts, 0, sizeof(counts));
        sortedCount = 0;
        if (to < from || to + 1 >= end) {
            for (u32 h = 0; h < kHashes; ++h) heads[h] = 0;
            return;
        }
        for (u32 q = from; q <= to; ++q) ++counts[hashAt(q)];
        u32 sum = 0;
        for (u32 h = 0; h < kHashes; ++h) {
            heads[h] = static_cast<u16>(sum);
            sum += counts[h];
            counts[h] = static_cast<u16>(sum);  // now the end of the bucket
        }
        for (u32 q = to + 1; q-- > from;) sorted[--counts[hashAt(q)]] = static_cast<u16>(q);
        sortedCount = sum;
    }

    // The longest match at p (0 when below 2 bytes): the nearest among equals, or the first
    // candidate reaching the full length. Matches never reach past `end`.
    u32 findRep(u32 p, u32& distance) {
        u32 avail = end - p < kMaxMatch ? end - p : kMaxMatch;
        if (avail < 2) return 0;
        u32 h = hashAt(p);
        u32 minQ = p + 1 > dictSize ? p + 1 - dictSize : 0;
        u32 idx = heads[h];
        while (idx < sortedCount && sorted[idx] < minQ && hashAt(sorted[idx]) == h) ++idx;
        heads[h] = static_cast<u16>(idx);
        u32 best = 1;
        const u8* cur = win + p;
        for (; idx < sortedCount; ++idx) {
            u32 q = sorted[idx];
            if (q + 2 > p || hashAt(q) != h) break;
            const u8* cand = win + q;
            if (cand[0] != cur[0] || cand[best - 1] != cur[best - 1]) continue;
            u32 len = 2;
            while (len < avail && cand[len] == cur[len]) ++len;
            if (len >= best) {
                best = len;
                distance = p - q;
                if (len == kMaxMatch) break;
            }
        }
        return best >= 2 ? best : 0;
    }

    void writeLiteral(u32 p) { putBits(symCode[win[p]], symBits[win[p]]); }

    void writeMatch(u32 length, u32 distance) {
        putBits(symCode[256 + length - 2], symBits[256 + length - 2]);
        u32 d = distance - 1;
        u32 lowBits = length == 2 ? 2 : dictCode;
        u32 high = d >> lowBits;
        putBits(norl::kDistCode[high], norl::kDistBits[high]);
        putBits(d & ((1u << lowBits) - 1), lowBits);
    }

    // Encodes the positions from `pos` up to `spanEnd`; a match may run on past it.
    void encodeSpan(u32 spanEnd, bool final) {
        u32 p = pos;
        while (p < spanEnd) {
            u32 distance = 0;
            u32 length = findRep(p, distance);
            for (;;) {
                // At the end of the data a match is cut by the search itself.
                bool cut = final && length && length == end - p && length < kMaxMatch;
                if (length == 0 || (length == 2 && distance > 256)) {
                    writeLiteral(p);
                    p += 1;
                    break;
                }
                if (cut || length >= 8 || p + 1 >= spanEnd) {
                    writeMatch(length, distance);
                    p += length;
                    break;
                }
                u32 nextDistance = 0;
                u32 next = findRep(p + 1, nextDistance);
                if (next > length + 1 || (next == length + 1 && distance >= 130)) {
                    writeLiteral(p);
                    p += 1;
                    length = next;
                    distance = nextDistance;
                    continue;
                }
                writeMatch(length, distance);
                p += length;
                break;
            }
        }
        pos = p;
    }

    void encodeBlock() {
        u32 spanEnd = end - kLookAhead;
        u32 from = pos > dictSize ? pos - dictSize : 0;
        sortPositions(from, spanEnd);
        encodeSpan(spanEnd, false);
        // Keep 4096 bytes of history below the next position and the unencoded look-ahead.
        u32 keepFrom = pos > 4096 ? pos - 4096 : 0;
        if (keepFrom) {
            std::memmove(win, win + keepFrom, end - keepFrom);
            pos -= keepFrom;
            end -= keepFrom;
        }
        room = kImplodeBlock;
    }

    void take(const u8* data, u32 length) {
        while (length) {
            u32 n = length < room ? length : room;
            std::memcpy(win + end, data, n);
            end += n;
            room -= n;
            data += n;
            length -= n;
            if (room == 0) encodeBlock();
        }
    }

    void finish() {
        if (end >= 2) {
            u32 from = pos > dictSize ? pos - dictSize : 0;
            sortPositions(from, end - 2);
        } else {
            sortedCount = 0;
        }
        encodeSpan(end, true);
        putBits(symCode[256 + norl::kEndLengthValue], symBits[256 + norl::kEndLengthValue]);
        if (accBits) putBits(0, 8 - accBits);
        if (outCount) write(out, outCount, user);
        outCount = 0;
    }
};
static_assert(sizeof(ImplodeCore) <= 36354, "the implode work area is 36354 bytes");

}  // namespace

i32 ztimplode_reset(ZtCodecWrite write, void* work, void* user, u32 literalMode,
                    u32 dictionarySize) {
    if (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096) return 1;
    if (literalMode > 1) return 2;
    if (!work || !write) return 1;
    auto* core = new (work) ImplodeCore;
    core->reset(write, user, literalMode, dictionarySize);
    return 0;
}

i32 ztimplode_write(void* work, const void* data, u32 length) {
    if (!work || (!data && length)) return 0;
    static_cast<ImplodeCore*>(work)->take(static_cast<const u8*>(data), length);
    return 0;
}

i32 ztimplode_flush(void* work) {
    if (work) static_cast<ImplodeCore*>(work)->finish();
    return 0;
}

i32 ztimplode(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 literalMode,
              u32 dictionarySize) {
    if (i32 rc = ztimplode_reset(write, work, user, literalMode, dictionarySize)) return rc;
    auto* core = static_cast<ImplodeCore*>(work);
    for (;;) {
        u32 want = core->room;
        u32 got = read(core->win + core->end, want, user);
        if (got == 0 || got > want) break;
        core->end += got;
        core->room -= got;
        if (core->room == 0) core->encodeBlock();
    }
    core->finish();
    return 0;
}

// ---- Stream-record form --------------------------------------------------------------------

namespace {

struct ImplodeStreamState {
    ImplodeCore core;
    u32 literalMode;
    u32 dictSize;
    bool started;
    bool finished;
    u32 pendingPos;
    u32 pendingLen;
    u8 pending[16384];  // output of the core not yet handed to next_out

    static void collect(const void* data, u32 size, void* user) {
        auto* s = static_cast<ImplodeStreamState*>(user);
        // One block or the finish adds at most about 11 KiB while nothing is pending; the
        // check only guards the buffer.
        if (size > sizeof(s->pending) - s->pendingLen) size = sizeof(s->pending) - s->pendingLen;
        std::memcpy(s->pending + s->pendingLen, data, size);
        s->pendingLen += size;
    }
};

}  // namespace

i32 ztImplodeStreamInit(ZtCodecStreamRecord* record, u32 literalMode, u32 dictionarySize) {
    if (!record) return -1;
    if (!record->zalloc || !record->zfree) return -3;
    if (!record->state) {
        record->state = record->zalloc(record->opaque, 1, sizeof(ImplodeStreamState));
        if (!record->state) return -3;
    }
    auto* s = new (record->state) ImplodeStreamState;
    s->literalMode = literalMode;
    s->dictSize = dictionarySize;
    s->started = false;
    s->finished = false;
    s->pendingPos = s->pendingLen = 0;
    return 0;
}

i32 ztImplodeStream(ZtCodecStreamRecord* record, i32 flush) {
    if (!record || !record->next_in) return -1;
    auto* s = static_cast<ImplodeStreamState*>(record->state);
    if (!s) return -2;
    if (!s->started) {
        if (s->literalMode > 1) return 2;
        u32 dict = s->dictSize;
        if (dict != 1024 && dict != 2048 && dict != 4096) dict = 1024;
        s->core.reset(&ImplodeStreamState::collect, s, s->literalMode, dict);
        s->started = true;
    }
    ImplodeCore& c = s->core;
    for (;;) {
        if (s->pendingPos < s->pendingLen) {
            u32 n = s->pendingLen - s->pendingPos;
            if (n > record->avail_out) n = record->avail_out;
            if (n == 0) return 0;
            std::memcpy(record->next_out, s->pending + s->pendingPos, n);
            record->next_out += n;
            record->avail_out -= n;
            record->total_out += n;
            s->pendingPos += n;
            if (s->pendingPos < s->pendingLen) return 0;
        }
        s->pendingPos = s->pendingLen = 0;
        if (s->finished) return 1;
        if (record->avail_in) {
            u32 n = record->avail_in < c.room ? record->avail_in : c.room;
            std::memcpy(c.win + c.end, record->next_in, n);
            c.end += n;
            c.room -= n;
            record->next_in += n;
            record->avail_in -= n;
            record->total_in += n;
            if (c.room == 0) c.encodeBlock();
            continue;
        }
        // Without input only finishing goes on; a run call waits for more data.
        if (flush != ZT_CODEC_FINISH) return 0;
        c.finish();
        s->finished = true;
    }
}

i32 ztImplodeStreamEnd(ZtCodecStreamRecord* record) {
    if (!record) return -1;
    if (record->state && record->zfree) record->zfree(record->opaque, record->state);
    record->state = nullptr;
    return 0;
}
