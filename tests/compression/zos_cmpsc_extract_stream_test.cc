// z/OS CMPSC (method 16): data built from the format (there is no outside encoder or decoder to
// check against): plain and Deflate-compressed dictionaries, 9- and 13-bit symbols, chains of
// preceded entries; dictionaries that would lead outside themselves are refused.
#include "compression/zos_cmpsc_extract_stream.h"

#include <gtest/gtest.h>

#include "codec_stream_helpers.h"
#include "compression/codec/zos_cmpsc_decoder.h"
#include "support/test_support.h"

namespace {
namespace zos_cmpsc_extract_stream_test {
namespace {

// An expansion dictionary of `entries` 8-byte entries.
struct Dictionary {
    std::string bytes;
    explicit Dictionary(u32 entries) : bytes(entries * 8, '\0') {}
    void unpreceded(u32 index, const std::string& chars) {
        bytes[index * 8] = static_cast<char>(chars.size());
        for (size_t i = 0; i < chars.size(); ++i) bytes[index * 8 + 1 + i] = chars[i];
    }
    void preceded(u32 index, u32 predecessor, const std::string& ext, u32 offset) {
        bytes[index * 8] = static_cast<char>((ext.size() << 5) | (predecessor >> 8));
        bytes[index * 8 + 1] = static_cast<char>(predecessor & 0xFF);
        for (size_t i = 0; i < ext.size(); ++i) bytes[index * 8 + 2 + i] = ext[i];
        bytes[index * 8 + 7] = static_cast<char>(offset);
    }
};

// Symbols packed most significant bit first; the last byte is padded with one bits.
std::string symbols(u32 size, std::initializer_list<u32> list) {
    std::string out;
    u32 acc = 0, count = 0;
    for (u32 s : list) {
        acc = (acc << size) | s;
        count += size;
        while (count >= 8) {
            out += static_cast<char>(acc >> (count - 8));
            count -= 8;
            acc &= (1u << count) - 1;
        }
    }
    if (count) out += static_cast<char>((acc << (8 - count)) | ((1u << (8 - count)) - 1));
    return out;
}

std::string item(u8 flags, u32 size, const std::string& dictionary, const std::string& data) {
    std::string h;
    h += '\x01';
    h += static_cast<char>(flags | size);
    for (int i = 0; i < 4; ++i) h += static_cast<char>(dictionary.size() >> (8 * i));
    return h + dictionary + data;
}

std::string decode(const std::string& raw, u32 chunk = 4096, u64 size = ~u64(0)) {
    ZtPtr<VecStream> in = VecStream::make(raw);
    ZtPtr<ZOS_CMPSCExtractStream> s = ZOS_CMPSCExtractStream::create(in.get(), size);
    std::string out;
    std::vector<char> buf(chunk);
    while (u32 n = s->read(buf.data(), chunk)) out.append(buf.data(), n);
    EXPECT_EQ(s->getCompressBytes(), raw.size());
    EXPECT_EQ(s->getNormalBytes(), out.size());
    return out;
}

u32 errorOf(const std::string& raw) {
    return cvtest::errorCode([&] { decode(raw); });
}

Dictionary helloDictionary(u32 entries, u32 base) {
    Dictionary d(entries);
    d.unpreceded(base, "HELLO");
    d.preceded(base + 1, base, " WORL", 5);
    d.preceded(base + 2, base + 1, "D!", 10);
    d.unpreceded(base + 3, "");
    return d;
}

TEST(ZosCmpsc, PlainDictionaryWithNineBitSymbols) {
    Dictionary d = helloDictionary(512, 256);
    std::string raw = item(0x80, 9, d.bytes, symbols(9, {'A', 256, 258, 259, 'Z', 257}));
    const std::string want = "AHELLOHELLO WORLD!ZHELLO WORL";
    EXPECT_EQ(decode(raw), want);
    EXPECT_EQ(decode(raw, 1), want);
    EXPECT_EQ(decode(raw, 3), want);
    // The item's size stops the output; data short of it is truncated.
    EXPECT_EQ(decode(raw, 4096, 10), want.substr(0, 10));
    EXPECT_THROW(decode(raw, 4096, want.size() + 1), ZtException);
}

TEST(ZosCmpsc, DeflatedDictionaryWithThirteenBitSymbols) {
    Dictionary d = helloDictionary(8192, 8000);
    // A chain across the whole expansion area: 51 preceded entries of 5 characters.
    d.unpreceded(7000, "<<<<<");
    for (u32 k = 1; k <= 51; ++k)
        d.preceded(7000 + k, 7000 + k - 1, std::string(5, static_cast<char>('a' + k % 26)), 5 * k);
    std::string longWant = "<<<<<";
    for (u32 k = 1; k <= 51; ++k) longWant += std::string(5, static_cast<char>('a' + k % 26));
    ASSERT_EQ(longWant.size(), 260u);
    std::string packed = compressOurs(ZT_COMPRESS_DEFLATE, 9, 0, d.bytes);
    std::string raw = item(0xC0, 13, packed, symbols(13, {8002, 'x', 7051, 8001}));
    const std::string want = "HELLO WORLD!x" + longWant + "HELLO WORL";
    EXPECT_EQ(decode(raw), want);
    EXPECT_EQ(decode(raw, 7), want);
}

TEST(ZosCmpsc, BadHeadersAndDictionariesAreRefusedAtStart) {
    Dictionary d = helloDictionary(512, 256);
    std::string data = symbols(9, {'A'});
    std::string tooSmall = compressOurs(ZT_COMPRESS_DEFLATE, 9, 0, d.bytes.substr(0, 4000));
    std::string good = compressOurs(ZT_COMPRESS_DEFLATE, 9, 0, d.bytes);
    std::string version2 = item(0x80, 9, d.bytes, data);
    version2[0] = 2;
    const std::string cases[] = {
        version2,
        item(0x90, 9, d.bytes, data),               // flag 0x10
        item(0xA0, 9, d.bytes, data),               // flag 0x20
        item(0x00, 9, d.bytes, data),               // flag 0x80 missing
        item(0x80, 8, d.bytes, data),               // symbol size 8
        item(0x80, 14, d.bytes, data),              // symbol size 14
        item(0x80, 9, "", data),                    // no dictionary
        item(0x80, 9, d.bytes, "").substr(0, 100),  // short dictionary
        item(0xC0, 9, tooSmall, data),              // inflates to fewer than 4096 bytes
        item(0xC0, 9, good + "xx", data).substr(0, 6) +
            item(0xC0, 9, good + "xx", data).substr(6),  // bytes after the deflated data
        std::string("\x01\x89\x00", 3),                  // short header
    };
    for (const std::string& raw : cases) EXPECT_EQ(errorOf(raw), ZT_E_CODEC_START) << raw.size();
    EXPECT_TRUE(ZOS_CMPSCExtractStream::create(nullptr, 1).get() == nullptr);
}

TEST(ZosCmpsc, EntriesOutsideTheDictionaryOrAreaAreInvalidData) {
    Dictionary small(300);  // symbols up to 511 can name entries it does not have
    small.unpreceded(256, "ok");
    small.preceded(257, 257, "xx", 0);  // its own predecessor
    small.preceded(259, 400, "ab", 2);  // predecessor beyond the dictionary
    // 7 extension characters: only 5 fit in an entry (and 255 + 7 would pass the 260-byte area).
    small.bytes[260 * 8] = static_cast<char>((7 << 5));
    small.bytes[260 * 8 + 7] = static_cast<char>(255);
    for (u32 symbol : {256u + 200, 257u, 259u, 260u})
        EXPECT_EQ(errorOf(item(0x80, 9, small.bytes, symbols(9, {'a', symbol}))), ZT_E_BAD_DATA)
            << symbol;
    EXPECT_EQ(decode(item(0x80, 9, small.bytes, symbols(9, {'a', 256}))), "aok");
}

TEST(ZosCmpsc, ExpandSymbolLimits) {
    Dictionary d(512);
    d.unpreceded(300, "abcdefg");
    u8 out[ZT_CMPSC_MAX_SYMBOL];
    EXPECT_EQ(CMPSC_ExpandSymbol('Q', reinterpret_cast<const u8*>(d.bytes.data()), 4096, out), 1);
    EXPECT_EQ(out[0], 'Q');
    EXPECT_EQ(CMPSC_ExpandSymbol(300, reinterpret_cast<const u8*>(d.bytes.data()), 4096, out), 7);
    EXPECT_EQ(
        CMPSC_ExpandSymbol(300, reinterpret_cast<const u8*>(d.bytes.data()), 300 * 8 + 7, out), -1);
    u32 produced = 5;
    EXPECT_EQ(ztzoscmpsc_read(nullptr, out, 1, &produced), -1);
}

}  // namespace

}  // namespace zos_cmpsc_extract_stream_test
}  // namespace
