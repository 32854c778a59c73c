// Bases for test streams that change one behaviour and leave the rest alone: StreamStub, a stream
// that holds nothing and whose every call does nothing (override what the test observes),
// PassThroughStream, a filter that hands reads and writes to its inner stream unchanged,
// ForwardOnly, such a filter that only goes forward (a pipe as the engine sees it), and
// CountingSink, where the fuzz targets send extracted data.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "streams/filtered_stream.h"
#include "streams/sink_stream.h"

namespace cvtest {

// Reads give nothing, writes take everything, seeks stay at 0; no capabilities.
class StreamStub : public ZtObjectImpl<ZtStream> {
public:
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void*, u32) override { return 0; }
    u32 write(const void*, u32 length) override { return length; }
    void flush() override {}
    i64 seek(i64, ZT_SEEK_DIR, u32) override { return 0; }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat*) override { return 0; }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream*, u64, u64*, u64*) override {}
};

// A FilteredStream that changes nothing; it cannot be cloned.
class PassThroughStream : public FilteredStream {
public:
    using FilteredStream::FilteredStream;
    u32 read(void* buffer, u32 length) override { return inner()->read(buffer, length); }
    u32 write(const void* data, u32 length) override { return inner()->write(data, length); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
};

// A stream that only goes forward: no seek, no random access (a pipe as the engine sees it).
class ForwardOnly : public PassThroughStream {
public:
    using PassThroughStream::PassThroughStream;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT)
            return inner()->seek(0, direction, segment);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getStat(ZtStat* stat) override {
        return inner()->getStat(stat) & ~u32(ZT_CAP_RANDOM | ZT_CAP_REWIND);
    }
};

// Takes and counts every write; past `limit` bytes a write fails as short, which stops a decoder
// that goes on for too long.
class CountingSink : public SinkStream {
public:
    explicit CountingSink(u64 limit = u64{64} << 20) : limit_(limit) {}

protected:
    u32 take(const void*, u32 length) override {
        if (taken() + length > limit_) throw ZtException(ZT_E_SHORT_WRITE);
        return length;
    }

private:
    u64 limit_;
};

}  // namespace cvtest
