// The ARJ and LHA decoders: data that `arj` (methods 1 to 4) and jlha (-lh5- to -lh7-) make
// decodes to the original, also through 1-byte reads; the test encoder's blocks show the edge
// cases the peers never write; hostile sections, matches before the first byte and data that ends
// early are refused without reading or writing outside the decoders' buffers.
#include "compression/codec/lzh_decoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec_stream_helpers.h"
#include "support/lzh_test_encoder.h"
#include "support/test_support.h"

namespace {
namespace lzh_decoder_test {
namespace {

using cvtest::LzhTestEncoder;
using cvtest::LzhToken;

struct Source {
    std::string data;
    size_t at = 0;
    u32 chunk = ZT_ALL;
    std::string out;
    u64 refuseAfter = ~u64(0);

    static u32 read(void* buffer, u32 size, void* user) {
        auto* s = static_cast<Source*>(user);
        size_t n = std::min<size_t>({size, s->chunk, s->data.size() - s->at});
        std::memcpy(buffer, s->data.data() + s->at, n);
        s->at += n;
        return static_cast<u32>(n);
    }
    static bool sink(const void* data, u32 size, void* user) {
        auto* s = static_cast<Source*>(user);
        s->out.append(static_cast<const char*>(data), size);
        return s->out.size() < s->refuseAfter;
    }
};

struct Decoded {
    i32 status;
    std::string out;
};

// Method 1-3 ('A'), 4 ('F') or LHA's digit.
Decoded decode(char method, const std::string& packed, u64 size, u32 chunk = ZT_ALL,
               u64 packedSize = ~u64(0)) {
    Source s;
    s.data = packed;
    s.chunk = chunk;
    if (packedSize == ~u64(0)) packedSize = packed.size();
    i32 status;
    if (method == 'F') {
        status = ztarj_fast_decode(Source::read, Source::sink, &s, packedSize, size);
    } else if (method == 'A') {
        status =
            ztlzh_decode(Source::read, Source::sink, &s, kZtArjLzhParameters, packedSize, size);
    } else {
        ZtLzhParameters p{};
        EXPECT_TRUE(ztLhaLzhParameters(method, &p));
        status = ztlzh_decode(Source::read, Source::sink, &s, p, packedSize, size);
    }
    return {status, s.out};
}

u32 le(const std::string& s, size_t at, int width) {
    u32 v = 0;
    for (int k = width; k-- > 0;) v = (v << 8) | static_cast<u8>(s.at(at + k));
    return v;
}

// The one file of an archive that `arj a` made: its method, sizes and packed bytes.
struct Packed {
    u32 method = 0;
    std::string data;
    u64 size = 0;
};
Packed firstArjFile(const std::string& arj) {
    size_t at = 0;
    Packed p;
    for (int header = 0; header < 2; ++header) {
        EXPECT_EQ(le(arj, at, 2), 0xEA60u);
        u32 basic = le(arj, at + 2, 2);
        size_t b = at + 4;
        p.method = static_cast<u8>(arj[b + 5]);
        u32 packed = le(arj, b + 12, 4);
        p.size = le(arj, b + 16, 4);
        at = b + basic + 4;
        while (u32 ext = le(arj, at, 2)) at += 2 + ext + 4;
        at += 2;
        if (header == 1) p.data = arj.substr(at, packed);
    }
    return p;
}

// The one file of a level-2 archive that jlha made.
Packed firstLhaFile(const std::string& lzh, char* digit) {
    Packed p;
    u32 headerSize = le(lzh, 0, 2);
    EXPECT_EQ(lzh[20], 2);
    *digit = lzh[5];
    p.data = lzh.substr(headerSize, le(lzh, 7, 4));
    p.size = le(lzh, 11, 4);
    return p;
}

// Text, noise, long runs (matches of 256) and a repeat from far back.
std::string peerInput() {
    std::string text = sampleText(30000, 3);
    return text + cvtest::randomString(5000, 4) + std::string(3000, 'z') + text.substr(100, 9000) +
           sampleText(70000, 5);
}

class LzhDecoder : public cvtest::TempDirTest {};

TEST_F(LzhDecoder, ArjMethodsDecodeWhatArjMade) {
    REQUIRE_PEER("arj");
    struct Case {
        std::string name;
        std::string plain;
    };
    std::vector<Case> inputs = {{"one", "q"},
                                {"blank", std::string(5000, ' ') + peerInput()},
                                {"repeat", std::string(70000, 'a')},
                                {"mixed", peerInput()},
                                {"noise", cvtest::randomString(40000, 9)}};
    int decoded = 0;
    for (const Case& c : inputs) {
        cvtest::writeFile(tmp.file(c.name), c.plain);
        for (int m = 1; m <= 4; ++m) {
            std::string archive = tmp.file(c.name + std::to_string(m) + ".arj");
            cvtest::RunResult r =
                cvtest::run({"arj", "a", "-m" + std::to_string(m), "-y", "-e", archive, c.name}, "",
                            tmp.path());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Packed p = firstArjFile(cvtest::readFile(archive));
            ASSERT_EQ(p.size, c.plain.size());
            if (p.method == 0) continue;  // arj stores what does not shrink
            EXPECT_EQ(p.method, static_cast<u32>(m)) << c.name;
            char method = m == 4 ? 'F' : 'A';
            ++decoded;
            Decoded d = decode(method, p.data, p.size);
            EXPECT_EQ(d.status, ZT_LZH_OK) << c.name << m;
            EXPECT_TRUE(d.out == c.plain) << c.name << m;
            d = decode(method, p.data, p.size, 1);
            EXPECT_TRUE(d.status == ZT_LZH_OK && d.out == c.plain) << c.name << m;
            // One byte less of packed data is a truncation, never quiet success.
            if (p.data.size() > 1) {
                d = decode(method, p.data.substr(0, p.data.size() - 1), p.size);
                EXPECT_EQ(d.status, ZT_LZH_TRUNCATED) << c.name << m;
            }
        }
    }
    // arj stores the one byte and the noise.
    EXPECT_EQ(decoded, 12);
}

TEST_F(LzhDecoder, LhaMethodsDecodeWhatJlhaMade) {
    REQUIRE_PEER("jlha");
    // Leading blanks and zeros: the encoder never matches into a window filled before the data.
    std::string plain = std::string(3000, ' ') + std::string(3000, '\0') + peerInput() +
                        sampleText(80000, 6).substr(3);
    cvtest::writeFile(tmp.file("in"), plain);
    for (char digit : {'5', '6', '7'}) {
        std::string archive = tmp.file(std::string("o") + digit + ".lzh");
        cvtest::RunResult r =
            cvtest::run({"jlha", std::string("aqo") + digit, archive, "in"}, "", tmp.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        char found = 0;
        Packed p = firstLhaFile(cvtest::readFile(archive), &found);
        ASSERT_EQ(found, digit);
        ASSERT_EQ(p.size, plain.size());
        Decoded d = decode(digit, p.data, p.size);
        EXPECT_EQ(d.status, ZT_LZH_OK) << digit;
        EXPECT_TRUE(d.out == plain) << digit;
        d = decode(digit, p.data, p.size, 1);
        EXPECT_TRUE(d.status == ZT_LZH_OK && d.out == plain) << digit;
        d = decode(digit, p.data.substr(0, p.data.size() / 2), p.size);
        EXPECT_EQ(d.status, ZT_LZH_TRUNCATED) << digit;
    }
}

TEST(LzhDecoderBlocks, TestEncoderStreamsRoundTrip) {
    std::string plain = sampleText(50000, 7) + cvtest::randomString(3000, 8) + sampleText(9000, 7);
    struct Case {
        char method;
        std::string packed;
    };
    std::vector<Case> cases = {{'A', cvtest::lzhEncode(plain, 26624, 17, 5, 3000)},
                               {'4', cvtest::lzhEncode(plain, 4096, 13, 4)},
                               {'5', cvtest::lzhEncode(plain, 8192, 14, 4)},
                               {'6', cvtest::lzhEncode(plain, 32768, 16, 5, 10000)},
                               {'7', cvtest::lzhEncode(plain, 65536, 17, 5)},
                               {'F', cvtest::arjFastEncode(plain)}};
    for (const Case& c : cases) {
        EXPECT_LT(c.packed.size(), plain.size() / 2) << c.method;
        Decoded d = decode(c.method, c.packed, plain.size(), 7);
        EXPECT_EQ(d.status, ZT_LZH_OK) << c.method;
        EXPECT_TRUE(d.out == plain) << c.method;
    }
}

TEST(LzhDecoderBlocks, OneSymbolSectionsTakeNoBitsPerCode) {
    LzhTestEncoder e;
    // Count 0 stands for 65536 codes: all 'x', then a second block.
    e.block(std::vector<LzhToken>(65536, LzhToken::literal('x')));
    e.block({LzhToken::literal('y'), LzhToken::match(5, 1)});
    std::string packed = e.finish();
    EXPECT_LT(packed.size(), 20u);
    Decoded d = decode('A', packed, 65536 + 6);
    EXPECT_EQ(d.status, ZT_LZH_OK);
    EXPECT_TRUE(d.out == std::string(65536, 'x') + "yyyyyy");
}

TEST(LzhDecoderBlocks, LongCodesAndMatchesAcrossTheWindowEnd) {
    // Skewed lengths give codes past the 12-bit first look-up; matches run across the ends of
    // ARJ's 26624-byte and LHA's 4 KiB windows, and a method-7 match reaches back 65535 bytes.
    for (char method : {'A', '4', '7'}) {
        LzhTestEncoder e;
        e.skewed = true;
        ZtLzhParameters p = kZtArjLzhParameters;
        if (method != 'A') ztLhaLzhParameters(method, &p);
        e.positionCodes = p.positionCodes;
        e.positionCountBits = p.positionCountBits;
        std::vector<LzhToken> tokens;
        std::string expect;
        for (int k = 0; k < 16; ++k) {
            tokens.push_back(LzhToken::literal(static_cast<u8>('a' + k)));
            expect += static_cast<char>('a' + k);
        }
        u32 far = method == '7' ? 65535 : method == '4' ? 4096 : 26624;
        while (expect.size() < 70000) {
            u32 distance = expect.size() >= far && expect.size() % 3 == 0 ? far : 16;
            tokens.push_back(LzhToken::match(256, distance));
            for (int k = 0; k < 256; ++k) expect += expect[expect.size() - distance];
        }
        e.block(tokens);
        Decoded d = decode(method, e.finish(), expect.size());
        EXPECT_EQ(d.status, ZT_LZH_OK) << method;
        EXPECT_TRUE(d.out == expect) << method;
    }
}

TEST(LzhDecoderBlocks, OutputStopsAtTheDeclaredSize) {
    LzhTestEncoder e;
    e.block({LzhToken::literal('a'), LzhToken::match(256, 1)});
    std::string packed = e.finish();
    for (u64 size : {0, 1, 2, 100, 257}) {
        Decoded d = decode('A', packed, size);
        EXPECT_EQ(d.status, ZT_LZH_OK) << size;
        EXPECT_EQ(d.out, std::string(size, 'a'));
    }
}

TEST(LzhDecoderBlocks, WindowSizedItemsAndOneByteMore) {
    for (u32 size : {4096u, 4097u}) {
        LzhTestEncoder e;
        e.positionCodes = 13;
        e.positionCountBits = 4;
        std::vector<LzhToken> tokens(size, LzhToken::literal('k'));
        tokens.back() = LzhToken::literal('!');
        e.block(tokens);
        Decoded d = decode('4', e.finish(), size);
        EXPECT_EQ(d.status, ZT_LZH_OK);
        EXPECT_EQ(d.out, std::string(size - 1, 'k') + "!");
    }
}

TEST(LzhDecoderBlocks, HostileInputIsRefused) {
    using cvtest::MsbBitWriter;
    struct Case {
        const char* name;
        std::string packed;
        i32 status;
    };
    std::vector<Case> cases;
    {  // a match before the first byte
        LzhTestEncoder e;
        e.block({LzhToken::literal('a'), LzhToken::match(3, 2)});
        cases.push_back({"match before start", e.finish(), ZT_LZH_BAD_DATA});
    }
    {  // a distance beyond ARJ's window, though that much was produced
        LzhTestEncoder e;
        std::vector<LzhToken> t(30000, LzhToken::literal('a'));
        t.push_back(LzhToken::match(3, 30000));
        e.block(t);
        cases.push_back({"beyond window", e.finish(), ZT_LZH_BAD_DATA});
    }
    auto header = [](MsbBitWriter& w) { w.put(1, 16); };
    {  // a pre-code section of 20 lengths
        MsbBitWriter w;
        header(w);
        w.put(20, 5);
        cases.push_back({"too many pre-codes", w.finish() + std::string(8, '\0'), ZT_LZH_BAD_DATA});
    }
    {  // a single pre-code symbol out of range
        MsbBitWriter w;
        header(w);
        w.put(0, 5);
        w.put(19, 5);
        cases.push_back({"single pre-code 19", w.finish() + std::string(8, '\0'), ZT_LZH_BAD_DATA});
    }
    {  // a length of 17: 7 and ten 1 bits
        MsbBitWriter w;
        header(w);
        w.put(2, 5);
        w.put(7, 3);
        w.put(0x3FF, 10);
        w.put(0, 1);
        cases.push_back({"length 17", w.finish() + std::string(8, '\0'), ZT_LZH_BAD_DATA});
    }
    {  // lengths 1 and 2 only: not complete
        MsbBitWriter w;
        header(w);
        w.put(2, 5);
        w.put(1, 3);
        w.put(2, 3);
        cases.push_back({"incomplete", w.finish() + std::string(8, '\0'), ZT_LZH_BAD_DATA});
    }
    {  // a literal-and-length count of 511, and a single symbol of 510
        for (u32 n : {511u, 0u}) {
            MsbBitWriter w;
            header(w);
            w.put(0, 5);
            w.put(2, 5);  // pre-code: everything is a run of 20+ zeros
            w.put(n, 9);
            if (n == 0) w.put(510, 9);
            cases.push_back({n ? "511 lengths" : "single 510", w.finish() + std::string(8, '\0'),
                             ZT_LZH_BAD_DATA});
        }
    }
    {  // a zero run past entry 509: 510 lengths declared, runs of 20 + 511 zeros
        MsbBitWriter w;
        header(w);
        w.put(0, 5);
        w.put(2, 5);
        w.put(510, 9);
        w.put(511, 9);
        cases.push_back({"run past table", w.finish() + std::string(8, '\0'), ZT_LZH_BAD_DATA});
    }
    {  // a position section of 18 codes for ARJ's 17
        MsbBitWriter w;
        header(w);
        w.put(0, 5);
        w.put(0, 5);
        w.put(0, 9);
        w.put('a', 9);
        w.put(18, 5);
        cases.push_back({"18 position codes", w.finish() + std::string(16, '\0'), ZT_LZH_BAD_DATA});
    }
    {  // data that simply ends
        LzhTestEncoder e;
        e.block(std::vector<LzhToken>(100, LzhToken::literal('a')));
        e.block({LzhToken::literal('a'), LzhToken::literal('b')});
        std::string packed = e.finish();
        cases.push_back({"ends early", packed.substr(0, packed.size() - 3), ZT_LZH_TRUNCATED});
        cases.push_back({"nothing", "", ZT_LZH_TRUNCATED});
    }
    for (const Case& c : cases) {
        Decoded d = decode('A', c.packed, 200000);
        EXPECT_EQ(d.status, c.status) << c.name;
        d = decode('A', c.packed, 200000, 1);
        EXPECT_EQ(d.status, c.status) << c.name;
    }
}

TEST(LzhDecoderBlocks, PackedSizeBoundsTheInput) {
    LzhTestEncoder e;
    e.block(std::vector<LzhToken>(50, LzhToken::literal('a')));
    e.block({LzhToken::literal('b'), LzhToken::literal('c')});
    std::string packed = e.finish();
    // What follows the packed size (the next item) is never read.
    Decoded d = decode('A', packed + "following bytes", 52, ZT_ALL, packed.size());
    EXPECT_EQ(d.status, ZT_LZH_OK);
    d = decode('A', packed + "following bytes", 52, ZT_ALL, packed.size() - 2);
    EXPECT_EQ(d.status, ZT_LZH_TRUNCATED);
}

TEST(LzhDecoderBlocks, RefusingSinkStopsTheDecoder) {
    // A bomb: one block of 65536 matches of 256 bytes, 16 MiB from a few bytes.
    LzhTestEncoder e;
    e.block({LzhToken::literal('a')});
    e.block(std::vector<LzhToken>(65536, LzhToken::match(256, 1)));
    Source s;
    s.data = e.finish();
    s.refuseAfter = 100000;
    i32 status = ztlzh_decode(Source::read, Source::sink, &s, kZtArjLzhParameters, s.data.size(),
                              65536 * 256 + 1);
    EXPECT_EQ(status, ZT_LZH_STOPPED);
    EXPECT_LT(s.out.size(), 200000u);
}

TEST(LzhDecoderBlocks, BadArguments) {
    ZtLzhParameters p{};
    for (char digit : {'0', '3', '8', 'd', 's'}) EXPECT_FALSE(ztLhaLzhParameters(digit, &p));
    Source s;
    EXPECT_EQ(ztlzh_decode(nullptr, Source::sink, &s, kZtArjLzhParameters, 0, 0),
              ZT_LZH_BAD_ARGUMENT);
    EXPECT_EQ(ztlzh_decode(Source::read, Source::sink, &s, {0, 17, 5}, 0, 0), ZT_LZH_BAD_ARGUMENT);
    EXPECT_EQ(ztarj_fast_decode(Source::read, nullptr, &s, 0, 0), ZT_LZH_BAD_ARGUMENT);
    // Nothing to produce is success without input.
    EXPECT_EQ(ztlzh_decode(Source::read, Source::sink, &s, kZtArjLzhParameters, 0, 0), ZT_LZH_OK);
}

TEST(ArjFastDecoder, LiteralsAndMatches) {
    cvtest::ArjFastTestEncoder e;
    std::string expect;
    for (char c : std::string("fast method ")) {
        e.literal(static_cast<u8>(c));
        expect += c;
    }
    // Every length prefix (3 to 256) and every distance width (9 to 13 bits).
    for (u32 length : {3u, 4u, 5u, 10u, 40u, 100u, 256u}) {
        e.match(length, 12);
        for (u32 k = 0; k < length; ++k) expect += expect[expect.size() - 12];
    }
    while (expect.size() < 16000) {
        e.literal(static_cast<u8>(expect.size() * 7));
        expect += static_cast<char>(expect.size() * 7);
    }
    for (u32 distance : {1u, 512u, 513u, 1536u, 3584u, 7680u, 15871u}) {
        e.match(20, distance);
        for (u32 k = 0; k < 20; ++k) expect += expect[expect.size() - distance];
    }
    std::string packed = e.finish();
    Decoded d = decode('F', packed, expect.size());
    EXPECT_EQ(d.status, ZT_LZH_OK);
    EXPECT_TRUE(d.out == expect);
    // A literal costs 9 bits.
    cvtest::ArjFastTestEncoder lits;
    for (int k = 0; k < 8; ++k) lits.literal('L');
    EXPECT_EQ(lits.finish().size(), 9u);

    cvtest::ArjFastTestEncoder bad;
    bad.literal('a');
    bad.match(3, 2);
    EXPECT_EQ(decode('F', bad.finish(), 4).status, ZT_LZH_BAD_DATA);
    EXPECT_EQ(decode('F', packed.substr(0, packed.size() / 2), expect.size()).status,
              ZT_LZH_TRUNCATED);
}

}  // namespace

}  // namespace lzh_decoder_test
}  // namespace
