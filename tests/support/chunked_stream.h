// ChunkedStream: a test stream over a byte string that hands data out in configurable pieces, to
// check that a filter gives the same results however its inner stream splits the data (one byte
// at a time, odd sizes, whole blocks). It records every read and write call, can limit how much
// each write takes, and can be made forward-only. readAll drains any stream in pieces of a chosen
// size.
#pragma once

#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "support/test_support.h"  // errorCode, used by the tests of this stream

namespace cvtest {

class ChunkedStream : public ZtObjectImpl<ZtStream> {
public:
    // `chunks`: the most each read returns, used in turn and repeated (empty: no limit).
    // Without `seekable`, every seek other than tell throws 206 and getStat claims no 0x008/0x010.
    static ZtPtr<ChunkedStream> create(std::string data, std::vector<u32> chunks = {},
                                       bool seekable = true);

    ChunkedStream(std::string data, std::vector<u32> chunks, bool seekable)
        : data_(std::move(data)), chunks_(std::move(chunks)), seekable_(seekable) {}

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // Overwrites or extends the data at the position; takes at most `writeLimit` bytes per call
    // and nothing once the data would grow beyond `capacity`.
    u32 write(const void* data, u32 length) override;
    void flush() override { ++flushes; }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return open_; }
    ZtPtr<ZtStream> clone() override;
    void close() override { open_ = false; }
    bool setSize(u64 size) override;
    // Read side (0x002 | 0x200), write side, and 0x008 | 0x010 when seekable; 0x001 once a read
    // reached the end of the data (until the next move).
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    const std::string& data() const { return data_; }
    i64 position() const { return position_; }

    u32 writeLimit = 0xFFFFFFFFu;
    size_t capacity = static_cast<size_t>(-1);
    std::vector<u32> readRequests;  // `length` of every read call
    std::vector<u32> readResults;   // what each read call returned
    std::vector<u32> writeCalls;    // `length` of every write call
    int flushes = 0;

private:
    std::string data_;
    std::vector<u32> chunks_;
    size_t nextChunk_ = 0;
    bool seekable_;
    bool open_ = true;
    bool atEnd_ = false;
    i64 position_ = 0;
};

// Reads any stream to its end in calls of `piece` bytes; returns everything read.
std::string readAll(ZtStream* stream, u32 piece = 4096);

}  // namespace cvtest
