// The armour: lines as written (headers, comment lines broken between characters, body, CRC-24
// line, footer), headers and comments as read, a changed checksum, and both directions against
// gpg.
#include "openpgp/pgp_armor.h"

#include <gtest/gtest.h>

#include "api/stream_factories.h"
#include "core/zt_exception.h"
#include "streams/checksum_hashes.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;

std::string armour(const std::string& binary, const wchar_t* comment) {
    ZtPtr<cvtest::StringSink> sink(ztNew<cvtest::StringSink>());
    ztWritePGPArmorHeader(sink.get(), comment);
    ZtPtr<ZtStream> body = ztCreatePGPArmorEncoder(sink.get());
    if (!binary.empty()) body->write(binary.data(), static_cast<u32>(binary.size()));
    body->close();
    ztWritePGPArmorFooter(sink.get());
    return sink->bytes;
}

struct Dearmoured {
    std::string data;
    std::wstring comment;
};

// Reads all of the armoured `text` and closes the decoder (the checksum check).
Dearmoured dearmour(const std::string& text, bool firstConsumed = false) {
    std::string copy = text;
    ZtPtr<ZtStream> in =
        ztCreateMemoryStream(reinterpret_cast<u8*>(copy.data()), static_cast<u32>(copy.size()));
    if (firstConsumed) {
        char first = 0;
        in->read(&first, 1);
    }
    Dearmoured out;
    ZtPtr<ZtStream> data = ztDecodePGPArmor(in.get(), firstConsumed, &out.comment);
    char block[1000];
    for (u32 n; (n = data->read(block, sizeof block)) > 0;) out.data.append(block, n);
    data->close();
    return out;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the text ends with a line end";
    return lines;
}

TEST(PgpArmor, Crc24OfTheCheckString) {
    ZtPtr<Crc24Hash> crc = Crc24Hash::create();
    crc->calculate("123456789", 9);
    ZtBuffer value;
    crc->getHashValue(value);
    ASSERT_EQ(value.getLength(), 3u);
    EXPECT_EQ(cvtest::toHex(value.bytes(), 3), "21cf02");
}

TEST(PgpArmor, WritesHeaderBodyChecksumAndFooterLines) {
    const std::string binary = cvtest::randomString(200, 7);
    const std::vector<std::string> lines = splitLines(armour(binary, nullptr));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "-----BEGIN PGP MESSAGE-----");
    EXPECT_EQ(lines[1], "Version: Talvex Kestrum 11.0 (Mac)");
    EXPECT_EQ(lines[2], "");
    // 200 octets are 268 characters with the padding: three lines of 76 and one of 40.
    EXPECT_EQ(lines[3].size(), 76u);
    EXPECT_EQ(lines[4].size(), 76u);
    EXPECT_EQ(lines[5].size(), 76u);
    EXPECT_EQ(lines[6].size(), 40u);
    EXPECT_EQ(lines[7].size(), 5u);
    EXPECT_EQ(lines[7][0], '=');
    EXPECT_EQ(lines[8], "-----END PGP MESSAGE-----");
    EXPECT_EQ(dearmour(armour(binary, nullptr)).data, binary);
}

TEST(PgpArmor, EmptyMessageRoundTrips) { EXPECT_EQ(dearmour(armour("", nullptr)).data, ""); }

struct CommentCase {
    const char* name;
    std::string comment;
    std::vector<std::string> lines;
};

TEST(PgpArmor, BreaksCommentLines) {
    const std::string a64(64, 'a');
    const std::string b65(65, 'b');
    const std::string e = "\xC3\xA9";  // U+00E9, two octets
    const std::vector<CommentCase> cases = {
        {"three letters", "abc", {"abc"}},
        {"130 letters", b65 + b65, {b65, b65}},
        {"64 letters, a tab, 10 letters",
         a64 + "\t" + std::string(10, 'c'),
         {a64, " " + std::string(10, 'c')}},
        {"only tabs and line ends", "\t\r\n\n\r\t", {}},
        {"CR LF is one space", "x\r\ny", {"x y"}},
        {"a space is kept", "x  y ", {"x  y "}},
        {"trailing line ends dropped", "abc\n\n", {"abc"}},
        {"two-octet character at octet 65", a64 + e + "z", {a64, e + "z"}},
        {"four-octet character across 65",
         std::string(63, 'a') + "\xF0\x9F\x98\x80" + "z",
         {std::string(63, 'a'), "\xF0\x9F\x98\x80z"}},
        {"three-octet characters fill 63",
         [] {
             std::string s;
             for (int i = 0; i < 22; ++i) s += "\xE2\x82\xAC";
             return s;
         }(),
         {[] {
              std::string s;
              for (int i = 0; i < 21; ++i) s += "\xE2\x82\xAC";
              return s;
          }(),
          "\xE2\x82\xAC"}},
    };
    for (const CommentCase& c : cases) {
        EXPECT_EQ(ztPGPArmorCommentLines(c.comment), c.lines) << c.name;
    }
}

TEST(PgpArmor, WritesCommentLinesAfterTheVersion) {
    const std::vector<std::string> lines = splitLines(armour("x", L"caf\u00e9 notes"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Comment: caf\xC3\xA9 notes");
    EXPECT_EQ(lines[3], "");
    const std::vector<std::string> blank = splitLines(armour("x", L"\t\n"));
    EXPECT_EQ(blank[2], "");
}

TEST(PgpArmor, ReadsHeadersAndJoinsComments) {
    const std::string body = splitLines(armour("hello", nullptr))[3];
    const std::string crc = splitLines(armour("hello", nullptr))[4];
    const std::string text =
        "\n\n-----BEGIN PGP MESSAGE-----\nVersion: other\nComment: one \n"
        "Hash: SHA256\nComment: two\nCharset: UTF-8\n\n" +
        body + "\n" + crc + "\n-----END PGP MESSAGE-----\n";
    Dearmoured d = dearmour(text);
    EXPECT_EQ(d.data, "hello");
    EXPECT_EQ(d.comment, L"onetwo");  // trailing blanks trimmed, joined without a separator

    const std::string key = "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\n" + body + "\r\n" + crc +
                            "\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n";
    EXPECT_EQ(dearmour(key).data, "hello");
    const std::string secret = "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + body + "\n" + crc +
                               "\n-----END PGP PRIVATE KEY BLOCK-----\n";
    EXPECT_EQ(dearmour(secret).data, "hello");
    EXPECT_EQ(dearmour(armour("hello", nullptr), true).data, "hello");
}

TEST(PgpArmor, RefusesOtherHeaders) {
    const std::vector<std::string> refused = {
        "",
        "\n\n\n",
        "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhello\n",
        "-----BEGIN PGP SIGNATURE-----\n\n",
        "-----BEGIN PGP MESSAGE\n\n",
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(errorCode([&] { dearmour(refused[i]); }), 104u) << i;
    }
    // Trailing blanks of the header line are trimmed.
    std::string blank = armour("x", nullptr);
    blank.insert(blank.find('\n'), " \t");
    EXPECT_EQ(dearmour(blank).data, "x");
    EXPECT_EQ(errorCode([] { ztDecodePGPArmor(nullptr, false, nullptr); }), 102u);
    // Read with the first '-' consumed, a full header line no longer matches.
    EXPECT_EQ(errorCode([] { dearmour("x-----BEGIN PGP MESSAGE-----\n\n", true); }), 104u);
}

TEST(PgpArmor, ChangedChecksumFailsWhenClosed) {
    std::vector<std::string> lines = splitLines(armour("some data", nullptr));
    ASSERT_EQ(lines[4][0], '=');
    lines[4][1] = lines[4][1] == 'A' ? 'B' : 'A';
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    EXPECT_EQ(errorCode([&] { dearmour(text); }), 1002u);
    // No checksum line at all.
    std::string missing;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 4) missing += lines[i] + "\n";
    }
    EXPECT_EQ(errorCode([&] { dearmour(missing); }), 1002u);
}

class PgpArmorGpg : public cvtest::TempDirTest {};

TEST_F(PgpArmorGpg, GpgDearmorsWhatWeWrite) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    for (size_t size : {0u, 1u, 56u, 57u, 58u, 4096u, 100000u}) {
        const std::string binary = cvtest::randomString(size, static_cast<uint32_t>(size));
        const std::string file = tmp.file("m.asc");
        cvtest::writeFile(file, armour(binary,
                                       L"a comment that is long enough to be broken "
                                       L"over two lines of the armour header, with \u00e9"));
        const std::string out = tmp.file("m.bin");
        cvtest::RunResult r = home.gpg({"--output", out, "--dearmor", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cvtest::readFile(out), binary) << size;
    }
}

TEST_F(PgpArmorGpg, ReadsGpgArmour) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    const std::string content = cvtest::randomString(5000, 3);
    cvtest::writeFile(tmp.file("c"), content);
    cvtest::RunResult r = home.gpg({"--compress-algo", "none", "-a", "--comment", "from gpg",
                                    "--output", tmp.file("c.asc"), "--store", tmp.file("c")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = home.gpg({"--output", tmp.file("c.gpg"), "--dearmor", tmp.file("c.asc")});
    ASSERT_EQ(r.status, 0) << r.err;
    Dearmoured d = dearmour(cvtest::readFile(tmp.file("c.asc")));
    EXPECT_EQ(d.data, cvtest::readFile(tmp.file("c.gpg")));
    EXPECT_EQ(d.comment, L"from gpg");
    EXPECT_NE(d.data.find(content), std::string::npos);
}

}  // namespace
