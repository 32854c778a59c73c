#include "streams/filtered_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "streams/decode_stream.h"
#include "streams/eol_translation_stream.h"
#include "streams/segmented_stream.h"
#include "streams/stream_with_hash.h"
#include "streams/sub_stream.h"
#include "streams/zip_data_sub_stream.h"
#include "support/chunked_stream.h"
#include "support/fake_session.h"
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

namespace filtered_stream_travel {

using Travel = FilteredStream::Travel;

// The data every stream of the table below hands out: a text whose line ends (LF) the
// translation keeps.
std::string text() {
    std::string out;
    for (int i = 0; out.size() < 3000; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}
const std::string kData = text();

// A file of `prefix` octets and then `body`, standing after the prefix.
ZtPtr<ZtStream> fileAfter(const std::string& prefix, const std::string& body) {
    ZtPtr<ZtStream> file(cvtest::ChunkedStream::create(prefix + body, {700}));
    file->seek(static_cast<i64>(prefix.size()), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    return file;
}

// A stream that can only rewind to its start (an OpenPGP body of partial lengths, as a codec's
// output is): `body` as one partial chunk and an empty final one, with the first `skipped`
// octets already read.
ZtPtr<ZtStream> rewindOnly(const std::string& body, u32 skipped) {
    ZtPtr<ZtStream> file(cvtest::ChunkedStream::create(body + std::string(1, '\0'), {700}));
    ZtPtr<ZtStream> chunks = SegmentedStream::create(file.get(), body.size(), false);
    std::string head(skipped, '\0');
    EXPECT_EQ(ztStreamReadFully(chunks.get(), head.data(), skipped), skipped);
    return chunks;
}

ZtPtr<cvtest::FakeSession>& hashSession() {
    static ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    return session;
}

// kData and its SHA-1 digest.
std::string withDigest() {
    ZtPtr<ZtHash> hash = ztCreateHash(hashSession().get(), ZT_HASH_SHA1);
    hash->calculate(kData.data(), static_cast<u32>(kData.size()));
    ZtBuffer value;
    hash->getHashValue(value);
    return kData + std::string(static_cast<const char*>(value.getData()), value.getLength());
}

struct TravelCase {
    const char* name;
    ZtPtr<ZtStream> (*make)();
    std::string expected;  // what it hands out
    bool rewinds;          // whether it reports ZT_CAP_REWIND
};

// Each filter reports a way back (ZT_CAP_REWIND) exactly where it has one: after seek(0, begin)
// it hands out the same octets again. A forward-only filter (a decoder, a hash, a descriptor's
// search) reports neither ZT_CAP_REWIND nor ZT_CAP_RANDOM, whatever its inner stream can; a filter
// that goes back by seeking its inner stream to where it started reports none over a stream that
// can only rewind to a start before that.
TEST(FilteredStreamTravel, AFilterReportsARewindExactlyWhereItCanRewind) {
    const std::string skippedData = kData.substr(3);
    const std::vector<TravelCase> cases = {
        {"pass-through over a file",
         [] {
             return ZtPtr<ZtStream>(ztNew<cvtest::PassThroughStream>(fileAfter("", kData).get()));
         },
         kData, true},
        {"forward-only over a file",
         [] {
             return ZtPtr<ZtStream>(ztNew<cvtest::PassThroughStream>(fileAfter("", kData).get(),
                                                                     Travel::kForwardOnly));
         },
         kData, false},
        {"window inside a file",
         [] { return SubStream::create(fileAfter("abc", kData).get(), kData.size()); }, kData,
         true},
        {"window at the start of a stream that rewinds",
         [] { return SubStream::create(rewindOnly(kData, 0).get(), kData.size()); }, kData, true},
        {"window inside a stream that rewinds",
         [] { return SubStream::create(rewindOnly(kData, 3).get(), kData.size() - 3); },
         skippedData, false},
        {"partial lengths inside a file",
         [] {
             return SegmentedStream::create(fileAfter("abc", kData + std::string(1, '\0')).get(),
                                            kData.size(), false);
         },
         kData, true},
        {"line ends inside a file",
         [] { return EOLTranslationStream::create(fileAfter("abc", kData).get(), ZT_EOL_LF, 0); },
         kData, true},
        {"line ends inside a stream that rewinds",
         [] { return EOLTranslationStream::create(rewindOnly(kData, 3).get(), ZT_EOL_LF, 0); },
         skippedData, false},
        {"Base64 decoder over a file",
         [] { return DecodeStream::create(fileAfter("", "Zmlyc3Q=").get(), ZT_ENCODE_BASE64, 64); },
         "first", false},
        {"hash of the data with its digest after it",
         [] {
             ZtPtr<ZtStream> file = fileAfter("", withDigest());
             return ZtPtr<ZtStream>(StreamWithHash::create(file.get(), file.get(), ZT_HASH_SHA1,
                                                           hashSession().get(), false));
         },
         withDigest(), false},
        {"data up to a terminator",
         [] {
             static const unsigned char kEnd[] = {'E', 'N', 'D'};
             return ZtPtr<ZtStream>(
                 ZipDataSubStream::create(fileAfter("", kData + "END").get(), kEnd, 3));
         },
         kData, false},
    };
    for (const TravelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 code = cvtest::errorCode([&] {
            ZtPtr<ZtStream> stream = c.make();
            const u32 caps = stream->getStat(nullptr);
            EXPECT_EQ((caps & ZT_CAP_REWIND) != 0, c.rewinds);
            if (!c.rewinds) {
                EXPECT_EQ(caps & FilteredStream::kRewindCaps, 0u);
            }
            EXPECT_TRUE(cvtest::readAll(stream.get(), 333) == c.expected);
            if (!(caps & ZT_CAP_REWIND)) return;
            EXPECT_EQ(stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
            EXPECT_TRUE(cvtest::readAll(stream.get(), 333) == c.expected);
        });
        EXPECT_EQ(code, 0u);
    }
}

// A forward-only filter reaches a place ahead by reading through itself, and refuses a step back,
// a seek from the end and one into another segment (206).
TEST(FilteredStreamTravel, AForwardOnlyFilterSeeksAheadByReading) {
    ZtPtr<cvtest::ChunkedStream> file = cvtest::ChunkedStream::create(kData);
    ZtPtr<cvtest::PassThroughStream> filter(
        ztNew<cvtest::PassThroughStream>(file.get(), Travel::kForwardOnly));
    EXPECT_EQ(filter->seek(10, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 10);
    EXPECT_EQ(filter->seek(100, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 100);
    EXPECT_EQ(filter->seek(100, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 100);
    const size_t reads = file->readRequests.size();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->seek(99, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }),
              206u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->seek(-1, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT); }),
              206u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT); }), 206u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->seek(200, ZT_SEEK_BEGIN, 0); }), 206u);
    EXPECT_EQ(file->readRequests.size(), reads);
    EXPECT_TRUE(cvtest::readAll(filter.get()) == kData.substr(100));
    // Past the end: it stops there.
    EXPECT_EQ(filter->seek(5, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), static_cast<i64>(kData.size()));
}

}  // namespace filtered_stream_travel

}  // namespace
