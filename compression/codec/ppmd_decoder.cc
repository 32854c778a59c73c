// The PPMd variant I decoder. Coded input is outside data: every total is checked before it
// divides, a count beyond the total is bad data, and input that ends while the coder still needs
// bytes is a truncation, never an end of data.
#include <cstring>
#include <memory>

#include "compression/codec/ppmd_codec.h"
#include "compression/codec/ppmd_model.h"

namespace {

constexpr u32 kDecodeTop = 1u << 24;
constexpr u32 kDecodeBot = 1u << 15;
constexpr u32 kDecodeBlock = 1u << 15;
constexpr int kBadSymbol = -2;

class RangeDecoder {
public:
    explicit RangeDecoder(PPMDStream* in) : in_(in) {}

    bool init() {
        for (int i = 0; i < 4; i++) code_ = (code_ << 8) | next();
        return code_ < 0xFFFFFFFFu;
    }
    // The count for a total; false when the range cannot carry the total (only corrupt data).
    bool threshold(u32 total, u32* count) {
        range_ /= total;
        if (range_ == 0) return false;
        *count = code_ / range_;
        return true;
    }
    void decode(u32 start, u32 size) {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        normalize();
    }
    // Splits the range for a binary context; true when the code lies below `size0`.
    bool bit(u32 size0) {
        range_ >>= ppmd::kTotBits;
        return code_ / range_ < size0;
    }
    bool truncated() const { return truncated_; }

private:
    void normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kDecodeTop) {
                if (range_ >= kDecodeBot) break;
                range_ = (0u - low_) & (kDecodeBot - 1);
            }
            code_ = (code_ << 8) | next();
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    u32 next() {
        if (pos_ == end_) {
            pos_ = 0;
            end_ = truncated_ ? 0 : in_->read(buffer_, kDecodeBlock);
            if (end_ == 0) {
                truncated_ = true;
                return 0;
            }
        }
        return buffer_[pos_++];
    }

    PPMDStream* in_;
    u32 low_ = 0;
    u32 range_ = 0xFFFFFFFFu;
    u32 code_ = 0;
    u32 pos_ = 0;
    u32 end_ = 0;
    bool truncated_ = false;
    u8 buffer_[kDecodeBlock];
};

// A byte, -1 for the end-of-data code, kBadSymbol for data no encoder makes.
int decodeSymbol(ppmd::Model& m, RangeDecoder& rc) {
    u8 charMask[256];
    u32 mc = m.minContext;
    if (m.numStats(mc) != 0) {
        u32 s = m.stats(mc);
        u32 total = m.summFreq(mc);
        u32 count;
        if (!rc.threshold(total, &count)) return kBadSymbol;
        u32 hiCnt = m.freq(s);
        if (count < hiCnt) {
            rc.decode(0, hiCnt);
            m.foundState = s;
            int symbol = static_cast<int>(m.sym(s));
            m.update1_0();
            return symbol;
        }
        m.prevSuccess = 0;
        u32 i = m.numStats(mc);
        do {
            s += 6;
            if ((hiCnt += m.freq(s)) > count) {
                rc.decode(hiCnt - m.freq(s), m.freq(s));
                m.foundState = s;
                int symbol = static_cast<int>(m.sym(s));
                m.update1();
                return symbol;
            }
        } while (--i);
        if (count >= total) return kBadSymbol;
        rc.decode(hiCnt, total - hiCnt);
        std::memset(charMask, 0xFF, sizeof(charMask));
        charMask[m.sym(s)] = 0;
        i = m.numStats(mc);
        do {
            s -= 6;
            charMask[m.sym(s)] = 0;
        } while (--i);
    } else {
        u16* prob = m.binSumm();
        u32 s = ppmd::Model::oneState(mc);
        if (rc.bit(*prob)) {
            rc.decode(0, *prob);
            *prob = static_cast<u16>(ppmd::Model::updateProb0(*prob));
            m.foundState = s;
            int symbol = static_cast<int>(m.sym(s));
            m.updateBin();
            return symbol;
        }
        rc.decode(*prob, ppmd::kBinScale - *prob);
        *prob = static_cast<u16>(ppmd::Model::updateProb1(*prob));
        m.initEsc = ppmd::Model::kExpEscape[*prob >> 10];
        std::memset(charMask, 0xFF, sizeof(charMask));
        charMask[m.sym(s)] = 0;
        m.prevSuccess = 0;
    }
    for (;;) {
        u32 ps[256];
        u32 numMasked = m.numStats(m.minContext);
        do {
            m.orderFall++;
            if (m.suffix(m.minContext) == 0) return -1;
            m.minContext = m.suffix(m.minContext);
        } while (m.numStats(m.minContext) == numMasked);

        u32 hiCnt = 0;
        u32 s = m.stats(m.minContext);
        u32 n = 0;
        u32 num = m.numStats(m.minContext) - numMasked;
        // A suffix holds every symbol of its child, so exactly `num` states are unmasked; the
        // bound only keeps the scan inside the array.
        const u32 last = s + m.numStats(m.minContext) * 6;
        for (; n != num && s <= last; s += 6) {
            // Branch-free: a mask byte is 0xFF (unmasked) or 0.
            u32 k = charMask[m.sym(s)] & 1u;
            hiCnt += m.freq(s) & (0u - k);
            ps[n] = s;
            n += k;
        }
        if (n != num) return kBadSymbol;

        u32 freqSum;
        ppmd::See* see = m.makeEscFreq(numMasked, &freqSum);
        freqSum += hiCnt;
        u32 count;
        if (!rc.threshold(freqSum, &count)) return kBadSymbol;
        if (count < hiCnt) {
            u32 k = 0;
            hiCnt = 0;
            while ((hiCnt += m.freq(ps[k])) <= count) k++;
            s = ps[k];
            rc.decode(hiCnt - m.freq(s), m.freq(s));
            see->update();
            m.foundState = s;
            int symbol = static_cast<int>(m.sym(s));
            m.update2();
            return symbol;
        }
        if (count >= freqSum) return kBadSymbol;
        rc.decode(hiCnt, freqSum - hiCnt);
        see->summ = static_cast<u16>(see->summ + freqSum);
        do {
            charMask[m.sym(ps[--n])] = 0;
        } while (n != 0);
    }
}

class OutputBlock {
public:
    explicit OutputBlock(PPMDStream* out) : out_(out) {}
    void put(u8 b) {
        buffer_[used_++] = b;
        if (used_ == kDecodeBlock) drain();
    }
    void drain() {
        if (used_ != 0) out_->write(buffer_, used_);
        used_ = 0;
    }

private:
    PPMDStream* out_;
    u32 used_ = 0;
    u8 buffer_[kDecodeBlock];
};

}  // namespace

PPMD_RESULT DecodeFile(PpmdSubAllocator* allocator, PPMDStream* output, PPMDStream* coded,
                       u32 maxOrder, u32 restoreMethod, u64 expectedSize, u64* decoded) {
    if (decoded) *decoded = 0;
    if (maxOrder < PPMD_MIN_ORDER || maxOrder > PPMD_MAX_ORDER ||
        (restoreMethod != PPMD_RESTORE_RESTART && restoreMethod != PPMD_RESTORE_CUT_OFF))
        return PPMD_BAD_PARAMS;
    ppmd::Model& m = *ppmdModelOf(allocator);
    auto rc = std::make_unique<RangeDecoder>(coded);
    auto out = std::make_unique<OutputBlock>(output);
    if (!rc->init()) return rc->truncated() ? PPMD_TRUNCATED : PPMD_BAD_DATA;
    m.init(maxOrder, restoreMethod);

    PPMD_RESULT result = PPMD_OK;
    u64 count = 0;
    while (count != expectedSize) {
        int symbol = decodeSymbol(m, *rc);
        // Bytes the coder wanted and did not get make every later symbol a guess.
        if (rc->truncated()) {
            result = PPMD_TRUNCATED;
            break;
        }
        if (symbol < 0) {
            if (symbol == kBadSymbol)
                result = PPMD_BAD_DATA;
            else if (expectedSize != PPMD_UNKNOWN_SIZE)
                result = PPMD_TRUNCATED;  // the data ends before the item's size
            break;
        }
        out->put(static_cast<u8>(symbol));
        count++;
    }
    out->drain();
    if (decoded) *decoded = count;
    return result;
}
