// The state of one Deflate or Deflate64 compression, laid out inside the caller's work area (or
// the stream-record form's own block). Shared by the encoder's finders (deflate_encoder.cc) and
// its block writer (deflate_block_writer.cc); nothing outside the codec library includes it.
#pragma once

#include "compression/codec/bit_writer.h"
#include "compression/codec/codec_library.h"
#include "compression/codec/deflate_tables.h"

namespace deflate_encoder {

// The caller's work area of the callback forms (ztGetDeflateBufferSize); the state below must fit.
inline constexpr u32 kWorkAreaSize = 637216;

// Method limits: the longest match and the longest distance.
inline constexpr u32 kDeflateMaxMatch = 258;
inline constexpr u32 kDeflate64MaxMatch = 65534;
inline constexpr u32 kDeflateWindow = 32768;
inline constexpr u32 kDeflate64Window = 65534;

// The input window. Input is copied into it once; when the current position comes within the
// longest match and a byte of the window's end, the last `keep` bytes (the longest distance plus
// that look-ahead and a little) move to its start and the freed part, kSlide bytes, takes new
// input. The slide is a multiple of 65536, so the tables, which hold positions and chain steps
// modulo 65536, stay valid without a pass over them.
inline constexpr u32 kSlide = 65536;
inline constexpr u32 kDeflateKeep = kDeflateWindow + kDeflateMaxMatch + 2;  // 33028
inline constexpr u32 kMaxMatchAheadAtSlide = 259;          // look-ahead left when the window slides
inline constexpr u32 kMaxKeep = kDeflateMaxMatch + 65536;  // Deflate64 at levels 5 to 9
inline constexpr u32 kMaxWindow = kMaxKeep + kSlide;
// Slack after the window: hashes of the last positions read a few bytes past the data, and
// level 1 copies its runs of literals in 16-byte pieces.
inline constexpr u32 kWindowSlack = 16;

// Levels 2 to 9: chain heads of 4-byte strings and a one-entry table of 3-byte strings.
inline constexpr u32 kHashBits = 16;
inline constexpr u32 kHashHeads = 1u << kHashBits;
inline constexpr u32 kHash3Bits = 15;
inline constexpr u32 kHash3Heads = 1u << kHash3Bits;
inline constexpr u32 kNoChain = 0xFFFF;   // a chain step without an earlier position
inline constexpr u32 kChainSize = 65536;  // chain steps by position modulo 65536
// Deflate at levels 2 to 9: how often (in positions) the heads older than the window are made to
// point out of it (see Deflater::forgetFarHeads).
inline constexpr u32 kForgetInterval = 24576;
inline constexpr u32 kNever = 0xFFFFFFFF;  // a mark no position reaches
inline constexpr u32 kFastHashBits = 15;   // level 1: two-way buckets of 4-byte hashes
inline constexpr u32 kFastBuckets = 1u << kFastHashBits;
inline constexpr u32 kMinFastMatch = 4;
inline constexpr u32 kFastNiceLength = 32;  // level 1 looks no further after a match this long

// The symbol buffer of a block: it ends at a flag group boundary once it holds this many bytes
// (fewer for binary input, whose blocks adapt their codes sooner); a last group may run over by
// up to 16 entries of 5 bytes and its flag word.
inline constexpr u32 kTextBlockBytes = 32768;
inline constexpr u32 kBinaryBlockBytes = 24576;
inline constexpr u32 kSymOverrun = 100;
inline constexpr u32 kSymSize = kTextBlockBytes + kSymOverrun;
inline constexpr u32 kGroupEntries = 16;
// A block's entries stay below 65535, as the 16-bit frequencies and Huffman weights need.
inline constexpr u32 kMaxBlockEntries = kSymSize * kGroupEntries / (kGroupEntries + 2);
static_assert(kMaxBlockEntries < 65535);

// Level 1 keeps its open block as sequences, each a run of literals and the match after it, with
// the literals gathered apart in the symbol buffer. A block ends once its literals and matches
// cost kFastBlockBudget, at about the size the symbol buffer gives the other levels' blocks.
struct FastSeq {
    u32 literals;  // the literals before the match
    u16 lengthMinus3;
    u16 distMinus1;
};
inline constexpr u32 kFastLiteralCost = 9;
inline constexpr u32 kFastMatchCost = 25;
inline constexpr u32 kFastBlockBudget = 8 * kTextBlockBytes;
inline constexpr u32 kFastSeqs = kHashHeads * sizeof(u16) / sizeof(FastSeq);
static_assert(kFastBlockBudget / kFastLiteralCost + 16 <= kSymSize);
static_assert(kFastBlockBudget / kFastMatchCost + 1 <= kFastSeqs);

// Levels 2 to 9 by data type: the initial far limit of 3-byte matches.
inline constexpr u32 kTextFarLimit = 256;
inline constexpr u32 kBinaryFarLimit = 16384;

// The output buffer the callback forms hand to the write callback when it fills (a multiple of
// the 4-byte words the bit writer stores).
inline constexpr u32 kOutSize = 32768;
inline constexpr u32 kOutSlack = 8;

struct Deflater {
    ZtCodecWrite write;
    void* user;
    u32 level;
    u32 deflateFlag;   // 1 Deflate, 0 Deflate64
    u32 longestMatch;  // 258 or 65534
    u32 windowSize;    // longest distance: 32768 or 65534
    bool fast;         // level 1

    // Input window.
    u32 readPos;    // where the read region starts
    u32 readRoom;   // free bytes left in it
    u32 pending;    // bytes copied into it and not yet processed
    u32 cur;        // next byte to encode
    u64 lookahead;  // bytes from cur to the end of the data in the window
    bool first;     // no processing yet
    u64 inputLoaded;
    u32 slideMark;
    u32 forgetMark;         // Deflate at levels 2 to 9: where the next forgetFarHeads is due
    u32 keep, slideAmount;  // slideAmount is kSlide
    u32 windowEnd;          // keep + kSlide
    u32 primed;             // dictionary bytes at the window's start (before the data)
    i32 dataType;           // 1 text, 0 binary, -1 the first window's test decides

    // Finder of levels 2 to 9.
    u32 parse;  // greedy or lazy (a Parse)
    u32 depth, niceLength, farLimit;
    bool text;

    // Symbol buffer of the open block: groups of a 16-bit flag word and up to 16 entries (level 1:
    // the literals of its sequences).
    u32 symWrite, symLimit, flagSlot;
    u16 flagWord;
    u32 flagsLeft;
    u32 literals, matchBytes;
    // Level 1's open block: literals gathered, sequences, their cost, where the pending run of
    // literals (not yet gathered) starts in the window, and the literals gathered up to the last
    // sequence (a run may be gathered in parts, at slides of the window).
    u32 fastLits, fastSeqs, fastUnits, runStart, seqLitsEnd;
    u16 litFreq[deflate::kLitLenSymbols];
    u16 distFreq[deflate::kDistSymbols];

    // Block coding.
    u8 lengths[320];
    u16 litCodes[deflate::kLitLenSymbols];
    u16 distCodes[deflate::kDistSymbols];
    u32 litCount;
    u16 clFreq[19];
    u8 clLengths[19];
    u16 clCodes[19];

    BitWriter bw;
    u64 delivered;  // bytes handed to the write callback

    union {
        u16 head[kHashHeads];     // newest position per 4-byte hash, modulo 65536
        FastSeq seqs[kFastSeqs];  // level 1: the open block's sequences
    };
    u16 head3[kHash3Heads];  // newest position per 3-byte hash, modulo 65536
    union {
        u16 chain[kChainSize];      // distance back to the previous position with its hash
        u32 buckets[kFastBuckets];  // level 1: newest (low half) and previous position per bucket
    };
    u8 sym[kSymSize];
    u8 win[kMaxWindow + kWindowSlack];
    u8 outBuf[kOutSize + kOutSlack];

    void reset(ZtCodecWrite writeFn, void* userPtr, u32 lvl, u32 flag);
    // Places the bytes that precede the data (at most the window's size of their end) where
    // matches may reach them. Only between reset and the first input.
    void prime(const u8* dictionary, u32 length);
    void take(const u8* data, u32 length);
    void process(bool finishing);
    // `last` ends the stream with the final block; otherwise the data ends with an empty stored
    // block, on a byte boundary, where another part of the same stream may follow.
    void finish(bool last = true);

    // Finders.
    void firstStep();
    void insert(u32 p);
    u32 search(u32 p, u32 maxlen, u32 best, u32 searchDepth, u32* dist);
    bool lazyRun();
    bool fastRun();
    template <bool kDeflate64>
    bool fastRunFor();

    void forgetFarHeads(u32 p);
    void slide();
    void closeGroup();
    void gatherRun(u32 end);
    void updateFarLimit();

    // Block writer.
    void sendBlock(bool final);
    void flushOut();
    void put(u32 value, u32 n) {
        if (!bw.hasRoom()) flushOut();
        bw.put(value, n);
    }
    template <class Sink>
    void scanLengths(u32 total, Sink&& sink);
    u32 calcHuffBits(u32 total);
    void sendHuffBits(u32 total);
    void sendSymbols();
    void countSequences();
    void sendSequences();
    void sendStored(u32 n);
};

}  // namespace deflate_encoder
