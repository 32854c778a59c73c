/*
 * Keeps the adaptive context tree that the encoder and decoder share, together with the allocator
 * for the single memory block it lives in. Links are u32 offsets from base_, with 0 as null: raw
 * text grows up from the bottom, while contexts and state arrays fill the units area above it. A
 * coder sets foundState in minContext and calls one update method, which raises counts and then
 * either follows the state's successor or lets updateModel grow the tree. When memory runs out,
 * restoreModel undoes the half-made step and restarts or prunes the tree. init must run before
 * coding, and both sides must make the same calls in the same order for their trees to agree.
 */
#include "compression/codec/ppmd_model.h"

namespace ppmd {

namespace {

constexpr u16 kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

// Builds the lookup tables; the tree itself waits for init. alignOffset_ is 1 to 4 (3 for size
// 1001, 4 for size 1000), so offset 0 stays free to mean null and the end of the block falls on a
// multiple of 4. The memory at base must hold size + alignOffset_ bytes.
Model::Model(u8* base, u32 size) : base_(base), size_(size), alignOffset_(4 - (size & 3)) {
    u32 k = 0;
    // Size classes grow in steps of 1, 2, 3 and then 4 units: 1 to 4, then 6, 8, 10, 12, then 15
    // and so on. A request for 5 units falls in the 6-unit class.
    for (u32 i = 0; i < kNumIndexes; i++) {
        u32 step = (i >= 12 ? 4 : (i >> 2) + 1);
        do {
            units2Indx_[k++] = static_cast<u8>(i);
        } while (--step);
        indx2Units_[i] = static_cast<u8>(k);
    }
    ns2BSIndx_[0] = 0 << 1;
    ns2BSIndx_[1] = 1 << 1;
    std::memset(ns2BSIndx_ + 2, 2 << 1, 9);
    std::memset(ns2BSIndx_ + 11, 3 << 1, 256 - 11);
    u32 i = 0;
    for (; i < 5; i++) ns2Indx_[i] = static_cast<u8>(i);
    // From 5 on, the bands widen by one entry at a time: 5 maps to 5, 6 and 7 map to 6, and 8 to
    // 10 map to 7.
    for (u32 m = i, step = 1; i < 260; i++) {
        ns2Indx_[i] = static_cast<u8>(m);
        if (--step == 0) step = (++m) - 4;
    }
}

void Model::init(u32 order, u32 restoreMethod) {
    maxOrder = order;
    restoreMethod_ = restoreMethod;
    restartModel();
    dummySee.shift = kPeriodBits;
    dummySee.summ = 0;
    dummySee.count = 64;
}

// ---- sub-allocator ------------------------------------------------------------------------------
// A free run starts with a node: stamp (kEmptyNode), next free run of its list, its unit count.

void Model::insertNode(u32 node, u32 indx) {
    // The stamp is how glueFreeBlocks and expandTextArea recognise a free run from its first word
    // alone.
    wr32(node, kEmptyNode);
    wr32(node + 4, freeList_[indx]);
    wr32(node + 8, i2u(indx));
    freeList_[indx] = node;
    stamps_[indx]++;
}

// The list must not be empty; callers test freeList_ first.
u32 Model::removeNode(u32 indx) {
    u32 node = freeList_[indx];
    freeList_[indx] = rd32(node + 4);
    stamps_[indx]--;
    return node;
}

// Keeps the front of a block and frees the rest. Cutting 12 units to 1 leaves 11, which is no
// class size, so 10 units and 1 unit are freed. A leftover is 1 to 3 units, where the class index
// is simply the unit count less one.
void Model::splitBlock(u32 ptr, u32 oldIndx, u32 newIndx) {
    u32 nu = i2u(oldIndx) - i2u(newIndx);
    ptr += u2b(i2u(newIndx));
    u32 i = u2i(nu);
    if (i2u(i) != nu) {
        u32 k = i2u(--i);
        insertNode(ptr + u2b(k), nu - k - 1);
    }
    insertNode(ptr, i);
}

// Merges neighbouring free runs in two passes. The first strings the runs into one list and lets
// each absorb the free runs right behind it; the second deals the results back to the size
// classes.
void Model::glueFreeBlocks() {
    u32 head = 0;
    u32 prevField = 0;  // offset of the "next" field to fill, 0 = head
    auto setPrev = [&](u32 v) {
        if (prevField == 0)
            head = v;
        else
            wr32(prevField, v);
    };

    // allocUnitsRare counts this down on searches that find no larger free block, so merging,
    // which walks the free lists, happens rarely.
    glueCount_ = 1u << 13;
    std::memset(stamps_, 0, sizeof(stamps_));

    // The order-0 context always occupies the top unit, so runs never reach past the block; the
    // gap between the two ends needs a guard.
    if (loUnit_ != hiUnit_) wr32(loUnit_, 0);

    for (u32 i = 0; i < kNumIndexes; i++) {
        u32 next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            u32 node = next;
            if (rd32(node + 8) != 0) {
                setPrev(next);
                prevField = node + 4;
                for (;;) {
                    u32 nu = rd32(node + 8);
                    u32 node2 = node + nu * kUnitSize;
                    if (rd32(node2) != kEmptyNode) break;
                    u32 nu2 = rd32(node2 + 8);
                    if (nu + nu2 >= 0x10000) break;
                    wr32(node + 8, nu + nu2);
                    // An absorbed run may already be in the list, so it is marked with count 0 and
                    // dropped in the second pass; its next link stays readable.
                    wr32(node2 + 8, 0);
                }
            }
            next = rd32(node + 4);
        }
    }
    setPrev(0);

    while (head != 0) {
        u32 node = head;
        head = rd32(node + 4);
        u32 nu = rd32(node + 8);
        if (nu == 0) continue;
        // The largest class is 128 units. A run of 303 gives 128, 128 and 47; since 47 is no class
        // size, it becomes 44 and 3.
        for (; nu > 128; nu -= 128, node += 128 * kUnitSize) insertNode(node, kNumIndexes - 1);
        u32 i = u2i(nu);
        if (i2u(i) != nu) {
            u32 k = i2u(--i);
            insertNode(node + k * kUnitSize, nu - k - 1);
        }
        insertNode(node, i);
    }
}

// Slow path: merge if due, then split a block of a larger class, and last take units from the gap
// above the text. Returns 0 when all of that fails, and the caller must then restore the model.
u32 Model::allocUnitsRare(u32 indx) {
    if (glueCount_ == 0) {
        glueFreeBlocks();
        if (freeList_[indx] != 0) return removeNode(indx);
    }
    u32 i = indx;
    do {
        if (++i == kNumIndexes) {
            u32 numBytes = u2b(i2u(indx));
            glueCount_--;
            // The strict comparison leaves at least one free byte between text_ and unitsStart_.
            if (unitsStart_ - text_ > numBytes) {
                unitsStart_ -= numBytes;
                return unitsStart_;
            }
            return 0;
        }
    } while (freeList_[i] == 0);
    u32 block = removeNode(i);
    splitBlock(block, i, indx);
    return block;
}

// State arrays are cut from the low end of the middle gap, while createSuccessors takes contexts
// from its high end.
u32 Model::allocUnits(u32 indx) {
    if (freeList_[indx] != 0) return removeNode(indx);
    u32 numBytes = u2b(i2u(indx));
    if (numBytes <= hiUnit_ - loUnit_) {
        u32 block = loUnit_;
        loUnit_ += numBytes;
        return block;
    }
    return allocUnitsRare(indx);
}

// Prefers a free block of the smaller class, which keeps the larger one whole for reuse. The array
// may therefore move, so callers must store the returned offset.
u32 Model::shrinkUnits(u32 oldPtr, u32 oldNU, u32 newNU) {
    u32 i0 = u2i(oldNU);
    u32 i1 = u2i(newNU);
    if (i0 == i1) return oldPtr;
    if (freeList_[i1] != 0) {
        u32 block = removeNode(i1);
        copyUnits(block, oldPtr, newNU);
        insertNode(oldPtr, i0);
        return block;
    }
    splitBlock(oldPtr, i0, i1);
    return oldPtr;
}

// A unit at the very bottom of the units area widens the text gap instead of joining a free list.
void Model::specialFreeUnit(u32 ptr) {
    if (ptr != unitsStart_)
        insertNode(ptr, 0);
    else
        unitsStart_ += kUnitSize;
}

// Moves a low-lying block into a free one of the same class higher up, so that the bottom can be
// handed to the text. The result may be a new offset.
u32 Model::moveUnitsUp(u32 oldPtr, u32 nu) {
    u32 indx = u2i(nu);
    // An empty list reads as 0, which is below oldPtr, so this test also protects the removeNode
    // call.
    if (oldPtr > unitsStart_ + 16 * 1024 || oldPtr > freeList_[indx]) return oldPtr;
    u32 block = removeNode(indx);
    copyUnits(block, oldPtr, nu);
    if (oldPtr != unitsStart_)
        insertNode(oldPtr, indx);
    else
        unitsStart_ += u2b(i2u(indx));
    return block;
}

// Raises unitsStart_ over the free runs that touch it. They must also leave their free lists, or a
// later allocation would hand out memory the text now uses.
void Model::expandTextArea() {
    u32 count[kNumIndexes] = {};
    if (loUnit_ != hiUnit_) wr32(loUnit_, 0);

    // Free runs right at the bottom of the units area go back to the text area.
    u32 node = unitsStart_;
    while (rd32(node) == kEmptyNode) {
        u32 nu = rd32(node + 8);
        wr32(node, 0);
        count[u2i(nu)]++;
        node += nu * kUnitSize;
    }
    unitsStart_ = node;

    // Unlink the runs just given back (their stamp is now 0) from their lists.
    for (u32 i = 0; i < kNumIndexes; i++) {
        u32 nextField = 0;  // 0 = the list head
        auto getNext = [&]() { return nextField == 0 ? freeList_[i] : rd32(nextField); };
        auto setNext = [&](u32 v) {
            if (nextField == 0)
                freeList_[i] = v;
            else
                wr32(nextField, v);
        };
        // count[i] tells how many cleared stamps list i still holds, so the walk stops at the last
        // of them and does not run off the list's end.
        while (count[i] != 0) {
            u32 n = getNext();
            while (rd32(n) == 0) {
                setNext(rd32(n + 4));
                n = getNext();
                stamps_[i]--;
                if (--count[i] == 0) break;
            }
            nextField = n + 4;
        }
    }
}

// The block less the middle gap, the text gap and the listed free blocks; stored text counts as
// used.
u32 Model::usedMemory() const {
    u32 v = 0;
    for (u32 i = 0; i < kNumIndexes; i++) v += stamps_[i] * i2u(i);
    return size_ - (hiUnit_ - loUnit_) - (unitsStart_ - text_) - u2b(v);
}

// ---- model --------------------------------------------------------------------------------------

void Model::restartModel() {
    std::memset(freeList_, 0, sizeof(freeList_));
    std::memset(stamps_, 0, sizeof(stamps_));
    text_ = alignOffset_;
    hiUnit_ = text_ + size_;
    // About seven eighths goes to units and the rest to text: of a block worth 800 units, 700
    // become the units area.
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    // Zero makes the first slow allocation merge free runs at once.
    glueCount_ = 0;

    orderFall = maxOrder;
    // The start value is limited by order 12: maxOrder 8 gives -9, maxOrder 16 gives -13.
    runLength = initRL = -static_cast<i32>(maxOrder < 12 ? maxOrder : 12) - 1;
    prevSuccess = 0;

    hiUnit_ -= kUnitSize;
    minContext = maxContext = hiUnit_;
    setSuffix(minContext, 0);
    // The stored count is one less than the number of states, so 255 means 256 and 0 means a
    // single state kept inside the context.
    setNumStats(minContext, 255);
    setFlags(minContext, 0);
    // One for each symbol plus one for the escape.
    setSummFreq(minContext, 256 + 1);
    foundState = loUnit_;
    setStats(minContext, foundState);
    loUnit_ += u2b(256 / 2);
    for (u32 i = 0; i < 256; i++) {
        u32 s = foundState + i * 6;
        storeState(s, {static_cast<u8>(i), 1, 0});
    }

    // A row serves a band of frequencies; it starts from the escape estimate of the band's top.
    for (u32 i = 0; i < 260 && ns2Indx_[i] < 25; i++)
        for (u32 k = 0; k < 8; k++) {
            u16 val = static_cast<u16>(kBinScale - kInitBinEsc[k] / (i + 2));
            for (u32 m = 0; m < 64; m += 8) binSumm_[ns2Indx_[i]][k + m] = val;
        }

    // Likewise a row of escape estimators serves a band of symbol counts (n = count + 1).
    for (u32 n = 3; n < 260 && ns2Indx_[n] - 3u < 24; n++)
        for (u32 k = 0; k < 32; k++) {
            See& s = see[ns2Indx_[n] - 3][k];
            s.shift = kPeriodBits - 4;
            // Later n of a band overwrite earlier ones: n 6 and 7 share row 3, which ends up with
            // 15 << shift.
            s.summ = static_cast<u16>((2 * n + 1) << s.shift);
            s.count = 7;
        }
}

// Refits the state array after numStats has dropped, and halves the counts when scale is 1. oldNU
// is the array's size in units before the drop. The escape share, which is summFreq less the state
// counts, is scaled apart from them.
void Model::refresh(u32 ctx, u32 oldNU, u32 scale) {
    u32 i = numStats(ctx);
    u32 s = shrinkUnits(stats(ctx), oldNU, (i + 2) >> 1);
    setStats(ctx, s);
    // 0x08 says that some symbol is 0x40 or above, so it is worked out anew from the remaining
    // states; 0x04 survives only with scale 1.
    u32 fl = (flags(ctx) & (0x10 + 0x04 * scale)) + 0x08 * (sym(s) >= 0x40);
    u32 escFreq = summFreq(ctx) - freq(s);
    // Rounding up keeps a live state above zero: 7 becomes 4, and 1 stays 1.
    u32 f = (freq(s) + scale) >> scale;
    setFreq(s, f);
    u32 sumFreq = f;
    do {
        s += 6;
        escFreq -= freq(s);
        f = (freq(s) + scale) >> scale;
        setFreq(s, f);
        sumFreq += f;
        fl |= 0x08 * (sym(s) >= 0x40);
    } while (--i);
    setSummFreq(ctx, sumFreq + ((escFreq + scale) >> scale));
    setFlags(ctx, fl);
}

// Prunes the subtree below ctx, going no deeper than maxOrder. Returns ctx, or 0 when the context
// itself was freed; the parent stores that result as its successor, so no link to freed memory
// remains.
u32 Model::cutOff(u32 ctx, u32 order) {
    if (numStats(ctx) == 0) {
        u32 s = oneState(ctx);
        // Successors below unitsStart_ are null or point into the text, which restoreModel has
        // just discarded; those at or above it are contexts.
        if (successor(s) >= unitsStart_) {
            if (order < maxOrder)
                setSuccessor(s, cutOff(successor(s), order + 1));
            else
                setSuccessor(s, 0);
            if (successor(s) != 0 || order <= 9) return ctx;
        }
        specialFreeUnit(ctx);
        return 0;
    }

    // Two states fit in a unit: a count of 4 means 5 states, hence 3 units.
    u32 tmp = (numStats(ctx) + 2) >> 1;
    setStats(ctx, moveUnitsUp(stats(ctx), tmp));

    i32 i = static_cast<i32>(numStats(ctx));
    // Walks from the last state to the first and swaps states without a child context to the tail.
    // The state swapped in was handled earlier in the walk, and i ends as the index of the last
    // state kept, or -1.
    for (u32 s = stats(ctx) + static_cast<u32>(i) * 6;; s -= 6) {
        if (successor(s) < unitsStart_) {
            u32 s2 = stats(ctx) + static_cast<u32>(i--) * 6;
            setSuccessor(s, 0);
            swapStates(s, s2);
        } else if (order < maxOrder) {
            setSuccessor(s, cutOff(successor(s), order + 1));
        } else {
            setSuccessor(s, 0);
        }
        if (s == stats(ctx)) break;
    }

    // The order-0 context keeps its 256 states whatever happened to their successors, so a byte
    // can still be found there and the unbounded symbol searches end.
    if (i != static_cast<i32>(numStats(ctx)) && order != 0) {
        setNumStats(ctx, static_cast<u32>(i) & 0xFF);
        u32 s = stats(ctx);
        if (i < 0) {
            freeUnits(s, tmp);
            specialFreeUnit(ctx);
            return 0;
        }
        if (i == 0) {
            setFlags(ctx, (flags(ctx) & 0x10) + 0x08 * (sym(s) >= 0x40));
            // Back to a single state, held in the context. It is copied out before the array is
            // freed, and its count shrinks to suit: 37 becomes (37 + 11) >> 3 = 6.
            StateValue v = loadState(s);
            storeState(oneState(ctx), v);
            freeUnits(s, tmp);
            setFreq(oneState(ctx), (v.freq + 11) >> 3);
        } else {
            refresh(ctx, tmp, summFreq(ctx) > 16 * static_cast<u32>(i));
        }
    }
    return ctx;
}

// Recovers from a failed allocation. c1 is the context where updateModel stopped; the longer ones
// already hold the new symbol. minContext is left as it was, and updateModel's callers set it from
// maxContext afterwards.
void Model::restoreModel(u32 c1) {
    text_ = alignOffset_;
    u32 c;
    // The contexts between the top and c1 took a symbol just before memory ran out: take it back.
    for (c = maxContext; c != c1; c = suffix(c)) {
        u32 ns = numStats(c) - 1;
        // updateModel appends new states at the end, so lowering the count removes exactly the one
        // it added.
        setNumStats(c, ns);
        if (ns == 0) {
            u32 s = stats(c);
            setFlags(c, (flags(c) & 0x10) + 0x08 * (sym(s) >= 0x40));
            StateValue v = loadState(s);
            storeState(oneState(c), v);
            specialFreeUnit(s);
            setFreq(oneState(c), (v.freq + 11) >> 3);
        } else {
            refresh(c, (ns + 3) >> 1, 0);
        }
    }
    for (; c != minContext; c = suffix(c)) {
        if (numStats(c) == 0) {
            u32 f = freq(oneState(c));
            setFreq(oneState(c), f - (f >> 1));
        } else {
            // Raising the sum without raising a state count gives the escape a larger share.
            u32 sf = summFreq(c) + 4;
            setSummFreq(c, sf);
            if ((sf & 0xFFFF) > 128 + 4 * numStats(c)) refresh(c, (numStats(c) + 2) >> 1, 1);
        }
    }

    // With less than half the memory in use, or with method 0, the tree is rebuilt from nothing;
    // otherwise it is pruned until no more than three quarters is used.
    if (restoreMethod_ == 0 || usedMemory() < (size_ >> 1)) {
        restartModel();
    } else {
        while (suffix(maxContext) != 0) maxContext = suffix(maxContext);
        do {
            cutOff(maxContext, 0);
            expandTextArea();
        } while (usedMemory() > 3 * (size_ >> 2));
        // Pruning leaves many small free runs, so the next slow allocation is made to merge them
        // first.
        glueCount_ = 0;
        orderFall = maxOrder;
    }
}

// Turns a text successor into real contexts. It walks down the suffixes collecting states that
// share foundState's successor, then builds one single-state context for each. s1 is the symbol's
// state in the first suffix if already known, else 0. With skip, foundState is left for the caller
// to link. Returns the longest context, or 0 when memory runs out.
u32 Model::createSuccessors(bool skip, u32 s1, u32 c) {
    u32 upBranch = successor(foundState);
    u32 ps[kMaxOrder + 1];
    u32 numPs = 0;
    if (!skip) ps[numPs++] = foundState;

    u32 fSymbol = sym(foundState);
    while (suffix(c) != 0) {
        u32 s;
        c = suffix(c);
        if (s1 != 0) {
            s = s1;
            s1 = 0;
        } else if (numStats(c) != 0) {
            for (s = stats(c); sym(s) != fSymbol; s += 6) {
            }
            if (freq(s) < kMaxFreq - 9) {
                setFreq(s, freq(s) + 1);
                setSummFreq(c, summFreq(c) + 1);
            }
        } else {
            s = oneState(c);
            setFreq(s, freq(s) + ((numStats(suffix(c)) == 0) & (freq(s) < 24)));
        }
        u32 succ = successor(s);
        // A different successor means this shorter context already has its child, which becomes
        // the suffix for the new chain.
        if (succ != upBranch) {
            c = succ;
            if (numPs == 0) return c;
            break;
        }
        ps[numPs++] = s;
    }

    StateValue up;
    // The text byte at the old successor is the symbol that followed, so it becomes the single
    // state of the new contexts.
    up.symbol = rd8(upBranch);
    up.successor = upBranch + 1;
    u32 fl = 0x10 * (fSymbol >= 0x40) + 0x08 * (up.symbol >= 0x40);

    if (numStats(c) == 0) {
        up.freq = static_cast<u8>(freq(oneState(c)));
    } else {
        u32 s;
        for (s = stats(c); sym(s) != up.symbol; s += 6) {
        }
        // Scales the symbol's count in the suffix to a single-state count. With count 5, sum 20
        // and numStats 3, cf is 4 and s0 is 13, giving 2; with count 21 and sum 40 they are 20 and
        // 17, giving 4.
        u32 cf = freq(s) - 1;
        u32 s0 = summFreq(c) - numStats(c) - cf;
        up.freq = static_cast<u8>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }

    do {
        u32 c1;
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= kUnitSize;
            c1 = hiUnit_;
        } else if (freeList_[0] != 0) {
            c1 = removeNode(0);
        } else {
            c1 = allocUnitsRare(0);
            if (c1 == 0) return 0;
        }
        setNumStats(c1, 0);
        setFlags(c1, fl);
        storeState(oneState(c1), up);
        setSuffix(c1, c);
        // ps was filled from long to short, so taking from its end builds the shortest context
        // first and lets it serve as suffix of the next.
        setSuccessor(ps[--numPs], c1);
        c = c1;
    } while (numPs != 0);
    return c;
}

// Handles a found state with no successor yet. It and the same symbol's states in shorter contexts
// are pointed at the current text position, until one with a successor or the order-0 context is
// reached. Returns the context to go on from, or 0 when memory runs out.
u32 Model::reduceOrder(u32 s1, u32 c) {
    u32 s = 0;
    u32 c1 = c;
    u32 upBranch = text_;
    u32 fSymbol = sym(foundState);

    setSuccessor(foundState, upBranch);
    orderFall++;

    for (;;) {
        if (s1 != 0) {
            c = suffix(c);
            s = s1;
            s1 = 0;
        } else {
            if (suffix(c) == 0) return c;
            c = suffix(c);
            if (numStats(c) != 0) {
                for (s = stats(c); sym(s) != fSymbol; s += 6) {
                }
                if (freq(s) < kMaxFreq - 9) {
                    setFreq(s, freq(s) + 2);
                    setSummFreq(c, summFreq(c) + 2);
                }
            } else {
                s = oneState(c);
                setFreq(s, freq(s) + (freq(s) < 32));
            }
        }
        if (successor(s) != 0) break;
        setSuccessor(s, upBranch);
        orderFall++;
    }

    if (successor(s) <= upBranch) {
        // createSuccessors takes its symbol and old successor from foundState, so foundState is
        // switched to s for the call.
        u32 s2 = foundState;
        foundState = s;
        u32 succ = createSuccessors(false, 0, c);
        setSuccessor(s, succ);
        foundState = s2;
    }

    if (orderFall == 1 && c1 == maxContext) {
        setSuccessor(foundState, successor(s));
        text_--;
    }
    return successor(s);
}

// Adds the symbol just coded to the contexts from maxContext down to, but not including,
// minContext, and moves both to the next context. Each failed allocation goes to restoreModel with
// the context reached so far.
void Model::updateModel() {
    u32 fSuccessor = successor(foundState);
    u32 fFreq = freq(foundState);
    u32 fSymbol = sym(foundState);
    u32 s = 0;

    if (fFreq < kMaxFreq / 4 && suffix(minContext) != 0) {
        u32 c = suffix(minContext);
        if (numStats(c) == 0) {
            s = oneState(c);
            if (freq(s) < 32) setFreq(s, freq(s) + 1);
        } else {
            s = stats(c);
            if (sym(s) != fSymbol) {
                do {
                    s += 6;
                } while (sym(s) != fSymbol);
                // Swapping one place forward keeps frequent symbols near the front of the array.
                if (freq(s) >= freq(s - 6)) {
                    swapStates(s, s - 6);
                    s -= 6;
                }
            }
            if (freq(s) < kMaxFreq - 9) {
                setFreq(s, freq(s) + 2);
                setSummFreq(c, summFreq(c) + 2);
            }
        }
    }

    u32 c = maxContext;
    // At full order there is no context to extend, so the successors are made at once and no byte
    // is added to the text.
    if (orderFall == 0 && fSuccessor != 0) {
        u32 cs = createSuccessors(true, s, minContext);
        if (cs == 0) {
            setSuccessor(foundState, 0);
            restoreModel(c);
        } else {
            setSuccessor(foundState, cs);
            maxContext = cs;
        }
        return;
    }

    wr8(text_++, fSymbol);
    // New states point just past the stored byte, where the next symbol will be written.
    u32 succ = text_;
    if (text_ >= unitsStart_) {
        restoreModel(c);
        return;
    }

    if (fSuccessor == 0) {
        u32 cs = reduceOrder(s, minContext);
        if (cs == 0) {
            restoreModel(c);
            return;
        }
        fSuccessor = cs;
    } else if (fSuccessor < unitsStart_) {
        u32 cs = createSuccessors(false, s, minContext);
        if (cs == 0) {
            restoreModel(c);
            return;
        }
        fSuccessor = cs;
    }

    if (--orderFall == 0) {
        // The full order is reached again, so new states can link straight to the context, and the
        // text byte is taken back if contexts were escaped.
        succ = fSuccessor;
        text_ -= (maxContext != minContext);
    }

    u32 ns = numStats(minContext);
    u32 s0 = summFreq(minContext) - ns - fFreq;
    u32 flag = 0x08 * (fSymbol >= 0x40);

    for (; c != minContext; c = suffix(c)) {
        u32 ns1 = numStats(c);
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The state array is full: it grows by one unit.
                u32 oldNU = (ns1 + 1) >> 1;
                u32 i = u2i(oldNU);
                // The array moves only if the larger size falls in another class: 4 to 5 units
                // needs a new block, while 5 to 6 stays inside the 6-unit class.
                if (i != u2i(oldNU + 1)) {
                    u32 block = allocUnits(i + 1);
                    if (block == 0) {
                        restoreModel(c);
                        return;
                    }
                    u32 oldPtr = stats(c);
                    copyUnits(block, oldPtr, oldNU);
                    insertNode(oldPtr, i);
                    setStats(c, block);
                }
            }
            setSummFreq(c, summFreq(c) + (3 * ns1 + 1 < ns));
        } else {
            u32 s2 = allocUnits(0);
            if (s2 == 0) {
                restoreModel(c);
                return;
            }
            StateValue v = loadState(oneState(c));
            storeState(s2, v);
            setStats(c, s2);
            u32 f = v.freq;
            f = (f < kMaxFreq / 4 - 1) ? f * 2 : kMaxFreq - 4;
            setFreq(s2, f);
            // initEsc, set by the coder at its last single-state escape, becomes the escape share
            // of the new sum.
            setSummFreq(c, f + initEsc + (ns > 2));
        }
        // The new symbol's count follows its share in minContext. With fFreq 5, sum 10 and s0 20,
        // cf is 160 and sf is 30, so it starts at 3; with fFreq 10, cf is 320 and it starts at 5.
        u32 cf = 2 * fFreq * (summFreq(c) + 6);
        u32 sf = s0 + summFreq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            setSummFreq(c, summFreq(c) + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            setSummFreq(c, summFreq(c) + cf);
        }
        u32 s2 = stats(c) + (ns1 + 1) * 6;
        storeState(s2, {static_cast<u8>(fSymbol), static_cast<u8>(cf), succ});
        setFlags(c, flags(c) | flag);
        setNumStats(c, ns1 + 1);
    }
    maxContext = minContext = fSuccessor;
}

// Halves the counts of minContext once one passes kMaxFreq, keeping the array sorted. foundState
// may point elsewhere afterwards, so callers must read it again.
void Model::rescale() {
    u32 mc = minContext;
    u32 st = stats(mc);
    u32 s = foundState;
    // The found state moves to the front.
    if (s != st) {
        StateValue tmp = loadState(s);
        std::memmove(ptr(st + 6), ptr(st), s - st);
        storeState(st, tmp);
        s = st;
    }
    u32 escFreq = summFreq(mc) - freq(s);
    // At full order counts round down, so a count of 1 drops to 0 and its state is removed below;
    // otherwise 1 stays 1.
    u32 adder = (orderFall != 0);
    u32 f = (freq(s) + 4 + adder) >> 1;
    setFreq(s, f);
    u32 sumFreq = f;

    u32 i = numStats(mc);
    do {
        s += 6;
        escFreq -= freq(s);
        f = (freq(s) + adder) >> 1;
        setFreq(s, f);
        sumFreq += f;
        if (f > freq(s - 6)) {
            // Keep the list sorted by frequency.
            StateValue tmp = loadState(s);
            u32 s1 = s;
            do {
                copyState(s1, s1 - 6);
                s1 -= 6;
            } while (s1 != st && tmp.freq > freq(s1 - 6));
            storeState(s1, tmp);
        }
    } while (--i);

    // The array is sorted, so zero counts sit together at its end. i is 0 after the loop above and
    // now counts the states to drop, which is added to the escape share.
    if (freq(s) == 0) {
        u32 ns = numStats(mc);
        do {
            i++;
            s -= 6;
        } while (freq(s) == 0);
        escFreq += i;
        u32 newNs = ns - i;
        setNumStats(mc, newNs);
        if (newNs == 0) {
            StateValue tmp = loadState(st);
            // One state is left, so its count is set against the escape share, rounded up: 60
            // against 9 gives 128 / 9 = 14.
            tmp.freq = static_cast<u8>((2 * tmp.freq + escFreq - 1) / escFreq);
            if (tmp.freq > kMaxFreq / 3) tmp.freq = kMaxFreq / 3;
            insertNode(st, u2i((ns + 2) >> 1));
            setFlags(mc, (flags(mc) & 0x10) + 0x08 * (tmp.symbol >= 0x40));
            foundState = oneState(mc);
            storeState(foundState, tmp);
            return;
        }
        u32 n0 = (ns + 2) >> 1;
        u32 n1 = (newNs + 2) >> 1;
        if (n0 != n1) setStats(mc, shrinkUnits(st, n0, n1));
        u32 fl = flags(mc) & ~0x08u;
        s = stats(mc);
        fl |= 0x08 * (sym(s) >= 0x40);
        i = newNs;
        do {
            s += 6;
            fl |= 0x08 * (sym(s) >= 0x40);
        } while (--i);
        setFlags(mc, fl);
    }
    // The escape share is halved, rounding up: 5 becomes 3.
    setSummFreq(mc, sumFreq + escFreq - (escFreq >> 1));
    setFlags(mc, flags(mc) | 0x04);
    foundState = stats(mc);
}

// Picks the adaptive escape estimator for minContext, which must hold at least two states. The row
// follows the state count; the two tests add up to 3 and the flags supply 4, 8 and 16, so the
// column stays below 32. The 256-symbol context gets the shared dummySee and an escape count of 1.
See* Model::makeEscFreq(u32 numMasked, u32* escFreq) {
    u32 mc = minContext;
    u32 ns = numStats(mc);
    if (ns != 0xFF) {
        See* s = see[ns2Indx_[ns + 2] - 3] + (summFreq(mc) > 11 * (ns + 1)) +
                 2 * (2 * ns < numStats(suffix(mc)) + numMasked) + flags(mc);
        *escFreq = s->mean();
        return s;
    }
    *escFreq = 1;
    return &dummySee;
}

// Follows a ready successor context when the model is at full order; otherwise updateModel grows
// the tree and leaves the next context in maxContext.
void Model::nextContext() {
    u32 c = successor(foundState);
    if (orderFall == 0 && c >= unitsStart_) {
        minContext = maxContext = c;
    } else {
        updateModel();
        minContext = maxContext;
    }
}

// For a found state that is not the first, since it compares with the state before it.
void Model::update1() {
    u32 s = foundState;
    setFreq(s, freq(s) + 4);
    setSummFreq(minContext, summFreq(minContext) + 4);
    if (freq(s) > freq(s - 6)) {
        swapStates(s, s - 6);
        foundState = s -= 6;
        // The check can sit inside the swap: a state that does not pass its neighbour is no larger
        // than a count already within kMaxFreq.
        if (freq(s) > kMaxFreq) rescale();
    }
    nextContext();
}

void Model::update1_0() {
    // Judged on the counts before the raise: success means the symbol held at least half of the
    // sum.
    prevSuccess = (2 * freq(foundState) >= summFreq(minContext));
    runLength += static_cast<i32>(prevSuccess);
    setSummFreq(minContext, summFreq(minContext) + 4);
    u32 f = freq(foundState) + 4;
    setFreq(foundState, f);
    if (f > kMaxFreq) rescale();
    nextContext();
}

void Model::updateBin() {
    u32 f = freq(foundState);
    setFreq(foundState, f + (f < 196));
    prevSuccess = 1;
    runLength++;
    nextContext();
}

// For a symbol found after an escape. orderFall is then above zero, so the shortcut in nextContext
// could not apply and updateModel is called directly.
void Model::update2() {
    setSummFreq(minContext, summFreq(minContext) + 4);
    u32 f = freq(foundState) + 4;
    setFreq(foundState, f);
    if (f > kMaxFreq) rescale();
    runLength = initRL;
    updateModel();
    minContext = maxContext;
}

}  // namespace ppmd
