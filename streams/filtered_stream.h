// FilteredStream: the abstract base of every stream that wraps exactly one inner stream (buffers,
// windows, codings, codecs, ciphers, hashes, progress). It remembers where the inner stream stood
// when the filter was made, so that codec and cipher filters can rewind to exactly that place.
// Closing a filter drops its reference to the inner stream without closing it.
//
// A filter passes its inner stream's capability word on, and with it the promise that it can go
// back (ZT_CAP_REWIND, ZT_CAP_RANDOM); how it travels (Travel) decides whether it may: a reader
// that finds no such promise makes the data again for a second pass rather than seeking back, so
// a promise the filter cannot keep fails that reader. A forward-only filter hands each byte on
// once, in order, because what it does with the bytes (a hash, a decoder's state, a count) cannot
// be taken back: it reports neither bit, whatever its inner stream can.
#pragma once

#include "api/zt_stream.h"

class FilteredStream : public ZtObjectImpl<ZtStream> {
public:
    enum class Travel {
        // Seeks go to the inner stream, in its positions: the filter goes wherever it can.
        kPassThrough,
        // The filter goes back by seeking its inner stream back to where it stood when the filter
        // was made (startPosition_); it can rewind only where the inner stream can go back there.
        kFromStart,
        // Seeks only go forward, reading through the filter (see seek).
        kForwardOnly,
    };

    // The capability bits that promise a way back.
    static constexpr u32 kRewindCaps = ZT_CAP_REWIND | ZT_CAP_RANDOM;

    // Whether a stream whose capability word is `caps` can be sought back to `position` of its
    // own: one that seeks anywhere (both bits) can; one that can only rewind can when that is
    // its start. (ZT_CAP_RANDOM alone promises steps back within a window, never a place.)
    static bool canSeekBack(u32 caps, i64 position) noexcept {
        return (caps & ZT_CAP_REWIND) && ((caps & ZT_CAP_RANDOM) || position == 0);
    }

    explicit FilteredStream(ZtStream* inner, Travel travel = Travel::kPassThrough);

    ZtObject* getInterface(u32 id) override;
    void flush() override;
    // Pass-through: the inner stream's seek. Forward-only: the position asked for is reached by
    // reading up to it through the filter, so that each byte passes through read (relative or
    // from the start, both in the inner stream's positions); a step back, a seek from the end or
    // into another segment throws 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override;
    u32 getSegmentCount() override;
    bool isOpen() override;
    void close() override;
    bool setSize(u64 size) override;
    // The inner stream's word; without kRewindCaps for a forward-only filter, and for one that
    // goes back from its start when the inner stream cannot go back there.
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    ZtStream* getInner() const noexcept { return inner_.get(); }
    i64 getStartPosition() const noexcept { return startPosition_; }
    u32 getStartSegment() const noexcept { return startSegment_; }

protected:
    // The inner stream, or 201 when there is none any more.
    ZtStream* inner() const;

    ZtPtr<ZtStream> inner_;
    i64 startPosition_ = 0;
    u32 startSegment_ = 0;

private:
    Travel travel_;
};
