// Shrink decoder (method 1): dynamic LZW with codes of 9 to 13 bits, code 256 escaping to a
// code-size increase (256,1) or a partial clear (256,2), and reuse of freed codes.
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"

namespace {

constexpr u32 kUnshrinkCodes = 8192;
constexpr u32 kFirstFree = 257;

struct UnshrinkWork {
    ZtCodecRead read;
    ZtCodecWrite write;
    void* user;
    u32 inPos, inLen;
    bool eof;
    u32 bits, count;
    u32 codeSize;
    u32 freeCode;
    u32 stackTop;  // the string being built lies at stack[stackTop..kUnshrinkCodes)
    u32 outLen;
    u8 stack[kUnshrinkCodes];
    u16 prefix[kUnshrinkCodes];
    u8 in[8192];
    u8 suffix[kUnshrinkCodes];
    u8 inUse[kUnshrinkCodes];
    u8 out[239];

    // The next code, or -1 at the end of the input.
    i32 code() {
        while (count < codeSize) {
            if (inPos == inLen) {
                if (eof) return -1;
                inPos = 0;
                inLen = read(in, sizeof(in), user);
                if (inLen == 0 || inLen > sizeof(in)) {
                    inLen = 0;
                    eof = true;
                    return -1;
                }
            }
            bits |= static_cast<u32>(in[inPos++]) << count;
            count += 8;
        }
        i32 c = static_cast<i32>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        count -= codeSize;
        return c;
    }
    void emit(u8 b) {
        out[outLen++] = b;
        if (outLen == sizeof(out)) {
            write(out, outLen, user);
            outLen = 0;
        }
    }
    // Frees every entry that is no prefix of an entry in use. Only entries in use count as
    // children (as in the decoders that wrote the format's archives): a freed entry's old prefix
    // does not keep that prefix alive.
    void partialClear() {
        for (u32 c = kFirstFree; c < kUnshrinkCodes; ++c)
            if ((inUse[c] & 1) && prefix[c] >= kFirstFree) inUse[prefix[c]] |= 2;
        for (u32 c = kFirstFree; c < kUnshrinkCodes; ++c) inUse[c] = (inUse[c] & 2) ? 1 : 0;
        freeCode = kFirstFree;
    }
    bool push(u8 b) {
        if (stackTop == 0) return false;
        stack[--stackTop] = b;
        return true;
    }
    // Builds the string of `c` on the stack. A code not yet defined stands for the string being
    // defined: the previous string and its first character. False for a chain that loops.
    bool build(u32 c, u32 previous, u8 previousFirst) {
        stackTop = kUnshrinkCodes;
        bool undefinedSeen = false;
        for (;;) {
            if (c < 256) return push(static_cast<u8>(c));
            if (c == 256) return false;
            if (inUse[c] || undefinedSeen) {
                if (!push(suffix[c])) return false;
                c = prefix[c];
                continue;
            }
            // Freed entries still hold their string until they are reused.
            undefinedSeen = true;
            if (!push(previousFirst)) return false;
            c = previous;
        }
    }
};
static_assert(sizeof(UnshrinkWork) <= 49549, "the Shrink work area is 49549 bytes");

}  // namespace

i32 ztunshrink(ZtCodecRead read, ZtCodecWrite write, void* work, void* user) {
    if (!read || !write || !work) return -1;
    auto* w = new (work) UnshrinkWork;
    std::memset(w, 0, sizeof(*w));
    w->read = read;
    w->write = write;
    w->user = user;
    w->codeSize = 9;
    w->freeCode = kFirstFree;
    i32 result = 0;
    i32 c = w->code();
    if (c < 0) return 0;
    if (c >= 256) return 5;  // the first code has no previous string to stand on
    u32 previous = static_cast<u32>(c);
    u8 previousFirst = static_cast<u8>(c);
    w->emit(previousFirst);
    for (;;) {
        c = w->code();
        if (c < 0) break;
        bool bad = false;
        while (c == 256) {
            i32 op = w->code();
            if (op == 1) {
                // Codes wider than 13 bits have no table behind them.
                if (++w->codeSize > 13) {
                    bad = true;
                    result = 5;
                    break;
                }
            } else if (op == 2) {
                w->partialClear();
            } else {
                bad = true;
                result = -1;
                break;
            }
            c = w->code();
            if (c < 0) break;
        }
        if (bad || c < 0) break;
        if (!w->build(static_cast<u32>(c), previous, previousFirst)) {
            result = 5;
            break;
        }
        u8 first = w->stack[w->stackTop];
        for (u32 k = w->stackTop; k < kUnshrinkCodes; ++k) w->emit(w->stack[k]);
        u32 slot = w->freeCode;
        while (slot < kUnshrinkCodes && w->inUse[slot]) ++slot;
        if (slot >= kUnshrinkCodes) {
            result = -1;
            break;
        }
        w->inUse[slot] = 1;
        w->prefix[slot] = static_cast<u16>(previous);
        w->suffix[slot] = first;
        w->freeCode = slot + 1;
        previous = static_cast<u32>(c);
        previousFirst = first;
    }
    if (w->outLen) write(w->out, w->outLen, user);
    return result;
}
