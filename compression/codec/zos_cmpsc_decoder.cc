/*
 * Expands fixed-width symbols on demand. ztzoscmpsc_init() places the state at the start of the
 * caller's work area and uses the rest as input buffer; it must run before ztzoscmpsc_read(). Each
 * read call takes symbols from the bit buffer, expands them into a holding area and copies from
 * there, so a string that overruns the output buffer continues in the next call.
 */
#include "compression/codec/zos_cmpsc_decoder.h"

#include <cstring>
#include <new>

namespace {

constexpr u32 kDecoderStateSize = 344;  // the decoder state ahead of the input buffer

struct CmpscWork {
    ZtCodecRead read;
    void* user;
    // Kept as a pointer, so the dictionary must outlive the decoder.
    const u8* dictionary;
    u32 dictionaryLength;
    u32 inSize;
    u32 inPos, inLen;
    bool ended;
    u32 symbolSize;
    u32 bits;  // pending bits, the next one highest
    u32 count;
    u32 heldPos, heldLen;
    u8 area[ZT_CMPSC_MAX_SYMBOL];

    u8* in() { return reinterpret_cast<u8*>(this) + kDecoderStateSize; }

    // The next symbol, or -1 at the end of the data (a partial symbol is dropped).
    i32 symbol() {
        while (count < symbolSize) {
            if (inPos == inLen) {
                if (ended) return -1;
                inPos = 0;
                inLen = read(in(), inSize, user);
                if (inLen == 0 || inLen > inSize) {
                    inLen = 0;
                    ended = true;
                    return -1;
                }
            }
            bits = (bits << 8) | in()[inPos++];
            count += 8;
        }
        count -= symbolSize;
        // With 9-bit symbols, bytes 0x80 0xC1 give 0x80C1 >> 7 = 257, and the low 7 bits (0x41)
        // stay for the next symbol.
        u32 s = (bits >> count) & ((1u << symbolSize) - 1);
        bits &= (1u << count) - 1;
        return static_cast<i32>(s);
    }
};
static_assert(sizeof(CmpscWork) <= kDecoderStateSize, "CMPSC state fits ahead of the input buffer");

}  // namespace

i32 CMPSC_ExpandSymbol(u32 symbol, const u8* dictionary, u32 dictionaryLength, u8* out) {
    if (symbol < 256) {
        out[0] = static_cast<u8>(symbol);
        return 1;
    }
    u32 entry = symbol;
    u32 total = 0;
    // Every preceded entry of a chain lies inside the expansion area, so a chain longer than
    // the area loops.
    for (u32 steps = 0; steps <= ZT_CMPSC_MAX_SYMBOL; ++steps) {
        // Computed in 64 bits, since entry 0x20000000 times 8 would wrap to 0 in 32 bits and could
        // pass the check.
        if (static_cast<u64>(entry) * 8 + 8 > dictionaryLength) return -1;
        const u8* e = dictionary + static_cast<size_t>(entry) * 8;
        // An entry whose first byte is below 8 ends the chain with the string's first characters;
        // if total is still 0, its own length is the result.
        if (e[0] < 8) {
            u32 n = e[0];
            if (n > 7) return -1;
            std::memcpy(out, e + 1, n);
            return static_cast<i32>(total ? total : n);
        }
        u32 n = e[0] >> 5;
        u32 offset = e[7];
        // Extension characters stand in bytes 2 to 6 only.
        if (n > 5 || offset + n > ZT_CMPSC_MAX_SYMBOL) return -1;
        // The chain starts at the string's tail, so the first entry met fixes the length. Example:
        // first byte 0x41, second 5, last 3 puts 2 bytes at offset 3, makes the total 5 and goes
        // on to entry 261.
        if (total == 0) total = offset + n;
        std::memcpy(out + offset, e + 2, n);
        entry = ((e[0] & 0x1Fu) << 8) | e[1];
    }
    return -1;
}

void* ztzoscmpsc_init(ZtCodecRead read, u32 size, void* work, u32 symbolSize, const u8* dictionary,
                      u32 dictionaryLength, void* user) {
    if (size < ztGetZOSCMPSCBufferSize() || !work || !read || !dictionary) return nullptr;
    if (symbolSize < 9 || symbolSize > 13) return nullptr;
    auto* w = new (work) CmpscWork;
    std::memset(w, 0, sizeof(*w));
    w->read = read;
    w->user = user;
    w->dictionary = dictionary;
    w->dictionaryLength = dictionaryLength;
    w->inSize = size - kDecoderStateSize;
    w->symbolSize = symbolSize;
    w->inLen = read(w->in(), w->inSize, user);
    // An empty input is no failure here: the decoder is still returned and its reads produce 0
    // bytes.
    if (w->inLen == 0 || w->inLen > w->inSize) {
        w->inLen = 0;
        w->ended = true;
    }
    return w;
}

i32 ztzoscmpsc_read(void* work, void* buffer, u32 length, u32* produced) {
    if (!work || !buffer || !produced) return -1;
    if (length == 0) return 0;
    auto* w = static_cast<CmpscWork*>(work);
    auto* out = static_cast<u8*>(buffer);
    *produced = 0;
    while (*produced < length) {
        if (w->heldPos < w->heldLen) {
            u32 n = w->heldLen - w->heldPos;
            if (n > length - *produced) n = length - *produced;
            std::memcpy(out + *produced, w->area + w->heldPos, n);
            w->heldPos += n;
            *produced += n;
            continue;
        }
        i32 s = w->symbol();
        if (s < 0) return 0;
        i32 n =
            CMPSC_ExpandSymbol(static_cast<u32>(s), w->dictionary, w->dictionaryLength, w->area);
        if (n < 0) return -1;
        // A symbol that expands to nothing adds nothing; decoding goes on behind it.
        w->heldPos = 0;
        w->heldLen = static_cast<u32>(n);
    }
    return 0;
}
