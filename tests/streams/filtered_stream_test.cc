#include "streams/filtered_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

// A minimal in-test stream over a byte vector: enough to drive the filter base and the copy loop.
class VectorStream : public ZtObjectImpl<ZtStream> {
public:
    explicit VectorStream(std::string data, i64 position = 0, u32 segment = 0)
        : data_(std::move(data)), position_(position), segment_(segment) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void* buffer, u32 length) override {
        ++reads;
        size_t n = std::min<size_t>(length, data_.size() - static_cast<size_t>(position_));
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += static_cast<i64>(n);
        return static_cast<u32>(n);
    }
    u32 write(const void* data, u32 length) override {
        written.append(static_cast<const char*>(data), length);
        return length;
    }
    void flush() override { ++flushes; }
    i64 seek(i64 offset, ZT_SEEK_DIR dir, u32) override {
        if (dir == ZT_SEEK_BEGIN)
            position_ = offset;
        else if (dir == ZT_SEEK_CURRENT)
            position_ += offset;
        else
            position_ = static_cast<i64>(data_.size()) + offset;
        return position_;
    }
    u32 getSegment() override { return segment_; }
    u32 getSegmentCount() override { return segment_ + 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64 size) override {
        lastSetSize = size;
        return true;
    }
    u32 getStat(ZtStat*) override { return ZT_CAP_READ | ZT_CAP_REWIND | ZT_CAP_RANDOM; }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* t, u64 c, u64* r, u64* w) override { ztStreamCopyTo(this, t, c, r, w); }

    std::string written;
    int reads = 0;
    int flushes = 0;
    u64 lastSetSize = 0;

private:
    std::string data_;
    i64 position_;
    u32 segment_;
};

using PassFilter = cvtest::PassThroughStream;

TEST(FilteredStream, RemembersStartAndForwards) {
    ZtPtr<VectorStream> inner(ztNew<VectorStream>(std::string(2000, 'x'), 1000, 3));
    ZtPtr<PassFilter> filter(ztNew<PassFilter>(inner.get()));
    EXPECT_EQ(filter->getStartPosition(), 1000);
    EXPECT_EQ(filter->getStartSegment(), 3u);
    EXPECT_EQ(filter->tell(), 1000);
    EXPECT_EQ(filter->tell(), 1000);  // tell does not move
    EXPECT_EQ(filter->getSegment(), 3u);
    EXPECT_EQ(filter->getSegmentCount(), 4u);
    EXPECT_EQ(filter->getStat(nullptr), u32(ZT_CAP_READ | ZT_CAP_REWIND | ZT_CAP_RANDOM));
    EXPECT_NE(filter->getInterface(ZT_CID_FILTERED_STREAM), nullptr);
    EXPECT_NE(filter->getInterface(ZT_IID_STREAM), nullptr);
    EXPECT_EQ(filter->getInterface(ZT_CID_BUFFERED_STREAM), nullptr);
    // reserve ignores its flags and is setSize(tell() + count).
    EXPECT_TRUE(filter->reserve(24, 0xFFFF));
    EXPECT_EQ(inner->lastSetSize, 1024u);
}

TEST(FilteredStream, AfterCloseForwardedOperationsThrow201) {
    ZtPtr<VectorStream> inner(ztNew<VectorStream>("abc"));
    ZtPtr<PassFilter> filter(ztNew<PassFilter>(inner.get()));
    filter->close();
    EXPECT_FALSE(filter->isOpen());
    EXPECT_EQ(filter->getSegment(), 0u);
    EXPECT_EQ(filter->getSegmentCount(), 1u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->flush(); }), 201u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->seek(0, ZT_SEEK_BEGIN, 0); }), 201u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->setSize(1); }), 201u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->getStat(nullptr); }), 201u);
    filter->close();
    EXPECT_EQ(inner->flushes, 0);  // close neither flushes nor closes the inner stream
    EXPECT_EQ(inner->getRefCount(), 1);
}

TEST(FilteredStream, NullInnerLeavesZeroStart) {
    ZtPtr<PassFilter> filter(ztNew<PassFilter>(nullptr));
    EXPECT_FALSE(filter->isOpen());
    EXPECT_EQ(filter->getStartPosition(), 0);
    EXPECT_EQ(filter->getStartSegment(), 0u);
}

struct CopyCase {
    size_t sourceSize;
    u64 count;
    bool withTarget;
    u64 read;
    u64 written;
    int reads;  // read calls made on the source
};

TEST(StreamCopy, CopyTable) {
    const std::vector<CopyCase> cases = {
        {100, 0, true, 0, 0, 0},
        {100, 1000, false, 100, 0, 2},
        {100, 1000, true, 100, 100, 2},
        {50000, 40000, true, 40000, 40000, 2},  // chunks of 32768 and 7232
        {50000, ~0ull, true, 50000, 50000, 3},
    };
    for (const auto& c : cases) {
        ZtPtr<VectorStream> source(ztNew<VectorStream>(std::string(c.sourceSize, 'q')));
        ZtPtr<VectorStream> target(ztNew<VectorStream>(""));
        u64 r = 77, w = 77;
        ztStreamCopyTo(source.get(), c.withTarget ? target.get() : nullptr, c.count, &r, &w);
        EXPECT_EQ(r, c.read);
        EXPECT_EQ(w, c.written);
        EXPECT_EQ(source->reads, c.reads);
        EXPECT_EQ(target->written.size(), c.withTarget ? c.read : 0u);
    }
    EXPECT_EQ(cvtest::errorCode([] { ztStreamCopyTo(nullptr, nullptr, 1, nullptr, nullptr); }),
              104u);
}

}  // namespace
