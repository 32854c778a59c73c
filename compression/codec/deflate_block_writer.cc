// The Deflate encoder's block writer: turns the symbol buffer of a finished block into a stored,
// fixed-code or dynamic-code block and writes it through the bit writer.
#include <algorithm>
#include <cstring>

#include "compression/codec/deflate_encoder_state.h"
#include "compression/codec/huffman.h"

namespace deflate_encoder {

namespace {

struct FixedCodes {
    u8 lengths[320];
    u16 lit[288];
    u16 dist[32];
};

FixedCodes makeFixed() {
    FixedCodes f{};
    std::memset(f.lengths, 8, 144);
    std::memset(f.lengths + 144, 9, 112);
    std::memset(f.lengths + 256, 7, 24);
    std::memset(f.lengths + 280, 8, 8);
    std::memset(f.lengths + 288, 5, 32);
    huffman::makeCodes(288, f.lengths, f.lit);
    huffman::makeCodes(32, f.lengths + 288, f.dist);
    return f;
}

const FixedCodes& fixedCodes() {
    static const FixedCodes kFixed = makeFixed();
    return kFixed;
}

constexpr u32 lengthExtraBits(u32 symbol, bool deflate64) {
    if (symbol < 265) return 0;
    if (symbol == 285) return deflate64 ? 16 : 0;
    return (symbol - 257) / 4 - 1;
}

// Per block, every literal and every length below 258 (Deflate64: 258 included) as one ready
// value: the code with its extra bits above it in bits 0-23, the bit count in 24-31.
struct ReadyCodes {
    u32 literal[256];
    u32 length[255];
};

void makeReadyCodes(const u8* lit, const u16* litCodes, u32 litCount, bool d64, ReadyCodes& c) {
    for (u32 b = 0; b < 256; ++b) c.literal[b] = litCodes[b] | (static_cast<u32>(lit[b]) << 24);
    // Only the length symbols the block's code covers have a code: a block without matches ends
    // its table at 256, and the lengths it never sends are never looked up.
    for (u32 l = 0; l < 255; ++l) {
        const u32 symbol = 257 + deflate::kSymbolTables.lenLog4[l];
        if (symbol >= litCount) break;  // symbols grow with the length
        const u32 extra = lengthExtraBits(symbol, d64);
        const u32 codeLen = lit[symbol];
        c.length[l] =
            (litCodes[symbol] | ((l & ((1u << extra) - 1)) << codeLen)) | ((codeLen + extra) << 24);
    }
}

}  // namespace

// Walks the first `total` code lengths as runs, handing each code-length item to the sink:
// sink(symbol, extra value, extra bits).
template <class Sink>
void Deflater::scanLengths(u32 total, Sink&& sink) {
    u32 i = 0;
    while (i < total) {
        u8 v = lengths[i];
        u32 run = 1;
        while (i + run < total && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= 138) {
                sink(18, 137 - 11, 7);
                run -= 137;
            }
            if (run >= 11)
                sink(18, run - 11, 7);
            else if (run >= 3)
                sink(17, run - 3, 3);
            else
                for (; run; --run) sink(0, 0, 0);
        } else if (run <= 3) {
            for (; run; --run) sink(v, 0, 0);
        } else {
            sink(v, 0, 0);
            u32 rest = run - 1;
            for (;;) {
                if (rest <= 6) {
                    sink(16, rest - 3, 2);
                    break;
                }
                sink(16, 3, 2);
                rest -= 6;
                if (rest <= 3) {
                    for (; rest; --rest) sink(v, 0, 0);
                    break;
                }
            }
        }
    }
}

u32 Deflater::calcHuffBits(u32 total) {
    std::memset(clFreq, 0, sizeof(clFreq));
    u32 extraBits = 0;
    scanLengths(total, [&](u32 s, u32, u32 bits) {
        ++clFreq[s];
        extraBits += bits;
    });
    huffman::buildCode(19, 7, clFreq, clLengths, clCodes);
    u32 k = 4;
    for (u32 i = 18; i >= 3; --i) {
        if (clLengths[deflate::kCodeLenOrder[i]]) {
            k = i + 1;
            break;
        }
    }
    u32 bits = 3 * k + 1 + extraBits;
    for (u32 s = 0; s < 19; ++s) bits += clFreq[s] * clLengths[s];
    return bits;
}

void Deflater::sendHuffBits(u32 total) {
    u32 k = 4;
    for (u32 i = 18; i >= 3; --i) {
        if (clLengths[deflate::kCodeLenOrder[i]]) {
            k = i + 1;
            break;
        }
    }
    put(k - 4, 4);
    for (u32 i = 0; i < k; ++i) put(clLengths[deflate::kCodeLenOrder[i]], 3);
    scanLengths(total, [&](u32 s, u32 value, u32 bits) {
        put(clCodes[s], clLengths[s]);
        if (bits) put(value, bits);
    });
}

void Deflater::sendSymbols() {
    const u8* lit = lengths;
    const u8* dl = lengths + litCount;
    const bool d64 = !deflateFlag;
    ReadyCodes ready;
    makeReadyCodes(lit, litCodes, litCount, d64, ready);
    const u32* const literalCode = ready.literal;
    const u32* const lengthCode = ready.length;
    // The header's whole bytes out first: stores of up to 49 bits need fewer than 8 in hand.
    if (!bw.hasRoom()) flushOut();
    bw.flushBytes();
    // A group of 16 entries takes at most 16 x (15 + 16 + 15 + 14) bits: room for it is made
    // once, and the codes go out without further checks. A code and its extra bits go out
    // together (at most 31 bits), and so do three literals (at most 45).
    constexpr u32 kGroupRoom = 128;
    u32 r = 0;
    while (r < symWrite) {
        if (bw.pos + kGroupRoom > bw.size) flushOut();
        u16 flags;
        std::memcpy(&flags, sym + r, 2);
        r += 2;
        for (u32 e = 0; e < 16 && r < symWrite; ++e, flags = static_cast<u16>(flags << 1)) {
            if (!(flags & 0x8000)) {
                // A run of literals, up to the next match of the group (or the buffer's end):
                // three at a time (at most 45 bits) with one store.
                u32 run = flags ? static_cast<u32>(__builtin_clz(flags)) - 16 : 16 - e;
                run = std::min({run, 16 - e, symWrite - r});
                e += run - 1;
                flags = static_cast<u16>(flags << (run - 1));
                for (; run >= 3; run -= 3, r += 3) {
                    const u32 a = literalCode[sym[r]];
                    const u32 b = literalCode[sym[r + 1]];
                    const u32 c = literalCode[sym[r + 2]];
                    const u32 la = a >> 24;
                    const u32 lb = b >> 24;
                    bw.putFast((a & 0xFFFFFF) | (static_cast<u64>(b & 0xFFFFFF) << la) |
                                   (static_cast<u64>(c & 0xFFFFFF) << (la + lb)),
                               la + lb + (c >> 24));
                }
                for (; run > 0; --run) {
                    const u32 c = literalCode[sym[r++]];
                    bw.putFast(c & 0xFFFFFF, c >> 24);
                }
                continue;
            }
            const u32 l = sym[r++];
            if (l != 0xFF) {
                const u32 c = lengthCode[l];
                bw.putFast(c & 0xFFFFFF, c >> 24);
            } else {
                // Symbol 285: no extra bits in Deflate, the 16-bit length - 3 in Deflate64.
                const u32 codeLen = lit[285];
                if (d64) {
                    u16 v;
                    std::memcpy(&v, sym + r, 2);
                    r += 2;
                    bw.putFast(litCodes[285] | (static_cast<u32>(v) << codeLen), codeLen + 16);
                } else {
                    bw.putFast(litCodes[285], codeLen);
                }
            }
            u16 d;
            std::memcpy(&d, sym + r, 2);
            r += 2;
            const u32 ds = deflate::distSymbol(d);
            const u32 e2 = deflate::kDistExtra[ds];
            const u32 distLen = dl[ds];
            bw.putFast(distCodes[ds] | ((d & ((1u << e2) - 1)) << distLen), distLen + e2);
        }
    }
}

// Level 1's literal frequencies from its gathered literals (four counts per byte value, so that
// runs of one value do not wait on their own increments), and the lengths' and distances'.
void Deflater::countSequences() {
    u32 counts[4][256] = {};
    const u8* const b = sym;
    const u32 n = fastLits;
    u32 i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][b[i]];
        ++counts[1][b[i + 1]];
        ++counts[2][b[i + 2]];
        ++counts[3][b[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][b[i]];
    for (u32 v = 0; v < 256; ++v)
        litFreq[v] = static_cast<u16>(counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v]);
    for (u32 k = 0; k < fastSeqs; ++k) {
        ++litFreq[deflate::lengthSymbol(seqs[k].lengthMinus3)];
        ++distFreq[deflate::distSymbol(seqs[k].distMinus1)];
    }
    literals = fastLits;
}

// Level 1's block: each sequence's literals, then its match.
void Deflater::sendSequences() {
    const u8* dl = lengths + litCount;
    const bool d64 = !deflateFlag;
    ReadyCodes ready;
    makeReadyCodes(lengths, litCodes, litCount, d64, ready);
    // The header's whole bytes out first: stores of up to 49 bits need fewer than 8 in hand.
    if (!bw.hasRoom()) flushOut();
    bw.flushBytes();
    // Room for five groups of three literals of at most 15 bits, or for a length and a distance
    // with their extra bits, and the 8-byte store of the last.
    constexpr u32 kRunRoom = 40;
    constexpr u32 kMatchRoom = 16;
    const u32* const literal = ready.literal;
    const u8* next = sym;
    auto sendLiterals = [&](u32 n) {
        // Three literals (at most 45 bits) go out with one store.
        while (n >= 3) {
            u32 k = std::min<u32>(n / 3, 5);
            n -= 3 * k;
            if (bw.pos + kRunRoom > bw.size) flushOut();
            do {
                const u32 a = literal[next[0]];
                const u32 b = literal[next[1]];
                const u32 c = literal[next[2]];
                next += 3;
                const u32 la = a >> 24;
                const u32 lb = b >> 24;
                bw.putFast((a & 0xFFFFFF) | (static_cast<u64>(b & 0xFFFFFF) << la) |
                               (static_cast<u64>(c & 0xFFFFFF) << (la + lb)),
                           la + lb + (c >> 24));
            } while (--k);
        }
        if (n) {
            if (bw.pos + kRunRoom > bw.size) flushOut();
            do {
                const u32 c = literal[*next++];
                bw.putFast(c & 0xFFFFFF, c >> 24);
            } while (--n);
        }
    };
    for (u32 i = 0; i < fastSeqs; ++i) {
        const FastSeq& s = seqs[i];
        sendLiterals(s.literals);
        if (bw.pos + kMatchRoom > bw.size) flushOut();
        const u32 l = s.lengthMinus3;
        u64 code;
        u32 bits;
        if (l < 255) {
            const u32 c = ready.length[l];
            code = c & 0xFFFFFF;
            bits = c >> 24;
        } else {
            // Symbol 285: no extra bits in Deflate, the 16-bit length - 3 in Deflate64.
            const u32 codeLen = lengths[285];
            code = litCodes[285] | (d64 ? static_cast<u64>(l) << codeLen : 0);
            bits = codeLen + (d64 ? 16 : 0);
        }
        const u32 d = s.distMinus1;
        const u32 ds = deflate::distSymbol(d);
        const u32 e2 = deflate::kDistExtra[ds];
        const u32 distLen = dl[ds];
        const u64 distCode = distCodes[ds] | ((d & ((1u << e2) - 1)) << distLen);
        // A Deflate length and distance take at most 20 + 28 bits: one store. Deflate64's
        // longest length may take 31.
        if (bits + distLen + e2 > 49) {
            bw.putFast(code, bits);
            bw.putFast(distCode, distLen + e2);
        } else {
            bw.putFast(code | (distCode << bits), bits + distLen + e2);
        }
    }
    sendLiterals(static_cast<u32>(sym + fastLits - next));
}

void Deflater::sendStored(u32 n) {
    put(0, 2);
    if (bw.count % 8) put(0, 8 - bw.count % 8);
    put(n, 16);
    put(~n & 0xFFFF, 16);
    if (!bw.hasRoom()) flushOut();
    bw.flushBytes();
    const u8* src = win + cur - n;
    while (n) {
        if (bw.pos == kOutSize) flushOut();
        u32 piece = std::min(n, kOutSize - bw.pos);
        std::memcpy(outBuf + bw.pos, src, piece);
        bw.pos += piece;
        src += piece;
        n -= piece;
    }
    // Word writing resumes on the byte boundary; the block size needs no alignment.
}

// Blocks of this many input bytes or fewer always take the fixed codes: a code table would cost
// more than it saves.
constexpr u32 kFixedBlockMax = 299;
// A stored block is weighed only when matches are few (under 2, or covering less than 1/32 of
// the literals), and chosen when the coded estimate reaches the stored size plus this margin.
constexpr u32 kStoredMargin = 32;
constexpr u32 kFewMatchesRatio = 32;
// The most input one stored block holds (its length field has 16 bits).
constexpr u32 kMaxStoredBlock = 65535;
// Levels below this write every larger block with dynamic codes, without the estimate.
constexpr u32 kFirstEstimatingLevel = 3;

void Deflater::sendBlock(bool final) {
    if (fast) countSequences();
    put(final ? 1 : 0, 1);
    litFreq[deflate::kEndOfBlock] = 1;
    u32 matches = 0;
    for (u32 s = 0; s < deflate::kDistSymbols; ++s) matches += distFreq[s];
    const u32 n = literals + matchBytes;
    bool stored = false;
    if (n <= kFixedBlockMax) {
        const FixedCodes& f = fixedCodes();
        std::memcpy(lengths, f.lengths, sizeof(f.lengths));
        std::memcpy(litCodes, f.lit, sizeof(f.lit));
        std::memcpy(distCodes, f.dist, sizeof(f.dist));
        litCount = deflate::kLitLenSymbols;
        put(1, 2);
        if (fast)
            sendSequences();
        else
            sendSymbols();
    } else {
        u32 litTop = 256;
        for (u32 s = 287; s >= 257; --s) {
            if (litFreq[s]) {
                litTop = s;
                break;
            }
        }
        u32 distTop = 0;
        for (u32 s = 31; s >= 1; --s) {
            if (distFreq[s]) {
                distTop = s;
                break;
            }
        }
        litCount = litTop + 1;
        const u32 distCount = distTop + 1;
        huffman::buildCode(litCount, deflate::kMaxCodeBits, litFreq, lengths, litCodes);
        huffman::buildCode(distCount, deflate::kMaxCodeBits, distFreq, lengths + litCount,
                           distCodes);
        const u32 total = litCount + distCount;
        bool direct = (matches >= 2 && matchBytes >= literals / kFewMatchesRatio) ||
                      level < kFirstEstimatingLevel;
        u32 headerBits = calcHuffBits(total);
        if (!direct) {
            u64 bits = headerBits;
            for (u32 s = 0; s < litCount; ++s)
                bits +=
                    static_cast<u64>(litFreq[s]) * (lengths[s] + lengthExtraBits(s, !deflateFlag));
            for (u32 s = 0; s < distCount; ++s)
                bits += static_cast<u64>(distFreq[s]) *
                        (lengths[litCount + s] + deflate::kDistExtra[s]);
            // A stored block copies its input from the window: all of it must still be there
            // (a long Deflate64 match may reach back beyond a slide), and fit one block.
            stored = (bits + 10) / 8 >= static_cast<u64>(n) + kStoredMargin && n <= cur &&
                     n <= kMaxStoredBlock;
        }
        if (stored) {
            sendStored(n);
        } else {
            put(2, 2);
            put(litTop - 256, 5);
            put(distTop, 5);
            sendHuffBits(total);
            if (fast)
                sendSequences();
            else
                sendSymbols();
        }
    }
    if (!stored) put(litCodes[deflate::kEndOfBlock], lengths[deflate::kEndOfBlock]);
    std::memset(litFreq, 0, sizeof(litFreq));
    std::memset(distFreq, 0, sizeof(distFreq));
    symWrite = 0;
    literals = 0;
    matchBytes = 0;
    fastLits = fastSeqs = fastUnits = seqLitsEnd = 0;
}

}  // namespace deflate_encoder
