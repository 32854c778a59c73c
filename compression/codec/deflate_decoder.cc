// The Deflate and Deflate64 decoder: one core behind the push form (ztinflate), the pull form
// (ztinflate_reset/_read) and the stream-record form (ztInflateStream*).
//
// The core decodes into a 64 KiB ring window and stops whenever the window span it may fill is
// full; the forms then hand the new bytes out (write callback, caller's buffer, next_out) and let
// it go on. Input comes through a refill hook: the read callback, or the stream record's input
// window copied into the core's own input block. In the stream-record form each symbol (a
// literal, or a length with its distance), block header and code-table header is one unit: when
// the input runs dry inside a unit the reader goes back to where the unit began and the call
// answers "need input"; the unit is decoded again once more bytes came.
//
// Deliberate choices: the window is zeroed at every start and a distance reaching before the
// first output byte is refused (never copies stale bytes); input that ends inside the data is a
// truncation error (7), never an end found in padding.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec/bit_reader.h"
#include "compression/codec/codec_library.h"
#include "compression/codec/deflate_tables.h"
#include "compression/codec/huffman.h"

namespace {

using huffman::kInvalid;
using huffman::kLink;

constexpr u32 kWindowSize = 65536;
constexpr u32 kInputSize = 49152;
constexpr u32 kLitRoot = 10;
constexpr u32 kDistRoot = 8;
constexpr u32 kCodeLenRoot = 7;
constexpr u32 kLitTableSize = 2048;
constexpr u32 kDistTableSize = 768;
// Length symbols 286 and 287 and, in plain Deflate, distance symbols 30 and 31 have codes in
// fixed blocks but never occur in valid data.
constexpr u32 kLastLengthIndex = 28;

enum Status : i32 { kLimit = 0, kEnd = 1, kNeedInput = 2, kFailed = -1 };
enum Mode : u8 { kHeader, kStored, kCodes, kDone };
enum Error : i32 { kErrData = 5, kErrBlockType = 6, kErrCode = 7, kErrDelivery = 8 };

struct Inflater {
    // Where input comes from.
    ZtCodecRead read = nullptr;
    ZtCodecWrite write = nullptr;
    void* user = nullptr;
    ZtCodecStreamRecord* record = nullptr;  // stream-record form
    bool finishing = false;                 // stream-record form: flush 2 in this call
    bool inputEnded = false;                // callback form: the read callback answered 0

    u32 plainDeflate = 1;
    u32 distSymbols = 30;  // 32 in Deflate64
    i32 error = 0;
    Mode mode = kHeader;
    bool lastBlock = false;
    bool started = false;  // pull form: first input loaded
    bool atEnd = false;    // the final block has ended

    BitReader br;
    const u8* unitStart = nullptr;  // stream-record form: oldest input byte a unit may go back to
    u64 unitBits = 0;
    u32 unitCount = 0;

    u32 storedLeft = 0;
    u32 copyLeft = 0;  // rest of a match interrupted by the window limit
    u32 copyDist = 0;

    u32 wpos = 0;       // next write position in the window
    u32 delivered = 0;  // window offset up to which output has been handed out
    u64 total = 0;      // bytes produced since the start

    u32 litTable[kLitTableSize];
    u32 distTable[kDistTableSize];
    u32 clTable[1u << kCodeLenRoot];
    u8 lengths[320];
    u8 input[kInputSize];
    u8 window[kWindowSize];

    void start(u32 plain) {
        read = nullptr;
        write = nullptr;
        user = nullptr;
        record = nullptr;
        finishing = inputEnded = false;
        plainDeflate = plain;
        distSymbols = plain ? 30 : 32;
        error = 0;
        mode = kHeader;
        lastBlock = started = atEnd = false;
        br = BitReader();
        br.in = br.end = input;
        unitStart = input;
        storedLeft = copyLeft = copyDist = 0;
        wpos = delivered = 0;
        total = 0;
        std::memset(window, 0, sizeof(window));
    }

    // Brings more input into the block; false when there is none (for now).
    bool refill() {
        if (!record) {
            if (inputEnded) return false;
            u32 n = read ? read(input, kInputSize, user) : 0;
            if (n == 0) {
                inputEnded = true;
                return false;
            }
            br.in = input;
            br.end = input + std::min(n, kInputSize);
            return true;
        }
        if (record->avail_in == 0) return false;
        if (br.end == input + kInputSize) {
            // Keep what the current unit may still go back to.
            size_t keep = static_cast<size_t>(br.end - unitStart);
            std::memmove(input, unitStart, keep);
            size_t shift = static_cast<size_t>(unitStart - input);
            br.in -= shift;
            br.end -= shift;
            unitStart = input;
        }
        u32 room = static_cast<u32>(input + kInputSize - br.end);
        u32 n = std::min(room, record->avail_in);
        std::memcpy(const_cast<u8*>(br.end), record->next_in, n);
        br.end += n;
        record->next_in += n;
        record->avail_in -= n;
        record->total_in += n;
        return true;
    }

    bool need(u32 n) {
        while (br.count < n) {
            if (br.in == br.end && !refill()) return false;
            br.refillSlow();
        }
        return true;
    }

    void beginUnit() {
        if (!record) return;
        // Between units the block can drop what has been consumed.
        unitStart = br.in;
        unitBits = br.bits;
        unitCount = br.count;
    }

    // Input ran out inside a unit.
    Status starved() {
        if (record && !finishing) {
            br.in = unitStart;
            br.bits = unitBits;
            br.count = unitCount;
            return kNeedInput;
        }
        error = kErrCode;
        return kFailed;
    }

    // Decodes one symbol on the fast path, where the reader holds enough bits for any code: the
    // table entry with its length already dropped, or an entry marked kInvalid.
    u32 decodeFast(const u32* table, u32 root) {
        u32 e = table[br.bits & ((1u << root) - 1)];
        if (e & kLink) {
            br.drop(root);
            e = table[(e & 0xFFFF) + br.peek((e >> 16) & 0xFF)];
        }
        if (!(e & kInvalid)) br.drop((e >> 16) & 0xFF);
        return e;
    }

    // Decodes one symbol with the careful path; -1 on a bad code, -2 when input ran out.
    i32 decodeSlow(const u32* table, u32 root) {
        while (br.count < 15) {
            if (br.in == br.end && !refill()) break;
            br.refillSlow();
        }
        u32 e = table[br.peek(root)];
        u32 len;
        if (e & kLink) {
            u32 subBits = (e >> 16) & 0xFF;
            e = table[(e & 0xFFFF) + static_cast<u32>((br.bits >> root) & ((1u << subBits) - 1))];
            len = root + ((e >> 16) & 0xFF);
        } else {
            len = (e >> 16) & 0xFF;
        }
        if (e & kInvalid) return br.count < 15 ? -2 : -1;
        if (len > br.count) return -2;
        br.drop(len);
        return static_cast<i32>(e & 0xFFFF);
    }

    Status readHeader();
    Status readBlockStart(u32 type);
    Status readDynamic();
    Status run(u32 limit);
    bool copyMatch(u32 limit);
};

Status Inflater::readHeader() {
    beginUnit();
    if (!need(3)) return starved();
    bool final = br.take(1) != 0;
    u32 type = br.take(2);
    Status s = readBlockStart(type);
    // A unit that has to wait for input is read again from its start, final flag included.
    if (s == kLimit) lastBlock = final;
    return s;
}

Status Inflater::readBlockStart(u32 type) {
    if (type == 0) {
        br.drop(br.count & 7);
        if (!need(32)) return starved();
        u32 len = br.take(16);
        u32 nlen = br.take(16);
        if (len != (~nlen & 0xFFFF)) {
            error = kErrData;
            return kFailed;
        }
        storedLeft = len;
        mode = kStored;
        return kLimit;
    }
    if (type == 1) {
        u8 fixed[320];
        std::memset(fixed, 8, 144);
        std::memset(fixed + 144, 9, 112);
        std::memset(fixed + 256, 7, 24);
        std::memset(fixed + 280, 8, 8);
        std::memset(fixed + 288, 5, 32);
        huffman::buildDecodeTable(fixed, 288, kLitRoot, litTable, kLitTableSize);
        huffman::buildDecodeTable(fixed + 288, 32, kDistRoot, distTable, kDistTableSize);
        mode = kCodes;
        return kLimit;
    }
    if (type == 2) return readDynamic();
    error = kErrBlockType;
    return kFailed;
}

Status Inflater::readDynamic() {
    if (!need(14)) return starved();
    u32 nlit = br.take(5) + 257;
    u32 ndist = br.take(5) + 1;
    u32 ncode = br.take(4) + 4;
    u8 clLengths[19] = {};
    for (u32 i = 0; i < ncode; ++i) {
        if (!need(3)) return starved();
        clLengths[deflate::kCodeLenOrder[i]] = static_cast<u8>(br.take(3));
    }
    if (huffman::buildDecodeTable(clLengths, 19, kCodeLenRoot, clTable, 1u << kCodeLenRoot) !=
        huffman::TableResult::ok) {
        error = kErrData;
        return kFailed;
    }
    u32 total = nlit + ndist;
    u32 i = 0;
    while (i < total) {
        i32 sym = decodeSlow(clTable, kCodeLenRoot);
        if (sym == -2) return starved();
        if (sym < 0) {
            error = kErrCode;
            return kFailed;
        }
        if (sym < 16) {
            lengths[i++] = static_cast<u8>(sym);
            continue;
        }
        u32 repeat;
        u8 value = 0;
        if (sym == 16) {
            if (i == 0) {
                error = kErrData;
                return kFailed;
            }
            if (!need(2)) return starved();
            repeat = 3 + br.take(2);
            value = lengths[i - 1];
        } else if (sym == 17) {
            if (!need(3)) return starved();
            repeat = 3 + br.take(3);
        } else {
            if (!need(7)) return starved();
            repeat = 11 + br.take(7);
        }
        if (i + repeat > total) {
            error = kErrData;
            return kFailed;
        }
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    if (huffman::buildDecodeTable(lengths, nlit, kLitRoot, litTable, kLitTableSize) !=
            huffman::TableResult::ok ||
        huffman::buildDecodeTable(lengths + nlit, ndist, kDistRoot, distTable, kDistTableSize) !=
            huffman::TableResult::ok) {
        error = kErrData;
        return kFailed;
    }
    mode = kCodes;
    return kLimit;
}

// Continues a match copy up to the window limit; true when it is complete.
bool Inflater::copyMatch(u32 limit) {
    u32 n = std::min(copyLeft, limit - wpos);
    u32 src = (wpos - copyDist) & (kWindowSize - 1);
    u8* w = window;
    if (src < wpos) {
        // No wrap: the source lies behind the destination in one piece.
        u8* d = w + wpos;
        const u8* s = w + src;
        if (copyDist >= n) {
            std::memcpy(d, s, n);
        } else if (copyDist >= 8) {
            // Overlapping but at least 8 apart: 8-byte steps repeat the pattern correctly.
            u32 k = 0;
            for (; k + 8 <= n; k += 8) std::memcpy(d + k, s + k, 8);
            for (; k < n; ++k) d[k] = s[k];
        } else if (copyDist == 1) {
            std::memset(d, *s, n);
        } else {
            for (u32 k = 0; k < n; ++k) d[k] = s[k];
        }
    } else {
        for (u32 k = 0; k < n; ++k) {
            w[wpos + k] = w[src];
            src = (src + 1) & (kWindowSize - 1);
        }
    }
    wpos += n;
    total += n;
    copyLeft -= n;
    return copyLeft == 0;
}

Status Inflater::run(u32 limit) {
    using deflate::kDistBase;
    using deflate::kDistExtra;
    using deflate::kLengthBase;
    using deflate::kLengthExtra;
    for (;;) {
        if (copyLeft && !copyMatch(limit)) return kLimit;
        switch (mode) {
            case kDone: return kEnd;
            case kHeader: {
                if (lastBlock) {
                    mode = kDone;
                    atEnd = true;
                    return kEnd;
                }
                Status s = readHeader();
                if (s != kLimit) return s;
                break;
            }
            case kStored: {
                // Whole bytes still in the bit buffer first, then straight from the input block.
                while (storedLeft) {
                    if (wpos == limit) return kLimit;
                    if (br.count >= 8) {
                        window[wpos++] = static_cast<u8>(br.take(8));
                    } else {
                        br.bits = 0;  // drop look-ahead copies of the bytes now taken directly
                        if (br.in == br.end) {
                            beginUnit();
                            if (!refill()) return starved();
                        }
                        u32 n =
                            std::min({storedLeft, limit - wpos, static_cast<u32>(br.end - br.in)});
                        std::memcpy(window + wpos, br.in, n);
                        br.in += n;
                        wpos += n;
                        total += n;
                        storedLeft -= n;
                        continue;
                    }
                    ++total;
                    --storedLeft;
                }
                mode = kHeader;
                break;
            }
            case kCodes: {
                for (;;) {
                    if (wpos == limit) return kLimit;
                    u32 sym;
                    // Fast path: enough input for a whole symbol without checks.
                    if (br.end - br.in >= 16) {
                        br.refillFast();
                        u32 e = decodeFast(litTable, kLitRoot);
                        if (e & kInvalid) {
                            error = kErrCode;
                            return kFailed;
                        }
                        sym = e & 0xFFFF;
                        if (sym < 256) {
                            window[wpos++] = static_cast<u8>(sym);
                            ++total;
                            continue;
                        }
                        if (sym == 256) {
                            mode = kHeader;
                            break;
                        }
                        u32 li = sym - 257;
                        if (li > kLastLengthIndex) {
                            error = kErrData;
                            return kFailed;
                        }
                        u32 length;
                        if (li == 28 && !plainDeflate) {
                            length = 3 + br.take(16);
                        } else {
                            length = kLengthBase[li] + br.take(kLengthExtra[li]);
                        }
                        br.refillFast();
                        u32 d = decodeFast(distTable, kDistRoot);
                        if (d & kInvalid) {
                            error = kErrCode;
                            return kFailed;
                        }
                        u32 ds = d & 0xFFFF;
                        if (ds >= distSymbols) {
                            error = kErrData;
                            return kFailed;
                        }
                        u32 dist = kDistBase[ds] + br.take(kDistExtra[ds]);
                        if (dist > total) {
                            error = kErrData;
                            return kFailed;
                        }
                        copyLeft = length;
                        copyDist = dist;
                        if (!copyMatch(limit)) return kLimit;
                        continue;
                    }
                    // Careful path near the end of the input block.
                    beginUnit();
                    i32 s = decodeSlow(litTable, kLitRoot);
                    if (s == -2) return starved();
                    if (s < 0) {
                        error = kErrCode;
                        return kFailed;
                    }
                    sym = static_cast<u32>(s);
                    if (sym < 256) {
                        window[wpos++] = static_cast<u8>(sym);
                        ++total;
                        continue;
                    }
                    if (sym == 256) {
                        mode = kHeader;
                        break;
                    }
                    u32 li = sym - 257;
                    if (li > kLastLengthIndex) {
                        error = kErrData;
                        return kFailed;
                    }
                    u32 extra = (li == 28 && !plainDeflate) ? 16 : kLengthExtra[li];
                    u32 base = (li == 28 && !plainDeflate) ? 3 : kLengthBase[li];
                    if (!need(extra)) return starved();
                    u32 length = base + br.take(extra);
                    i32 ds = decodeSlow(distTable, kDistRoot);
                    if (ds == -2) return starved();
                    if (ds < 0) {
                        error = kErrCode;
                        return kFailed;
                    }
                    if (static_cast<u32>(ds) >= distSymbols) {
                        error = kErrData;
                        return kFailed;
                    }
                    if (!need(kDistExtra[ds])) return starved();
                    u32 dist = kDistBase[ds] + br.take(kDistExtra[ds]);
                    if (dist > total) {
                        error = kErrData;
                        return kFailed;
                    }
                    copyLeft = length;
                    copyDist = dist;
                    if (!copyMatch(limit)) return kLimit;
                }
                break;
            }
        }
    }
}

Inflater* fromWork(void* work) { return static_cast<Inflater*>(work); }

// Input bytes taken in beyond the end of the data: never-loaded bytes of the block plus the whole
// bytes still in the bit buffer (a partly used byte counts as used).
u32 unusedInput(const Inflater& f) { return static_cast<u32>(f.br.end - f.br.in) + f.br.count / 8; }

// State block of the stream-record form: the decoder plus its pending output span.
struct InflateStreamState {
    Inflater core;
    bool ended = false;
    bool failed = false;
};

}  // namespace

static_assert(sizeof(Inflater) <= 135032, "the decoder must fit the work area it asks for");

i32 ztinflate(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 deflateFlag) {
    if (!work) return -1;
    Inflater& f = *fromWork(work);
    f.start(deflateFlag);
    f.read = read;
    f.write = write;
    f.user = user;
    // An input that is empty from the start ends without output.
    if (!f.refill()) return 0;
    for (;;) {
        Status s = f.run(kWindowSize);
        if (s == kFailed) return f.error;
        if (s == kEnd) {
            if (write) write(f.window, f.wpos, user);
            return 0;
        }
        if (f.wpos == kWindowSize) {
            if (write) write(f.window, kWindowSize, user);
            f.wpos = 0;
        }
    }
}

i32 ztinflate_reset(ZtCodecRead read, void* work, void* user, u32 deflateFlag) {
    if (!work) return -1;
    Inflater& f = *fromWork(work);
    f.start(deflateFlag);
    f.read = read;
    f.user = user;
    return 0;
}

u32 ztinflate_read(void* work, void* buffer, u32 length) {
    if (!work || !buffer || length == 0) return 0;
    Inflater& f = *fromWork(work);
    if (f.error) return 0;
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    if (!f.started) {
        f.started = true;
        if (!f.refill()) {
            f.mode = kDone;
            f.atEnd = true;
            return 0;
        }
    }
    while (done < length) {
        // Hand out what the window holds beyond the delivery mark.
        if (f.delivered < f.wpos) {
            u32 n = std::min(f.wpos - f.delivered, length - done);
            std::memcpy(out + done, f.window + f.delivered, n);
            f.delivered += n;
            done += n;
            continue;
        }
        if (f.wpos == kWindowSize) f.wpos = f.delivered = 0;
        if (f.mode == kDone) break;
        u32 limit = std::min<u32>(kWindowSize, f.wpos + (length - done));
        Status s = f.run(limit);
        if (s == kFailed) return 0;
    }
    return done;
}

i32 ztinflate_error(void* work) { return work ? fromWork(work)->error : -1; }

u32 ztinflate_unused(void* work, const u8** unused) {
    if (unused) *unused = nullptr;
    if (!work) return 0;
    Inflater& f = *fromWork(work);
    if (!f.atEnd || f.delivered < f.wpos) return 0;
    u32 n = unusedInput(f);
    // Bytes still in the bit buffer may have come from an earlier fill of the block; then they
    // have no address any more and only the count is answered.
    size_t held = f.br.count / 8;
    if (n && unused && held <= static_cast<size_t>(f.br.in - f.input)) *unused = f.br.in - held;
    return n;
}

i32 ztInflateStreamInit(ZtCodecStreamRecord* record, u32 deflateFlag) {
    if (!record) return -1;
    if (!record->zalloc || !record->zfree) return -10;
    record->msg = nullptr;
    record->total_in = record->total_out = 0;
    void* block = record->zalloc(record->opaque, 1, sizeof(InflateStreamState));
    if (!block) return -10;
    auto* state = new (block) InflateStreamState();
    state->core.start(deflateFlag);
    record->state = state;
    return 0;
}

i32 ztInflateStream(ZtCodecStreamRecord* record, i32 flush) {
    if (!record || !record->next_in) return -1;
    auto* state = static_cast<InflateStreamState*>(record->state);
    if (!state) return -2;
    Inflater& f = state->core;
    if (state->failed) return -29 - (f.error - kErrData);
    f.record = record;
    f.finishing = flush == ZT_CODEC_FINISH;
    for (;;) {
        if (f.delivered < f.wpos) {
            if (record->avail_out == 0) return 0;
            u32 n = std::min(f.wpos - f.delivered, record->avail_out);
            std::memcpy(record->next_out, f.window + f.delivered, n);
            f.delivered += n;
            record->next_out += n;
            record->avail_out -= n;
            record->total_out += n;
            continue;
        }
        if (f.wpos == kWindowSize) f.wpos = f.delivered = 0;
        if (state->ended) return 1;
        if (f.mode == kDone) {
            state->ended = true;
            // The caller learns how many of the bytes it handed in lie beyond the data.
            u32 unused = unusedInput(f);
            record->avail_in += unused;
            record->total_in -= unused;
            return 1;
        }
        if (record->avail_out == 0) return 0;
        u32 limit = std::min<u32>(kWindowSize, f.wpos + record->avail_out);
        Status s = f.run(limit);
        if (s == kFailed) {
            state->failed = true;
            return -29 - (f.error - kErrData);
        }
        if (s == kNeedInput) return 0;
    }
}

i32 ztInflateStreamEnd(ZtCodecStreamRecord* record) {
    if (!record || !record->state || !record->zfree) return -1;
    auto* state = static_cast<InflateStreamState*>(record->state);
    state->~InflateStreamState();
    record->zfree(record->opaque, state);
    record->state = nullptr;
    return 0;
}
