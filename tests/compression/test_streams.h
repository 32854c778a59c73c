// Small in-memory streams for the compression tests: a growable byte stream that can be read,
// written and sought, with switches that take away its rewind capability or make it accept
// fewer bytes than offered.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "core/zt_exception.h"

class ZtSession;

namespace {

class VecStream : public ZtObjectImpl<ZtStream> {
public:
    std::vector<u8> data;
    size_t pos = 0;
    bool seekable = true;
    u32 writeLimit = ZT_ALL;  // at most this many bytes taken per write
    u32 readChunk = ZT_ALL;   // at most this many bytes handed out per read

    static ZtPtr<VecStream> make(const std::vector<u8>& bytes = {}) {
        ZtPtr<VecStream> s(ztNew<VecStream>());
        s->data = bytes;
        return s;
    }
    static ZtPtr<VecStream> make(const std::string& bytes) {
        return make(std::vector<u8>(bytes.begin(), bytes.end()));
    }

    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void* buffer, u32 length) override {
        size_t n = std::min<size_t>({length, readChunk, data.size() - pos});
        if (n) std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        return static_cast<u32>(n);
    }
    u32 write(const void* src, u32 length) override {
        u32 n = std::min(length, writeLimit);
        if (pos + n > data.size()) data.resize(pos + n);
        if (n) std::memcpy(data.data() + pos, src, n);
        pos += n;
        return n;
    }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        i64 base = direction == ZT_SEEK_BEGIN     ? 0
                   : direction == ZT_SEEK_CURRENT ? static_cast<i64>(pos)
                                                  : static_cast<i64>(data.size());
        i64 target = base + offset;
        if (target < 0 || (!seekable && !(direction == ZT_SEEK_CURRENT && offset == 0)))
            throw ZtException(ZT_E_SEEK);
        pos = static_cast<size_t>(target);
        return target;
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64 size) override {
        data.resize(size);
        return true;
    }
    u32 getStat(ZtStat*) override {
        return ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_READ2 |
               (seekable ? ZT_CAP_REWIND | ZT_CAP_RANDOM : 0);
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* r, u64* w) override {
        ztStreamCopyTo(this, target, count, r, w);
    }
    std::string str() const { return std::string(data.begin(), data.end()); }
};

// Any non-null pointer serves as the session: the factory only checks it.
inline ZtSession* fakeSession() {
    return reinterpret_cast<ZtSession*>(static_cast<uintptr_t>(0x1000));
}

}  // namespace
