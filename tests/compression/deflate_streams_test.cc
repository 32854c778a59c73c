/*
 * Checks the Deflate and Deflate64 compression and extraction streams, with in-memory streams on
 * the wrapped side. compressWith pushes data through a compressor and returns what reached the
 * memory stream, while readAll pulls from an extractor until a read gives 0. copyThrough runs one
 * copyTo and keeps its output, counts, error code and read sizes, so that extractors made with and
 * without known sizes can be compared. Failures are compared as the numbers cvtest::errorCode
 * returns, with 0 for success. Compressed output is complete only once the compressor has been
 * closed, flushed or released.
 */
#include <gtest/gtest.h>

#include <thread>

#include "compression/deflate_compress_stream.h"
#include "compression/deflate_extract_stream.h"
#include "compression/norl_compress_stream.h"
#include "compression/norl_extract_stream.h"
#include "deflate_codec_helpers.h"
#include "support/test_support.h"
#include "test_streams.h"

namespace {
namespace deflate_streams_test {
namespace {

// The byte counts are checked after close(), because the coder may hold output back until then.
// piece must not be 0, or the position would never advance. Empty data makes no write at all and
// goes straight to close().
Bytes compressWith(const Bytes& data, ZT_COMPRESS_METHOD method, u16 level, u16 options,
                   size_t piece = 10000) {
    auto out = VecStream::make();
    {
        // The compressor lives in an inner scope, so it is released before out->data is copied and
        // anything it does on release is part of the result.
        auto s =
            CompressStream::create(fakeSession(), out.get(), true, method, level, options, 0x8000);
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            // The last piece is whatever remains: 2000 bytes in pieces of 777 go out as 777, 777
            // and 446.
            u32 n = static_cast<u32>(std::min(piece, data.size() - pos));
            EXPECT_EQ(s->write(data.data() + pos, n), n);
        }
        s->close();
        EXPECT_EQ(s->getNormalBytes(), data.size());
        EXPECT_EQ(s->getCompressBytes(), out->data.size());
    }
    return out->data;
}

// A read may return less than pull and the loop goes on; only 0 ends it. An exception from read()
// passes through to the caller, which the tests of damaged data depend on.
Bytes readAll(ZtStream* s, u32 pull) {
    Bytes out;
    std::vector<u8> buf(pull);
    for (;;) {
        u32 n = s->read(buf.data(), pull);
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// Random bytes hardly compress, so placing them inside the text makes the coder cope with both
// kinds of data and with the change between them in one stream. The text must have at least 30000
// bytes for the insert position to be valid.
Bytes sample() {
    Bytes d = textCorpus(90000);
    auto r = cvtest::randomBytes(20000, 5);
    d.insert(d.begin() + 30000, r.begin(), r.end());
    return d;
}

// Neither the options value nor the size of the writes may change the output, so both calls are
// held against one reference: default pieces with options 0, and 777-byte pieces with options 2.
TEST(DeflateStreams, BothCompressClassesGiveTheCodecsBytes) {
    Bytes data = sample();
    for (ZT_COMPRESS_METHOD method : {ZT_COMPRESS_DEFLATE, ZT_COMPRESS_DEFLATE64}) {
        // 9 is the ZIP method number of Deflate64, so the flag is true in the second round only.
        Bytes expected = ourDeflate(data, 6, method == 9);
        EXPECT_EQ(compressWith(data, method, 6, 0), expected) << method;
        EXPECT_EQ(compressWith(data, method, 6, 2, 777), expected) << method;
    }
    // Level 0 means 5, levels above 9 mean 9.
    EXPECT_EQ(compressWith(data, ZT_COMPRESS_METHOD(8), 0, 0), ourDeflate(data, 5));
    EXPECT_EQ(compressWith(data, ZT_COMPRESS_METHOD(8), 12, 2), ourDeflate(data, 9));
}

TEST(DeflateStreams, EmptyInputFinishesIntoTheEmptyStream) {
    for (u16 options : {0, 2}) {
        auto out = VecStream::make();
        auto s = CompressStream::create(fakeSession(), out.get(), true, ZT_COMPRESS_METHOD(8), 5,
                                        options, 0x8000);
        s->close();
        // The ten bits of an empty Deflate stream: 1 for the final block, 01 for fixed codes and
        // seven zero bits for the end-of-block code, padded to two bytes.
        EXPECT_EQ(out->data, (Bytes{0x03, 0x00}));
    }
    auto out = VecStream::make();
    auto s = DeflateCompressStream::create(out.get(), ZT_COMPRESS_METHOD(8), 5);
    // The first flush() already finishes the data, so the second must add nothing.
    s->flush();
    s->flush();
    EXPECT_EQ(out->data, (Bytes{0x03, 0x00}));
    // After the final block there is no place for more data, so a write is refused with 102.
    EXPECT_EQ(cvtest::errorCode([&] { s->write("x", 1); }), 102u);
}

TEST(DeflateStreams, ReleasingAnUnfinishedCompressorStillFinishesItsData) {
    auto out = VecStream::make();
    Bytes data = textCorpus(5000);
    {
        // No close() or flush() follows: the end of this scope releases the compressor, which must
        // then write its remaining data. That works only because the wrapped stream is declared
        // outside and lives longer.
        auto s = DeflateCompressStream::create(out.get(), ZT_COMPRESS_METHOD(8), 9);
        s->write(data.data(), static_cast<u32>(data.size()));
    }
    Bytes back;
    ASSERT_TRUE(zlibInflate(out->data, &back));
    EXPECT_EQ(back, data);
}

TEST(DeflateStreams, ShortWriteOfTheWrappedStreamIs202) {
    // Random data stays about as large when compressed, so far more than the 100 bytes of
    // writeLimit must go out.
    Bytes data = toBytes(cvtest::randomBytes(300000, 2));
    for (u16 options : {0, 2}) {
        auto out = VecStream::make();
        out->writeLimit = 100;
        auto s = CompressStream::create(fakeSession(), out.get(), true, ZT_COMPRESS_METHOD(8), 1,
                                        options, 0x8000);
        // Output may be held back until the end, so the error can come from write() or from
        // close(); both are inside the checked call.
        EXPECT_EQ(cvtest::errorCode([&] {
                      s->write(data.data(), static_cast<u32>(data.size()));
                      s->close();
                  }),
                  202u);
    }
}

TEST(DeflateStreams, ExtractByReadCopyToAndStreamRecordAlike) {
    Bytes data = sample();
    for (ZT_COMPRESS_METHOD method : {ZT_COMPRESS_DEFLATE, ZT_COMPRESS_DEFLATE64}) {
        Bytes packed = ourDeflate(data, 7, method == 9);
        for (u16 options : {0, 2}) {
            // Single-byte reads make the decoder stop and resume after each output byte, while
            // 65536 lets it fill large buffers.
            for (u32 pull : {1u, 65536u}) {
                if (pull == 1 && method == 9) continue;  // one pass of single-byte reads is enough
                auto in = VecStream::make(packed);
                auto s = CompressStream::create(fakeSession(), in.get(), false, method, 0, options,
                                                0x8000);
                EXPECT_EQ(readAll(s.get(), pull), data) << method << " " << options << " " << pull;
                EXPECT_EQ(s->getNormalBytes(), data.size());
            }
            // The reads above have used up their streams, so the copy gets a new pair.
            auto in = VecStream::make(packed);
            auto s =
                CompressStream::create(fakeSession(), in.get(), false, method, 0, options, 0x8000);
            auto target = VecStream::make();
            u64 r = 0, w = 0;
            s->copyTo(target.get(), ZT_ALL, &r, &w);
            EXPECT_EQ(target->data, data);
            EXPECT_EQ(w, data.size());
            // With options 2 both counts are thus the unpacked size, and r says nothing about how
            // much packed data was consumed.
            EXPECT_EQ(r, options == 0 ? packed.size()
                                      : data.size());  // the incremental copy counts what it read
        }
        auto in = VecStream::make(packed);
        auto n = NorlExtractStream::create(in.get(), method, 0x8000);
        EXPECT_EQ(readAll(n.get(), 3000), data);
    }
}

// An extractor that reads its input in blocks takes in bytes beyond the end of the data. It has to
// give them back, so that whoever uses the wrapped stream next finds the following bytes at
// packed.size().
TEST(DeflateStreams, ReadingLeavesTheWrappedStreamRightAfterTheData) {
    Bytes data = textCorpus(20000);
    Bytes packed = ourDeflate(data, 9);
    Bytes withTail = packed;
    const std::string tail = "NEXT-ITEM-HEADER";
    withTail.insert(withTail.end(), tail.begin(), tail.end());
    for (int kind = 0; kind < 2; ++kind) {
        auto in = VecStream::make(withTail);
        ZtPtr<ZtStream> s;
        if (kind == 0)
            s = DeflateExtractStream::create(in.get(), ZT_COMPRESS_METHOD(8), false);
        else
            s = NorlExtractStream::create(in.get(), ZT_COMPRESS_METHOD(8), 0x8000);
        EXPECT_EQ(readAll(s.get(), 4096), data);
        EXPECT_EQ(in->pos, packed.size()) << kind;
        // getCompressBytes() is reached through CompressStream, so the cast is valid only while
        // both extractor classes derive from it.
        auto* cs = static_cast<CompressStream*>(s.get());
        // The two classes count differently here: DeflateExtractStream includes the 16 tail bytes
        // it took in, although the position was set back, while NorlExtractStream counts the
        // Deflate data alone.
        EXPECT_EQ(cs->getCompressBytes(), kind == 0 ? withTail.size() : packed.size());
    }
}

TEST(DeflateStreams, BadAndTruncatedDataThrow404And405) {
    Bytes packed = ourDeflate(textCorpus(50000), 6);
    // Half of a valid stream never reaches its final end-of-block code, so the decoder runs out of
    // input (405) without meeting an invalid code.
    Bytes truncated(packed.begin(), packed.begin() + packed.size() / 2);
    // The low three bits of 0x07 are the final-block bit and block type 3, which Deflate does not
    // define, hence 404.
    Bytes blockType3 = {0x07, 0x00};
    struct Case {
        const Bytes* data;
        u32 code;
    } cases[] = {{&truncated, 405}, {&blockType3, 404}};
    for (const auto& c : cases) {
        for (u16 options : {0, 2}) {
            auto in = VecStream::make(*c.data);
            auto s = CompressStream::create(fakeSession(), in.get(), false, ZT_COMPRESS_METHOD(8),
                                            0, options, 0x8000);
            EXPECT_EQ(cvtest::errorCode([&] { readAll(s.get(), 1000); }), c.code);
            auto in2 = VecStream::make(*c.data);
            auto s2 = CompressStream::create(fakeSession(), in2.get(), false, ZT_COMPRESS_METHOD(8),
                                             0, options, 0x8000);
            // With no target and no counters the data still has to be decoded, so the same error
            // must appear. New streams are used because the first pair has already failed.
            EXPECT_EQ(cvtest::errorCode([&] { s2->copyTo(nullptr, ZT_ALL, nullptr, nullptr); }),
                      c.code);
        }
        auto in = VecStream::make(*c.data);
        auto n = NorlExtractStream::create(in.get(), ZT_COMPRESS_METHOD(8), 0x8000);
        EXPECT_EQ(cvtest::errorCode([&] { readAll(n.get(), 1000); }), c.code);
    }
}

// Each call has a single bad argument, either a null wrapped stream or a method number other than
// 8 and 9, so 104 can be put down to that argument.
TEST(DeflateStreams, CreateRefusesBadArguments) {
    auto mem = VecStream::make();
    EXPECT_EQ(cvtest::errorCode(
                  [&] { DeflateCompressStream::create(nullptr, ZT_COMPRESS_METHOD(8), 5); }),
              104u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { DeflateCompressStream::create(mem.get(), ZT_COMPRESS_METHOD(10), 5); }),
              104u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { DeflateExtractStream::create(mem.get(), ZT_COMPRESS_METHOD(7), false); }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] {
                  NorlCompressStream::create(mem.get(), ZT_COMPRESS_METHOD(11), 5, 0, 0x8000);
              }),
              104u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { NorlExtractStream::create(mem.get(), ZT_COMPRESS_METHOD(7), 0x8000); }),
              104u);
}

}  // namespace

namespace {

TEST(DeflateStreams, SeekToStartRestartsDecodingAndNullTargetOnlyCounts) {
    Bytes data = textCorpus(30000);
    Bytes packed = ourDeflate(data, 5);
    auto in = VecStream::make(packed);
    auto s = DeflateExtractStream::create(in.get(), ZT_COMPRESS_DEFLATE, false);
    u8 buf[100];
    ASSERT_EQ(s->read(buf, 100), 100u);
    // The decoder is in the middle of the data here. A restart must reset its state and its output
    // count and also move the wrapped stream back, or the full read below would not match.
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(s->getNormalBytes(), 0u);
    EXPECT_EQ(readAll(s.get(), 7000), data);

    auto in2 = VecStream::make(packed);
    auto s2 = DeflateExtractStream::create(in2.get(), ZT_COMPRESS_DEFLATE, false);
    u64 r = 0, w = 0;
    s2->copyTo(nullptr, ZT_ALL, &r, &w);
    EXPECT_EQ(w, data.size());
    EXPECT_EQ(r, packed.size());
}

TEST(DeflateStreams, IndependentStreamsRunOnParallelThreads) {
    std::vector<std::thread> threads;
    // The threads share only this vector. It has its full size before they start and each writes
    // its own element, so no lock is needed; std::vector<bool> would not do, since its elements
    // share bytes.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &ok] {
            Bytes data = textCorpus(60000 + 1000 * t);
            auto mem = VecStream::make();
            // Odd t takes Deflate64, and the levels for t = 0 to 3 are 1, 3, 5 and 7.
            auto c = DeflateCompressStream::create(
                mem.get(), t % 2 ? ZT_COMPRESS_DEFLATE64 : ZT_COMPRESS_DEFLATE,
                static_cast<u16>(1 + 2 * t));
            c->write(data.data(), static_cast<u32>(data.size()));
            c->close();
            // The extractor reads from the wrapped stream's current position, so this has to be
            // the start of the compressed data.
            mem->pos = 0;
            auto x = NorlExtractStream::create(
                mem.get(), t % 2 ? ZT_COMPRESS_DEFLATE64 : ZT_COMPRESS_DEFLATE, 0x8000);
            ok[t] = readAll(x.get(), 4096) == data;
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace

namespace {

// A wrapped stream that notes the size of every read asked of it.
class AskingStream : public VecStream {
public:
    std::vector<u32> asks;
    // Hides VecStream::make, so that callers get the type that records its reads.
    static ZtPtr<AskingStream> make(const Bytes& bytes) {
        ZtPtr<AskingStream> s(ztNew<AskingStream>());
        s->data = bytes;
        return s;
    }
    u32 read(void* buffer, u32 length) override {
        // Noted before the read itself, so it is the length asked for, even if fewer bytes come
        // back.
        asks.push_back(length);
        return VecStream::read(buffer, length);
    }
};

// Holds copies, so two runs can be compared after their streams are gone.
struct Copied {
    u32 code = 0;
    Bytes out;
    u64 read = 0;
    u64 written = 0;
    std::vector<u32> asks;
};

// compressed and normal are used only when sized is true.
Copied copyThrough(const Bytes& packed, ZT_COMPRESS_METHOD method, bool sized, u64 compressed,
                   u64 normal) {
    Copied c;
    auto in = AskingStream::make(packed);
    auto target = VecStream::make();
    ZtPtr<DeflateExtractStream> s =
        sized ? DeflateExtractStream::createSized(in.get(), method, compressed, normal)
              : DeflateExtractStream::create(in.get(), method, false);
    // errorCode turns a failure into a number, so the output written before an error is still
    // collected below.
    c.code = cvtest::errorCode([&] { s->copyTo(target.get(), ZT_ALL, &c.read, &c.written); });
    c.out = target->data;
    c.asks = in->asks;
    return c;
}

// Data of known sizes is read whole and decoded in one step; whatever the sizes say, the output,
// the counts and the errors are those of the push form, which takes over where the sizes do not
// hold or are too large.
TEST(DeflateStreams, SizedCopyDecodesInOneStepAndOtherwiseAsThePushForm) {
    const Bytes data = sample();
    const Bytes packed = ourDeflate(data, 6);
    const Bytes packed64 = ourDeflate(data, 6, true);
    Bytes trailing = packed;
    for (char ch : std::string("NEXT-ITEM")) trailing.push_back(static_cast<u8>(ch));
    const Bytes truncated(packed.begin(), packed.begin() + packed.size() / 2);
    const Bytes blockType3 = {0x07, 0x00};
    const u64 n = data.size();
    // Only the stated size goes above this limit in the cases below; the data itself stays small,
    // so no huge buffer is needed to test the switch to the push form.
    const u64 limit = DeflateExtractStream::kWholeLimit;
    struct Case {
        const char* name;
        const Bytes* packed;
        ZT_COMPRESS_METHOD method;
        u64 compressed;
        u64 normal;
        bool readWhole;  // the whole data is asked for at once
        u32 code;
    } cases[] = {
        {"exact", &packed, ZT_COMPRESS_DEFLATE, packed.size(), n, true, 0},
        {"exact, Deflate64", &packed64, ZT_COMPRESS_DEFLATE64, packed64.size(), n, true, 0},
        {"more output than said", &packed, ZT_COMPRESS_DEFLATE, packed.size(), n - 1, true, 0},
        {"less output than said", &packed, ZT_COMPRESS_DEFLATE, packed.size(), n + 99, true, 0},
        {"more input than said", &packed, ZT_COMPRESS_DEFLATE, packed.size() - 9, n, true, 0},
        {"less input than said", &packed, ZT_COMPRESS_DEFLATE, packed.size() + 9, n, true, 0},
        {"bytes after the data", &trailing, ZT_COMPRESS_DEFLATE, trailing.size(), n, true, 0},
        {"truncated", &truncated, ZT_COMPRESS_DEFLATE, truncated.size(), n, true, 405},
        {"block type 3", &blockType3, ZT_COMPRESS_DEFLATE, 2, n, true, 404},
        {"output above the limit", &packed, ZT_COMPRESS_DEFLATE, packed.size(), limit + 1, false,
         0},
        {"input above the limit", &packed, ZT_COMPRESS_DEFLATE, limit + 1, n, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run without sizes is the reference for everything the sized run gives back.
        Copied pushed = copyThrough(*c.packed, c.method, false, 0, 0);
        Copied sized = copyThrough(*c.packed, c.method, true, c.compressed, c.normal);
        EXPECT_EQ(sized.code, c.code);
        EXPECT_EQ(sized.code, pushed.code);
        if (c.code == 0) {
            // Only the cases that succeed give the full data. Those that fail are held to the
            // partial output of the push form instead.
            EXPECT_EQ(sized.out, data);
        }
        EXPECT_EQ(sized.out, pushed.out);
        EXPECT_EQ(sized.read, pushed.read);
        EXPECT_EQ(sized.written, pushed.written);
        // asks[0] below needs at least one entry, so the test stops here if nothing was read.
        ASSERT_FALSE(sized.asks.empty());
        // A whole read asks for one byte more than the stated size: 3 for the block type 3 case,
        // which states 2. Where a size is above the limit, the first request must be the push
        // form's own.
        EXPECT_EQ(sized.asks[0], c.readWhole ? c.compressed + 1 : pushed.asks[0]);
    }
}

}  // namespace

namespace {

// A stream with sizes starts its pull form at the first read: reading, restarting and copying
// work as without sizes.
TEST(DeflateStreams, SizedStreamsReadRestartAndCopy) {
    const Bytes data = sample();
    const Bytes packed = ourDeflate(data, 5);
    auto in = VecStream::make(packed);
    auto s = DeflateExtractStream::createSized(in.get(), ZT_COMPRESS_DEFLATE, packed.size(),
                                               data.size());
    EXPECT_EQ(readAll(s.get(), 3000), data);
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(readAll(s.get(), 70000), data);
    // The read before has consumed everything, so without this restart the copy would not begin at
    // the first byte.
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    auto target = VecStream::make();
    s->copyTo(target.get(), ZT_ALL, nullptr, nullptr);
    EXPECT_EQ(target->data, data);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { DeflateExtractStream::createSized(nullptr, ZT_COMPRESS_DEFLATE, 1, 1); }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] {
                  DeflateExtractStream::createSized(in.get(), ZT_COMPRESS_METHOD(7), 1, 1);
              }),
              104u);
}

}  // namespace

}  // namespace deflate_streams_test
}  // namespace
