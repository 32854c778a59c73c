// ZipDataSubStream: a read-only window over data of unknown length that ends right before the
// first occurrence of a terminator pattern (1 to 24 bytes), leaving the inner stream positioned
// at the pattern. The strong-encryption data stream uses it to find its trailer; the sequential
// ZIP reader will use it for entries whose sizes follow the data.
//
// Only the pattern form is built so far; the data-descriptor form of the sequential reader is not.
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class ZipDataSubStream : public FilteredStream {
public:
    // A null inner stream or pattern, or a length outside 1..24, throws 104.
    static ZtPtr<ZipDataSubStream> create(ZtStream* inner, const unsigned char* pattern,
                                          u32 length);

    ZipDataSubStream(ZtStream* inner, const unsigned char* pattern, u32 length);

    // Delivers the data up to the pattern. When the pattern is found the inner stream is moved
    // back to its first byte (a relative seek over the bytes read ahead), and every later read
    // returns 0. Data that ends without the pattern is delivered whole.
    u32 read(void* buffer, u32 length) override;
    u32 write(const void*, u32) override { return 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // The inner stream's word, but the end bit is this window's own: the inner stream is read
    // ahead and may be at its end long before the reader is. No size is known.
    u32 getStat(ZtStat* stat) override;

    bool isEnded() const noexcept { return ended_; }
    u64 getDelivered() const noexcept { return delivered_; }

private:
    static constexpr u32 kLookAhead = 4096;

    u8 window_[kLookAhead];
    u32 start_ = 0;  // first held byte in window_
    u32 count_ = 0;  // held bytes from start_
    u64 delivered_ = 0;
    bool ended_ = false;
    bool innerDone_ = false;
    ZtBuffer terminator_;
};
