/*
 * Feeds encoded text to the decode stream and checks the bytes, positions and errors that come
 * out. Text passes from a source that delivers it in chosen pieces, through a line stream in some
 * tests, into the decoder, and is then read in small or large portions. Results must not depend on
 * any of these sizes. Malformed or shortened text has to end in an error, and the armour checksum
 * is judged when the stream is closed after its data was read to the end.
 */
#include "streams/decode_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/line_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "text_coding_helpers.h"

namespace {
namespace decode_stream_test {
namespace {

using cvtest::ChunkedStream;
using cvtest::decodeError;
using cvtest::decodeText;
using cvtest::encodeText;
using cvtest::errorCode;

// Piece sizes for the source. With single bytes, line ends and four-character groups are split
// between reads.
const std::vector<std::vector<u32>> kChunkings = {{}, {1}, {3, 7}, {64}};

struct DecodeCase {
    ZT_ENCODE_TYPE type;
    // The encoded input; the member after it holds the decoded bytes expected.
    std::string text;
    std::string data;
};

TEST(DecodeStream, KnownTexts) {
    // In the UU rows '#' is the count, 35 - 32 = 3 bytes. The characters "0V%T" less 32 are 16,
    // 54, 5 and 52, and these four 6-bit values join to the 24 bits of "Cat".
    const std::vector<DecodeCase> cases = {
        {ZT_ENCODE_BASE64, "Zm9vYmFy", "foobar"},
        {ZT_ENCODE_BASE64, "Zm9v\r\n YmE=", "fooba"},
        {ZT_ENCODE_BASE64, "Zg==Zm9v", "f"},  // the first '=' ends the data
        {ZT_ENCODE_BASE64, "Zm8", "fo"},      // unpadded end of the text
        {ZT_ENCODE_BASE64, "Zm9v\"rest", "foo"},
        {ZT_ENCODE_UU, "begin 644 cat\n#0V%T\n`\nend\n", "Cat"},
        {ZT_ENCODE_UU, "#0V%T\nend\n", "Cat"},
        {ZT_ENCODE_UU, "#0V%T\r\n\r\n`\r\n", "Cat"},
        {ZT_ENCODE_UU, "#0V%T  trailing junk\n`\n", "Cat"},
        {ZT_ENCODE_UU, "\"0V$\n`\n", "Ca"},  // the last group's padding may be missing
        {ZT_ENCODE_UU_BLANK, "#0V%T\n \nend\n", "Cat"},
        {ZT_ENCODE_XX, "begin 644 cat.txt\n1Eq3o\n+\nend\n", "Cat"},
        {ZT_ENCODE_UU_BASE64, "begin-base64 644 x\nQ2F0\nQ2E=\n====\n", "CatCa"},
        {ZT_ENCODE_UU_BASE64, "DQ2F0\nA\n====\n", "Cat"},  // length-character form
        {ZT_ENCODE_BINHEX, "\"QKL,R4iG!\n\r\n:rest", "\x06hb.txt"},
        {ZT_ENCODE_QP, "a=3D=3db\r\nsoft=\r\nbreak\r\nlast", "a==b\nsoftbreak\nlast"},
        {ZT_ENCODE_QP, "x_y\n\nz=4", "x_y\n\nz=4"},
        {ZT_ENCODE_QP_HEADER, "x_y=5F", "x y_"},
        {ZT_ENCODE_QP, "=\n", ""},
    };
    for (const auto& c : cases) {
        for (const auto& chunks : kChunkings) {
            for (u32 piece : {1u, 2u, 4096u}) {
                // Catching the error here lets a row that throws be reported with its type and
                // text, and the remaining rows still run.
                u32 code = errorCode([&] {
                    EXPECT_EQ(decodeText(c.type, c.text, chunks, piece), c.data)
                        << "type " << c.type << " text " << testing::PrintToString(c.text);
                });
                EXPECT_EQ(code, 0u)
                    << "type " << c.type << " text " << testing::PrintToString(c.text);
            }
        }
        EXPECT_EQ(decodeText(c.type, c.text, {}, 4096, 1), c.data) << "buffer of 1";
    }
}

// Whatever goes in comes back, for every coding that has both directions.
TEST(DecodeStream, RoundTrips) {
    // A full UU line holds 45 bytes, so 44 and 45 test both sides of that limit. The zero bytes
    // test the codings whose character for the value 0 differs, blank or backquote.
    std::vector<std::string> samples = {"",
                                        "a",
                                        "ab",
                                        "abc",
                                        cvtest::randomString(44, 1),
                                        cvtest::randomString(45, 2),
                                        cvtest::randomString(1000, 3),
                                        std::string(200, '\0')};
    for (ZT_ENCODE_TYPE type : {ZT_ENCODE_UU_BLANK, ZT_ENCODE_UU, ZT_ENCODE_UU_BASE64, ZT_ENCODE_XX,
                                ZT_ENCODE_BASE64, ZT_ENCODE_ARMOR}) {
        for (const auto& data : samples) {
            std::string text = encodeText(type, ZT_EOL_CRLF, data, 7);
            // This coding needs "====" as its end mark, and the encoded text does not bring it.
            // Without it the decoder would report the text as cut short.
            if (type == ZT_ENCODE_UU_BASE64) text += "====\n";
            for (const auto& chunks : kChunkings) {
                EXPECT_EQ(decodeText(type, text, chunks, 5), data)
                    << "type " << type << " size " << data.size();
            }
        }
    }
}

// Plain text hands out one line per read, without its line end.
TEST(DecodeStream, PlainTextGivesLines) {
    // Pieces of 3 split the first line end: the carriage return is the last byte of the third
    // piece and the line feed the first of the fourth.
    ZtPtr<ChunkedStream> source = ChunkedStream::create("line one\r\n\nline two", {3});
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), ZT_ENCODE_TEXT, 8);
    char buffer[64];
    std::vector<std::string> lines;
    // The limit stops the loop should the end bit never appear.
    for (int guard = 0; guard < 10; ++guard) {
        u32 n = decoder->read(buffer, sizeof buffer);
        // A count of 0 alone does not mean the end, since the empty second line also gives 0. Only
        // together with the end bit does it stop the loop.
        if (n == 0 && (decoder->getStat(nullptr) & ZT_CAP_AT_END)) break;
        lines.emplace_back(buffer, n);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"line one", "", "line two"}));
    // Line ends are not counted: 8 + 0 + 8 = 16.
    EXPECT_EQ(decoder->tell(), 16);
}

TEST(DecodeStream, ArmourChecksumIsVerifiedAtClose) {
    EXPECT_EQ(decodeText(ZT_ENCODE_ARMOR, "Q2F0\n=b5cB\n-----END PGP"), "Cat");
    EXPECT_EQ(decodeText(ZT_ENCODE_ARMOR, "Q2E=\r\n=gxOT\r\n"), "Ca");
    // Only the last checksum character differs from the accepted text above. A missing checksum
    // line and one that is too short, tested next, give the same error.
    EXPECT_EQ(decodeError(ZT_ENCODE_ARMOR, "Q2F0\n=b5cC\n"), u32(ZT_E_DATA_CHECK));
    EXPECT_EQ(decodeError(ZT_ENCODE_ARMOR, "Q2F0\n-----END PGP"), u32(ZT_E_DATA_CHECK));
    EXPECT_EQ(decodeError(ZT_ENCODE_ARMOR, "Q2F0\n=b5"), u32(ZT_E_DATA_CHECK));
    // Not read to the end: nothing to check.
    ZtPtr<ChunkedStream> source = ChunkedStream::create("Q2F0Q2F0\n=AAAA\n");
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), ZT_ENCODE_ARMOR, 64);
    char buffer[3];
    EXPECT_EQ(decoder->read(buffer, 3), 3u);
    EXPECT_NO_THROW(decoder->close());
}

// Text that stops before its end mark is cut short: 405, never a short success.
TEST(DecodeStream, TruncatedTextIsAnError) {
    const std::vector<std::pair<ZT_ENCODE_TYPE, std::string>> cases = {
        {ZT_ENCODE_UU, "begin 644 x\n#0V%T\n"},  // no zero-length line, no "end"
        {ZT_ENCODE_UU, "M0V%T\n`\nend\n"},       // a line shorter than its count
        {ZT_ENCODE_XX, "1Eq3o\n"},
        {ZT_ENCODE_UU_BASE64, "begin-base64 644 x\nQ2F0\n"},  // no "===="
        {ZT_ENCODE_UU_BASE64, "Q2F0Q\n====\n"},
        {ZT_ENCODE_BASE64, "Zm9vY"},        // one value cannot make a byte
        {ZT_ENCODE_BINHEX, "\"QKL,R4iG!"},  // no closing ':'
        {ZT_ENCODE_ARMOR, "Q2F0Q2F0"},      // neither checksum nor footer
    };
    for (const auto& [type, text] : cases) {
        u32 code = decodeError(type, text);
        // Armour text without its ending may fail either as cut short or for lack of a checksum,
        // so both codes are accepted for it.
        EXPECT_TRUE(code == ZT_E_TRUNCATED || (type == ZT_ENCODE_ARMOR && code == ZT_E_DATA_CHECK))
            << "type " << type << " " << testing::PrintToString(text) << " gave " << code;
    }
}

TEST(DecodeStream, LinesThatAreNoDataAreErrors) {
    EXPECT_EQ(decodeError(ZT_ENCODE_UU, "Subject: hello\n#0V%T\n`\n"), u32(ZT_E_BAD_DATA));
    // The byte 1 lies below the blank, the lowest character of the UU alphabet. The escape ends
    // before 'T', which is no hex digit.
    EXPECT_EQ(decodeError(ZT_ENCODE_UU, "#0V\x01T\n`\n"), u32(ZT_E_BAD_DATA));
    EXPECT_EQ(decodeError(ZT_ENCODE_UU, "~~~~\n`\n"), u32(ZT_E_BAD_DATA));
    // 'M' announces 45 bytes, which take 60 characters. A line of thousands is refused as bad data
    // rather than cut to the announced length.
    EXPECT_EQ(decodeError(ZT_ENCODE_UU, "M" + std::string(5000, '!') + "\n`\n"),
              u32(ZT_E_BAD_DATA));
    // Padding inside a group, with more characters behind it, is an error in this coding.
    EXPECT_EQ(decodeError(ZT_ENCODE_UU_BASE64, "Q=F0\n====\n"), u32(ZT_E_BAD_DATA));
    // The error stays: a later read does not pass the rest off as data.
    ZtPtr<ChunkedStream> source = ChunkedStream::create("#0V\x01T\n#0V%T\n`\n");
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), ZT_ENCODE_UU, 64);
    char buffer[8];
    // The second line of this text is valid, yet the next read must fail as well, so the decoder
    // has to remember the error.
    EXPECT_EQ(errorCode([&] { decoder->read(buffer, 8); }), u32(ZT_E_BAD_DATA));
    EXPECT_EQ(errorCode([&] { decoder->read(buffer, 8); }), u32(ZT_E_BAD_DATA));
}

// In XX, 'e' is the length character of 42 bytes: such a data line is not the "end" line.
TEST(DecodeStream, XxDataLineStartingWithEndIsData) {
    std::string data = cvtest::randomString(42, 9);
    std::string text = encodeText(ZT_ENCODE_XX, ZT_EOL_LF, data);
    ASSERT_EQ(text[0], 'e');
    // Makes the line begin with "end" while its length stays that of 42 bytes. The decoder
    // therefore cannot tell an end line by its first three letters alone.
    text[1] = 'n';
    text[2] = 'd';
    std::string decoded = decodeText(ZT_ENCODE_XX, text + "end\n");
    EXPECT_EQ(decoded.size(), 42u);
    // The two changed characters belong to the first group of four, which decodes to bytes 0 to 2.
    // Everything from byte 3 on must be unchanged.
    EXPECT_EQ(decoded.substr(3), data.substr(3));
}

TEST(DecodeStream, UsesCallersLineStream) {
    ZtPtr<ChunkedStream> source = ChunkedStream::create("#0V%T\n\n`\nend\n");
    // The empty line reaches the decoder here, which has to pass over it and go on to the
    // zero-length line.
    ZtPtr<ZtStream> lines = LineStream::create(source.get(), 0, 16);  // empty lines not skipped
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(lines.get(), ZT_ENCODE_UU, 64);
    EXPECT_EQ(cvtest::readAll(decoder.get(), 64), "Cat");
    EXPECT_EQ(decoder->tell(), 3);
    EXPECT_NE(decoder->getStat(nullptr) & ZT_CAP_AT_END, 0u);
}

// The armour reader hands the decoder a line stream that keeps empty lines: they are no end.
TEST(DecodeStream, ArmourOverCallersLineStream) {
    // The group "Q2F0" is spread over two lines with an empty one between them, so the decoder
    // must carry a half-filled group across lines.
    ZtPtr<ChunkedStream> source = ChunkedStream::create("Q2\n\nF0\n\n=b5cB\n-----END PGP", {2});
    ZtPtr<ZtStream> lines = LineStream::create(source.get(), 0, 8);
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(lines.get(), ZT_ENCODE_ARMOR, 4);
    EXPECT_EQ(cvtest::readAll(decoder.get(), 2), "Cat");
    // The checksum after the second empty line must have been found and must match, otherwise this
    // close would throw.
    EXPECT_NO_THROW(decoder->close());
}

TEST(DecodeStream, ArgumentsAndDirections) {
    ZtPtr<ChunkedStream> source = ChunkedStream::create("Zm9v");
    EXPECT_EQ(errorCode([&] { ztCreateDecodeStream(nullptr, ZT_ENCODE_BASE64, 16); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] { ztCreateDecodeStream(source.get(), ZT_ENCODE_BASE64, 0); }),
              u32(ZT_E_BAD_ARGUMENT));
    // The cast passes a number that the factory does not accept as a coding.
    EXPECT_EQ(
        errorCode([&] { ztCreateDecodeStream(source.get(), static_cast<ZT_ENCODE_TYPE>(10), 16); }),
        u32(ZT_E_BAD_ARGUMENT));
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), ZT_ENCODE_BASE64, 16);
    char buffer[4];
    // Asking for zero bytes is an error here, whereas the buffered stream answers it with 0.
    EXPECT_EQ(errorCode([&] { decoder->read(buffer, 0); }), u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] { decoder->read(nullptr, 1); }), u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] { decoder->write("x", 1); }), u32(ZT_E_NOT_WRITABLE));
    EXPECT_EQ(errorCode([&] { decoder->seek(0, ZT_SEEK_BEGIN, 0); }), u32(ZT_E_SEEK));
    EXPECT_EQ(decoder->getStat(nullptr) & (ZT_CAP_WRITE | ZT_CAP_RANDOM), 0u);
    // The refused calls above must not have consumed text or moved the position: all three bytes
    // are still delivered, and then 0 marks the end.
    EXPECT_EQ(decoder->read(buffer, 4), 3u);
    EXPECT_EQ(decoder->read(buffer, 4), 0u);
    EXPECT_EQ(decoder->tell(), 3);
    decoder->close();
    EXPECT_EQ(errorCode([&] { decoder->read(buffer, 4); }), u32(ZT_E_NO_OBJECT));
}

}  // namespace

}  // namespace decode_stream_test
}  // namespace
