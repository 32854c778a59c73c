// BZip2 streams (ZIP method 12) over libbz2: levels, concatenated streams, faults, and
// interoperability with 7zz, Python's zipfile and bsdtar.
#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/bzip2_blocks.h"
#include "compression/bzip2_compress_stream.h"
#include "compression/bzip2_extract_stream.h"
#include "support/test_support.h"

namespace {

std::string extractBzip2(const std::string& raw, u32 readSize = 32768) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    ZtPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), 32768);
    std::string out;
    std::vector<char> buf(readSize);
    for (;;) {
        u32 n = s->read(buf.data(), readSize);
        if (n == 0) break;
        out.append(buf.data(), n);
    }
    EXPECT_EQ(s->read(buf.data(), readSize), 0u);  // stays at the end
    EXPECT_EQ(s->getNormalBytes(), out.size());
    return out;
}

TEST(BZip2Streams, LevelsPickTheBlockSize) {
    std::string plain = sampleText(10000, 1);
    struct Case {
        u16 level;
        char blockDigit;
    } cases[] = {{0, '9'}, {10, '9'}, {1, '1'}, {5, '5'}};
    for (const Case& c : cases) {
        std::string raw = compressOurs(12, c.level, 0, plain);
        EXPECT_EQ(raw.substr(0, 4), std::string("BZh") + c.blockDigit) << c.level;
        EXPECT_TRUE(extractBzip2(raw) == plain);
    }
    std::string empty = compressOurs(12, 9, 0, "");
    EXPECT_EQ(empty.substr(0, 3), "BZh");
    EXPECT_EQ(extractBzip2(empty), "");
}

TEST(BZip2Streams, ConcatenatedStreamsDecodeAsOne) {
    std::string a = sampleText(30000, 2), b = sampleText(20000, 3);
    std::string raw = compressOurs(12, 1, 0, a) + compressOurs(12, 9, 0, b);
    EXPECT_TRUE(extractBzip2(raw, 777) == a + b);
}

TEST(BZip2Streams, BytesAfterTheLastStreamAreTrailingGarbageAsForBzip2) {
    std::string a = sampleText(3000, 7), b = sampleText(2000, 8);
    std::string raw = compressOurs(12, 9, 0, a) + compressOurs(12, 9, 0, b);
    // What cannot begin another stream ends the data, as `bzip2 -dc` ignores it.
    for (const std::string& tail :
         {std::string("garbage\n"), std::string(100, '\0'), std::string("\n"), std::string("BZx")})
        EXPECT_TRUE(extractBzip2(raw + tail) == a + b) << tail.size();
    // A stream that begins and breaks off is damage.
    for (const std::string& tail : {std::string("B"), std::string("BZh"), std::string("BZh91")})
        EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(raw + tail); }), ZT_E_TRUNCATED) << tail;
}

TEST(BZip2Streams, DamageIsReportedNeverTakenForTheEnd) {
    std::string plain = sampleText(50000, 4);
    std::string raw = compressOurs(12, 9, 0, plain);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(raw.substr(0, raw.size() / 2)); }),
              ZT_E_TRUNCATED);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(raw.substr(0, raw.size() - 1)); }),
              ZT_E_TRUNCATED);
    std::string flipped = raw;
    flipped[raw.size() / 2] ^= 0x10;
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(flipped); }), ZT_E_BAD_DATA);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2("PK not bzip2 at all"); }), ZT_E_CODEC_RUN);
    EXPECT_EQ(cvtest::errorCode([&] { extractBzip2(""); }), ZT_E_TRUNCATED);
}

TEST(BZip2Streams, ShortWritesAndClosedStreams) {
    ZtPtr<VecStream> out = VecStream::make();
    out->writeLimit = 10;
    ZtPtr<BZip2CompressStream> c = BZip2CompressStream::create(out.get(), 9, 32768);
    std::string plain = sampleText(5000, 5);
    c->write(plain.data(), static_cast<u32>(plain.size()));
    EXPECT_EQ(cvtest::errorCode([&] { c->close(); }), ZT_E_SHORT_WRITE);
    EXPECT_EQ(cvtest::errorCode([&] { c->write("x", 1); }), ZT_E_STREAM_CLOSED);

    ZtPtr<VecStream> in = VecStream::make(compressOurs(12, 9, 0, plain));
    ZtPtr<BZip2ExtractStream> x = BZip2ExtractStream::create(in.get(), 32768);
    char b[8];
    EXPECT_EQ(x->read(b, 0), 0u);
    EXPECT_EQ(in->pos, 0u);  // a zero-length read reads nothing
    x->close();
    EXPECT_EQ(cvtest::errorCode([&] { x->read(b, 8); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(cvtest::errorCode([&] { BZip2ExtractStream::create(nullptr, 10); }),
              ZT_E_BAD_ARGUMENT);
}

// What a decode gives: the data read until it ended or failed, and the failure's code (0: none).
struct Outcome {
    std::string data;
    u32 code = 0;
};

// Decodes `raw` over a stream that can seek (the blocks go to three threads, however many
// processors this machine has) or cannot (one thread), reading `readSize` bytes at a time from
// input handed out `inChunk` bytes per read.
Outcome decodeBzip2(const std::string& raw, bool seekable, u32 readSize, u32 inChunk = ZT_ALL) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    in->seekable = seekable;
    in->readChunk = inChunk;
    ZtPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), 32768);
    s->setThreads(3);
    Outcome o;
    std::vector<char> buf(readSize);
    o.code = cvtest::errorCode([&] {
        for (;;) {
            const u32 n = s->read(buf.data(), readSize);
            if (n == 0) break;
            o.data.append(buf.data(), n);
        }
    });
    if (o.code == 0) {
        EXPECT_EQ(s->getNormalBytes(), o.data.size());
    }
    return o;
}

// The bit offset of the n-th mark of `kind` in `raw` (counting from 0).
u64 markAt(const std::string& raw, bzip2_blocks::Mark kind, int n) {
    const auto* data = reinterpret_cast<const u8*>(raw.data());
    u64 at = 0, from = 0;
    for (;;) {
        const bzip2_blocks::Mark m = bzip2_blocks::findMark(data, raw.size(), from, &at);
        if (m == bzip2_blocks::Mark::none) return 0;
        if (m == kind && n-- == 0) return at;
        from = at + 1;
    }
}

std::string flipBit(std::string raw, u64 bit) {
    raw[bit / 8] = static_cast<char>(raw[bit / 8] ^ (0x80 >> (bit % 8)));
    return raw;
}

// Compresses `plain` on `threads` threads (1: one libbz2 stream), written `piece` bytes at a time.
std::string compressBlocks(const std::string& plain, u16 level, u32 threads, size_t piece = 70000) {
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<BZip2CompressStream> c = BZip2CompressStream::create(out.get(), level, 32768, threads);
    for (size_t at = 0; at < plain.size(); at += piece) {
        const size_t n = std::min(piece, plain.size() - at);
        c->write(plain.data() + at, static_cast<u32>(n));
    }
    c->close();
    EXPECT_EQ(c->getNormalBytes(), plain.size());
    EXPECT_EQ(c->getCompressBytes(), out->data.size());
    return out->str();
}

// Data whose runs of one byte (1 to 300 long, 255 and past it) fall across the block ends.
std::string runsOfBytes(size_t size, u32 seed) {
    std::string out;
    for (u32 i = 0; out.size() < size; ++i) {
        const u32 length = (i * 37 + seed) % 300 + 1;
        out.append(i % 5 == 0 ? 255 + i % 3 : length, static_cast<char>('a' + (i * seed) % 7));
    }
    out.resize(size);
    return out;
}

// The blocks cut where libbz2 ends them and compressed on several threads make the bytes one
// libbz2 stream makes, whatever the data and however it is written.
TEST(BZip2Streams, BlocksOnSeveralThreadsAreTheBytesOfOneStream) {
    const struct {
        const char* name;
        std::string plain;
        u16 level;
    } cases[] = {
        {"text over five blocks", sampleText(450000, 81), 1},
        {"runs across the block ends", runsOfBytes(700000, 3), 1},
        {"random", cvtest::randomString(250000, 9), 1},
        {"text and runs at level 2", sampleText(200000, 82) + runsOfBytes(300000, 5), 2},
        {"less than a block", sampleText(60000, 83), 1},
        {"one byte", "x", 9},
        {"nothing", "", 9},
    };
    for (const auto& c : cases) {
        const std::string one = compressBlocks(c.plain, c.level, 1);
        for (size_t piece : {size_t{4093}, size_t{65536}, size_t{1} << 20}) {
            EXPECT_TRUE(compressBlocks(c.plain, c.level, 3, piece) == one)
                << c.name << ", written " << piece << " bytes at a time";
        }
        EXPECT_TRUE(extractBzip2(one) == c.plain) << c.name;
    }
}

// Runs of one byte long enough that a block would hold megabytes of data are cut into blocks of
// their own: more blocks than one stream makes, and the same data.
TEST(BZip2Streams, LongRunsAreCutIntoBlocksOfTheirOwn) {
    const std::string plain = std::string(9u << 20, '\0') + "end";
    const std::string raw = compressBlocks(plain, 9, 2, 1u << 20);
    int blocks = 0;
    while (markAt(raw, bzip2_blocks::Mark::block, blocks)) ++blocks;
    EXPECT_EQ(blocks, 3);
    EXPECT_TRUE(extractBzip2(raw) == plain);
}

// A failed write on several threads fails the stream: the write or the close reports it, and the
// stream takes nothing more; the blocks still in flight end with it.
TEST(BZip2Streams, AFailedWriteOnSeveralThreadsEndsTheStream) {
    // Six blocks fail while they are written, two only at the close.
    for (size_t size : {size_t{600000}, size_t{150000}}) {
        const std::string plain = sampleText(size, 84);
        ZtPtr<VecStream> out = VecStream::make();
        out->writeLimit = 10;
        ZtPtr<BZip2CompressStream> c = BZip2CompressStream::create(out.get(), 1, 32768, 3);
        const u32 code = cvtest::errorCode([&] {
            c->write(plain.data(), static_cast<u32>(plain.size()));
            c->close();
        });
        EXPECT_EQ(code, ZT_E_SHORT_WRITE) << size;
        EXPECT_EQ(cvtest::errorCode([&] { c->write("x", 1); }), ZT_E_STREAM_CLOSED) << size;
    }
}

// Blocks decoded on several threads give what one thread gives, data and failure alike, over
// clean, concatenated, cut and damaged streams, whatever the read sizes.
TEST(BZip2Streams, BlocksOnSeveralThreadsGiveWhatOneThreadGives) {
    namespace bz = bzip2_blocks;
    const std::string a = sampleText(700000, 11), b = sampleText(1100000, 12);
    const std::string many = compressOurs(12, 1, 0, a);  // 7 blocks
    const std::string two = compressOurs(12, 9, 0, b);   // 2 blocks
    const std::string joined = many + compressOurs(12, 9, 0, "") + two;
    ASSERT_GE(markAt(many, bz::Mark::block, 6), 1u);
    const u64 end = markAt(many, bz::Mark::end, 0);
    const u64 fourth = markAt(many, bz::Mark::block, 3);
    struct Case {
        const char* name;
        std::string raw;
        std::string plain;  // what it holds when whole
        u32 code;           // the failure expected, 0 for none
    } cases[] = {
        {"many blocks", many, a, 0},
        {"three streams, one empty", joined, a + b, 0},
        {"trailing garbage", many + "garbage\n", a, 0},
        {"trailing block mark", many + std::string("\x31\x41\x59\x26\x53\x59", 6), a, 0},
        {"a stream begun", joined + "BZh9", {}, ZT_E_TRUNCATED},
        {"cut inside a block", many.substr(0, many.size() / 2), {}, ZT_E_TRUNCATED},
        {"cut inside the stream CRC", many.substr(0, many.size() - 3), {}, ZT_E_TRUNCATED},
        // Only the checks can see these: the stream CRC, a block's CRC, and coded data.
        {"stream CRC", flipBit(many, end + 48 + 5), {}, ZT_E_BAD_DATA},
        {"fourth block's CRC", flipBit(many, fourth + 48 + 30), {}, ZT_E_BAD_DATA},
        {"fourth block's data", flipBit(many, fourth + 8000), {}, ZT_E_BAD_DATA},
    };
    for (const Case& c : cases) {
        for (u32 readSize : {1u, 777u, 1u << 20}) {
            if (readSize == 1 && c.plain.size() > 800000) continue;  // adds nothing but time
            for (u32 inChunk : {ZT_ALL, 5000u}) {
                // The same reads on one thread, failing in the same read.
                const Outcome one = decodeBzip2(c.raw, false, readSize, inChunk);
                const Outcome many = decodeBzip2(c.raw, true, readSize, inChunk);
                EXPECT_EQ(one.code, c.code) << c.name;
                if (c.code == 0) {
                    EXPECT_TRUE(one.data == c.plain) << c.name;
                }
                EXPECT_EQ(many.code, one.code) << c.name << " " << readSize << " " << inChunk;
                // Whole data alike; before a failure, the bytes of the read that failed may be
                // handed on or not, so one is the start of the other.
                const size_t common = std::min(many.data.size(), one.data.size());
                EXPECT_TRUE(c.code ? many.data.compare(0, common, one.data, 0, common) == 0
                                   : many.data == one.data)
                    << c.name << " " << readSize << " " << inChunk << ": " << many.data.size()
                    << " bytes against " << one.data.size();
                EXPECT_GE(many.data.size() + readSize, one.data.size()) << c.name;
            }
        }
    }
}

// A block of long runs decodes to more than a thread holds for it (level 2: 200 kB of runs are
// about 10 MB of data); the reading thread decodes such a block as it hands it on, with the
// blocks around it still decoded apart, and damage in it is still found.
TEST(BZip2Streams, ABlockTooLargeToHoldIsDecodedAsItIsRead) {
    // Two blocks of noise (199 981 bytes each at level 2), then runs fill the third.
    const std::string noise = cvtest::randomString(400000, 13);
    const std::string plain = noise + std::string(11u << 20, '\0') + sampleText(300000, 14);
    const std::string raw = compressOurs(12, 2, 0, plain);
    const Outcome whole = decodeBzip2(raw, true, 1u << 16);
    EXPECT_EQ(whole.code, 0u);
    EXPECT_TRUE(whole.data == plain) << whole.data.size();
    // Break the CRC of the block of runs.
    const u64 runs = markAt(raw, bzip2_blocks::Mark::block, 2);
    ASSERT_NE(runs, 0u);
    const std::string damaged = flipBit(raw, runs + 48 + 7);
    const Outcome one = decodeBzip2(damaged, false, 1u << 16);
    const Outcome many = decodeBzip2(damaged, true, 1u << 16);
    EXPECT_EQ(one.code, ZT_E_BAD_DATA);
    EXPECT_EQ(many.code, ZT_E_BAD_DATA);
    EXPECT_TRUE(many.data == one.data);
}

// A stream dropped halfway, with blocks still being decoded, ends cleanly.
TEST(BZip2Streams, ClosingHalfwayStopsTheThreads) {
    const std::string raw = compressOurs(12, 1, 0, sampleText(900000, 15));
    for (int i = 0; i < 5; ++i) {
        ZtPtr<VecStream> in = VecStream::make(raw);
        ZtPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), 32768);
        s->setThreads(3);
        char buf[1000];
        EXPECT_EQ(s->read(buf, sizeof buf), sizeof buf);
        if (i % 2) s->close();
    }
}

class BZip2Peer : public cvtest::TempDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BZip2Peer, SevenZipEntriesDecodeAndOursPassItsTest) {
    REQUIRE_PEER("7zz");
    std::string plain = sampleText(1200000, 51) + cvtest::randomString(20000, 6);
    cvtest::ZipEntry e = sevenZipEntry(tmp.path(), "BZip2", GetParam(), plain);
    ASSERT_EQ(e.method, 12);
    EXPECT_TRUE(extractBzip2(e.data) == plain);
    std::string raw = compressOurs(12, static_cast<u16>(std::atoi(GetParam())), 0, plain);
    expect7zzAccepts(tmp.path(), 12, raw, plain);
}

INSTANTIATE_TEST_SUITE_P(Levels, BZip2Peer, ::testing::Values("5", "9"));

// bzip2's own many-block streams, two of them one after the other, decode block by block on
// several threads.
TEST_F(BZip2Peer, BzipStreamsOfManyBlocksDecodeOnSeveralThreads) {
    REQUIRE_PEER("bzip2");
    const std::string a = sampleText(1500000, 71), b = sampleText(400000, 72);
    const std::string path = tmp.path() + "/plain";
    std::string raw;
    for (const std::string* part : {&a, &b}) {
        cvtest::writeFile(path, *part);
        const cvtest::RunResult r = cvtest::run({"bzip2", "-1", "-c", path});
        ASSERT_EQ(r.status, 0) << r.err;
        raw += r.out;
    }
    const Outcome many = decodeBzip2(raw, true, 100000);
    EXPECT_EQ(many.code, 0u);
    EXPECT_TRUE(many.data == a + b);
}

// What several threads write is byte for byte what the bzip2 program writes, and bzip2 reads the
// blocks cut from long runs.
TEST_F(BZip2Peer, BlocksOnSeveralThreadsAreTheBzip2ProgramsBytes) {
    REQUIRE_PEER("bzip2");
    const std::string plain = sampleText(500000, 73) + runsOfBytes(400000, 7);
    const std::string path = tmp.path() + "/plain";
    cvtest::writeFile(path, plain);
    const cvtest::RunResult r = cvtest::run({"bzip2", "-1", "-c", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(compressBlocks(plain, 1, 3) == r.out);

    const std::string runs = std::string(5u << 20, 'z') + sampleText(1000, 74);
    cvtest::writeFile(path + ".bz2", compressBlocks(runs, 9, 2));
    const cvtest::RunResult back = cvtest::run({"bzip2", "-dc", path + ".bz2"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == runs);
}

TEST_F(BZip2Peer, PythonZipfileAndBsdtarAgree) {
    REQUIRE_PEER("bsdtar");
    std::string plain = sampleText(150000, 61);
    cvtest::ZipEntry e = pythonZipEntry(tmp.path(), "ZIP_BZIP2", plain);
    ASSERT_EQ(e.method, 12);
    EXPECT_TRUE(extractBzip2(e.data) == plain);
    expectPythonAndBsdtarRead(tmp.path(), 12, compressOurs(12, 9, 0, plain), plain);
}

}  // namespace
