// Deflate cut into parts compressed apart (ztdeflate_part, ParallelDeflateCompressStream): the
// joined parts decode with zlib, libdeflate and our decoder to the input, stay within 0.3 % of
// the one-run size, and a single part is the plain encoder's stream.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <thread>

#include "compression/parallel_deflate_compress_stream.h"
#include "deflate_codec_helpers.h"
#include "test_streams.h"

namespace {
namespace parallel_deflate_test {
namespace {

// Text, then binary-like bytes with repeats, then random bytes, then text again: every kind of
// block and matches across every cut.
Bytes mixedData(size_t n) {
    // The text third must not be empty, because the loop below copies from bytes already written.
    Bytes out = textCorpus(n / 3);
    u32 x = 99;
    while (out.size() < 2 * n / 3) {
        x = x * 1664525 + 1013904223;
        // The top byte of x picks the case: a multiple of 7 (37 of 256 values) adds a fresh byte,
        // the others copy the byte at half the current length. That index moves one step for two
        // bytes added, so a copied source byte tends to appear twice in a row. While the output
        // grows from n/3 to 2n/3, the source runs from n/6 to n/3, inside the text.
        out.push_back(static_cast<u8>((x >> 24) % 7 == 0 ? x >> 16 : out[out.size() / 2]));
    }
    auto r = cvtest::randomBytes(n / 12, 5);
    out.insert(out.end(), r.begin(), r.end());
    // The tail fills up to exactly n. For n = 600000 the pieces are 200000 text, 200000
    // binary-like, 50000 random and 150000 text, so the subtraction cannot wrap.
    Bytes tail = textCorpus(n - out.size());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The parts of `data` cut every `partSize` bytes, compressed one after another.
Bytes partsOf(const Bytes& data, u32 level, u32 partSize, i32 dataType) {
    Bytes out;
    size_t at = 0;
    // The body runs before the test, so empty data still yields one part, marked as the last, and
    // the result is a complete stream.
    do {
        const u32 n = static_cast<u32>(std::min<size_t>(partSize, data.size() - at));
        // The bytes just before the cut prime the part, at most 32768 of them, Deflate's window.
        // With parts of 40000, the first part has no dictionary and the second starts at 40000
        // with the bytes from 7232 on.
        const u32 dict = static_cast<u32>(std::min<size_t>(at, 32768));
        deflatePart(static_cast<u16>(level), data.data() + at - dict, dict, data.data() + at, n,
                    dataType, at + n == data.size(), out);
        at += n;
    } while (at < data.size());
    return out;
}

bool libdeflateInflate(const Bytes& in, size_t size, Bytes* out) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // The expected size is also the room given: a stream that decodes to more fails here instead
    // of growing the buffer.
    out->assign(size, 0);
    size_t got = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress(d, in.data(), in.size(), out->data(), out->size(), &got);
    libdeflate_free_decompressor(d);
    // Because the produced size is asked for, libdeflate also reports success for a shorter
    // result. Cutting the buffer to that size lets the caller's comparison catch it.
    out->resize(got);
    return rc == LIBDEFLATE_SUCCESS;
}

// A failed ASSERT leaves only this helper, so the calling test goes on with its next case; the
// label in what tells the cases apart.
void expectDecodes(const Bytes& packed, const Bytes& data, const std::string& what) {
    Bytes back;
    ASSERT_TRUE(zlibInflate(packed, &back)) << what;
    EXPECT_TRUE(back == data) << what;
    ASSERT_TRUE(libdeflateInflate(packed, data.size(), &back)) << what;
    EXPECT_TRUE(back == data) << what;
    ASSERT_EQ(ourInflate(packed, &back), 0) << what;
    EXPECT_TRUE(back == data) << what;
}

TEST(DeflateParts, JoinedPartsDecodeEverywhereAtEveryLevel) {
    const Bytes data = mixedData(600000);
    for (u32 level = 1; level <= 9; ++level) {
        // 600000 bytes give 15, 5 and 3 parts. The first size divides the data evenly, the others
        // leave a shorter last part, and 250001 puts the cuts at odd offsets.
        for (u32 partSize : {40000u, 131072u, 250001u}) {
            const std::string what =
                "level " + std::to_string(level) + " part " + std::to_string(partSize);
            expectDecodes(partsOf(data, level, partSize, 1), data, what);
        }
    }
}

TEST(DeflateParts, SizeStaysWithinAFractionOfOneRun) {
    // Data as the writer cuts it: parts of 1 MiB of the compiler-like and text kinds.
    const Bytes text = textCorpus(4 << 20);
    const Bytes mixed = mixedData(4 << 20);
    for (const Bytes* data : {&text, &mixed}) {
        for (u32 level : {1u, 6u, 9u}) {
            const Bytes whole = ourDeflate(*data, level);
            // The type is taken once from the whole data and given to each part, so no part's type
            // depends on where the cuts fall.
            const i32 type = ztget_data_type(data->data(), static_cast<u32>(data->size()));
            const Bytes parts = partsOf(*data, level, 1u << 20, type);
            // Four parts mean three cuts, and the bytes they add must fit the margin: a one-run
            // size of 1000000 allows at most 1003000.
            EXPECT_LE(static_cast<double>(parts.size()), whole.size() * 1.003)
                << "level " << level << ": " << parts.size() << " against " << whole.size();
            expectDecodes(parts, *data, "level " + std::to_string(level));
        }
    }
}

TEST(DeflateParts, OnePartIsThePlainStream) {
    for (const Bytes& data : {Bytes{}, Bytes{7}, textCorpus(5000), mixedData(200000)}) {
        for (u32 level : {1u, 4u, 9u}) {
            Bytes part;
            // With no dictionary and the last flag set, the part has nothing to join to, so it
            // must match the plain encoder byte for byte, even for empty and one-byte input.
            deflatePart(static_cast<u16>(level), nullptr, 0, data.data(),
                        static_cast<u32>(data.size()), -1, true, part);
            EXPECT_EQ(part, ourDeflate(data, level)) << data.size() << " level " << level;
        }
    }
}

TEST(DeflateParts, APartEndsOnAByteBoundaryWithAnEmptyStoredBlock) {
    const Bytes data = textCorpus(70000);
    for (u32 level : {1u, 9u}) {
        Bytes part;
        deflatePart(static_cast<u16>(level), nullptr, 0, data.data(), static_cast<u32>(data.size()),
                    1, false, part);
        ASSERT_GE(part.size(), 4u);
        // These are the stored block's length 0 and its complement, both 16-bit. They sit on whole
        // bytes, so the next part can be appended without shifting bits.
        EXPECT_EQ(Bytes(part.end() - 4, part.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
        // zlib reads it as a stream that goes on: every byte so far, no end.
        z_stream z{};
        // Negative window bits select raw Deflate, with no zlib header or checksum around the
        // data.
        inflateInit2(&z, -15);
        // The 16 spare bytes ensure that inflate stops because the input ran out, not because the
        // output was full.
        Bytes out(data.size() + 16);
        z.next_in = part.data();
        z.avail_in = static_cast<uInt>(part.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Z_OK rather than Z_STREAM_END shows that no block was marked final; a final block here
        // would make decoders ignore the parts after it.
        EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
        EXPECT_EQ(z.total_out, data.size());
        EXPECT_EQ(z.avail_in, 0u);
        inflateEnd(&z);
    }
}

TEST(DeflateParts, MatchesReachIntoTheDictionary) {
    // The part repeats its dictionary: primed, it packs to a few bytes.
    const Bytes dict = toBytes(cvtest::randomBytes(32768, 11));
    for (u32 level = 1; level <= 9; ++level) {
        Bytes part;
        // Dictionary and data are the same random bytes, so each byte's copy lies exactly 32768
        // back, the farthest distance Deflate can express. Random bytes do not shrink on their
        // own, so a size under 1000 proves that matches reach the whole window.
        deflatePart(static_cast<u16>(level), dict.data(), 32768, dict.data(), 32768, 0, true, part);
        EXPECT_LT(part.size(), 1000u) << "level " << level;
        // zlib, given the same dictionary, decodes the data again.
        z_stream z{};
        inflateInit2(&z, -15);
        // Without the dictionary the first match would point before the start of the output, and
        // inflate would refuse it.
        inflateSetDictionary(&z, dict.data(), 32768);
        Bytes out(40000);
        z.next_in = part.data();
        z.avail_in = static_cast<uInt>(part.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "level " << level;
        out.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_TRUE(out == dict) << "level " << level;
    }
}

// One way of cutting and feeding the same data; the expected bytes depend on partSize alone, not
// on threads or writePiece.
struct StreamCase {
    u32 threads;
    u32 partSize;
    u32 writePiece;
};

class ParallelDeflateStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ParallelDeflateStream, WritesOneStreamWithTheCombinedCrc) {
    const StreamCase c = GetParam();
    // Zero threads passes a null worker set, and the stream must still produce the same output.
    auto workers = c.threads ? std::make_shared<BlockWorkers>(c.threads) : nullptr;
    const Bytes data = mixedData(900000);
    auto target = VecStream::make();
    auto stream = ParallelDeflateCompressStream::create(target.get(), 6, workers, c.partSize);
    for (size_t at = 0; at < data.size(); at += c.writePiece) {
        const u32 n = static_cast<u32>(std::min<size_t>(c.writePiece, data.size() - at));
        EXPECT_EQ(stream->write(data.data() + at, n), n);
    }
    // flush ends the stream here: the last part is written, so the counters and the CRC can be
    // read, and a later write fails with ZT_E_NO_OBJECT.
    stream->flush();
    // Rounded up: 900000 bytes make 9 parts of 100000, 28 of 32768 and 2 of 450000. The exact
    // multiples must not add an empty part at the end.
    EXPECT_EQ(stream->getPartCount(), (data.size() + c.partSize - 1) / c.partSize);
    EXPECT_EQ(stream->getNormalBytes(), data.size());
    EXPECT_EQ(stream->getCompressBytes(), target->data.size());
    EXPECT_EQ(stream->getCrc32(), crc32(0, data.data(), static_cast<uInt>(data.size())));
    expectDecodes(target->data, data, "stream");
    // The same bytes whatever thread ran each part.
    const i32 type = ztget_data_type(data.data(), static_cast<u32>(data.size()));
    // The reference is built serially in this thread, so equality also proves that parts reach the
    // target in order. The parts have a floor of 32768 bytes, which no case here goes below.
    EXPECT_EQ(target->data, partsOf(data, 6, std::max(c.partSize, 32768u), type));
    EXPECT_EQ(cvtest::errorCode([&] { stream->write(data.data(), 1); }), ZT_E_NO_OBJECT);
}

// The write sizes do not line up with the parts: 7777 needs many writes for one part, while
// 1000000 delivers all 28 parts in one call. The last case has more workers than parts.
INSTANTIATE_TEST_SUITE_P(Cuts, ParallelDeflateStream,
                         ::testing::Values(StreamCase{0, 100000, 65536},
                                           StreamCase{3, 100000, 7777},
                                           StreamCase{4, 32768, 1000000},
                                           StreamCase{8, 450000, 450000}));

TEST(ParallelDeflateStreamEdges, SmallAndEmptyDataAreThePlainStream) {
    auto workers = std::make_shared<BlockWorkers>(2);
    for (const Bytes& data : {Bytes{}, textCorpus(100), textCorpus(65536)}) {
        auto target = VecStream::make();
        // The 65536-byte input fills one part exactly. It must still go out as the last part,
        // since ending it as an unfinished one would add an empty stored block and differ from the
        // plain stream.
        auto stream = ParallelDeflateCompressStream::create(target.get(), 9, workers, 65536);
        if (!data.empty()) stream->write(data.data(), static_cast<u32>(data.size()));
        stream->close();
        EXPECT_EQ(target->data, ourDeflate(data, 9)) << data.size();
        EXPECT_EQ(stream->getCrc32(), crc32(0, data.data(), static_cast<uInt>(data.size())));
    }
}

TEST(ParallelDeflateStreamEdges, ResetStartsAFreshStream) {
    auto workers = std::make_shared<BlockWorkers>(2);
    const Bytes first = mixedData(300000);
    const Bytes second = textCorpus(200000);
    auto target = VecStream::make();
    auto stream = ParallelDeflateCompressStream::create(target.get(), 5, workers, 50000);
    stream->write(first.data(), static_cast<u32>(first.size()));
    // Let go half-way: the parts in flight are dropped.
    auto again = VecStream::make();
    // The reset comes with no flush before it, while workers may still hold parts of the first
    // data. Neither their bytes nor their CRC may reach the new target.
    stream->reset(again.get(), 5, 0);
    stream->write(second.data(), static_cast<u32>(second.size()));
    stream->close();
    expectDecodes(again->data, second, "after reset");
    EXPECT_EQ(stream->getCrc32(), crc32(0, second.data(), static_cast<uInt>(second.size())));
}

TEST(ParallelDeflateStreamEdges, StreamsSharingPartBuffersWriteTheirOwnBytes) {
    // Streams one after another and side by side take their parts' buffers from one set: each
    // writes the bytes it writes alone, and the buffers come back to the set.
    auto workers = std::make_shared<BlockWorkers>(3);
    // The set keeps at most 16 buffers, fewer than the 20 parts (12 and 8) of the two streams run
    // side by side below.
    auto buffers = std::make_shared<PartBuffers>(16);
    const Bytes first = mixedData(700000);
    const Bytes second = textCorpus(450000);
    const i32 firstType = ztget_data_type(first.data(), static_cast<u32>(first.size()));
    const i32 secondType = ztget_data_type(second.data(), static_cast<u32>(second.size()));
    // Each call has its own stream and target and shares only the workers and the buffers, so it
    // can run on two threads at once.
    auto compress = [&](const Bytes& data) {
        auto target = VecStream::make();
        auto stream =
            ParallelDeflateCompressStream::create(target.get(), 7, workers, 60000, buffers);
        for (size_t at = 0; at < data.size(); at += 50000) {
            const u32 n = static_cast<u32>(std::min<size_t>(50000, data.size() - at));
            stream->write(data.data() + at, n);
        }
        stream->close();
        EXPECT_EQ(stream->getCrc32(), crc32(0, data.data(), static_cast<uInt>(data.size())));
        return target->data;
    };
    EXPECT_EQ(compress(first), partsOf(first, 7, 60000, firstType));
    EXPECT_GE(buffers->keptCount(), 2u);
    EXPECT_EQ(compress(second), partsOf(second, 7, 60000, secondType));
    Bytes inThread;
    std::thread other([&] { inThread = compress(first); });
    const Bytes here = compress(second);
    // The join must come before inThread is read, as the other thread writes it without a lock.
    other.join();
    EXPECT_EQ(inThread, partsOf(first, 7, 60000, firstType));
    EXPECT_EQ(here, partsOf(second, 7, 60000, secondType));
    EXPECT_LE(buffers->keptCount(), 16u);
}

TEST(ParallelDeflateStreamEdges, AFailingTargetStopsTheStream) {
    auto workers = std::make_shared<BlockWorkers>(2);
    const Bytes data = mixedData(400000);
    auto target = VecStream::make();
    target->writeLimit = 10;  // takes fewer bytes than offered
    auto stream = ParallelDeflateCompressStream::create(target.get(), 5, workers, 40000);
    // Both calls are inside the check because parts are compressed on workers, so the short write
    // may surface in write or only in flush.
    const u32 code = cvtest::errorCode([&] {
        stream->write(data.data(), static_cast<u32>(data.size()));
        stream->flush();
    });
    EXPECT_EQ(code, ZT_E_SHORT_WRITE);
    // After the failure the stream stays closed to writes, with the same code as after a normal
    // end.
    EXPECT_EQ(cvtest::errorCode([&] { stream->write(data.data(), 1); }), ZT_E_NO_OBJECT);
}

}  // namespace

}  // namespace parallel_deflate_test
}  // namespace
