// The PPMd variant I encoder: symbol coding over the shared model and the carry-less range coder
// whose decoder is in ppmd_decoder.cc.
#include <cstring>
#include <memory>

#include "compression/codec/ppmd_codec.h"
#include "compression/codec/ppmd_model.h"

namespace {

constexpr u32 kEncodeTop = 1u << 24;
constexpr u32 kEncodeBot = 1u << 15;
constexpr u32 kEncodeBlock = 1u << 15;

// Interval coder with 32-bit state: low_ is the start of the current interval and range_ its
// width. The arithmetic has to match RangeDecoder step for step, or the decoder loses its place.
class RangeEncoder {
public:
    explicit RangeEncoder(PPMDStream* out) : out_(out) {}

    // Narrows the interval to the slice [start, start + size) of total. On a fresh coder, total
    // 257 makes range_ 0xFF00FF; start 65 and size 1 then give low_ 0x40BF40BF, whose top byte is
    // not settled yet, so no byte goes out.
    void encode(u32 start, u32 size, u32 total) {
        range_ /= total;
        low_ += start * range_;
        range_ *= size;
        normalize();
    }
    void encodeBit0(u32 size0) {
        range_ = (range_ >> ppmd::kTotBits) * size0;
        normalize();
    }
    // The escape takes the upper slice, so low_ moves past the size0 shares; encodeBit0 keeps the
    // lower slice and leaves low_ alone.
    void encodeBit1(u32 size0) {
        range_ >>= ppmd::kTotBits;
        low_ += size0 * range_;
        range_ *= ppmd::kBinScale - size0;
        normalize();
    }
    // Flushes the four bytes of low_, since the decoder works on a 32-bit window and reports a
    // truncation when it must read past the end. Call it once, after the last symbol.
    void finish() {
        for (int i = 0; i < 4; i++) {
            put(static_cast<u8>(low_ >> 24));
            low_ <<= 8;
        }
        drain();
    }

private:
    void normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kEncodeTop) {
                if (range_ >= kEncodeBot) break;
                // The interval is narrow yet straddles a top-byte boundary, so it is cut at the
                // next multiple of 2^15 and no carry can follow. With low_ 0x12FFF000 and range_
                // 0x2000, range_ becomes 0x1000 and 0x12 goes out.
                range_ = (0u - low_) & (kEncodeBot - 1);
            }
            put(static_cast<u8>(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    void put(u8 b) {
        buffer_[used_++] = b;
        if (used_ == kEncodeBlock) drain();
    }
    void drain() {
        if (used_ != 0) out_->write(buffer_, used_);
        used_ = 0;
    }

    PPMDStream* out_;
    u32 low_ = 0;
    u32 range_ = 0xFFFFFFFFu;
    u32 used_ = 0;
    u8 buffer_[kEncodeBlock];
};

// `symbol` -1 codes the end of the data: an escape out of every context.
void encodeSymbol(ppmd::Model& m, RangeEncoder& rc, int symbol) {
    u8 charMask[256];
    u32 mc = m.minContext;
    if (m.numStats(mc) != 0) {
        u32 s = m.stats(mc);
        u32 total = m.summFreq(mc);
        if (static_cast<int>(m.sym(s)) == symbol) {
            rc.encode(0, m.freq(s), total);
            m.foundState = s;
            m.update1_0();
            return;
        }
        m.prevSuccess = 0;
        u32 sum = m.freq(s);
        u32 i = m.numStats(mc);
        do {
            s += 6;
            if (static_cast<int>(m.sym(s)) == symbol) {
                rc.encode(sum, m.freq(s), total);
                m.foundState = s;
                m.update1();
                return;
            }
            sum += m.freq(s);
        } while (--i);
        // After a full miss s rests on the last state, so the mask is filled walking backwards; 0
        // marks a symbol already ruled out.
        std::memset(charMask, 0xFF, sizeof(charMask));
        charMask[m.sym(s)] = 0;
        i = m.numStats(mc);
        do {
            s -= 6;
            charMask[m.sym(s)] = 0;
        } while (--i);
        rc.encode(sum, total - sum, total);
    } else {
        u16* prob = m.binSumm();
        u32 s = ppmd::Model::oneState(mc);
        if (static_cast<int>(m.sym(s)) == symbol) {
            rc.encodeBit0(*prob);
            *prob = static_cast<u16>(ppmd::Model::updateProb0(*prob));
            m.foundState = s;
            m.updateBin();
            return;
        }
        rc.encodeBit1(*prob);
        *prob = static_cast<u16>(ppmd::Model::updateProb1(*prob));
        m.initEsc = ppmd::Model::kExpEscape[*prob >> 10];
        std::memset(charMask, 0xFF, sizeof(charMask));
        charMask[m.sym(s)] = 0;
        m.prevSuccess = 0;
    }
    for (;;) {
        // A suffix with the same count has no new symbol to offer, so it is passed over without
        // coding an escape, though orderFall still counts the step.
        u32 numMasked = m.numStats(m.minContext);
        do {
            m.orderFall++;
            if (m.suffix(m.minContext) == 0) return;  // the end-of-data code is complete
            m.minContext = m.suffix(m.minContext);
        } while (m.numStats(m.minContext) == numMasked);

        u32 escFreq;
        ppmd::See* see = m.makeEscFreq(numMasked, &escFreq);
        u32 s = m.stats(m.minContext);
        u32 sum = 0;
        u32 i = m.numStats(m.minContext) + 1;
        do {
            u32 cur = m.sym(s);
            if (static_cast<int>(cur) == symbol) {
                u32 low = sum;
                u32 s1 = s;
                // The symbol is found, but the coder also needs the total, so the scan runs on to
                // the last state; masked states add 0.
                do {
                    sum += m.freq(s) & (0u - (charMask[m.sym(s)] & 1u));
                    s += 6;
                } while (--i);
                rc.encode(low, m.freq(s1), sum + escFreq);
                see->update();
                m.foundState = s1;
                m.update2();
                return;
            }
            sum += m.freq(s) & (0u - (charMask[cur] & 1u));
            charMask[cur] = 0;
            s += 6;
        } while (--i);

        rc.encode(sum, escFreq, sum + escFreq);
        see->summ = static_cast<u16>(see->summ + sum + escFreq);
    }
}

}  // namespace

// Codes the input up to the first empty read, then the end-of-data escape. The decoder must be
// given the same maxOrder and restoreMethod. The result counts input bytes, not coded ones.
u64 EncodeFile(PpmdSubAllocator* allocator, PPMDStream* coded, PPMDStream* input, u32 maxOrder,
               u32 restoreMethod) {
    ppmd::Model& m = *ppmdModelOf(allocator);
    m.init(maxOrder, restoreMethod);
    auto rc = std::make_unique<RangeEncoder>(coded);
    auto block = std::make_unique<u8[]>(kEncodeBlock);
    u64 total = 0;
    for (;;) {
        u32 n = input->read(block.get(), kEncodeBlock);
        if (n == 0) break;
        total += n;
        for (u32 k = 0; k < n; k++) encodeSymbol(m, *rc, block[k]);
    }
    encodeSymbol(m, *rc, -1);
    rc->finish();
    return total;
}
