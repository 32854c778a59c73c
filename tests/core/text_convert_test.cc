#include "core/text_convert.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_string.h"
#include "support/test_support.h"

namespace {
namespace text_convert_test {
namespace {

const char* const kPython = "/usr/bin/python3";

// Runs a Python script with `input` on its standard input and returns what it printed.
std::string python(const std::string& script, const std::string& input = std::string()) {
    cvtest::RunResult r = cvtest::run({kPython, "-c", script}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Our decoding of `bytes` as the little-endian UTF-32 bytes Python prints for the same text.
// Code page 437 gives one character per byte (a 0 byte included); the UTF-8 inputs hold no 0.
std::string decodeAsUtf32(const std::string& bytes, u32 codePage) {
    ZtBuffer out;
    const wchar_t* w = ztCode2Unicode(out, bytes.data(), static_cast<u32>(bytes.size()), codePage);
    size_t n = codePage == ZT_CP_DOS ? bytes.size() : std::wcslen(w);
    std::string raw;
    for (size_t i = 0; i < n; ++i) {
        u32 c = static_cast<u32>(w[i]);
        for (int k = 0; k < 4; ++k) raw += static_cast<char>(c >> (8 * k));
    }
    return raw;
}

std::string encode(const std::wstring& text, u32 codePage) {
    ZtBuffer out;
    u32 n = 12345;
    const char* s = ztUnicode2Code(out, text.data(), static_cast<u32>(text.size()), &n, codePage);
    return s ? std::string(s, n) : std::string();
}

std::wstring decode(const std::string& bytes, u32 codePage) {
    ZtBuffer out;
    const wchar_t* w = ztCode2Unicode(out, bytes.data(), static_cast<u32>(bytes.size()), codePage);
    return w ? std::wstring(w) : std::wstring();
}

// Python's view of the repair pass: every byte at which no valid sequence starts becomes one '?'.
const char* const kPythonQuestionMarkHandler =
    "import codecs, sys\n"
    "codecs.register_error('qmark', lambda e: ('?', e.start + 1))\n";

// Our UTF-8 decoding of `input` must match Python's: with each invalid byte repaired to one '?',
// and in the file-system form with each kept as a surrogate escape (which gives the bytes back
// exactly).
void expectUtf8DecodingAgreesWithPython(const std::string& input) {
    std::string script = std::string(kPythonQuestionMarkHandler) +
                         "data = sys.stdin.buffer.read()\n"
                         "print(data.decode('utf-8', 'qmark').encode('utf-32-le').hex())\n"
                         "print(data.decode('utf-8', 'surrogateescape')"
                         ".encode('utf-32-le', 'surrogatepass').hex())\n";
    std::vector<std::string> lines = splitLines(python(script, input));
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_GT(lines[0].size(), input.size());
    EXPECT_TRUE(cvtest::toHex(decodeAsUtf32(input, ZT_CP_UTF8)) == lines[0]);
    EXPECT_TRUE(cvtest::toHex(decodeAsUtf32(input, ZT_CP_FILESYSTEM)) == lines[1]);
    EXPECT_TRUE(encode(decode(input, ZT_CP_FILESYSTEM), ZT_CP_FILESYSTEM) == input);
}

TEST(TextConvert, Cp437AllByteValuesAgreeWithPython) {
    REQUIRE_PEER(kPython);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string expected = python(
        "import sys\n"
        "sys.stdout.write(bytes(range(256)).decode('cp437').encode('utf-32-le').hex())\n");
    EXPECT_EQ(cvtest::toHex(decodeAsUtf32(all, ZT_CP_DOS)), expected);

    // And back: every character of the table encodes to its own byte.
    std::wstring wide = decode(all.substr(1), ZT_CP_DOS);
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(encode(wide, ZT_CP_DOS), all.substr(1));
}

TEST(TextConvert, Utf8AllTwoByteSequencesAgreeWithPython) {
    REQUIRE_PEER(kPython);
    // Every pair of non-zero bytes, each pair closed by 'A' so that pairs decode independently.
    std::string input;
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            input += static_cast<char>(a);
            input += static_cast<char>(b);
            input += 'A';
        }
    }
    expectUtf8DecodingAgreesWithPython(input);
}

TEST(TextConvert, Utf8MalformedSequencesAgreeWithPython) {
    REQUIRE_PEER(kPython);
    // Random runs of the bytes that decide UTF-8 validity: the bounds of the second-byte ranges,
    // surrogates (ED A0..), overlong leads (C0, C1, E0 80.., F0 80..), F4 90.. and 5/6-byte leads.
    const u8 interesting[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                              0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF,
                              0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF};
    std::vector<uint8_t> noise = cvtest::randomBytes(60000, 7);
    std::string input;
    for (uint8_t r : noise) input += static_cast<char>(interesting[r % sizeof(interesting)]);
    expectUtf8DecodingAgreesWithPython(input);
}

TEST(TextConvert, CorpusAgreesWithPythonInEveryCodePage) {
    REQUIRE_PEER(kPython);
    const std::vector<std::string> corpus = {
        "plain ASCII name.txt",
        "caf\xc3\xa9 \xc3\xa0 la cr\xc3\xa8me",                                   // é à è
        "\xc3\x87\xc3\xbc\xc3\xa9\xc3\xa2 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97",  // Çüéâ ╔═╗ (all
                                                                                  // in 437)
        "\xce\xb1\xce\xb2\xce\xb3 \xce\xa9\xe2\x89\x88",                        // αβγ Ω≈
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe6\x96\x87\xe6\x9b\xb8",        // 日本語/文書
        "emoji \xf0\x9f\x98\x80 and \xf0\x9f\x8e\xb5",                          // 😀 🎵
        "\xf0\x9d\x84\x9e clef, \xf0\xa0\x80\x80 ideograph, \xf4\x8f\xbf\xbf",  // U+1D11E U+20000
                                                                                // U+10FFFF
        "\xef\xbf\xbd\xef\xbb\xbf\xe2\x80\x8b",                                 // U+FFFD BOM ZWSP
    };
    std::string input;
    for (const std::string& line : corpus) input += line + "\n";
    std::vector<std::string> lines = splitLines(
        python("import sys\n"
               "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
               "    print(line.encode('utf-32-le').hex(), line.encode('cp437', 'replace').hex())\n",
               input));
    ASSERT_EQ(lines.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i]);
        size_t space = lines[i].find(' ');
        ASSERT_NE(space, std::string::npos);
        std::string utf32 = lines[i].substr(0, space);
        std::string cp437 = lines[i].substr(space + 1);
        EXPECT_EQ(cvtest::toHex(decodeAsUtf32(corpus[i], ZT_CP_UTF8)), utf32);
        EXPECT_EQ(cvtest::toHex(decodeAsUtf32(corpus[i], ZT_CP_FILESYSTEM)), utf32);
        std::wstring wide = decode(corpus[i], ZT_CP_UTF8);
        EXPECT_EQ(encode(wide, ZT_CP_UTF8), corpus[i]);
        EXPECT_EQ(encode(wide, ZT_CP_FILESYSTEM), corpus[i]);
        EXPECT_EQ(cvtest::toHex(encode(wide, ZT_CP_DOS)), cp437);
    }
}

TEST(TextConvert, EdgeCases) {
    struct Case {
        const char* bytes;
        u32 codePage;
        std::wstring expected;
    };
    const Case cases[] = {
        {"\xc3\xa9\x41", ZT_CP_UTF8, L"\u00e9A"},
        {"\xc3\x41", ZT_CP_UTF8, L"?A"},
        {"\x80\x41", ZT_CP_UTF8, L"?A"},
        {"\xc0\xaf", ZT_CP_UTF8, L"??"},                      // overlong '/'
        {"\xed\xa0\x80", ZT_CP_UTF8, L"???"},                 // encoded surrogate
        {"\xf4\x90\x80\x80", ZT_CP_UTF8, L"????"},            // above U+10FFFF
        {"\xfc\x80\x80\x80\x80\x80", ZT_CP_UTF8, L"??????"},  // six-byte form
        {"\xc0\xaf", ZT_CP_FILESYSTEM, L"\xdcc0\xdcaf"},      // never becomes '/'
        {"a\xff", ZT_CP_FILESYSTEM, L"a\xdcff"},
        {"\x82\x9c", ZT_CP_DOS, L"\u00e9\u00a3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decode(c.bytes, c.codePage), c.expected);
    }

    unsigned char repair[] = {0xE2, 0x82, 0xAC, 0xFF};
    EXPECT_EQ(ztValidateUTF8(repair, 4), 1u);
    EXPECT_EQ(std::memcmp(repair, "\xE2\x82\xAC\x3F", 4), 0);
    // Shape only: an overlong form passes the repair; a lead cut off by the count does not.
    unsigned char overlong[] = {0xC0, 0x80, 0xE2, 0x82};
    EXPECT_EQ(ztValidateUTF8(overlong, 4), 2u);
    EXPECT_EQ(std::memcmp(overlong, "\xC0\x80??", 4), 0);

    EXPECT_EQ(encode(L"\u00e9", ZT_CP_DOS), "\x82");
    EXPECT_EQ(encode(L"\u20ac\U0001F600x", ZT_CP_DOS), "??x");
    EXPECT_EQ(encode(std::wstring(1, wchar_t(0xD800)) + L"x", ZT_CP_UTF8), "?x");
    EXPECT_EQ(encode(std::wstring(1, wchar_t(0x110000)), ZT_CP_UTF8), "?");
    EXPECT_EQ(encode(L"ab\xdc80", ZT_CP_FILESYSTEM), "ab\x80");
    EXPECT_EQ(encode(L"ab\xdc80", ZT_CP_UTF8), "ab?");
    // A file name that cannot be written exactly is refused rather than guessed.
    EXPECT_EQ(cvtest::errorCode([] { encode(std::wstring(1, wchar_t(0xD800)), ZT_CP_FILESYSTEM); }),
              107u);
    EXPECT_EQ(cvtest::errorCode([] { encode(std::wstring(1, wchar_t(0xDC7F)), ZT_CP_FILESYSTEM); }),
              107u);
    EXPECT_EQ(cvtest::errorCode([] { encode(std::wstring(1, wchar_t(-5)), ZT_CP_FILESYSTEM); }),
              107u);
    // A path ends at its first 0, in both directions.
    EXPECT_EQ(decode(std::string("ab\0cd", 5), ZT_CP_FILESYSTEM), L"ab");
    EXPECT_EQ(encode(std::wstring(L"ab\0cd", 5), ZT_CP_FILESYSTEM), "ab");
    EXPECT_EQ(encode(std::wstring(L"ab\0cd", 5), ZT_CP_UTF8), std::string("ab\0cd", 5));
}

TEST(TextConvert, EarlyReturnsAndUnsupportedCodePages) {
    ZtBuffer out;
    out.allocate(8, true);
    EXPECT_EQ(ztCode2Unicode(out, nullptr, 5, ZT_CP_UTF8), nullptr);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(ztCode2Unicode(out, "abc", 0, ZT_CP_UTF8), nullptr);
    EXPECT_EQ(ztCode2Unicode(out, "", ZT_ALL, 1234), nullptr);
    u32 n = 99;
    EXPECT_EQ(ztUnicode2Code(out, nullptr, 3, &n, ZT_CP_UTF8), nullptr);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(ztUnicode2Code(out, L"abc", 0, &n, ZT_CP_UTF8), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(ztUnicode2Code(out, L"abc", ZT_ALL, nullptr, ZT_CP_DOS), "abc");

    for (u32 codePage : {2u, 437u, 1252u, 65000u}) {
        EXPECT_EQ(cvtest::errorCode([&] { ztCode2Unicode(out, "abc", 3, codePage); }), 104u);
        EXPECT_EQ(cvtest::errorCode([&] { ztUnicode2Code(out, L"abc", 3, nullptr, codePage); }),
                  104u);
    }
}

TEST(TextConvert, InitLocaleTakesTheEnvironment) {
    // The environment goes back first, then the locale (the objects end in reverse order).
    cvtest::ScopedLocale locale(LC_ALL);
    cvtest::ScopedEnv lcAll("LC_ALL", "C.UTF-8");
    EXPECT_EQ(ztInitLocale(true), 0);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
}

class FileSystemNames : public cvtest::TempDirTest {};

// Names that are not UTF-8 must survive the trip disk -> ZtString -> disk byte for byte.
TEST_F(FileSystemNames, InvalidUtf8NamesRoundTripExactly) {
    const std::vector<std::string> names = {
        "latin1-caf\xe9",
        "lone-\x80-continuation",
        "\xff\xfe",
        "overlong-\xc0\xaf",
        "surrogate-\xed\xa0\x80",
        "cut-\xe2\x82",
        "valid-\xc3\xa9-mixed-\xe9",
        "escape-lookalike-\xed\xb2\x80",
    };
    for (const std::string& name : names) {
        int fd = ::open(tmp.file(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << cvtest::toHex(name);
        ::close(fd);
    }
    std::set<std::string> seen;
    DIR* dir = ::opendir(tmp.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = ::readdir(dir)) {
        std::string raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        ZtString path(tmp.file(raw).c_str(), ZT_ALL, ZT_CP_FILESYSTEM);
        ZtString name(raw.c_str(), ZT_ALL, ZT_CP_FILESYSTEM);
        EXPECT_EQ(ZtString::indexOf(name.c_str(), L'/'), ZT_ALL) << cvtest::toHex(raw);
        std::string back = path.toFileSystem();
        EXPECT_EQ(back, tmp.file(raw));
        struct stat st;
        EXPECT_EQ(::stat(back.c_str(), &st), 0) << cvtest::toHex(raw);
        seen.insert(name.toFileSystem());
    }
    ::closedir(dir);
    EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace

}  // namespace text_convert_test
}  // namespace
