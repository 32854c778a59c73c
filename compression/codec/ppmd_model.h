// The PPMd variant I model and its sub-allocator, shared by the encoder and the decoder.
//
// All model records live in one memory block and refer to each other by 32-bit offsets from its
// start (0 is null), so the layout is fixed: a context is 12 bytes (symbol count - 1, flags, total
// frequency, offset of its state array, offset of its suffix); a binary context keeps its single
// state in place of the total and the state offset. A state is 6 bytes (symbol, frequency, offset
// of its successor). Records are read and written through memcpy, never through aliased pointers.
//
// The block holds, from the bottom: the text area (recent symbols, which also serve as provisional
// successors), then the units area, whose low end grows up from UnitsStart and whose high end hands
// out contexts downwards from the top. Freed runs of 12-byte units sit in 38 size-class lists.
#pragma once

#include <cstring>

#include "core/zt_types.h"

namespace ppmd {

inline constexpr u32 kNumIndexes = 38;
inline constexpr u32 kUnitSize = 12;
inline constexpr u32 kIntBits = 7;
inline constexpr u32 kPeriodBits = 7;
inline constexpr u32 kTotBits = 14;
inline constexpr u32 kBinScale = 1u << kTotBits;
inline constexpr u32 kMaxFreq = 124;
inline constexpr u32 kMaxOrder = 64;
inline constexpr u32 kEmptyNode = 0xFFFFFFFFu;

// Secondary escape estimation: an adaptive escape frequency per class of context.
struct See {
    u16 summ;
    u8 shift;
    u8 count;

    u32 mean() {
        u32 r = static_cast<u32>(summ >> shift);
        summ = static_cast<u16>(summ - r);
        return r + (r == 0);
    }
    void update() {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<u16>(summ << 1);
            count = static_cast<u8>(3u << shift++);
        }
    }
};

// A state copied out of the block.
struct StateValue {
    u8 symbol;
    u8 freq;
    u32 successor;
};

class Model {
public:
    // `base` holds `size` + 4 bytes (the leading 4 keep offset 0 free as the null reference).
    Model(u8* base, u32 size);
    void init(u32 maxOrder, u32 restoreMethod);

    // ---- record access ----
    u8* ptr(u32 ref) const { return base_ + ref; }
    u8 rd8(u32 at) const { return base_[at]; }
    void wr8(u32 at, u32 v) { base_[at] = static_cast<u8>(v); }
    u16 rd16(u32 at) const {
        u16 v;
        std::memcpy(&v, base_ + at, 2);
        return v;
    }
    void wr16(u32 at, u32 v) {
        u16 w = static_cast<u16>(v);
        std::memcpy(base_ + at, &w, 2);
    }
    u32 rd32(u32 at) const {
        u32 v;
        std::memcpy(&v, base_ + at, 4);
        return v;
    }
    void wr32(u32 at, u32 v) { std::memcpy(base_ + at, &v, 4); }

    // Context fields.
    u32 numStats(u32 c) const { return rd8(c); }
    void setNumStats(u32 c, u32 v) { wr8(c, v); }
    u32 flags(u32 c) const { return rd8(c + 1); }
    void setFlags(u32 c, u32 v) { wr8(c + 1, v); }
    u32 summFreq(u32 c) const { return rd16(c + 2); }
    void setSummFreq(u32 c, u32 v) { wr16(c + 2, v); }
    u32 stats(u32 c) const { return rd32(c + 4); }
    void setStats(u32 c, u32 v) { wr32(c + 4, v); }
    u32 suffix(u32 c) const { return rd32(c + 8); }
    void setSuffix(u32 c, u32 v) { wr32(c + 8, v); }
    static u32 oneState(u32 c) { return c + 2; }

    // State fields (a state is 6 bytes).
    u32 sym(u32 s) const { return rd8(s); }
    u32 freq(u32 s) const { return rd8(s + 1); }
    void setFreq(u32 s, u32 v) { wr8(s + 1, v); }
    void setSym(u32 s, u32 v) { wr8(s, v); }
    u32 successor(u32 s) const { return rd32(s + 2); }
    void setSuccessor(u32 s, u32 v) { wr32(s + 2, v); }
    StateValue loadState(u32 s) const { return {rd8(s), rd8(s + 1), rd32(s + 2)}; }
    void storeState(u32 s, const StateValue& v) {
        wr8(s, v.symbol);
        wr8(s + 1, v.freq);
        wr32(s + 2, v.successor);
    }
    void copyState(u32 dst, u32 src) { std::memmove(base_ + dst, base_ + src, 6); }
    void swapStates(u32 a, u32 b) {
        StateValue t = loadState(a);
        copyState(a, b);
        storeState(b, t);
    }

    // ---- coding-side helpers ----
    // The adaptive probability of a binary context's symbol.
    u16* binSumm() {
        u32 c = minContext;
        return &binSumm_[ns2Indx_[freq(oneState(c)) - 1]]
                        [ns2BSIndx_[numStats(suffix(c))] + prevSuccess + flags(c) +
                         ((static_cast<u32>(runLength >> 26)) & 0x20)];
    }
    See* makeEscFreq(u32 numMasked, u32* escFreq);
    void update1();
    void update1_0();
    void update2();
    void updateBin();

    static u32 updateProb0(u32 prob) { return prob + (1u << kIntBits) - ((prob + 32) >> 7); }
    static u32 updateProb1(u32 prob) { return prob - ((prob + 32) >> 7); }

    static constexpr u8 kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

    // Model state the coders work on.
    u32 minContext = 0;
    u32 maxContext = 0;
    u32 foundState = 0;
    u32 orderFall = 0;
    u32 initEsc = 0;
    u32 prevSuccess = 0;
    u32 maxOrder = 0;
    i32 runLength = 0;
    i32 initRL = 0;

private:
    // ---- sub-allocator ----
    u32 i2u(u32 indx) const { return indx2Units_[indx]; }
    u32 u2i(u32 nu) const { return units2Indx_[nu - 1]; }
    static u32 u2b(u32 nu) { return nu * kUnitSize; }
    void insertNode(u32 node, u32 indx);
    u32 removeNode(u32 indx);
    void splitBlock(u32 ptr, u32 oldIndx, u32 newIndx);
    void glueFreeBlocks();
    u32 allocUnitsRare(u32 indx);
    u32 allocUnits(u32 indx);
    u32 shrinkUnits(u32 oldPtr, u32 oldNU, u32 newNU);
    void freeUnits(u32 ptr, u32 nu) { insertNode(ptr, u2i(nu)); }
    void specialFreeUnit(u32 ptr);
    u32 moveUnitsUp(u32 oldPtr, u32 nu);
    void expandTextArea();
    void copyUnits(u32 dst, u32 src, u32 nu) { std::memcpy(base_ + dst, base_ + src, u2b(nu)); }
    u32 usedMemory() const;

    // ---- model ----
    void restartModel();
    void refresh(u32 ctx, u32 oldNU, u32 scale);
    u32 cutOff(u32 ctx, u32 order);
    void restoreModel(u32 c1);
    u32 createSuccessors(bool skip, u32 s1, u32 c);
    u32 reduceOrder(u32 s1, u32 c);
    void updateModel();
    void rescale();
    void nextContext();

    u8* base_;
    u32 size_;
    u32 alignOffset_;
    u32 text_ = 0;
    u32 unitsStart_ = 0;
    u32 loUnit_ = 0;
    u32 hiUnit_ = 0;
    u32 glueCount_ = 0;
    u32 restoreMethod_ = 0;

    u8 indx2Units_[kNumIndexes];
    u8 units2Indx_[128];
    u32 freeList_[kNumIndexes];
    u32 stamps_[kNumIndexes];
    u8 ns2BSIndx_[256];
    u8 ns2Indx_[260];

public:
    See dummySee;
    See see[24][32];

private:
    u16 binSumm_[25][64];
};

}  // namespace ppmd

struct PpmdSubAllocator;
// The model living in a sub-allocator's block.
ppmd::Model* ppmdModelOf(PpmdSubAllocator* allocator);
