#include "compression/codec/lzh_decoder.h"

#include <cstring>
#include <memory>
#include <new>

#include "compression/codec/lz_window.h"
#include "compression/codec/msb_bit_reader.h"

namespace {

constexpr u32 kMaxCodeLength = 16;
constexpr u32 kLiteralLengthCodes = 510;  // 256 literals, match lengths 3 to 256
constexpr u32 kPreCodes = 19;
constexpr u32 kMaxPositionCodes = 19;
constexpr u32 kMinMatch = 3;

// A canonical Huffman code read most significant bit first, as both formats send it: the codes
// of each length follow those of the shorter lengths, symbols in order within a length. Codes up
// to kRootBits long decode with one look-up; longer ones (rare: only the literal-and-length code
// may have them, up to 16 bits) by the canonical ranges of each length. A code of one symbol is
// sent without lengths and takes no bits at all.
template <u32 kSymbols, u32 kRootBits>
class LzhCode {
public:
    // Builds from lengths[0..n-1] (each at most 16); false unless they form a complete code.
    bool build(const u8* lengths, u32 n) {
        single_ = false;
        u32 count[kMaxCodeLength + 1] = {};
        for (u32 s = 0; s < n; ++s) count[lengths[s]]++;
        u32 total = 0;
        for (u32 len = 1; len <= kMaxCodeLength; ++len)
            total += count[len] << (kMaxCodeLength - len);
        if (total != (1u << kMaxCodeLength)) return false;

        u32 next[kMaxCodeLength + 1];
        u32 slot[kMaxCodeLength + 1];
        u32 code = 0, index = 0;
        for (u32 len = 1; len <= kMaxCodeLength; ++len) {
            first_[len] = static_cast<u16>(code);
            count_[len] = static_cast<u16>(count[len]);
            offset_[len] = static_cast<u16>(index);
            next[len] = code;
            slot[len] = index;
            index += count[len];
            code = (code + count[len]) << 1;
        }
        // Entries no short code covers start a longer code (the code is complete).
        for (u32 k = 0; k < (1u << kRootBits); ++k) root_[k] = kLong;
        for (u32 s = 0; s < n; ++s) {
            u32 len = lengths[s];
            if (len == 0) continue;
            sorted_[slot[len]++] = static_cast<u16>(s);
            u32 c = next[len]++;
            if (len <= kRootBits) {
                u32 shift = kRootBits - len;
                u16 entry = static_cast<u16>((len << 10) | s);
                for (u32 k = c << shift; k < (c + 1) << shift; ++k) root_[k] = entry;
            }
        }
        return true;
    }

    // A code of one symbol and no bits (the "count 0" form of a section).
    void setSingle(u32 symbol) {
        single_ = true;
        symbol_ = static_cast<u16>(symbol);
    }

    // The next symbol; always below the count the code was built with.
    u32 decode(MsbBitReader& in) const {
        if (single_) return symbol_;
        u32 v = in.peek(kMaxCodeLength);
        u16 entry = root_[v >> (kMaxCodeLength - kRootBits)];
        if (entry != kLong) {
            in.drop(entry >> 10);
            return entry & 0x3FF;
        }
        for (u32 len = kRootBits + 1; len <= kMaxCodeLength; ++len) {
            u32 d = (v >> (kMaxCodeLength - len)) - first_[len];
            if (d < count_[len]) {
                in.drop(len);
                return sorted_[offset_[len] + d];
            }
        }
        return 0;  // not reached: a complete code has a code for every 16 bits
    }

private:
    static constexpr u16 kLong = 0xFFFF;
    static_assert(kSymbols <= 0x3FF, "symbols fit the entries' low ten bits");

    bool single_ = true;
    u16 symbol_ = 0;
    u16 first_[kMaxCodeLength + 1] = {};
    u16 count_[kMaxCodeLength + 1] = {};
    u16 offset_[kMaxCodeLength + 1] = {};
    u16 sorted_[kSymbols] = {};
    u16 root_[1u << kRootBits] = {};
};

using LiteralLengthCode = LzhCode<kLiteralLengthCodes, 12>;
using SmallCode = LzhCode<kMaxPositionCodes, 8>;

class LzhDecoder {
public:
    LzhDecoder(ZtCodecRead read, ZtCodecSink sink, void* user, const ZtLzhParameters& p,
               u64 packedSize)
        : in_(read, user, packedSize), window_(p.windowSize, sink, user), parameters_(p) {}

    i32 run(u64 size) {
        if (!window_.allocated()) return ZT_LZH_NO_MEMORY;
        i32 status = decode(size);
        // Whatever the failure, garbage decoded from padding bits is a truncation first.
        if (status == ZT_LZH_BAD_DATA && in_.overrun()) status = ZT_LZH_TRUNCATED;
        window_.flush();
        if (status == ZT_LZH_OK && window_.stopped()) status = ZT_LZH_STOPPED;
        return status;
    }

private:
    i32 decode(u64 size) {
        while (window_.produced() < size) {
            if (blockLeft_ == 0) {
                blockLeft_ = in_.take(16);
                if (blockLeft_ == 0) blockLeft_ = 0x10000;
                if (!readSmallLengths(pre_, kPreCodes, 5, 3) || !readLiteralLengths() ||
                    !readSmallLengths(position_, parameters_.positionCodes,
                                      parameters_.positionCountBits, -1)) {
                    return ZT_LZH_BAD_DATA;
                }
            }
            --blockLeft_;
            u32 c = literalLength_.decode(in_);
            if (c < 256) {
                window_.put(static_cast<u8>(c));
            } else {
                u32 length = c - 256 + kMinMatch;
                u32 distance = position() + 1;
                u64 left = size - window_.produced();
                if (length > left) length = static_cast<u32>(left);
                if (!window_.copy(distance, length)) return ZT_LZH_BAD_DATA;
            }
            if (in_.overrun()) return ZT_LZH_TRUNCATED;
            if (window_.stopped()) return ZT_LZH_STOPPED;
        }
        return ZT_LZH_OK;
    }

    // A distance less one: position code j stands for 2^(j-1) plus j-1 further bits.
    u32 position() {
        u32 j = position_.decode(in_);
        if (j == 0) return 0;
        return (1u << (j - 1)) + in_.take(j - 1);
    }

    // The pre-code (count 19, width 5, three lengths then a 2-bit run of zeros) and the position
    // code (count and width by method, no run) share this form.
    bool readSmallLengths(SmallCode& code, u32 count, u32 width, int special) {
        u32 n = in_.take(width);
        if (n == 0) {
            u32 symbol = in_.take(width);
            if (symbol >= count) return false;
            code.setSingle(symbol);
            return true;
        }
        if (n > count) return false;
        u8 lengths[kMaxPositionCodes] = {};
        u32 i = 0;
        while (i < n) {
            // Three bits; 7 goes on in unary: each further 1 bit adds one, a 0 bit ends it.
            u32 v = in_.peek(16);
            u32 c = v >> 13;
            if (c == 7) {
                for (u32 mask = 1u << 12; mask != 0 && (v & mask) != 0; mask >>= 1) ++c;
            }
            if (c > kMaxCodeLength) return false;
            in_.drop(c < 7 ? 3 : c - 3);
            lengths[i++] = static_cast<u8>(c);
            if (static_cast<int>(i) == special) {
                u32 zeros = in_.take(2);
                if (i + zeros > count) return false;
                i += zeros;  // the lengths are zero already
            }
        }
        return code.build(lengths, count);
    }

    bool readLiteralLengths() {
        u32 n = in_.take(9);
        if (n == 0) {
            u32 symbol = in_.take(9);
            if (symbol >= kLiteralLengthCodes) return false;
            literalLength_.setSingle(symbol);
            return true;
        }
        if (n > kLiteralLengthCodes) return false;
        u8 lengths[kLiteralLengthCodes] = {};
        u32 i = 0;
        while (i < n) {
            u32 c = pre_.decode(in_);
            if (c <= 2) {
                u32 zeros = c == 0 ? 1 : c == 1 ? in_.take(4) + 3 : in_.take(9) + 20;
                if (i + zeros > kLiteralLengthCodes) return false;
                i += zeros;
            } else {
                lengths[i++] = static_cast<u8>(c - 2);
            }
            if (in_.overrun()) return false;
        }
        return literalLength_.build(lengths, kLiteralLengthCodes);
    }

    MsbBitReader in_;
    LzWindow window_;
    ZtLzhParameters parameters_;
    u32 blockLeft_ = 0;
    SmallCode pre_;
    SmallCode position_;
    LiteralLengthCode literalLength_;
};

}  // namespace

bool ztLhaLzhParameters(char digit, ZtLzhParameters* parameters) {
    // Window bits 12, 13, 15, 16; one position code per window bit and one for distance 0.
    static constexpr ZtLzhParameters kMethods[] = {
        {1u << 12, 13, 4}, {1u << 13, 14, 4}, {1u << 15, 16, 5}, {1u << 16, 17, 5}};
    if (digit < '4' || digit > '7' || !parameters) return false;
    *parameters = kMethods[digit - '4'];
    return true;
}

i32 ztlzh_decode(ZtCodecRead read, ZtCodecSink sink, void* user, const ZtLzhParameters& parameters,
                 u64 packedSize, u64 size) {
    if (!read || !sink || parameters.windowSize == 0 || parameters.windowSize > 0x10000 ||
        parameters.positionCodes == 0 || parameters.positionCodes > kMaxPositionCodes ||
        parameters.positionCountBits == 0 || parameters.positionCountBits > 5) {
        return ZT_LZH_BAD_ARGUMENT;
    }
    std::unique_ptr<LzhDecoder> decoder(new (std::nothrow)
                                            LzhDecoder(read, sink, user, parameters, packedSize));
    if (!decoder) return ZT_LZH_NO_MEMORY;
    return decoder->run(size);
}
