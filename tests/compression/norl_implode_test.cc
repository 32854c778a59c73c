// Norl Implode (method 10): the encoder checked against libstorm's independent decoder, our
// decoder against libstorm's encoder and the published vector, and the push, one-shot and
// stream-record forms against each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_stream_helpers.h"
#include "compression/codec/codec_library.h"
#include "compression/codec/norl_implode_tables.h"
#include "compression/norl_compress_stream.h"
#include "compression/norl_extract_stream.h"
#include "compression/norl_implode_compress_stream.h"
#include "compression/norl_implode_extract_stream.h"
#include "support/storm_implode.h"

namespace {
namespace norl_implode_test {
namespace {

// Packs data by three routes (the push stream, the stream-record class and the callback functions)
// and unpacks it by one-shot copyTo, by repeated reads and by ztexplode. The small helpers fix one
// route each, so a test can compare routes byte for byte or hand the result to libstorm. Each
// encoder stream has to be closed before its output is read, because closing writes the last data
// and the end code. TokenWriter builds streams bit by bit for cases that the encoder does not
// write. The last tests call the codec functions directly and check their return codes.
std::string implodeWithStream(const std::string& plain, u16 dict, bool ascii,
                              size_t chunk = 70000) {
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<NorlImplodeCompressStream> s = NorlImplodeCompressStream::create(out.get(), dict, ascii);
    // Empty input skips the loop, so close alone has to produce the header and the end code.
    for (size_t at = 0; at < plain.size(); at += chunk) {
        u32 n = static_cast<u32>(std::min(chunk, plain.size() - at));
        EXPECT_EQ(s->write(plain.data() + at, n), n);
    }
    s->close();
    return out->str();
}

// Takes the same settings as implodeWithStream but goes through the stream-record class, in pieces
// of 5000 bytes. The results of the two must match.
std::string implodeWithRecord(const std::string& plain, u16 dict, bool ascii) {
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<NorlCompressStream> s = NorlCompressStream::create(out.get(), ZT_COMPRESS_NORL_IMPLODE,
                                                             dict, ascii ? 1 : 0, 0x8000);
    for (size_t at = 0; at < plain.size(); at += 5000) {
        u32 n = static_cast<u32>(std::min<size_t>(5000, plain.size() - at));
        s->write(plain.data() + at, n);
    }
    s->close();
    return out->str();
}

// Decodes through the one-shot copyTo.
std::string explodeCopy(const std::string& packed, u32 readChunk = ZT_ALL) {
    ZtPtr<VecStream> in = VecStream::make(packed);
    // Limits what the source delivers per read, so a small value makes codes straddle the
    // decoder's input refills.
    in->readChunk = readChunk;
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<NorlImplodeExtractStream> s =
        NorlImplodeExtractStream::create(in.get(), ZT_COMPRESS_NORL_IMPLODE, 0);
    u64 r = 0, w = 0;
    s->copyTo(out.get(), ZT_ALL, &r, &w);
    // The reported count must agree with what really reached the target.
    EXPECT_EQ(w, out->data.size());
    return out->str();
}

// Decodes through the stream-record decoder, `chunk` bytes per read.
std::string explodeRead(const std::string& packed, u32 chunk, u32 readChunk = ZT_ALL) {
    ZtPtr<VecStream> in = VecStream::make(packed);
    in->readChunk = readChunk;
    ZtPtr<NorlExtractStream> s =
        NorlExtractStream::create(in.get(), ZT_COMPRESS_NORL_IMPLODE, 0x8000);
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        // A read of 0 bytes means the end code was reached; errors arrive as exceptions and leave
        // the loop that way.
        u32 n = s->read(buf.data(), chunk);
        if (n == 0) break;
        out.append(buf.data(), n);
    }
    return out;
}

// Inputs that exercise literals of every value, long matches, runs and far repeats.
std::vector<std::string> samples() {
    std::string runs(3000, 'z');
    runs += std::string(700, '\0') + "ab" + std::string(1200, 'q');
    std::string far = cvtest::randomString(1500, 5);
    // The right side is built before the append, giving 1500 + 2500 + 600 + 1500 = 6100 bytes. The
    // 600-byte repeat lies 4000 bytes back, so a dictionary of 4096 reaches it while 1024 and 2048
    // do not.
    far += sampleText(2500, 9) + far.substr(0, 600) + far;
    std::string all;
    for (int k = 0; k < 256; ++k) all += static_cast<char>(k);
    // Gives 256 + 256 + 30000 + 256 bytes: the byte values repeat once at close range and once far
    // outside the largest dictionary.
    all += all + sampleText(30000, 3) + all;
    return {sampleText(20000, 1), runs, far, all, "x", "AIAIAIAIAIAIA"};
}

// Checks that lengths[] and codes[] form a complete prefix code in reading order.
template <typename C>
void expectCompletePrefixCode(const u8* lengths, const C* codes, u32 n) {
    double kraft = 0;
    // A code of n bits uses up 1/2^n of the code space. A sum of exactly 1 leaves no bit pattern
    // without a meaning; the terms are powers of two, so the double holds the sum without
    // rounding.
    for (u32 i = 0; i < n; ++i) kraft += 1.0 / static_cast<double>(1u << lengths[i]);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < n; ++j) {
            // Codes are read from the low bit up, so a prefix sits in the low bits: the 2-bit code
            // 01 would be a prefix of the 3-bit code 101. Pairs of equal length are compared as
            // well, which catches duplicates.
            if (i == j || lengths[i] > lengths[j]) continue;
            u32 mask = (1u << lengths[i]) - 1;
            EXPECT_NE(codes[i] & mask, codes[j] & mask) << "code " << i << " is a prefix of " << j;
        }
}

TEST(NorlImplode, FixedTablesAreCompletePrefixCodes) {
    expectCompletePrefixCode(norl::kChBitsAsc, norl::kChCodeAsc, 256);
    expectCompletePrefixCode(norl::kLenBits, norl::kLenCode, 16);
    expectCompletePrefixCode(norl::kDistBits, norl::kDistCode, 64);
}

TEST(NorlImplode, PublishedVectorDecodesInEveryForm) {
    // The length is given because the data starts with a zero byte. Header 00 04 means binary
    // literals and a dictionary of 1024. The bits, low bit first, then give the literals 'A' and
    // 'I', a match of length 11 at distance 2 (2 + 11 = 13 bytes) and the end code.
    const std::string vector("\x00\x04\x82\x24\x25\x8F\x80\x7F", 8);
    EXPECT_EQ(explodeCopy(vector), "AIAIAIAIAIAIA");
    EXPECT_EQ(explodeRead(vector, 1), "AIAIAIAIAIAIA");
    EXPECT_EQ(explodeRead(vector, 100, 1), "AIAIAIAIAIAIA");
    EXPECT_EQ(cvtest::stormExplode(vector, 13), "AIAIAIAIAIAIA");
}

TEST(NorlImplode, OurOutputDecodesWithLibstormInEveryMode) {
    for (bool ascii : {false, true})
        for (u16 dict : {1024, 2048, 4096})
            for (const std::string& plain : samples()) {
                std::string packed = implodeWithStream(plain, dict, ascii);
                // Two header bytes and an end code of 16 bits are the least that any output can
                // have.
                ASSERT_GE(packed.size(), 4u);
                EXPECT_EQ(static_cast<u8>(packed[0]), ascii ? 1 : 0);
                // The second byte is the base-2 logarithm of the dictionary size less 6, which is
                // also the number of low distance bits sent uncoded.
                EXPECT_EQ(static_cast<u8>(packed[1]), dict == 1024 ? 4 : dict == 2048 ? 5 : 6);
                // libstorm takes data no smaller than its output as stored.
                if (packed.size() < plain.size()) {
                    // The sample "x" does not get here: its literal and the end code take 25 bits,
                    // so 1 byte becomes 6.
                    EXPECT_TRUE(cvtest::stormExplode(packed, plain.size()) == plain)
                        << ascii << " " << dict;
                }
                EXPECT_TRUE(explodeCopy(packed) == plain);
                // Reads of 777 bytes with a source that gives 3 at a time make input and output
                // run dry at unrelated points.
                EXPECT_TRUE(explodeRead(packed, 777, 3) == plain);
            }
}

TEST(NorlImplode, WeDecodeWhatLibstormWrites) {
    for (const std::string& plain : samples()) {
        // Leaves out the samples of 1 and 13 bytes, so the shrink check below applies to the
        // larger ones only.
        if (plain.size() < 16) continue;
        std::string packed = cvtest::stormImplode(plain);
        ASSERT_LT(packed.size(), plain.size());
        EXPECT_TRUE(explodeCopy(packed) == plain);
        EXPECT_TRUE(explodeCopy(packed, 1) == plain);
        EXPECT_TRUE(explodeRead(packed, 4096) == plain);
        EXPECT_TRUE(explodeRead(packed, 1, 1) == plain);
    }
}

TEST(NorlImplode, PushOneShotAndStreamRecordFormsGiveTheSameBytes) {
    for (bool ascii : {false, true})
        for (u16 dict : {1024, 4096})
            for (const std::string& plain : samples()) {
                std::string whole = implodeWithStream(plain, dict, ascii);
                // Byte-by-byte input must not change which matches are found, so the encoder has
                // to hold data back until it can decide as it would with everything at hand.
                EXPECT_EQ(implodeWithStream(plain, dict, ascii, 1), whole);
                EXPECT_EQ(implodeWithStream(plain, dict, ascii, 4095), whole);
                EXPECT_EQ(implodeWithRecord(plain, dict, ascii), whole);
                // One-shot form through the read callback.
                struct Source {
                    const std::string* data;
                    size_t at;
                    std::string out;
                } src{&plain, 0, {}};
                // The codec keeps its state in memory that the caller provides, and
                // ztGetImplodeBufferSize tells how much it needs.
                std::vector<u8> work(ztGetImplodeBufferSize());
                auto read = [](void* buf, u32 size, void* user) -> u32 {
                    auto* s = static_cast<Source*>(user);
                    // Hands out at most 1000 bytes per call, fewer than the encoder may ask for. A
                    // short answer is not the end of the data; 0 is.
                    u32 n =
                        static_cast<u32>(std::min<size_t>({size, 1000, s->data->size() - s->at}));
                    std::memcpy(buf, s->data->data() + s->at, n);
                    s->at += n;
                    return n;
                };
                auto write = [](const void* data, u32 size, void* user) {
                    static_cast<Source*>(user)->out.append(static_cast<const char*>(data), size);
                };
                ASSERT_EQ(ztimplode(read, write, work.data(), &src, ascii ? 1 : 0, dict), 0);
                EXPECT_EQ(src.out, whole);
            }
}

TEST(NorlImplode, EmptyDataIsHeaderAndEndCode) {
    for (bool ascii : {false, true}) {
        std::string packed = implodeWithStream("", 2048, ascii);
        // After the header, 01 FF is the end code: a match flag of 1, seven zero bits and eight
        // one bits. No literal occurs, so both modes differ in the first byte only.
        EXPECT_EQ(packed, std::string(ascii ? "\x01\x05\x01\xFF" : "\x00\x05\x01\xFF", 4));
        EXPECT_EQ(implodeWithRecord("", 2048, ascii), packed);
        EXPECT_EQ(explodeCopy(packed), "");
        EXPECT_EQ(explodeRead(packed, 10), "");
    }
}

// Blocks from the encoder are 2048 bytes but the last; from the decoder 4096 but the last.
TEST(NorlImplode, CallbacksSeeFixedSizeBlocks) {
    // Random bytes hardly shrink, so the output is large enough to fill several blocks.
    std::string plain = cvtest::randomString(20000, 77);
    std::vector<u32> sizes;
    std::string packed;
    struct Sink {
        std::vector<u32>* sizes;
        std::string* data;
    } sink{&sizes, &packed};
    std::vector<u8> work(ztGetImplodeBufferSize());
    auto write = [](const void* data, u32 size, void* user) {
        auto* s = static_cast<Sink*>(user);
        s->sizes->push_back(size);
        s->data->append(static_cast<const char*>(data), size);
    };
    ASSERT_EQ(ztimplode_reset(write, work.data(), &sink, 0, 4096), 0);
    ztimplode_write(work.data(), plain.data(), static_cast<u32>(plain.size()));
    // The flush sends the remaining partial block with the end code; without it the tail would
    // stay in the work buffer.
    ztimplode_flush(work.data());
    ASSERT_GT(sizes.size(), 2u);
    // The last block is left out here because it holds whatever remains; it is checked just below.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 2048u);
    EXPECT_LE(sizes.back(), 2048u);

    sizes.clear();
    std::string decoded;
    // The sink is used again for decoding: its size list was cleared, and its data now goes to the
    // decoded text while packed serves as input.
    sink.data = &decoded;
    struct Src {
        std::string* data;
        size_t at;
        // Both callbacks of ztexplode get the same user pointer, so the source carries the sink
        // along for dwrite.
        Sink* sink;
    } src{&packed, 0, &sink};
    std::vector<u8> dwork(ztGetExplodeBufferSize());
    auto read = [](void* buf, u32 size, void* user) -> u32 {
        auto* s = static_cast<Src*>(user);
        u32 n = static_cast<u32>(std::min<size_t>(size, s->data->size() - s->at));
        std::memcpy(buf, s->data->data() + s->at, n);
        s->at += n;
        return n;
    };
    auto dwrite = [](const void* data, u32 size, void* user) {
        auto* s = static_cast<Src*>(user)->sink;
        s->sizes->push_back(size);
        s->data->append(static_cast<const char*>(data), size);
    };
    ASSERT_EQ(ztexplode(read, dwrite, dwork.data(), &src), 0);
    EXPECT_TRUE(decoded == plain);
    // 20000 bytes come as four blocks of 4096 and a last one of 3616.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 4096u);
}

// A repeat exactly the dictionary size back is out of reach; one byte nearer it is found.
TEST(NorlImplode, MatchesReachDictionarySizeLessOne) {
    for (u16 dict : {1024, 2048, 4096}) {
        std::string far = cvtest::randomString(dict, dict);
        // The copy starts exactly dict bytes after its original, one more than a match can reach.
        far += far.substr(0, 300);
        std::string near = cvtest::randomString(dict - 1, dict);
        near += near.substr(0, 300);
        // With 1024 the limit is 1024 + 337 - 20 = 1341 bytes. The repeat has to be written as
        // literals of 9 bits, which brings the whole to about 1490, while a found match would stay
        // near 1160.
        EXPECT_GT(implodeWithStream(far, dict, false).size(), dict + 300u * 9 / 8 - 20);
        // For 1024 the 1023 literals take 1151 bytes, and header, match and end code fit into the
        // rest of the 1172 allowed. Writing the 300 bytes as literals would add about 337.
        EXPECT_LT(implodeWithStream(near, dict, false).size(), dict * 9u / 8 + 20);
    }
}

// Writes tokens in the format by hand, for decoder edge cases.
struct TokenWriter {
    std::string out;
    // Holds the bits not yet written, the oldest in the lowest position; between calls there are 0
    // to 7 of them.
    u32 acc = 0, bits = 0;
    u32 dictCode;
    // Writes the two header bytes as given, without checking them. The dictionary code is kept
    // because match needs it as the number of low distance bits.
    TokenWriter(u8 mode, u8 dict) : dictCode(dict) {
        out = {static_cast<char>(mode), static_cast<char>(dict)};
    }
    // Appends the n low bits of v, lowest first, the order in which the decoder reads them. With n
    // = 0 nothing is written, as for lengths without extra bits.
    void put(u32 v, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            acc |= ((v >> i) & 1) << bits;
            if (++bits == 8) {
                out += static_cast<char>(acc);
                acc = bits = 0;
            }
        }
    }
    // A flag of 0 and eight plain bits. This form fits mode 0 only; in ASCII mode a literal goes
    // through the kChCodeAsc table.
    void literal(u8 b) {
        put(0, 1);
        put(b, 8);
    }
    // Takes the match length less 2. The search runs down to the largest base not above v and
    // sends the remainder as extra bits, so the bases must ascend and the first must not exceed v.
    // The end code is written through here too, as a length value that no real match may use.
    void lengthValue(u32 v) {
        u32 i = 15;
        while (norl::kLenBase[i] > v) --i;
        put(1, 1);
        put(norl::kLenCode[i], norl::kLenBits[i]);
        put(v - norl::kLenBase[i], norl::kExLenBits[i]);
    }
    // The distance less 1 is split: the high part picks one of 64 codes and the low bits follow as
    // they are. Length 2 has two low bits and so reaches 64 * 4 = 256 bytes back; longer matches
    // with dictionary code 4 reach 64 * 16 = 1024. For length 3 and distance 500, 499 gives code
    // 31 and low bits 3.
    void match(u32 length, u32 distance) {
        lengthValue(length - 2);
        u32 low = length == 2 ? 2 : dictCode;
        u32 d = distance - 1;
        put(norl::kDistCode[d >> low], norl::kDistBits[d >> low]);
        put(d & ((1u << low) - 1), low);
    }
    // Call it once, after the last token, because the end code goes into the writer itself. Only
    // the returned copy gets the partial last byte, its unused high bits zero.
    std::string end() {
        lengthValue(norl::kEndLengthValue);
        std::string r = out;
        if (bits) r += static_cast<char>(acc);
        return r;
    }
};

TEST(NorlImplode, DecodesTheLongestMatchesAndShortDistances) {
    TokenWriter t(0, 4);
    t.literal('x');
    t.literal('y');
    t.match(518, 2);  // the longest the format allows, beyond what the encoder writes
    t.match(2, 256);  // a length-2 match takes two low distance bits
    t.match(3, 500);
    std::string packed = t.end();
    std::string want = "xy";
    // Copies one byte at a time because source and target overlap: at distance 2 the match repeats
    // bytes that it has just produced itself.
    for (int i = 0; i < 518; ++i) want += want[want.size() - 2];
    // The output is now 520 bytes long, so the match starts at offset 264. The next one, 500 back
    // from 522, starts at 22. Neither overlaps its target, so substr is enough.
    want += want.substr(want.size() - 256, 2);
    want += want.substr(want.size() - 500, 3);
    EXPECT_TRUE(explodeCopy(packed) == want);
    EXPECT_TRUE(explodeRead(packed, 5) == want);
    EXPECT_TRUE(cvtest::stormExplode(packed, want.size()) == want);
}

TEST(NorlImplode, BadHeadersAndTruncationAreErrors) {
    struct Case {
        std::string data;
        i32 oneShot;   // ztexplode result
        u32 copyCode;  // copyTo exception (0: success)
        u32 readCode;  // stream-record read exception
    };
    std::string good = implodeWithStream(sampleText(3000, 4), 4096, true);
    // The first row has both a bad mode and a bad dictionary code and answers 1, so the dictionary
    // is checked first; the second keeps only the bad mode and answers 2. The last row is a header
    // without data: ztexplode has its own code 3 for it, which copyTo reports as bad data, while
    // the stream-record reader sees input that ends early.
    const Case cases[] = {
        {std::string("\x02\x07\x00\x00\x00\x00", 6), 1, ZT_E_CODEC_RUN, ZT_E_CODEC_RUN},
        {std::string("\x02\x06\x00\x00\x00\x00", 6), 2, ZT_E_CODEC_RUN, ZT_E_CODEC_RUN},
        {good.substr(0, good.size() / 2), 4, ZT_E_TRUNCATED, ZT_E_TRUNCATED},
        {good.substr(0, good.size() - 1), 4, ZT_E_TRUNCATED, ZT_E_TRUNCATED},
        {std::string("\x00\x06", 2), 3, ZT_E_BAD_DATA, ZT_E_TRUNCATED},
    };
    for (const Case& c : cases) {
        std::vector<u8> work(ztGetExplodeBufferSize());
        struct Src {
            const std::string* d;
            size_t at;
        } src{&c.data, 0};
        auto read = [](void* buf, u32 size, void* user) -> u32 {
            auto* s = static_cast<Src*>(user);
            u32 n = static_cast<u32>(std::min<size_t>(size, s->d->size() - s->at));
            std::memcpy(buf, s->d->data() + s->at, n);
            s->at += n;
            return n;
        };
        // The output is dropped, since only the result code matters here.
        auto write = [](const void*, u32, void*) {};
        EXPECT_EQ(ztexplode(read, write, work.data(), &src), c.oneShot);
        try {
            explodeCopy(c.data);
            // Records a failure when no exception came; without it, accepted data would pass this
            // test unnoticed.
            ADD_FAILURE() << "copyTo accepted bad data";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), c.copyCode);
        }
        try {
            explodeRead(c.data, 100);
            ADD_FAILURE() << "read accepted bad data";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), c.readCode);
        }
    }
}

TEST(NorlImplode, StreamsCheckTheirArguments) {
    ZtPtr<VecStream> s = VecStream::make();
    // Zero, two sizes that are no power of two and one that is too large: the push stream takes
    // 1024, 2048 and 4096.
    for (u16 bad : {0, 1000, 3000, 8192})
        EXPECT_THROW(NorlImplodeCompressStream::create(s.get(), bad, false), ZtException);
    EXPECT_THROW(NorlImplodeExtractStream::create(s.get(), ZT_COMPRESS_DEFLATE, 0), ZtException);
    EXPECT_THROW(NorlImplodeExtractStream::create(nullptr, ZT_COMPRESS_NORL_IMPLODE, 0),
                 ZtException);
    // The stream-record class takes any other size as 4096.
    std::string packed = compressOurs(ZT_COMPRESS_NORL_IMPLODE, 0, 0x2, "abc");
    // Option bit 2 selects the stream-record class, which turns the size 0 into 4096, written as
    // code 6, instead of refusing it.
    EXPECT_EQ(static_cast<u8>(packed[1]), 6);
    // Factory: ASCII mode and the stream-record class through the option bits.
    std::string ascii = compressOurs(ZT_COMPRESS_NORL_IMPLODE, 1024, 0x3, "abcabc");
    // Option 3 adds the ASCII bit to the stream-record bit. The header is spelled out here so that
    // mode and size are checked on their own; the rest must equal the push stream's output.
    EXPECT_EQ(ascii,
              std::string("\x01\x04", 2) + implodeWithStream("abcabc", 1024, true).substr(2));
    ZtPtr<VecStream> in = VecStream::make(ascii);
    ZtPtr<ZtCompressStream> x =
        CompressStream::create(fakeSession(), in.get(), false, ZT_COMPRESS_NORL_IMPLODE, 0, 0x2, 0);
    char buf[16];
    EXPECT_EQ(x->read(buf, sizeof(buf)), 6u);
    EXPECT_EQ(std::string(buf, 6), "abcabc");
    ZtPtr<VecStream> in6 = VecStream::make(ascii);
    // The same bytes under the other implode method: creating the stream still works, and the
    // first read throws.
    ZtPtr<ZtCompressStream> six =
        CompressStream::create(fakeSession(), in6.get(), false, ZT_COMPRESS_IMPLODE, 0, 0, 0);
    EXPECT_THROW(six->read(buf, 1), ZtException);
}

TEST(NorlImplode, ReadStopsAtTheEndCode) {
    std::string plain = sampleText(9000, 12);
    std::string packed = implodeWithStream(plain, 2048, false);
    // The added bytes stand for whatever follows the item. The end code has to stop the reading,
    // since the source still has data to give.
    ZtPtr<VecStream> in = VecStream::make(packed + "TRAILER");
    ZtPtr<NorlImplodeExtractStream> s =
        NorlImplodeExtractStream::create(in.get(), ZT_COMPRESS_NORL_IMPLODE, 0);
    std::string out(plain.size() + 10, '\0');
    size_t got = 0;
    while (u32 n = s->read(out.data() + got, 1000)) got += n;
    out.resize(got);
    EXPECT_TRUE(out == plain);
    // Counts the decoded bytes, so neither the trailer nor the end code may show up in it.
    EXPECT_EQ(s->getNormalBytes(), plain.size());
}

}  // namespace

namespace {

TEST(NorlImplode, CodecEntryPointsCheckTheirArguments) {
    std::vector<u8> work(ztGetImplodeBufferSize());
    auto write = [](const void*, u32, void*) {};
    EXPECT_EQ(ztimplode_reset(write, work.data(), nullptr, 0, 3000), 1);
    // With both arguments bad the answer is 1, so the size is checked before the mode, the same
    // order as in the decoder.
    EXPECT_EQ(ztimplode_reset(write, work.data(), nullptr, 2, 3000), 1);
    EXPECT_EQ(ztimplode_reset(write, work.data(), nullptr, 2, 4096), 2);
    EXPECT_EQ(ztGetBufferSize(10), 36354u);
    // 0x800A is method 10 with the top bit set, and that bit selects another figure for the same
    // method.
    EXPECT_EQ(ztGetBufferSize(0x800A), 12616u);
    EXPECT_EQ(ztGetBufferSize(0x8006), 30490u);
    EXPECT_EQ(ztGetBufferSize(0x8001), 49549u);

    ZtCodecStreamRecord r{};
    EXPECT_EQ(ztExplodeStreamInit(nullptr), -1);
    EXPECT_EQ(ztExplodeStreamInit(&r), -3);  // no allocation callbacks
    EXPECT_EQ(ztImplodeStreamInit(&r, 0, 4096), -3);
    r.zalloc = _ZtKestrum_zalloc;
    r.zfree = _ZtKestrum_zfree;
    ASSERT_EQ(ztExplodeStreamInit(&r), 0);
    // Init succeeds without any buffers; the input pointer is demanded when the stream is run.
    EXPECT_EQ(ztExplodeStream(&r, ZT_CODEC_FINISH), -1);  // no next_in
    // Mode 0 is valid, but the dictionary code 9 lies outside 4 to 6.
    const u8 bad[] = {0, 9, 0, 0};
    r.next_in = bad;
    r.avail_in = sizeof(bad);
    u8 out[8];
    r.next_out = out;
    r.avail_out = sizeof(out);
    EXPECT_EQ(ztExplodeStream(&r, ZT_CODEC_RUN), -27);
    // The error stays: a second call does not try the header again but answers -2.
    EXPECT_EQ(ztExplodeStream(&r, ZT_CODEC_RUN), -2);
    // Ending works after an error too, and it has to, because the state from init must still be
    // released. The pointer is cleared afterwards.
    EXPECT_EQ(ztExplodeStreamEnd(&r), 0);
    EXPECT_EQ(r.state, nullptr);

    // The stream-record encoder: flush 2 without input gives the empty data; a literal mode
    // other than 0 or 1 answers 2.
    ZtCodecStreamRecord e{};
    e.zalloc = _ZtKestrum_zalloc;
    e.zfree = _ZtKestrum_zfree;
    ASSERT_EQ(ztImplodeStreamInit(&e, 0, 777), 0);
    // Gives next_in a real address while avail_in remains 0, so the call means "no more input" and
    // not "no pointer".
    static const u8 none = 0;
    e.next_in = &none;
    e.next_out = out;
    e.avail_out = sizeof(out);
    // The answer 1 says that the stream is complete, with the end code written.
    EXPECT_EQ(ztImplodeStream(&e, ZT_CODEC_FINISH), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4),
              std::string("\x00\x04\x01\xFF", 4));  // 777 counts as 1024
    ztImplodeStreamEnd(&e);
    // Init accepts the literal mode 5 without complaint; the error shows in the first call that
    // encodes.
    ASSERT_EQ(ztImplodeStreamInit(&e, 5, 4096), 0);
    e.next_in = &none;
    EXPECT_EQ(ztImplodeStream(&e, ZT_CODEC_FINISH), 2);
    ztImplodeStreamEnd(&e);
}

TEST(NorlImplode, RewindRestartsReading) {
    std::string plain = sampleText(5000, 40);
    ZtPtr<VecStream> in = VecStream::make(implodeWithStream(plain, 4096, true));
    ZtPtr<NorlImplodeExtractStream> s =
        NorlImplodeExtractStream::create(in.get(), ZT_COMPRESS_NORL_IMPLODE, 0);
    std::string first(100, '\0');
    ASSERT_EQ(s->read(first.data(), 100), 100u);
    // A rewind has to reset both the source position and the decoder state. With only one of them
    // reset, the next read would continue at byte 100 or take packed data for a header.
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    std::string again(100, '\0');
    ASSERT_EQ(s->read(again.data(), 100), 100u);
    EXPECT_EQ(again, plain.substr(0, 100));
}

}  // namespace

}  // namespace norl_implode_test
}  // namespace
