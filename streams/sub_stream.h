// SubStream: a fixed-length window of another stream, starting where that stream stood when the
// window was made. Archive readers hand out an item's stored data as such a window over the
// archive stream. Positions outside the window are kept as set (no clamping); reads and writes
// there transfer nothing.
#pragma once

#include "streams/filtered_stream.h"

class SubStream : public FilteredStream {
public:
    // The inner stream must exist and be open, else 104.
    static ZtPtr<ZtStream> create(ZtStream* inner, u64 length);

    SubStream(ZtStream* inner, u64 length)
        : FilteredStream(inner, Travel::kFromStart), length_(length) {}

    u32 read(void* buffer, u32 length) override;
    // The inner stream must take every byte, else 202.
    u32 write(const void* data, u32 length) override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override;

private:
    // Bytes that a transfer of `length` may move from the window position.
    u32 countInWindow(u32 length) const noexcept;

    u64 position_ = 0;  // offset in the window; "negative" values are far beyond its end
    u64 length_;
};
