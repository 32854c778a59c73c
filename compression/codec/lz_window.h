// The output side of the ARJ and LHA decoders: a sliding window of any size (ARJ's is 26624
// bytes, no power of two) that hands itself to the sink whenever it is full, and copies matches
// only from bytes that were produced: a match reaching back before the first byte, or further
// than the window, is refused instead of reading stale or unwritten memory.
#pragma once

#include <cstdlib>

#include "compression/codec/lzh_decoder.h"

class LzWindow {
public:
    LzWindow(u32 size, ZtCodecSink sink, void* user)
        : data_(static_cast<u8*>(std::malloc(size))), size_(size), sink_(sink), user_(user) {}
    ~LzWindow() { std::free(data_); }
    LzWindow(const LzWindow&) = delete;
    LzWindow& operator=(const LzWindow&) = delete;

    bool allocated() const { return data_ != nullptr; }
    u64 produced() const { return produced_; }
    // The sink refused output.
    bool stopped() const { return stopped_; }

    void put(u8 byte) {
        data_[at_++] = byte;
        ++produced_;
        if (at_ == size_) flush();
    }

    // Repeats `length` bytes from `distance` bytes back (distance 1 is the last byte); false when
    // that reaches before the first byte produced or beyond the window.
    bool copy(u32 distance, u32 length) {
        if (distance == 0 || distance > size_ || distance > produced_) return false;
        u32 from = at_ >= distance ? at_ - distance : at_ + size_ - distance;
        // The common case, neither side wrapping: one tight loop (byte by byte, since a match may
        // overlap the bytes it produces).
        if (from + length <= size_ && at_ + length < size_) {
            u8* out = data_ + at_;
            const u8* in = data_ + from;
            for (u32 k = 0; k < length; ++k) out[k] = in[k];
            at_ += length;
            produced_ += length;
            return true;
        }
        while (length-- > 0) {
            data_[at_++] = data_[from++];
            ++produced_;
            if (from == size_) from = 0;
            if (at_ == size_) flush();
        }
        return true;
    }

    // Hands what the window holds to the sink.
    void flush() {
        if (at_ > 0 && !stopped_ && !sink_(data_, at_, user_)) stopped_ = true;
        at_ = 0;
    }

private:
    u8* data_;
    u32 size_;
    u32 at_ = 0;
    u64 produced_ = 0;
    bool stopped_ = false;
    ZtCodecSink sink_;
    void* user_;
};
