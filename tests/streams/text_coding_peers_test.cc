// The text codings against independent programs: sharutils uuencode, uudeview's XX encoder,
// coreutils base64, Python's quoted-printable coder, GnuPG's armour and macutils' BinHex. Our
// text must equal theirs byte for byte, and decoding theirs must give the input back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "text_coding_helpers.h"

namespace {

using cvtest::decodeText;
using cvtest::encodeText;
using cvtest::run;

std::vector<std::string> samples() {
    return {"",
            "a",
            "ab",
            "Cat",
            cvtest::randomString(44, 11),
            cvtest::randomString(45, 12),
            cvtest::randomString(46, 13),
            cvtest::randomString(57, 14),
            cvtest::randomString(1000, 15),
            std::string(300, '\0')};
}

// The lines of `text` after the first line that starts with `first`, up to (not including) the
// line that starts with `last`; each with its LF.
std::string between(const std::string& text, const std::string& first, const std::string& last) {
    size_t start = text.find(first);
    if (start == std::string::npos) return "<no " + first + ">";
    start = text.find('\n', start) + 1;
    size_t end = start;
    while (end < text.size() && text.compare(end, last.size(), last) != 0) {
        end = text.find('\n', end) + 1;
        if (end == 0) return "<no " + last + ">";
    }
    return text.substr(start, end - start);
}

TEST(TextCodingPeers, UuencodeAndBackquote) {
    REQUIRE_PEER("uuencode");
    for (const auto& data : samples()) {
        auto peer = run({"uuencode", "x"}, data);
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(encodeText(ZT_ENCODE_UU, ZT_EOL_LF, data), between(peer.out, "begin ", "end"))
            << "size " << data.size();
        EXPECT_EQ(decodeText(ZT_ENCODE_UU, peer.out, {5}), data);
    }
}

TEST(TextCodingPeers, UuencodeBase64) {
    REQUIRE_PEER("uuencode");
    for (const auto& data : samples()) {
        auto peer = run({"uuencode", "-m", "x"}, data);
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(encodeText(ZT_ENCODE_UU_BASE64, ZT_EOL_LF, data),
                  between(peer.out, "begin-base64 ", "===="))
            << "size " << data.size();
        EXPECT_EQ(decodeText(ZT_ENCODE_UU_BASE64, peer.out, {7}), data);
    }
}

TEST(TextCodingPeers, XxAgainstUuenview) {
    REQUIRE_PEER("uuenview");
    cvtest::TempDir tmp;
    for (const auto& data : samples()) {
        if (data.empty()) continue;  // uuenview refuses empty files
        std::string path = tmp.file("x.bin");
        cvtest::writeFile(path, data);
        auto peer = run({"uuenview", "-x", path});
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(encodeText(ZT_ENCODE_XX, ZT_EOL_LF, data), between(peer.out, "begin ", "end"))
            << "size " << data.size();
        EXPECT_EQ(decodeText(ZT_ENCODE_XX, peer.out, {3}), data);
    }
}

TEST(TextCodingPeers, Base64AgainstCoreutils) {
    REQUIRE_PEER("base64");
    for (const auto& data : samples()) {
        auto wrapped = run({"base64", "-w", "76"}, data);
        auto single = run({"base64", "-w", "0"}, data);
        ASSERT_EQ(wrapped.status, 0);
        ASSERT_EQ(single.status, 0);
        EXPECT_EQ(encodeText(ZT_ENCODE_BASE64, ZT_EOL_LF, data), wrapped.out);
        EXPECT_EQ(encodeText(ZT_ENCODE_BASE64, ZT_EOL_NONE, data, 5), single.out);
        EXPECT_EQ(decodeText(ZT_ENCODE_BASE64, wrapped.out, {1}), data);
        EXPECT_EQ(decodeText(ZT_ENCODE_BASE64, single.out, {}, 7), data);
    }
}

// Text with CR LF line ends (our quoted-printable always writes CR LF, and Python keeps the line
// end style it finds) whose lines keep out of the few places where the two encoders may choose
// different but equally valid soft breaks.
std::vector<std::string> quotedPrintableSamples() {
    return {"",
            "plain line\r\n",
            "a=b\r\n=\r\n",
            "trailing blank \r\ntrailing tab\t\r\nend blank ",
            "tab\tinside and  two blanks\r\n",
            "bytes \x01\x7f\x80\xff\xe9t\xe9\r\n",
            std::string(80, 'x') + "\r\n" + std::string(149, 'y') + "\r\n",
            "no line end"};
}

std::string pythonQuotedPrintable(const std::string& data, bool decode) {
    const char* script = decode ? "import sys,quopri; sys.stdout.buffer.write("
                                  "quopri.decodestring(sys.stdin.buffer.read()))"
                                : "import sys,quopri; sys.stdout.buffer.write("
                                  "quopri.encodestring(sys.stdin.buffer.read()))";
    auto peer = run({"/usr/bin/python3", "-c", script}, data);
    EXPECT_EQ(peer.status, 0) << peer.err;
    return peer.out;
}

std::string pythonBinascii(const std::string& data) {
    auto peer = run({"/usr/bin/python3", "-c",
                     "import sys,binascii; sys.stdout.buffer.write("
                     "binascii.b2a_qp(sys.stdin.buffer.read()))"},
                    data);
    EXPECT_EQ(peer.status, 0) << peer.err;
    return peer.out;
}

TEST(TextCodingPeers, QuotedPrintableAgainstPython) {
    REQUIRE_PEER("/usr/bin/python3");
    for (const auto& data : quotedPrintableSamples()) {
        std::string ours = encodeText(ZT_ENCODE_QP, ZT_EOL_CRLF, data, 3);
        EXPECT_EQ(ours, pythonQuotedPrintable(data, false)) << testing::PrintToString(data);
        EXPECT_EQ(ours, pythonBinascii(data)) << testing::PrintToString(data);
        // Python decodes ours to the input; ours decodes to it with LF line ends.
        EXPECT_EQ(pythonQuotedPrintable(ours, true), data);
        std::string lf = data;
        for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
        EXPECT_EQ(decodeText(ZT_ENCODE_QP, ours, {4}), lf);
    }
    // Python's text of LF data, random bytes included, decodes to the input.
    std::string mixed = cvtest::randomString(2000, 21);
    for (char& c : mixed) {
        if (c == '\r') c = '\n';
    }
    std::string python = pythonQuotedPrintable(mixed, false);
    EXPECT_EQ(decodeText(ZT_ENCODE_QP, python, {9}), mixed);
}

// GnuPG writes lines of 64 characters and we write 76 (both within the limit of RFC 4880): the
// Base64 text is the same once the lines are joined, and the checksum lines are equal.
TEST(TextCodingPeers, ArmourAgainstGnuPG) {
    REQUIRE_PEER("gpg");
    cvtest::TempDir home;
    for (const auto& data : samples()) {
        auto peer = run({"gpg", "--homedir", home.path(), "--batch", "--enarmor"}, data);
        ASSERT_EQ(peer.status, 0) << peer.err;
        size_t bodyStart = peer.out.find("\n\n") + 2;
        size_t footer = peer.out.find("-----END");
        std::string body = peer.out.substr(bodyStart, footer - bodyStart);
        std::string ours = encodeText(ZT_ENCODE_ARMOR, ZT_EOL_LF, data);
        auto join = [](std::string text) {
            std::string out;
            for (char c : text) {
                if (c != '\n') out += c;
            }
            return out;
        };
        size_t ourCrc = ours.rfind("\n=", ours.size() - 2);
        size_t peerCrc = body.rfind("\n=", body.size() - 2);
        if (data.empty()) {
            EXPECT_EQ(ours, "=twTO\n");
        } else {
            ASSERT_NE(ourCrc, std::string::npos);
            ASSERT_NE(peerCrc, std::string::npos);
            EXPECT_EQ(join(ours.substr(0, ourCrc)), join(body.substr(0, peerCrc)));
            EXPECT_EQ(ours.substr(ourCrc), body.substr(peerCrc)) << "checksum line";
        }
        // Each side reads the other's armour.
        EXPECT_EQ(decodeText(ZT_ENCODE_ARMOR, peer.out.substr(bodyStart), {6}), data);
        std::string wrapped =
            "-----BEGIN PGP ARMORED FILE-----\n\n" + ours + "-----END PGP ARMORED FILE-----\n";
        auto back = run({"gpg", "--homedir", home.path(), "--batch", "--dearmor"}, wrapped);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, data) << "size " << data.size();
    }
    // A damaged checksum in GnuPG's own armour is 1002 at close.
    std::string data = cvtest::randomString(100, 5);
    auto peer = run({"gpg", "--homedir", home.path(), "--batch", "--enarmor"}, data);
    std::string body = peer.out.substr(peer.out.find("\n\n") + 2);
    size_t crc = body.find("\n=") + 2;
    body[crc] = body[crc] == 'A' ? 'B' : 'A';
    EXPECT_EQ(cvtest::decodeError(ZT_ENCODE_ARMOR, body), u32(ZT_E_DATA_CHECK));
}

// Undoes the BinHex run-length coding: 0x90 n repeats the byte before n - 1 more times, and
// 0x90 0 is the byte 0x90 itself.
std::string unRunLength(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        u8 c = static_cast<u8>(in[i]);
        if (c == 0x90 && i + 1 < in.size()) {
            u8 n = static_cast<u8>(in[++i]);
            if (n == 0)
                out += static_cast<char>(0x90);
            else if (!out.empty())
                out.append(n - 1, out.back());
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

u32 be32(const std::string& s, size_t at) {
    return (u32(u8(s[at])) << 24) | (u32(u8(s[at + 1])) << 16) | (u32(u8(s[at + 2])) << 8) |
           u8(s[at + 3]);
}

TEST(TextCodingPeers, BinHexSixBitLayerAgainstMacutils) {
    REQUIRE_PEER("binhex");
    cvtest::TempDir tmp;
    std::vector<std::string> datas = {"Hello BinHex world\n", cvtest::randomString(3000, 31),
                                      std::string(500, 'z') + std::string(3, '\x90')};
    for (const auto& data : datas) {
        std::string path = tmp.file("f.txt");
        cvtest::writeFile(path, data);
        // -d: a plain data file (without it binhex expects MacBinary input).
        auto peer = run({"binhex", "-d", "f.txt"}, std::string(), tmp.path());
        ASSERT_EQ(peer.status, 0) << peer.err;
        size_t colon = peer.out.find("\n:");
        ASSERT_NE(colon, std::string::npos);
        std::string decoded =
            unRunLength(decodeText(ZT_ENCODE_BINHEX, peer.out.substr(colon + 2), {5}, 100));
        // Header: name length, name, version, type, creator, flags, data and resource lengths,
        // CRC; then the data fork.
        ASSERT_GT(decoded.size(), 1u);
        size_t n = u8(decoded[0]);
        size_t lengths = 1 + n + 1 + 4 + 4 + 2;
        ASSERT_GE(decoded.size(), lengths + 10);
        EXPECT_EQ(decoded.substr(1, n), "f.txt");
        u32 dataLength = be32(decoded, lengths);
        EXPECT_EQ(dataLength, data.size());
        EXPECT_EQ(decoded.substr(lengths + 10, dataLength), data);
    }
}

}  // namespace
