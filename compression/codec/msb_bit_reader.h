// The bit reader of the ARJ and LHA decoders: bits taken most significant first from a read
// callback, never more than the item's packed size. Past the end of the input it feeds zero bits,
// since a decoder peeks up to 16 bits ahead of what it consumes; consuming any of those padding
// bits marks the reader overrun, which is how a decoder learns that its data ended early (a
// truncated archive, or a packed size that lies) rather than by decoding zeros into output.
#pragma once

#include "compression/codec/codec_library.h"

class MsbBitReader {
public:
    MsbBitReader(ZtCodecRead read, void* user, u64 packedSize)
        : read_(read), user_(user), remaining_(packedSize) {}

    MsbBitReader(const MsbBitReader&) = delete;
    MsbBitReader& operator=(const MsbBitReader&) = delete;

    // The next n bits (n <= 32) without consuming them.
    u32 peek(u32 n) {
        if (n == 0) return 0;
        if (count_ < n) refill();
        return static_cast<u32>(bits_ >> (64 - n));
    }
    // Consumes n bits (n <= 32).
    void drop(u32 n) {
        if (n == 0) return;
        if (count_ < n) refill();
        if (n > count_ - padding_) overrun_ = true;
        bits_ <<= n;
        count_ -= n;
        if (padding_ > count_) padding_ = count_;
    }
    u32 take(u32 n) {
        u32 v = peek(n);
        drop(n);
        return v;
    }

    // Bits past the end of the input were consumed.
    bool overrun() const { return overrun_; }

private:
    // Tops the buffer up to at least 57 bits, real ones while the input lasts, then zeros.
    void refill() {
        while (count_ <= 56) {
            u64 byte = 0;
            if (at_ < end_ || fetch()) {
                byte = *at_++;
            } else {
                padding_ += 8;
            }
            bits_ |= byte << (56 - count_);
            count_ += 8;
        }
    }
    bool fetch() {
        if (remaining_ == 0) return false;
        u32 want = remaining_ < sizeof(block_) ? static_cast<u32>(remaining_) : sizeof(block_);
        u32 got = read_ ? read_(block_, want, user_) : 0;
        // An input that ends before the packed size is used up ends here for good.
        if (got == 0 || got > want) {
            remaining_ = 0;
            return false;
        }
        remaining_ -= got;
        at_ = block_;
        end_ = block_ + got;
        return true;
    }

    u64 bits_ = 0;     // the next bit in bit 63
    u32 count_ = 0;    // bits held, padding included
    u32 padding_ = 0;  // zero bits at the bottom of the held bits that are no input
    bool overrun_ = false;
    ZtCodecRead read_;
    void* user_;
    u64 remaining_;  // packed bytes not yet asked for
    const u8* at_ = nullptr;
    const u8* end_ = nullptr;
    u8 block_[4096];
};
