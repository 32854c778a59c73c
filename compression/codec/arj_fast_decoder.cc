// ARJ method 4: the 26624-byte window of methods 1 to 3 with fixed codes instead of Huffman
// tables. A length code is a unary prefix of up to seven 1 bits and as many further bits; 0 is a
// literal of 8 bits, anything else a match of that many plus two bytes. A match's distance is a
// unary prefix of up to four 1 bits choosing a width of 9 to 13 bits.
#include <memory>
#include <new>

#include "compression/codec/lz_window.h"
#include "compression/codec/lzh_decoder.h"
#include "compression/codec/msb_bit_reader.h"

namespace {

constexpr u32 kWindowSize = 26624;

// With w leading 1 bits (at most `maxOnes`, stopping at a 0 bit) the value is
// base * (2^w - 1) + the next (w + firstWidth) bits.
u32 unaryPrefixed(MsbBitReader& in, u32 firstWidth, u32 maxOnes, u32 base) {
    u32 ones = 0;
    while (ones < maxOnes && in.take(1) != 0) ++ones;
    return base * ((1u << ones) - 1) + in.take(firstWidth + ones);
}

struct FastDecoder {
    FastDecoder(ZtCodecRead read, ZtCodecSink sink, void* user, u64 packedSize)
        : in(read, user, packedSize), window(kWindowSize, sink, user) {}

    i32 decode(u64 size) {
        while (window.produced() < size) {
            u32 c = unaryPrefixed(in, 0, 7, 1);
            if (c == 0) {
                window.put(static_cast<u8>(in.take(8)));
            } else {
                u32 length = c + 2;
                u32 distance = unaryPrefixed(in, 9, 4, 512) + 1;
                u64 left = size - window.produced();
                if (length > left) length = static_cast<u32>(left);
                if (!window.copy(distance, length)) {
                    return in.overrun() ? ZT_LZH_TRUNCATED : ZT_LZH_BAD_DATA;
                }
            }
            if (in.overrun()) return ZT_LZH_TRUNCATED;
            if (window.stopped()) return ZT_LZH_STOPPED;
        }
        return ZT_LZH_OK;
    }

    MsbBitReader in;
    LzWindow window;
};

}  // namespace

i32 ztarj_fast_decode(ZtCodecRead read, ZtCodecSink sink, void* user, u64 packedSize, u64 size) {
    if (!read || !sink) return ZT_LZH_BAD_ARGUMENT;
    std::unique_ptr<FastDecoder> decoder(new (std::nothrow)
                                             FastDecoder(read, sink, user, packedSize));
    if (!decoder || !decoder->window.allocated()) return ZT_LZH_NO_MEMORY;
    i32 status = decoder->decode(size);
    decoder->window.flush();
    if (status == ZT_LZH_OK && decoder->window.stopped()) status = ZT_LZH_STOPPED;
    return status;
}
