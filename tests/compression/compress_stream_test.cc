/*
 * Drives CompressStream over in-memory streams: the stored form, which passes bytes through
 * unchanged, the factory that picks a codec by method number, and the way an exception travels
 * from a wrapped stream through a codec to the caller. Refusals are compared by numeric code
 * through cvtest::errorCode. The last test keeps the entire exception instead, with thrownBy,
 * because there the message has to survive as well.
 */
#include "compression/compress_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compression/lzma_compress_stream.h"
#include "compression/zos_cmpsc_extract_stream.h"
#include "support/test_support.h"
#include "test_streams.h"

namespace {
namespace compress_stream_test {
namespace {

TEST(CompressStream, StoredCompressingCountsBytes) {
    auto out = VecStream::make();
    auto s = CompressStream::create(out.get(), true);
    EXPECT_EQ(s->write("0123456789", 10), 10u);
    EXPECT_EQ(s->getCompressBytes(), 10u);
    EXPECT_EQ(s->getNormalBytes(), 10u);
    EXPECT_EQ(s->tell(), 10);
    // Ten bytes in and ten bytes out save nothing, and that is a ratio of 0 here, not 1.
    EXPECT_EQ(s->getCompressRatio(), 0.0f);
    EXPECT_EQ(out->str(), "0123456789");
    EXPECT_TRUE(s->isCompressing());
    EXPECT_EQ(s->getCompressMethodID(), 0u);
}

TEST(CompressStream, WrongDirectionAndClosedStreamAreRefused) {
    auto mem = VecStream::make(std::string("abc"));
    auto comp = CompressStream::create(mem.get(), true);
    char b[4];
    EXPECT_EQ(cvtest::errorCode([&] { comp->read(b, 3); }), 207u);
    auto ext = CompressStream::create(mem.get(), false);
    EXPECT_EQ(cvtest::errorCode([&] { ext->write("x", 1); }), 208u);
    ext->close();
    EXPECT_FALSE(ext->isOpen());
    EXPECT_EQ(cvtest::errorCode([&] { ext->read(b, 1); }), 201u);
    // The stream is closed by now, yet setSize must answer its own 209 and not the 201 that read
    // gives.
    EXPECT_EQ(cvtest::errorCode([&] { ext->setSize(1); }), 209u);
}

TEST(CompressStream, ShortWriteOfWrappedStreamIs202) {
    auto out = VecStream::make();
    out->writeLimit = 3;
    auto s = CompressStream::create(out.get(), true);
    EXPECT_EQ(cvtest::errorCode([&] { s->write("0123456789", 10); }), 202u);
}

TEST(CompressStream, SeekToBeginningRestartsExtraction) {
    auto in = VecStream::make(std::string("xxhello"));
    // Extraction starts where the wrapped stream stands, not at its offset 0. The first read takes
    // "hello" from offset 2; after the seek to 0 the next read must begin at the "h" again, so the
    // rewind has to return to offset 2 and not to the "xx" before it.
    in->pos = 2;
    auto s = CompressStream::create(in.get(), false);
    char b[8] = {};
    EXPECT_EQ(s->read(b, 5), 5u);
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(s->getNormalBytes(), 0u);
    EXPECT_EQ(s->read(b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), "hel");
    EXPECT_EQ(cvtest::errorCode([&] { s->seek(5, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT); }), 206u);
    EXPECT_EQ(cvtest::errorCode([&] { s->seek(0, ZT_SEEK_CURRENT, 3); }), 206u);
    // The same rewind that worked above now gives 206, since it depends on the wrapped stream
    // being able to seek.
    in->seekable = false;
    EXPECT_EQ(cvtest::errorCode([&] { s->seek(0, ZT_SEEK_BEGIN, 0); }), 206u);
}

TEST(CompressStream, StatusFlagsDropWhatTheDirectionCannotDo) {
    auto mem = VecStream::make();
    auto comp = CompressStream::create(mem.get(), true);
    auto ext = CompressStream::create(mem.get(), false);
    EXPECT_EQ(comp->getStat(nullptr), u32{ZT_CAP_WRITE | ZT_CAP_REWIND});
    EXPECT_EQ(ext->getStat(nullptr), u32{ZT_CAP_READ | ZT_CAP_REWIND | ZT_CAP_READ2});
    EXPECT_NE(comp->getInterface(ZT_IID_COMPRESS_STREAM), nullptr);
    EXPECT_NE(comp->getInterface(ZT_CID_COMPRESS_STREAM), nullptr);
    EXPECT_EQ(comp->getInterface(ZT_IID_HASH), nullptr);
}

TEST(CompressStreamFactory, RefusesBadCallsAndUnknownMethods) {
    auto mem = VecStream::make();
    struct Case {
        bool compressing;
        ZT_COMPRESS_METHOD method;
        u32 code;
    } cases[] = {{true, ZT_COMPRESS_METHOD(6), 104},   {false, ZT_COMPRESS_METHOD(16), 104},
                 {false, ZT_COMPRESS_METHOD(97), 104}, {true, ZT_COMPRESS_METHOD(1), 104},
                 {true, ZT_COMPRESS_METHOD(7), 104},   {false, ZT_COMPRESS_METHOD(200), 104}};
    // A method can be valid in one direction only: 1 and 6 are refused here for compressing, while
    // the last test extracts with both.
    for (const auto& c : cases) {
        EXPECT_EQ(cvtest::errorCode([&] {
                      CompressStream::create(fakeSession(), mem.get(), c.compressing, c.method, 5,
                                             0, 0x8000);
                  }),
                  c.code)
            << c.method;
    }
    // Method 0 is one the factory accepts, as the next test shows, so 104 here is for the null
    // session and, below, for the null stream.
    EXPECT_EQ(cvtest::errorCode([&] {
                  CompressStream::create(nullptr, mem.get(), true, ZT_COMPRESS_METHOD(0), 0, 0, 0);
              }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] {
                  CompressStream::create(fakeSession(), nullptr, true, ZT_COMPRESS_METHOD(0), 0, 0,
                                         0);
              }),
              104u);
}

TEST(CompressStreamFactory, StoredMethodIsThePassThrough) {
    auto mem = VecStream::make();
    auto s = ztCreateCompressStreamEx(fakeSession(), mem.get(), true, ZT_COMPRESS_METHOD(0), 0, 0,
                                      0x8000);
    EXPECT_EQ(s->write("ab", 2), 2u);
    // The bytes are looked for with s still open, so the pass-through must hand them on inside
    // write and not keep them for close.
    EXPECT_EQ(mem->str(), "ab");
}

// A stream whose reads and writes fail with a message of their own.
struct FailingStream : VecStream {
    u32 read(void*, u32) override { throw ZtException(ZT_E_FILE, L"disk gone"); }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_FILE, L"disk gone"); }
};

// The exception `f` throws, or code 0 when it throws none.
template <class F>
ZtException thrownBy(F&& f) {
    try {
        f();
    } catch (const ZtException& e) {
        return e;
    }
    // A run that throws nothing then fails the comparison with ZT_E_FILE instead of passing
    // unseen. Exceptions of other types are not caught here.
    return ZtException(0);
}

TEST(CompressStream, CodecCallbackFailuresArriveWithTheirMessage) {
    ZtPtr<FailingStream> failing(ztNew<FailingStream>());
    std::string text(70000, 'a');
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    auto extractWith = [&](u32 method, u16 options) {
        // The two parameters are copied because they are gone by the time the case runs; the
        // failing stream is captured by reference and outlives the cases.
        return [&, method, options] {
            auto s = CompressStream::create(fakeSession(), failing.get(), false,
                                            ZT_COMPRESS_METHOD(method), 0, options, 0x8000);
            auto out = VecStream::make();
            s->copyTo(out.get(), ~u64(0), nullptr, nullptr);
        };
    };
    auto compressWith = [&](u32 method, u16 level) {
        return [&, method, level] {
            auto s = CompressStream::create(fakeSession(), failing.get(), true,
                                            ZT_COMPRESS_METHOD(method), level, 0, 0x8000);
            // The 70000 equal bytes pack into very little, so a codec may hold its output back
            // until the end. The failing write can then happen in write or only in close, and both
            // belong to the run.
            s->write(text.data(), static_cast<u32>(text.size()));
            s->close();
        };
    };
    const Case cases[] = {
        {"Deflate copyTo", extractWith(8, 0)},
        {"Deflate64 copyTo", extractWith(9, 0)},
        {"Shrink", extractWith(1, 0)},
        {"Implode", extractWith(6, 0)},
        {"Norl Implode", extractWith(10, 0)},
        {"LZMA", extractWith(14, 0)},
        {"Unix compress", extractWith(0x10000, 0)},
        {"Deflate read",
         [&] {
             auto s = CompressStream::create(fakeSession(), failing.get(), false,
                                             ZT_COMPRESS_DEFLATE, 0, 0, 0x8000);
             char b[16];
             s->read(b, sizeof(b));
         }},
        {"z/OS CMPSC read",
         [&] {
             auto s = ZOS_CMPSCExtractStream::create(failing.get(), ~u64(0));
             char b[16];
             s->read(b, sizeof(b));
         }},
        {"Deflate compress", compressWith(8, 5)},
        {"Norl Implode compress", compressWith(10, 4096)},
        {"LZMA compress from a failing source",
         [&] {
             auto out = VecStream::make();
             auto s = LZMACompressStream::create(out.get(), 5, 0);
             // Here the failing side is the source and out works, so the exception enters through
             // the compressor's input; in the two compress cases above it enters through the
             // output.
             s->copyFrom(failing.get(), 100, nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZtException e = thrownBy(c.run);
        EXPECT_EQ(e.code, ZT_E_FILE);
        EXPECT_EQ(std::wstring(e.message.c_str()), L"disk gone");
    }
}

}  // namespace

}  // namespace compress_stream_test
}  // namespace
