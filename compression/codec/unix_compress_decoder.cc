/*
 * Turns bytes pulled through a read callback into decoded bytes pushed through a write callback.
 * code() loads one group at a time and cuts codes out of it, while the loop in zextract() expands
 * each code by following prefix and suffix links backwards into a stack. Both halves share
 * freeCode: the loop raises it as strings are defined, and code() watches it to know when codes
 * get wider, so an entry must be added before the next code is read.
 */
#include "compression/codec/unix_compress_decoder.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr u32 kInitBits = 9;
constexpr u32 kMaxBits = 16;
constexpr u32 kClear = 256;

struct LzwState {
    ZtCodecRead read;
    ZtCodecWrite write;
    void* user;
    u32 codeSize;
    u32 maxCode;  // largest code of the current size
    u32 maxBits;
    u32 maxMaxCode;  // 1 << maxBits
    bool blockMode;
    bool clearFlag;
    u32 freeCode;
    u32 groupBits;  // usable bits in the group
    u32 groupPos;
    u32 outLen;
    u8 group[kMaxBits];
    u8 suffix[1u << kMaxBits];
    u16 prefix[1u << kMaxBits];
    u8 stack[1u << kMaxBits];
    u8 out[4096];

    // A short read from a pipe or at a segment boundary must not split a group.
    u32 readFully(u8* into, u32 want) { return ztCodecReadFully(read, user, into, want); }

    i32 code() {
        // A wider code or a clear drops what is left of the group, because each group holds codes
        // of one width. Starting from 9-bit codes, the change comes when freeCode reaches 512.
        if (clearFlag || groupPos >= groupBits || freeCode > maxCode) {
            if (freeCode > maxCode) {
                ++codeSize;
                // At full width the limit is one above the largest code; freeCode stops there, so
                // the width grows no further.
                maxCode = codeSize >= maxBits ? maxMaxCode : (1u << codeSize) - 1;
            }
            if (clearFlag) {
                codeSize = kInitBits;
                maxCode = (1u << kInitBits) - 1;
                clearFlag = false;
            }
            if (codeSize > kMaxBits) return -1;
            u32 got = readFully(group, codeSize);
            if (got == 0) return -1;
            // Counts the bit positions at which a whole code can start: 9 bytes of 9-bit codes
            // give 72 - 8 = 64, so starts 0 to 63 pass, while 2 bytes give 8 and yield a single
            // code.
            groupBits = got * 8 >= codeSize - 1 ? got * 8 - (codeSize - 1) : 0;
            groupPos = 0;
            if (groupBits == 0) return -1;
        }
        // Gather the code's bits, least significant first.
        u32 v = 0;
        // Each pass takes 8 bits from a two-byte window, as a code may start in mid-byte; the mask
        // below drops the surplus.
        for (u32 k = 0; k < codeSize; k += 8) {
            u32 pos = groupPos + k;
            u32 byte = pos >> 3;
            u32 chunk = byte < kMaxBits ? group[byte] : 0;
            if (byte + 1 < kMaxBits) chunk |= static_cast<u32>(group[byte + 1]) << 8;
            v |= ((chunk >> (pos & 7)) & 0xFF) << k;
        }
        v &= (1u << codeSize) - 1;
        groupPos += codeSize;
        return static_cast<i32>(v);
    }

    void emit(u8 b) {
        out[outLen++] = b;
        if (outLen == sizeof(out)) {
            write(out, outLen, user);
            outLen = 0;
        }
    }
};

}  // namespace

i32 zextract(ZtCodecRead read, ZtCodecWrite write, void* user, u32 maxBits) {
    if (!read || !write) return -1;
    std::unique_ptr<LzwState, decltype(&std::free)> holder(
        static_cast<LzwState*>(std::calloc(1, sizeof(LzwState))), &std::free);
    LzwState* s = holder.get();
    if (!s) return -1;
    s->read = read;
    s->write = write;
    s->user = user;
    s->maxBits = maxBits ? maxBits : kMaxBits;
    u8 header[3];
    const u32 got = s->readFully(header, 3);
    if ((got >= 1 && header[0] != 0x1F) || (got >= 2 && header[1] != 0x9D)) return -1;
    // The input ended inside a header that had begun right (or before it began).
    if (got < 3) return -2;
    s->maxBits = header[2] & 0x1F;
    if (s->maxBits > kMaxBits) return -1;
    s->blockMode = (header[2] & 0x80) != 0;
    s->maxMaxCode = 1u << s->maxBits;
    s->codeSize = kInitBits;
    s->maxCode = (1u << kInitBits) - 1;
    for (u32 c = 0; c < 256; ++c) s->suffix[c] = static_cast<u8>(c);
    s->freeCode = s->blockMode ? 257 : 256;

    i32 result = 0;
    i32 c = s->code();
    if (c < 0) return 0;
    // The first code has no previous string to stand on.
    if (c >= 256) return -1;
    u32 previous = static_cast<u32>(c);
    u8 first = static_cast<u8>(c);
    s->emit(first);
    for (;;) {
        c = s->code();
        if (c < 0) break;
        if (s->blockMode && static_cast<u32>(c) == kClear) {
            for (u32 k = 0; k < 256; ++k) s->prefix[k] = 0;
            s->clearFlag = true;
            // The first string added after a clear lands in slot 256, the clear code's own, so
            // usable strings begin at 257 again.
            s->freeCode = 256;
            c = s->code();
            if (c < 0) break;
        }
        u32 code = static_cast<u32>(c);
        u32 incoming = code;
        u32 top = sizeof(s->stack);
        if (code >= s->freeCode) {
            // Only the code about to be defined may be used ahead of its definition.
            if (code > s->freeCode) {
                result = -1;
                break;
            }
            // Example in block mode: after a first code 97 ('a'), code 257 equals freeCode; 'a' is
            // stacked, 97 is expanded, and "aa" comes out.
            s->stack[--top] = first;
            code = previous;
        }
        bool loop = false;
        while (code >= 256) {
            if (top == 0) {
                loop = true;
                break;
            }
            s->stack[--top] = s->suffix[code];
            code = s->prefix[code];
        }
        if (loop || top == 0) {
            result = -1;
            break;
        }
        first = s->suffix[code];
        s->stack[--top] = first;
        for (u32 k = top; k < sizeof(s->stack); ++k) s->emit(s->stack[k]);
        if (s->freeCode < s->maxMaxCode) {
            s->prefix[s->freeCode] = static_cast<u16>(previous);
            s->suffix[s->freeCode] = first;
            ++s->freeCode;
        }
        previous = incoming;
    }
    // Also reached after an invalid code, so the bytes decoded before it are still delivered.
    if (s->outLen) write(s->out, s->outLen, user);
    return result;
}
