// The Deflate and Deflate64 decoder: one core behind the push form (ztinflate), the pull form
// (ztinflate_reset/_read) and the stream-record form (ztInflateStream*).
//
// The core decodes into a destination span whose earlier output (the history matches copy from)
// lies right before the write position, or, for the part before the span, at the end of a
// history block. Its own output block serves as destination for the push and stream-record forms
// and for small pulls: it keeps the last 32 KiB (64 KiB for Deflate64) of output before its
// free room and slides them back to its start when the room runs out. A pull large enough
// decodes straight into the caller's buffer, with the output block as the history before it,
// and the block then takes the newest history from the caller's buffer.
//
// Speed comes from a fast loop that runs while the input has 16 bytes and the destination room
// for the longest match and an over-copy: a 64-bit bit buffer refilled without branches, one
// table lookup that yields a literal, or a length or distance with its extra bits already
// placed, and match copies in 8- or 16-byte words. Near either end an exact path decodes one
// symbol at a time with every bound checked. Input comes through a refill hook: the read
// callback, or the stream record's input window copied into the core's own input block. In the
// stream-record form each symbol (a literal, or a length with its distance), block header and
// code-table header is one unit: when the input runs dry inside a unit the reader goes back to
// where the unit began and the call answers "need input"; the unit is decoded again once more
// bytes came.
//
// Deliberate choices: the output history holds only real output, and a distance reaching before
// the first output byte is refused (never copies stale bytes); input that ends inside the data
// is a truncation error (7), never an end found in padding.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "compression/codec/bit_reader.h"
#include "compression/codec/codec_library.h"
#include "compression/codec/deflate_tables.h"
#include "compression/codec/huffman.h"

namespace {

using huffman::entryBits;
using huffman::entryCodeLength;
using huffman::entryValue;
using huffman::kLink;
using huffman::kLiteral;
using huffman::kSpecial;
using huffman::symbolEntry;

constexpr u32 kWorkAreaSize = 135032;  // ztGetInflateBufferSize
constexpr u32 kInputSize = 16384;
// The output block; what it keeps of the output when it slides: the longest distance.
constexpr u32 kOutputSize = 104 * 1024;
constexpr u32 kDeflateHistory = 32768;
constexpr u32 kDeflate64History = 65536;
constexpr u32 kLitRoot = 11;
constexpr u32 kDistRoot = 8;
constexpr u32 kCodeLenRoot = 7;
constexpr u32 kLitTableSize = 2342;  // enough for any complete code with an 11-bit root
constexpr u32 kDistTableSize = 402;  // and for 32 symbols with an 8-bit root
constexpr u32 kMaxFastLength = 258;
// The fast loop writes at most three literals, or two literals and a match, per round; a match
// copy writes whole groups of 40 bytes (280 for the longest), or 8-byte words.
constexpr u32 kFastOutputRoom = kMaxFastLength + 2 + 32;
// It makes at most two refills per round, each reading 8 bytes and taking at most 7.
constexpr u32 kFastInputRoom = 32;

enum Status : i32 { kLimit = 0, kEnd = 1, kNeedInput = 2, kFailed = -1 };
enum Mode : u8 { kHeader, kStored, kCodes, kDone };
enum Error : i32 { kErrData = 5, kErrBlockType = 6, kErrCode = 7, kErrDelivery = 8 };
enum class Tables : u8 { none, fixed, dynamic };

// Per-symbol entries of the three alphabets (the codeword length is added by the table builder).
struct SymbolEntries {
    u32 litLen[2][288];  // [plain Deflate][symbol]
    u32 dist[2][32];
    u32 codeLen[19];
};

constexpr SymbolEntries buildSymbolEntries() {
    SymbolEntries t{};
    for (u32 plain = 0; plain < 2; ++plain) {
        for (u32 s = 0; s < 256; ++s) t.litLen[plain][s] = symbolEntry(kLiteral, s, 0);
        t.litLen[plain][256] = symbolEntry(kSpecial, huffman::kEndOfBlockValue, 0);
        for (u32 s = 257; s < 286; ++s) {
            u32 i = s - 257;
            t.litLen[plain][s] = symbolEntry(0, deflate::kLengthBase[i], deflate::kLengthExtra[i]);
        }
        // Deflate64: symbol 285 is a base length of 3 with 16 extra bits.
        if (!plain) t.litLen[plain][285] = symbolEntry(0, 3, 16);
        // Length symbols 286 and 287 have codes in fixed blocks but never occur in valid data.
        for (u32 s = 286; s < 288; ++s)
            t.litLen[plain][s] = symbolEntry(kSpecial, huffman::kBadSymbolValue, 0);
        for (u32 s = 0; s < 32; ++s)
            t.dist[plain][s] = symbolEntry(0, deflate::kDistBase[s], deflate::kDistExtra[s]);
        // Distance symbols 30 and 31 exist only in Deflate64.
        if (plain) {
            t.dist[plain][30] = symbolEntry(kSpecial, huffman::kBadSymbolValue, 0);
            t.dist[plain][31] = symbolEntry(kSpecial, huffman::kBadSymbolValue, 0);
        }
    }
    for (u32 s = 0; s < 19; ++s) t.codeLen[s] = symbolEntry(0, s, 0);
    return t;
}

constexpr SymbolEntries kSymbolEntries = buildSymbolEntries();

inline u64 lowBits(u64 v, u32 n) { return v & ((u64{1} << n) - 1); }

struct Inflater {
    // Where input comes from.
    ZtCodecRead read = nullptr;
    ZtCodecWrite write = nullptr;
    void* user = nullptr;
    ZtCodecStreamRecord* record = nullptr;  // stream-record form
    bool finishing = false;                 // stream-record form: flush 2 in this call
    bool inputEnded = false;                // callback form: the read callback answered 0

    u32 plainDeflate = 1;
    u32 history = kDeflateHistory;  // output the block keeps when it slides
    i32 error = 0;
    Mode mode = kHeader;
    Tables tables = Tables::none;
    bool lastBlock = false;
    bool started = false;  // pull form: first input loaded
    bool atEnd = false;    // the final block has ended

    BitReader br;
    const u8* unitStart = nullptr;  // stream-record form: oldest input byte a unit may go back to
    u64 unitBits = 0;
    u32 unitCount = 0;

    u32 storedLeft = 0;
    u32 copyLeft = 0;  // rest of a match interrupted by the end of the destination
    u32 copyDist = 0;

    // The destination of one run: output goes to [op, outEnd); [out, op) and, before it, the
    // last preLen bytes ending at pre + preLen are the history.
    u8* out = nullptr;
    u8* op = nullptr;
    u8* outEnd = nullptr;
    const u8* pre = nullptr;
    u32 preLen = 0;

    u32 wpos = 0;       // end of the output in the output block
    u32 delivered = 0;  // output-block offset up to which output has been handed out

    // The input and output blocks of the callback and stream-record forms (InflateWork); the
    // whole-buffer form has neither.
    u8* input = nullptr;
    u8* output = nullptr;

    u32 litTable[kLitTableSize];
    u32 distTable[kDistTableSize];  // right after litTable (the fast loop relies on it)
    u32 clTable[1u << kCodeLenRoot];
    u8 lengths[320];

    void start(u32 plain) {
        read = nullptr;
        write = nullptr;
        user = nullptr;
        record = nullptr;
        finishing = inputEnded = false;
        plainDeflate = plain ? 1 : 0;
        history = plain ? kDeflateHistory : kDeflate64History;
        error = 0;
        mode = kHeader;
        tables = Tables::none;
        lastBlock = started = atEnd = false;
        br = BitReader();
        br.in = br.end = input;
        unitStart = input;
        storedLeft = copyLeft = copyDist = 0;
        out = op = outEnd = nullptr;
        pre = nullptr;
        preLen = 0;
        wpos = delivered = 0;
    }

    // ---- Destinations ----

    // Decoding into the output block, at most `room` bytes.
    void intoBlock(u32 room) {
        out = output;
        op = output + wpos;
        outEnd = output + std::min<u32>(kOutputSize, wpos + room);
        pre = nullptr;
        preLen = 0;
    }
    void fromBlock() { wpos = static_cast<u32>(op - output); }

    // Room left in the destination, for exact copies (a whole-buffer destination may exceed 4 GiB).
    u32 room() const { return static_cast<u32>(std::min<size_t>(outEnd - op, 0xFFFFFFFFu)); }

    // Makes room in the output block once everything in it has been handed out.
    void slideIfFull() {
        if (delivered != wpos || kOutputSize - wpos >= kFastOutputRoom) return;
        u32 keep = std::min(wpos, history);
        std::memmove(output, output + wpos - keep, keep);
        wpos = delivered = keep;
    }

    // Decoding straight into `dst`, with the output block (all handed out) as earlier history.
    void intoCaller(u8* dst, size_t room) {
        out = op = dst;
        outEnd = dst + room;
        pre = output;
        preLen = wpos;
    }
    // The output block takes the newest history from the caller's buffer.
    void fromCaller() {
        u32 n = static_cast<u32>(op - out);
        if (n >= history) {
            std::memcpy(output, op - history, history);
            wpos = history;
        } else if (wpos + n <= kOutputSize) {
            std::memcpy(output + wpos, out, n);
            wpos += n;
        } else {
            u32 keep = std::min(wpos, history - n);
            std::memmove(output, output + wpos - keep, keep);
            std::memcpy(output + keep, out, n);
            wpos = keep + n;
        }
        delivered = wpos;
    }

    // ---- Input ----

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
            br.refill();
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
        return fail(kErrCode);
    }

    Status fail(i32 code) {
        error = code;
        return kFailed;
    }

    // The table entry of the next symbol with the careful path, the bits of a link already
    // consumed; 0 when input ran out first (no entry is 0), and then nothing is consumed.
    u32 peekSlow(const u32* table, u32 root) {
        while (br.count < deflate::kMaxCodeBits) {
            if (br.in == br.end && !refill()) break;
            br.refill();
        }
        u32 e = table[br.peek(root)];
        u32 prefix = 0;
        if (e & kLink) {
            prefix = root;
            e = table[entryValue(e) +
                      static_cast<u32>(lowBits(br.bits >> root, entryCodeLength(e)))];
        }
        if ((e & kSpecial) && entryValue(e) == huffman::kNoCodeValue)
            return br.count < deflate::kMaxCodeBits ? 0 : e;
        if (prefix + entryCodeLength(e) > br.count) return 0;
        br.drop(prefix);
        return e;
    }

    // Consumes a length or distance entry's bits; answers its value. The caller made sure they
    // are in the buffer.
    u32 takeValue(u32 e) {
        u64 saved = br.bits;
        br.drop(entryBits(e));
        return entryValue(e) + static_cast<u32>(lowBits(saved, entryBits(e)) >> entryCodeLength(e));
    }

    Status readHeader();
    Status readBlockStart(u32 type);
    Status readDynamic();
    Status buildTables(u32 nlit, u32 ndist, const u8* lit, const u8* dist, const u32* litCount,
                       const u32* distCount);
    Status run();
    Status runStored();
    Status runCodes();
    Status endWithoutRoom();
    bool copyExact();
    bool startMatch(u32 length, u32 dist);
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

// The literal/length and distance tables, from the lengths and the count of each length.
Status Inflater::buildTables(u32 nlit, u32 ndist, const u8* lit, const u8* dist,
                             const u32* litCount, const u32* distCount) {
    if (huffman::buildDecodeTable(lit, nlit, litCount, kSymbolEntries.litLen[plainDeflate],
                                  kLitRoot, litTable, kLitTableSize) != huffman::TableResult::ok ||
        huffman::buildDecodeTable(dist, ndist, distCount, kSymbolEntries.dist[plainDeflate],
                                  kDistRoot, distTable,
                                  kDistTableSize) != huffman::TableResult::ok) {
        tables = Tables::none;
        return fail(kErrData);
    }
    mode = kCodes;
    return kLimit;
}

Status Inflater::readBlockStart(u32 type) {
    if (type == 0) {
        br.drop(br.count & 7);
        if (!need(32)) return starved();
        u32 len = br.take(16);
        u32 nlen = br.take(16);
        if (len != (~nlen & 0xFFFF)) return fail(kErrData);
        storedLeft = len;
        mode = kStored;
        return kLimit;
    }
    if (type == 1) {
        if (tables == Tables::fixed) {
            mode = kCodes;
            return kLimit;
        }
        u8 fixed[320];
        std::memset(fixed, 8, 144);
        std::memset(fixed + 144, 9, 112);
        std::memset(fixed + 256, 7, 24);
        std::memset(fixed + 280, 8, 8);
        std::memset(fixed + 288, 5, 32);
        // Lengths 8, 9, 7 and 8 over the literal/length symbols, 5 for every distance.
        static constexpr u32 kFixedLitCount[16] = {0, 0, 0, 0, 0, 0, 0, 24, 152, 112};
        static constexpr u32 kFixedDistCount[16] = {0, 0, 0, 0, 0, 32};
        Status s = buildTables(288, 32, fixed, fixed + 288, kFixedLitCount, kFixedDistCount);
        if (s == kLimit) tables = Tables::fixed;
        return s;
    }
    if (type == 2) return readDynamic();
    return fail(kErrBlockType);
}

Status Inflater::readDynamic() {
    if (!need(14)) return starved();
    u32 nlit = br.take(5) + 257;
    u32 ndist = br.take(5) + 1;
    u32 ncode = br.take(4) + 4;
    u8 clLengths[19] = {};
    u32 clCount[16] = {};
    for (u32 i = 0; i < ncode; ++i) {
        if (!need(3)) return starved();
        u32 len = br.take(3);
        clLengths[deflate::kCodeLenOrder[i]] = static_cast<u8>(len);
        ++clCount[len];
    }
    if (huffman::buildDecodeTable(clLengths, 19, clCount, kSymbolEntries.codeLen, kCodeLenRoot,
                                  clTable, 1u << kCodeLenRoot) != huffman::TableResult::ok)
        return fail(kErrData);
    // The tables are rebuilt below; a failure on the way leaves none.
    tables = Tables::none;
    u32 total = nlit + ndist;
    // Symbols of each length, literal/length and distance lengths together; the distance
    // lengths are counted apart at the end.
    u32 count[16] = {};
    u32 i = 0;
    while (i < total) {
        // With the longest code (7 bits) and the longest repeat field (7 bits) in the buffer, a
        // symbol needs no input check; a word refill is safe while the block has 8 bytes. Else
        // the careful path.
        if (br.count < deflate::kMaxCodeBits && br.end - br.in >= 8) br.refill();
        u32 e;
        if (br.count >= deflate::kMaxCodeBits) {
            e = clTable[br.peek(kCodeLenRoot)];
        } else {
            e = peekSlow(clTable, kCodeLenRoot);
            if (e == 0) return starved();
        }
        if (e & kSpecial) return fail(kErrCode);
        br.drop(entryBits(e));
        u32 sym = entryValue(e);
        if (sym < 16) {
            lengths[i++] = static_cast<u8>(sym);
            ++count[sym];
            continue;
        }
        u32 repeat;
        u8 value = 0;
        if (sym == 16) {
            if (i == 0) return fail(kErrData);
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
        if (i + repeat > total) return fail(kErrData);
        std::memset(lengths + i, value, repeat);
        count[value] += repeat;
        i += repeat;
    }
    u32 distCount[16] = {};
    for (u32 k = nlit; k < total; ++k) ++distCount[lengths[k]];
    for (u32 len = 0; len < 16; ++len) count[len] -= distCount[len];
    Status s = buildTables(nlit, ndist, lengths, lengths + nlit, count, distCount);
    if (s == kLimit) tables = Tables::dynamic;
    return s;
}

// Continues a match copy up to the end of the destination, exactly; true when it is complete.
bool Inflater::copyExact() {
    u32 n = std::min(copyLeft, room());
    copyLeft -= n;
    size_t inSpan = static_cast<size_t>(op - out);
    if (copyDist > inSpan) {
        // The source starts in the history before the span.
        u32 back = copyDist - static_cast<u32>(inSpan);
        u32 k = std::min(n, back);
        std::memcpy(op, pre + preLen - back, k);
        op += k;
        n -= k;
    }
    const u8* s = op - copyDist;
    if (copyDist >= n) {
        std::memcpy(op, s, n);
    } else if (copyDist == 1) {
        std::memset(op, *s, n);
    } else {
        for (u32 k = 0; k < n; ++k) op[k] = s[k];
    }
    op += n;
    return copyLeft == 0;
}

// Starts a match whose distance has been checked: as far as the destination allows.
bool Inflater::startMatch(u32 length, u32 dist) {
    copyLeft = length;
    copyDist = dist;
    return copyExact();
}

Status Inflater::runStored() {
    // Whole bytes still in the bit buffer first, then straight from the input block.
    while (storedLeft) {
        if (op == outEnd) return kLimit;
        if (br.count >= 8) {
            *op++ = static_cast<u8>(br.take(8));
            --storedLeft;
            continue;
        }
        br.bits = 0;  // drop look-ahead copies of the bytes now taken directly
        if (br.in == br.end) {
            beginUnit();
            if (!refill()) return starved();
        }
        u32 n = static_cast<u32>(
            std::min<size_t>({storedLeft, room(), static_cast<size_t>(br.end - br.in)}));
        std::memcpy(op, br.in, n);
        br.in += n;
        op += n;
        storedLeft -= n;
    }
    mode = kHeader;
    return kLimit;
}

// Refills the bit buffer to at least 56 bits from 8 bytes at `in`, without a branch. Only the
// low byte of `count` is the bit count (see fastLoopBody).
#define ZT_INFLATE_REFILL()                                                                      \
    do {                                                                                         \
        u64 word_;                                                                               \
        std::memcpy(&word_, in, 8);                                                              \
        if constexpr (std::endian::native == std::endian::big) word_ = __builtin_bswap64(word_); \
        bits |= word_ << (count & 63);                                                           \
        in += 7 - ((count >> 3) & 7);                                                            \
        count |= 56;                                                                             \
    } while (0)

// Consumes the bits of entry `e`.
#define ZT_INFLATE_CONSUME(e) \
    do {                      \
        bits >>= (e)&63;      \
        count -= (e);         \
    } while (0)

inline void copyWord(u8* to, const u8* from) {
    u64 w;
    std::memcpy(&w, from, 8);
    std::memcpy(to, &w, 8);
}

// The extra bits of a length or distance entry (no flags, so bits 8-15 are the codeword's length)
// from the bit buffer as it was before the entry was consumed, added to its base. With BMI2 one
// `bzhi` keeps the low bits, as it reads only the low byte of the entry (the bits to consume);
// written out, as the compiler does not always find it in the fast loop.
template <bool kBmi2>
inline u32 entryExtraValue(u32 e, u64 saved) {
    u64 low;
#if defined(__x86_64__)
    if constexpr (kBmi2)
        asm("bzhi %q2, %1, %0" : "=r"(low) : "r"(saved), "r"(e));
    else
#endif
        low = lowBits(saved, e & 31);
    return (e >> 16) + static_cast<u32>(low >> ((e >> 8) & 63));
}

// Decodes while the input has kFastInputRoom bytes and the destination kFastOutputRoom; stops
// after the end of a block, or with a match left to copy exactly. False on an error.
//
// An entry's bits are consumed as soon as it is loaded, before its kind is known (a link's are
// its root bits), and the next literal/length entry is loaded before a match is copied, so the
// table loads overlap the rest of the work. The bit count is lowered by the whole entry: its low
// byte is the count of bits consumed and the count never goes below it, so the count's low byte
// stays exact while the bytes above it take any value; the saved subtraction shortens the
// chain of dependent steps every symbol waits on.
template <bool kDeflate64, bool kBmi2>
[[gnu::always_inline]] inline bool fastLoopBody(Inflater& f) {
    // The distance table follows the literal/length table: one base register reaches both.
    const u32* const lit = f.litTable;
    const u32* const dst = lit + kLitTableSize;
    u8* o = f.op;
    u8* const spanStart = f.out;
    u8* const fastEnd = f.outEnd - kFastOutputRoom;
    const u8* const inFastEnd = f.br.end - kFastInputRoom;
    u64 bits = f.br.bits;
    u32 count = f.br.count;
    const u8* in = f.br.in;
    constexpr u32 kLitMask = (1u << kLitRoot) - 1;
    constexpr u32 kDistMask = (1u << kDistRoot) - 1;
    bool ok = true;
    ZT_INFLATE_REFILL();
    u32 e = lit[bits & kLitMask];
    // A round writes at most kMaxFastLength + 2 bytes (a match after two literals) and takes at
    // most 14 input bytes (two refills): the bounds are checked once for as many rounds as they
    // allow, not every round.
    while (o <= fastEnd && in <= inFastEnd) {
        size_t rounds =
            1 + std::min<size_t>(static_cast<size_t>(fastEnd - o) / (kMaxFastLength + 2),
                                 static_cast<size_t>(inFastEnd - in) / 14);
        do {
            u64 saved = bits;
            ZT_INFLATE_CONSUME(e);
            if (e & kLiteral) {
                // Up to three literals per round: 56 bits hold three codes and the next lookup.
                u32 value = entryValue(e);
                e = lit[bits & kLitMask];
                *o++ = static_cast<u8>(value);
                if (e & kLiteral) {
                    ZT_INFLATE_CONSUME(e);
                    value = entryValue(e);
                    e = lit[bits & kLitMask];
                    *o++ = static_cast<u8>(value);
                    if (e & kLiteral) {
                        ZT_INFLATE_CONSUME(e);
                        value = entryValue(e);
                        e = lit[bits & kLitMask];
                        ZT_INFLATE_REFILL();
                        *o++ = static_cast<u8>(value);
                        continue;
                    }
                }
                // A length (or a rarer entry) after literals is decoded in this round: at most 22
                // bits are gone, and the length takes at most 31 more.
                saved = bits;
                ZT_INFLATE_CONSUME(e);
            }
            if (e & (kLink | kSpecial)) [[unlikely]] {
                if (e & kLink) {
                    // A long code: its subtable entry, after the root's bits.
                    e = lit[entryValue(e) + static_cast<u32>(lowBits(bits, entryCodeLength(e)))];
                    saved = bits;
                    ZT_INFLATE_CONSUME(e);
                    if (e & kLiteral) {
                        *o++ = static_cast<u8>(entryValue(e));
                        e = lit[bits & kLitMask];
                        ZT_INFLATE_REFILL();
                        continue;
                    }
                }
                if (e & kSpecial) {
                    u32 value = entryValue(e);
                    if (value == huffman::kEndOfBlockValue) {
                        f.mode = kHeader;
                    } else {
                        f.fail(value == huffman::kBadSymbolValue ? kErrData : kErrCode);
                        ok = false;
                    }
                    goto stop;
                }
            }
            // A length with its extra bits, then a distance with its own. Table lookups come before
            // the refills, which then run beside them instead of delaying them: the buffer holds 64
            // real input bits after a refill, at most 53 are gone here (two literals and a
            // Deflate64 length) and the distance root needs 8; after the refill its code and extra
            // bits (at most 29) are there, and then the 11 of the next lookup.
            const u32 length = entryExtraValue<kBmi2>(e, saved);
            u32 d = dst[bits & kDistMask];
            ZT_INFLATE_REFILL();
            saved = bits;
            ZT_INFLATE_CONSUME(d);
            if (d & (kLink | kSpecial)) [[unlikely]] {
                if (d & kLink) {
                    d = dst[entryValue(d) + static_cast<u32>(lowBits(bits, entryCodeLength(d)))];
                    saved = bits;
                    ZT_INFLATE_CONSUME(d);
                }
                if (d & kSpecial) {
                    f.fail(entryValue(d) == huffman::kBadSymbolValue ? kErrData : kErrCode);
                    ok = false;
                    goto stop;
                }
            }
            const u32 dist = entryExtraValue<kBmi2>(d, saved);
            e = lit[bits & kLitMask];
            ZT_INFLATE_REFILL();
            if (dist > static_cast<size_t>(o - spanStart) ||
                (kDeflate64 && length > kMaxFastLength)) [[unlikely]] {
                if (dist > static_cast<size_t>(o - spanStart) + f.preLen) {
                    f.fail(kErrData);
                    ok = false;
                    goto stop;
                }
                // Sources before the span, and Deflate64's long matches: the exact copy.
                f.op = o;
                bool done = f.startMatch(length, dist);
                o = f.op;
                if (!done) goto stop;
                // Deflate64's long matches write more than a round may: bounds again.
                rounds = 1;
                continue;
            }
            // Copy in words; the last one may run past the match into the free room. (The empty asm
            // statements keep the compiler from turning the short copy loops into vector loops
            // behind run-time overlap checks, which cost more than they save at these lengths.)
            const u8* s = o - dist;
            u8* const end = o + length;
            if (dist >= 8) {
                // Most matches are short: five words first, then the rest five at a time.
                do {
                    copyWord(o, s);
                    copyWord(o + 8, s + 8);
                    copyWord(o + 16, s + 16);
                    copyWord(o + 24, s + 24);
                    copyWord(o + 32, s + 32);
                    o += 40;
                    s += 40;
                    asm("" : "+r"(o));
                } while (o < end);
            } else if (dist == 1) {
                u64 pattern = 0x0101010101010101ull * *s;
                do {
                    std::memcpy(o, &pattern, 8);
                    o += 8;
                } while (o < end);
            } else {
                // Overlapping words: each puts `dist` right bytes in place, and the rest of it is
                // written again by the next.
                do {
                    copyWord(o, o - dist);
                    o += dist;
                    asm("" : "+r"(o));
                } while (o < end);
            }
            o = end;
        } while (--rounds);
    }
stop:
    f.op = o;
    f.br.bits = bits;
    f.br.count = count & 0xFF;
    f.br.in = in;
    return ok;
}

#undef ZT_INFLATE_CONSUME
#undef ZT_INFLATE_REFILL

// The fast loop is built twice: for any x86-64 and, where the processor has them, with the BMI2
// shifts, whose single-cycle variable shifts shorten the bit buffer's chain of dependent steps.
template <bool kDeflate64>
bool fastLoopGeneric(Inflater& f) {
    return fastLoopBody<kDeflate64, false>(f);
}

#if defined(__x86_64__)
template <bool kDeflate64>
[[gnu::target("bmi2")]] bool fastLoopBmi2(Inflater& f) {
    return fastLoopBody<kDeflate64, true>(f);
}
#endif

using FastLoop = bool (*)(Inflater&);
struct FastLoops {
    FastLoop deflate;
    FastLoop deflate64;
};

FastLoops pickFastLoops() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi2")) return {fastLoopBmi2<false>, fastLoopBmi2<true>};
#endif
    return {fastLoopGeneric<false>, fastLoopGeneric<true>};
}

const FastLoops& fastLoops() {
    static const FastLoops loops = pickFastLoops();
    return loops;
}

Status Inflater::runCodes() {
    const u32* const lit = litTable;
    for (;;) {
        // Fast loop: enough input and room for a whole round without checks.
        if (br.end - br.in >= kFastInputRoom && outEnd - op >= kFastOutputRoom) {
            const FastLoops& loops = fastLoops();
            if (!(plainDeflate ? loops.deflate : loops.deflate64)(*this)) return kFailed;
            if (mode != kCodes || copyLeft) return kLimit;
            continue;
        }

        // Careful path near the end of the input block or of the destination.
        if (op == outEnd) return kLimit;
        beginUnit();
        u32 e = peekSlow(lit, kLitRoot);
        if (e == 0) return starved();
        if (e & kLiteral) {
            br.drop(entryBits(e));
            *op++ = static_cast<u8>(entryValue(e));
            continue;
        }
        if (e & kSpecial) {
            if (entryValue(e) != huffman::kEndOfBlockValue)
                return fail(entryValue(e) == huffman::kBadSymbolValue ? kErrData : kErrCode);
            br.drop(entryBits(e));
            mode = kHeader;
            return kLimit;
        }
        if (!need(entryBits(e))) return starved();
        u32 length = takeValue(e);
        u32 d = peekSlow(distTable, kDistRoot);
        if (d == 0) return starved();
        if (d & kSpecial)
            return fail(entryValue(d) == huffman::kBadSymbolValue ? kErrData : kErrCode);
        if (!need(entryBits(d))) return starved();
        u32 dist = takeValue(d);
        if (dist > static_cast<size_t>(op - out) + preLen) return fail(kErrData);
        if (!startMatch(length, dist)) return kLimit;
    }
}

// Decodes into the current destination until it is full, the data ends, input runs out
// (stream-record form) or an error.
Status Inflater::run() {
    for (;;) {
        if (copyLeft && !copyExact()) return kLimit;
        Status s = kLimit;
        switch (mode) {
            case kDone: return kEnd;
            case kHeader:
                if (lastBlock) {
                    mode = kDone;
                    atEnd = true;
                    return kEnd;
                }
                s = readHeader();
                break;
            case kStored: s = runStored(); break;
            case kCodes: s = runCodes(); break;
        }
        if (s != kLimit) return s;
        if (op == outEnd && (mode != kHeader || !lastBlock)) return kLimit;
    }
}

// The destination is full: reads on as far as the data goes without output (block headers, empty
// stored blocks, end-of-block codes). kEnd when the final block has ended there, kLimit when more
// output follows; errors and truncation as run() finds them.
Status Inflater::endWithoutRoom() {
    for (;;) {
        if (copyLeft) return kLimit;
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
            case kStored:
                if (storedLeft) return kLimit;
                mode = kHeader;
                break;
            case kCodes: {
                u32 e = peekSlow(litTable, kLitRoot);
                if (e == 0) return starved();
                if (!(e & kSpecial)) return kLimit;
                if (entryValue(e) != huffman::kEndOfBlockValue)
                    return fail(entryValue(e) == huffman::kBadSymbolValue ? kErrData : kErrCode);
                br.drop(entryBits(e));
                mode = kHeader;
                break;
            }
        }
    }
}

// The work area of the callback forms, and the core of the stream-record form's state: the
// decoder with its input and output blocks.
struct InflateWork {
    Inflater core;
    u8 input[kInputSize];
    u8 output[kOutputSize];

    Inflater& begin(u32 plain) {
        core.input = input;
        core.output = output;
        core.start(plain);
        return core;
    }
};

Inflater* fromWork(void* work) { return &static_cast<InflateWork*>(work)->core; }

// Input bytes taken in beyond the end of the data: never-loaded bytes of the block plus the whole
// bytes still in the bit buffer (a partly used byte counts as used).
u32 unusedInput(const Inflater& f) { return static_cast<u32>(f.br.end - f.br.in) + f.br.count / 8; }

// State block of the stream-record form.
struct InflateStreamState {
    InflateWork work;
    bool ended = false;
    bool failed = false;
};

}  // namespace

static_assert(offsetof(Inflater, distTable) ==
              offsetof(Inflater, litTable) + sizeof(u32) * kLitTableSize);
static_assert(sizeof(InflateWork) <= kWorkAreaSize,
              "the decoder must fit the work area it asks for");

i32 ztinflate(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 deflateFlag) {
    if (!work) return -1;
    Inflater& f = static_cast<InflateWork*>(work)->begin(deflateFlag);
    f.read = read;
    f.write = write;
    f.user = user;
    // An input that is empty from the start ends without output.
    if (!f.refill()) return 0;
    for (;;) {
        f.slideIfFull();
        f.intoBlock(kOutputSize);
        Status s = f.run();
        f.fromBlock();
        if (s == kFailed) return f.error;
        if (write && f.wpos > f.delivered)
            write(f.output + f.delivered, f.wpos - f.delivered, user);
        f.delivered = f.wpos;
        if (s == kEnd) return 0;
    }
}

i32 ztinflate_reset(ZtCodecRead read, void* work, void* user, u32 deflateFlag) {
    if (!work) return -1;
    Inflater& f = static_cast<InflateWork*>(work)->begin(deflateFlag);
    f.read = read;
    f.user = user;
    return 0;
}

u32 ztinflate_read(void* work, void* buffer, u32 length) {
    if (!work || !buffer || length == 0) return 0;
    Inflater& f = *fromWork(work);
    if (f.error) return 0;
    u8* dest = static_cast<u8*>(buffer);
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
        // Hand out what the output block holds beyond the delivery mark.
        if (f.delivered < f.wpos) {
            u32 n = std::min(f.wpos - f.delivered, length - done);
            std::memcpy(dest + done, f.output + f.delivered, n);
            f.delivered += n;
            done += n;
            continue;
        }
        if (f.mode == kDone) break;
        u32 want = length - done;
        Status s;
        if (want >= f.history) {
            f.intoCaller(dest + done, want);
            s = f.run();
            u32 n = static_cast<u32>(f.op - f.out);
            f.fromCaller();
            done += n;
        } else {
            f.slideIfFull();
            f.intoBlock(want);
            s = f.run();
            f.fromBlock();
        }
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
    state->work.begin(deflateFlag);
    record->state = state;
    return 0;
}

i32 ztInflateStream(ZtCodecStreamRecord* record, i32 flush) {
    if (!record || !record->next_in) return -1;
    auto* state = static_cast<InflateStreamState*>(record->state);
    if (!state) return -2;
    Inflater& f = state->work.core;
    if (state->failed) return -29 - (f.error - kErrData);
    f.record = record;
    f.finishing = flush == ZT_CODEC_FINISH;
    for (;;) {
        if (f.delivered < f.wpos) {
            if (record->avail_out == 0) return 0;
            u32 n = std::min(f.wpos - f.delivered, record->avail_out);
            std::memcpy(record->next_out, f.output + f.delivered, n);
            f.delivered += n;
            record->next_out += n;
            record->avail_out -= n;
            record->total_out += n;
            continue;
        }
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
        Status s;
        if (record->avail_out >= 2 * f.history) {
            // Room for more than the history: decoded straight into the caller's buffer, which
            // spares copying the output once more; only the newest history goes to the block.
            f.intoCaller(record->next_out, record->avail_out);
            s = f.run();
            const u32 n = static_cast<u32>(f.op - f.out);
            f.fromCaller();
            record->next_out += n;
            record->avail_out -= n;
            record->total_out += n;
        } else {
            f.slideIfFull();
            f.intoBlock(kOutputSize);
            s = f.run();
            f.fromBlock();
        }
        if (s == kFailed) {
            state->failed = true;
            return -29 - (f.error - kErrData);
        }
        if (s == kNeedInput && f.delivered == f.wpos) return 0;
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

i32 ztinflate_buffer(const void* in, size_t inLength, void* out, size_t outCapacity,
                     u32 deflateFlag, size_t* inUsed, size_t* outProduced) {
    if (inUsed) *inUsed = 0;
    if (outProduced) *outProduced = 0;
    if ((!in && inLength) || (!out && outCapacity)) return -1;
    // The core without input and output blocks: the whole input is its input block, which no
    // refill adds to, and the caller's buffer its destination with no history before it.
    Inflater f;
    f.start(deflateFlag);
    f.inputEnded = true;
    const u8* const first = static_cast<const u8*>(in);
    f.br.in = first;
    f.br.end = first + inLength;
    f.intoCaller(static_cast<u8*>(out), outCapacity);
    Status s = f.run();
    if (s == kLimit) {
        // The buffer is full: the data may still end without more output.
        s = f.endWithoutRoom();
        if (s == kLimit) return ZT_INFLATE_OUTPUT_FULL;
    }
    if (s == kFailed) return f.error;
    if (inUsed) *inUsed = static_cast<size_t>(f.br.in - first) - f.br.count / 8;
    if (outProduced) *outProduced = static_cast<size_t>(f.op - f.out);
    return 0;
}
