// PipeLike: the fuzz input as a stream that reads forward only and cannot seek, as an archive that
// arrives through a pipe; the readers' one-pass ways are fuzzed through it.
#pragma once

#include <algorithm>
#include <cstring>

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"

namespace {

// Serves a caller-owned byte range through one cursor that reads move and nothing rewinds, so the
// bytes must outlive the stream. Seek answers just the zero-offset query of the current position,
// and getStat reports the end from that same cursor.
class PipeLike final : public ZtObjectImpl<ZtStream> {
public:
    PipeLike(const u8* data, size_t size) : data_(data), size_(size) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void* buffer, u32 length) override {
        // A read past the end is cut to what is left, finally 0; the copy is skipped then, as
        // empty input may have a null pointer.
        const size_t n = std::min<size_t>(length, size_ - at_);
        if (n) std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<u32>(n);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(at_);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setUsageMask(0);
        // The end flag is up once the last byte is handed out: with 10 bytes, right after a read
        // of 10, before a read returns 0.
        return ZT_CAP_READ | (at_ == size_ ? ZT_CAP_AT_END : 0);
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* read, u64* written) override {
        ztStreamCopyTo(this, target, count, read, written);
    }

private:
    const u8* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace
