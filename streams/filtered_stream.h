// FilteredStream: the abstract base of every stream that wraps exactly one inner stream (buffers,
// windows, codings, codecs, ciphers, hashes, progress). It remembers where the inner stream stood
// when the filter was made, so that codec and cipher filters can rewind to exactly that place.
// Closing a filter drops its reference to the inner stream without closing it.
#pragma once

#include "api/zt_stream.h"

class FilteredStream : public ZtObjectImpl<ZtStream> {
public:
    explicit FilteredStream(ZtStream* inner);

    ZtObject* getInterface(u32 id) override;
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override;
    u32 getSegmentCount() override;
    bool isOpen() override;
    void close() override;
    bool setSize(u64 size) override;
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
};
