// Test-local in-memory stream with scripted transfer sizes: reads hand out at most the next size
// of a list (then everything that is asked), writes take at most a limit. Used to cut data at
// every possible place and to imitate layers that take fewer bytes than offered.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "api/zt_stream.h"
#include "core/zt_stat.h"
#include "support/chunked_stream.h"

namespace {

// Reads, writes, seeks and reserve share one position in data. The fields are public so that a
// test can set limits beforehand and inspect the bytes afterwards.
class ScriptedStream : public ZtObjectImpl<ZtStream> {
public:
    explicit ScriptedStream(std::string data = std::string()) : data(std::move(data)) {}

    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void* buffer, u32 length) override {
        if (failReads) throw ZtException(ZT_E_FILE);
        size_t n = std::min<size_t>(length, data.size() - position);
        // Each read uses up one entry, and an entry of 0 gives an empty read. With "abcdef" and
        // sizes {1, 2}, reads of 4 bytes return "a", "bc" and then "def".
        if (!readSizes.empty()) {
            n = std::min<size_t>(n, readSizes.front());
            readSizes.pop_front();
        }
        std::memcpy(buffer, data.data() + position, n);
        position += n;
        return static_cast<u32>(n);
    }
    u32 write(const void* bytes, u32 length) override {
        // A limit of 0 makes writes take nothing, and this shows only in the return value.
        u32 n = std::min(length, writeLimit);
        // After a seek past the end the gap is filled with zero bytes; replace would throw for a
        // start beyond the size.
        if (position > data.size()) data.resize(position);
        // Overwrites what is there and appends the rest: "xyz" written at position 3 of "abcd"
        // replaces one byte and gives "abcxyz".
        data.replace(position, std::min<size_t>(n, data.size() - position),
                     static_cast<const char*>(bytes), n);
        position += n;
        return n;
    }
    void flush() override { ++flushes; }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        i64 base = direction == ZT_SEEK_BEGIN     ? 0
                   : direction == ZT_SEEK_CURRENT ? static_cast<i64>(position)
                                                  : static_cast<i64>(data.size());
        position = static_cast<size_t>(base + offset);
        return static_cast<i64>(position);
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return open; }
    // Copies the data and the position only; limits, read sizes, caps and flags are back at their
    // defaults in the copy.
    ZtPtr<ZtStream> clone() override {
        ZtPtr<ScriptedStream> copy(ztNew<ScriptedStream>(data));
        copy->position = position;
        return ZtPtr<ZtStream>(copy);
    }
    // Only clears the flag. Reads and writes do not look at it, and the data stays for inspection.
    void close() override { open = false; }
    // Leaves the position at the new end, whether the data grew or shrank.
    bool setSize(u64 size) override {
        data.resize(size);
        position = size;
        return true;
    }
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setSize(data.size());
        return caps;
    }
    // Moves the position over the reserved room and grows the data with zero bytes if needed.
    // Beyond the limit it returns false and changes nothing.
    bool reserve(u32 count, u32) override {
        if (position + count > reserveLimit) return false;
        position += count;
        if (position > data.size()) data.resize(position);
        return true;
    }
    void copyTo(ZtStream* t, u64 c, u64* r, u64* w) override { ztStreamCopyTo(this, t, c, r, w); }

    std::string data;
    size_t position = 0;
    std::deque<size_t> readSizes;
    u32 writeLimit = 0xFFFFFFFFu;
    size_t reserveLimit = ~size_t(0);
    u32 caps = ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE;
    bool open = true;
    bool failReads = false;
    int flushes = 0;
};

inline ZtPtr<ScriptedStream> scripted(std::string data = std::string()) {
    return ZtPtr<ScriptedStream>(ztNew<ScriptedStream>(std::move(data)));
}

using cvtest::readAll;

}  // namespace
