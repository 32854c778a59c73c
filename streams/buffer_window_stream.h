// BufferWindowStream: remembers the most recent bytes read from a forward-only stream so that a
// reader can step back over them. A decompressor that read past the end of its compressed data
// steps back by the surplus; a streamed ZIP reader steps back after peeking at a signature.
// Callers recognise it by its type (it has no class id of its own). Read-only; no clone.
//
// The window holds the last `held_` bytes read from the inner stream, in order; bytes between the
// cursor and the fill end (= held_) have been stepped back over and are handed out again before
// anything new is read. The logical position is total_ - (held_ - cursor_).
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class BufferWindowStream : public FilteredStream {
public:
    // Null inner 201; size 0 104.
    static ZtPtr<BufferWindowStream> create(ZtStream* inner, u32 windowSize);

    explicit BufferWindowStream(ZtStream* inner) : FilteredStream(inner) {}

    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    // Only relative seeks: forward by reading, back within the window; from the end by reading to
    // the end first. Absolute seeks and steps beyond the window throw 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    // Always 0x212: readers step back within the window by relative seeks.
    u32 getStat(ZtStat* stat) override;
    void close() override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    // Keeps the last bytes of `k` new bytes just read from the inner stream.
    void keep(const u8* fresh, u32 k) noexcept;
    // Reads and drops up to `count` bytes through this stream; returns the bytes skipped.
    u64 skip(u64 count);
    i64 position() const noexcept { return static_cast<i64>(total_ - (held_ - cursor_)); }

    ZtBuffer window_;
    u8* data_ = nullptr;
    u32 size_ = 0;
    u32 cursor_ = 0;
    u32 held_ = 0;
    u64 total_ = 0;
};
