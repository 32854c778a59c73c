/*
 * Exercises the streams made by ztCreateEncodeStream, which turn bytes written to them into
 * encoded text and pass it to a target stream. Tables and random data go through encodeText and
 * are compared with known texts, checked against line limits or decoded again. The other tests
 * hold the encoder directly over a ChunkedStream sink to check seeking, argument errors, short
 * writes and closing. Text is complete only after close or destruction, which add the last group,
 * checksum or closing line.
 */
#include "streams/encode_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/memory_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "text_coding_helpers.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::encodeText;
using cvtest::errorCode;

struct EncodeCase {
    ZT_ENCODE_TYPE type;
    // A request rather than a guarantee: Base64 with ZT_EOL_NONE gets no line ends, but UU still
    // ends its lines with LF, and quoted-printable and plain text use CR LF for either setting.
    ZT_EOL lineEnd;
    std::string data;
    std::string text;
};

TEST(EncodeStream, KnownTexts) {
    // Over the limit by four: 75 letters and the '=' of the soft break fill 76 columns, and the
    // other 5 letters go to the next line.
    const std::string letters80(80, 'a');
    // In the UU rows "Cat" is 43 61 74 in hex, which splits into the six-bit values 16, 54, 5 and
    // 52. Adding 32 gives "0V%T", and the length 3 becomes '#' the same way. A zero is written as
    // '`', or as a blank for ZT_ENCODE_UU_BLANK.
    const std::vector<EncodeCase> cases = {
        // RFC 4648 vectors and padding.
        {ZT_ENCODE_BASE64, ZT_EOL_NONE, "", ""},
        {ZT_ENCODE_BASE64, ZT_EOL_NONE, "f", "Zg=="},
        {ZT_ENCODE_BASE64, ZT_EOL_NONE, "fo", "Zm8="},
        {ZT_ENCODE_BASE64, ZT_EOL_NONE, "foo", "Zm9v"},
        {ZT_ENCODE_BASE64, ZT_EOL_NONE, "foobar", "Zm9vYmFy"},
        {ZT_ENCODE_BASE64, ZT_EOL_LF_ALT, "foob", "Zm9vYg==\n"},
        // UU: the length character, the group, then the zero-length line.
        {ZT_ENCODE_UU, ZT_EOL_LF, "Cat", "#0V%T\n`\n"},
        {ZT_ENCODE_UU_BLANK, ZT_EOL_NONE, "Cat", "#0V%T\n \n"},
        {ZT_ENCODE_UU, ZT_EOL_CRLF, "", "`\r\n"},
        {ZT_ENCODE_XX, ZT_EOL_LF, "Cat", "1Eq3o\n+\n"},
        {ZT_ENCODE_UU_BASE64, ZT_EOL_LF, "Cat", "Q2F0\n"},
        // Quoted-printable: escapes, soft breaks at 76, CR LF always.
        {ZT_ENCODE_QP, ZT_EOL_LF, "=", "=3D"},
        {ZT_ENCODE_QP, ZT_EOL_NONE, letters80 + "\n", std::string(75, 'a') + "=\r\naaaaa\r\n"},
        {ZT_ENCODE_QP, ZT_EOL_LF, "a\r\nb\rc\nd", "a\r\nb\r\nc\r\nd"},
        {ZT_ENCODE_QP, ZT_EOL_LF, "x\x80\x01\x7f", "x=80=01=7F"},
        // A blank or tab before a line end is escaped, so the line end stays hard.
        {ZT_ENCODE_QP, ZT_EOL_LF, "a \nb\t\r\nc ", "a=20\r\nb=09\r\nc=20"},
        {ZT_ENCODE_QP, ZT_EOL_LF, "a b", "a b"},
        {ZT_ENCODE_QP_HEADER, ZT_EOL_LF, "a b?_=", "a=20b=3F=5F=3D"},
        // Plain text keeps every byte and ends every line.
        {ZT_ENCODE_TEXT, ZT_EOL_NONE, "a=\x80\nb", "a=\x80\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        // Pieces of 1, 2 and 5 bytes cut through three-byte groups and CR LF pairs, so state has
        // to carry over between writes; 4096 is more than the longest row.
        for (u32 piece : {1u, 2u, 5u, 4096u}) {
            EXPECT_EQ(encodeText(c.type, c.lineEnd, c.data, piece), c.text)
                << "type " << c.type << " data " << testing::PrintToString(c.data) << " piece "
                << piece;
        }
        EXPECT_EQ(encodeText(c.type, c.lineEnd, c.data, 3, 0), c.text) << "unbuffered";
    }
}

TEST(EncodeStream, FullLinesHaveTheirLength) {
    // 45 bytes fill one UU line: 15 groups make 60 characters, and the length character 32 + 45 =
    // 77 is 'M'. The LF and the closing "`\n" add three more.
    std::string data = cvtest::randomString(45, 1);
    std::string uu = encodeText(ZT_ENCODE_UU, ZT_EOL_LF, data);
    ASSERT_EQ(uu.size(), 61u + 1 + 2);
    EXPECT_EQ(uu[0], 'M');
    EXPECT_EQ(uu.substr(61), "\n`\n");

    // 57 bytes are 19 groups, exactly 76 characters. The 58th byte below has to start a second
    // line, so the first CR LF stands at offset 76.
    std::string b64 = encodeText(ZT_ENCODE_BASE64, ZT_EOL_NONE, cvtest::randomString(57, 2));
    EXPECT_EQ(b64.size(), 76u);
    std::string b64Lines = encodeText(ZT_ENCODE_BASE64, ZT_EOL_CRLF, cvtest::randomString(58, 2));
    EXPECT_EQ(b64Lines.find("\r\n"), 76u);
}

// No encoded quoted-printable line is longer than 76 characters or ends in a blank, whatever the
// mix of blanks, escapes and letters.
TEST(EncodeStream, QuotedPrintableLinesStayWithinLimits) {
    const std::string alphabet = "ab =\t\x01\xff\n_?";
    for (u32 seed = 1; seed <= 40; ++seed) {
        std::vector<uint8_t> picks = cvtest::randomBytes(600, seed);
        std::string data;
        for (uint8_t p : picks) data += alphabet[p % alphabet.size()];
        for (ZT_ENCODE_TYPE type : {ZT_ENCODE_QP, ZT_ENCODE_QP_HEADER}) {
            std::string text = encodeText(type, ZT_EOL_CRLF, data, 7);
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find("\r\n", start);
                // The last line may have no CR LF. Its end is then the text's end, and the step of
                // 2 moves start past the size and stops the loop.
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(start, end - start);
                EXPECT_LE(line.size(), 76u) << line;
                if (!line.empty()) {
                    EXPECT_NE(line.back(), ' ');
                    EXPECT_NE(line.back(), '\t');
                }
                start = end + 2;
            }
            // The data has LF line ends only, which is what the decoder gives back.
            EXPECT_EQ(cvtest::decodeText(type, text, {}, 13), data) << "seed " << seed;
        }
    }
}

// The armour checksum line of RFC 4880: '=' and the CRC-24 as one Base64 group.
TEST(EncodeStream, ArmourEndsWithChecksumLine) {
    EXPECT_EQ(encodeText(ZT_ENCODE_ARMOR, ZT_EOL_LF, "Cat"), "Q2F0\n=b5cB\n");
    // CRC-24 of nothing is its initial value B704CE.
    EXPECT_EQ(encodeText(ZT_ENCODE_ARMOR, ZT_EOL_LF, ""), "=twTO\n");
}

TEST(EncodeStream, SeekTellsCountAndStartsOver) {
    ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
    ZtPtr<ZtStream> encoder = ztCreateEncodeStream(sink.get(), ZT_ENCODE_ARMOR, ZT_EOL_LF, 0);
    encoder->write("garbage", 7);
    EXPECT_EQ(encoder->tell(), 7);
    // Going back to 0 must also drop the pending bytes and restart the CRC, or the text of "Cat"
    // below would carry traces of "garbage". Any other target, such as 1, is refused.
    EXPECT_EQ(encoder->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    EXPECT_EQ(encoder->tell(), 0);
    EXPECT_EQ(errorCode([&] { encoder->seek(1, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }),
              u32(ZT_E_SEEK));
    encoder->write("Cat", 3);
    encoder->close();
    EXPECT_EQ(sink->data().substr(0, 11), "Q2F0\n=b5cB\n");
}

TEST(EncodeStream, ArgumentsAndDirections) {
    ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
    EXPECT_EQ(errorCode([&] { ztCreateEncodeStream(nullptr, ZT_ENCODE_BASE64, ZT_EOL_NONE, 0); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(
        errorCode([&] { ztCreateEncodeStream(sink.get(), ZT_ENCODE_BINHEX, ZT_EOL_NONE, 0); }),
        u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ztCreateEncodeStream(sink.get(), static_cast<ZT_ENCODE_TYPE>(10), ZT_EOL_NONE, 0);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    ZtPtr<ZtStream> encoder = ztCreateEncodeStream(sink.get(), ZT_ENCODE_BASE64, ZT_EOL_NONE, 16);
    char byte = 0;
    EXPECT_EQ(errorCode([&] { encoder->read(&byte, 1); }), u32(ZT_E_NOT_READABLE));
    EXPECT_EQ(errorCode([&] { encoder->write(nullptr, 1); }), u32(ZT_E_BAD_ARGUMENT));
    // Null data is accepted only together with a length of zero.
    EXPECT_EQ(encoder->write(nullptr, 0), 0u);
    u32 caps = encoder->getStat(nullptr);
    EXPECT_EQ(caps & (ZT_CAP_READ | ZT_CAP_RANDOM | ZT_CAP_READ2), 0u);
    EXPECT_NE(caps & ZT_CAP_WRITE, 0u);
    EXPECT_EQ(encoder->clone().get(), nullptr);
    encoder->close();
    encoder->close();  // a second close does nothing
    EXPECT_EQ(errorCode([&] { encoder->getStat(nullptr); }), u32(ZT_E_STREAM_CLOSED));
}

// A target that takes fewer bytes than offered is a short write (202), also through the buffer.
TEST(EncodeStream, ShortWriteIsAnError) {
    for (u32 bufferSize : {0u, 8u}) {
        ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
        sink->capacity = 10;
        ZtPtr<ZtStream> encoder =
            ztCreateEncodeStream(sink.get(), ZT_ENCODE_BASE64, ZT_EOL_LF, bufferSize);
        std::string data = cvtest::randomString(300, 3);
        // 300 bytes make 400 Base64 characters, far beyond the sink's 10. The close is inside the
        // lambda because buffered text may reach the sink only then.
        u32 code = errorCode([&] {
            encoder->write(data.data(), static_cast<u32>(data.size()));
            encoder->close();
        });
        EXPECT_EQ(code, u32(ZT_E_SHORT_WRITE)) << "buffer " << bufferSize;
    }
}

// Destruction finishes the text like close, quietly.
TEST(EncodeStream, DestructorFinishesTheText) {
    ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
    {
        // The 8 characters of output fit in the 64-byte buffer, so they may still be waiting there
        // when the scope ends. Releasing the encoder without close must deliver them, while the
        // sink outlives it to be inspected.
        ZtPtr<ZtStream> encoder = ztCreateEncodeStream(sink.get(), ZT_ENCODE_UU, ZT_EOL_LF, 64);
        encoder->write("Cat", 3);
    }
    EXPECT_EQ(sink->data(), "#0V%T\n`\n");
}

}  // namespace
