#include "streams/line_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/chunked_stream.h"

namespace {
namespace line_stream_test {
namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;

// Every read until a read of 0 with the end bit set (that last read is not listed). An empty
// line shows as "".
std::vector<std::string> readLines(ZtStream* s, u32 length = 256) {
    std::vector<std::string> lines;
    std::vector<char> buffer(length + 1);
    for (int guard = 0; guard < 10000; ++guard) {
        u32 n = s->read(buffer.data(), length);
        if (n == 0 && (s->getStat(nullptr) & ZT_CAP_AT_END)) return lines;
        lines.emplace_back(buffer.data(), n);
    }
    ADD_FAILURE() << "no end";
    return lines;
}

const std::vector<std::vector<u32>> kChunkings = {{1}, {2}, {3, 1}, {5, 2, 7}, {}};
const std::vector<u32> kBufferSizes = {1, 2, 3, 4096};

struct LineCase {
    std::string input;
    u32 flags;
    std::vector<std::string> lines;
};

// Lone CR, CR LF and LF end lines the same way wherever the inner stream and the read buffer
// split them.
TEST(LineStream, LinesAreIndependentOfChunking) {
    const std::vector<LineCase> cases = {
        {"a\r\nb\rc\n\nd", 0, {"a", "b", "c", "", "d"}},
        {"a\r\nb\rc\n\nd", ZT_LINE_SKIP_EMPTY, {"a", "b", "c", "d"}},
        {"x \t \n", ZT_LINE_TRIM, {"x"}},
        {"x \t \ny", 0, {"x \t ", "y"}},
        {"a\r\r\nb\n\rc\r", 0, {"a", "", "b", "", "c"}},
        {"\r\n\r\n\n", 0, {"", "", ""}},
        {"\r\n\r\n\n", ZT_LINE_SKIP_EMPTY, {}},
        {" \t\r\nz", ZT_LINE_TRIM | ZT_LINE_SKIP_EMPTY, {"z"}},
        {"", 0, {}},
        {"last", 0, {"last"}},
    };
    for (const auto& c : cases) {
        for (const auto& chunks : kChunkings) {
            for (u32 bufferSize : kBufferSizes) {
                ZtPtr<ChunkedStream> inner = ChunkedStream::create(c.input, chunks);
                ZtPtr<ZtStream> s = LineStream::create(inner.get(), c.flags, bufferSize);
                EXPECT_EQ(readLines(s.get()), c.lines)
                    << "input " << testing::PrintToString(c.input) << " flags " << c.flags
                    << " buffer " << bufferSize << " chunks " << chunks.size();
            }
        }
    }
}

TEST(LineStream, EmptyLineAndEndAreToldApartByTheEndBit) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("c\n\nd");
    ZtPtr<ZtStream> s = ztCreateLineStream(inner.get(), 0);
    char out[16];
    EXPECT_EQ(s->read(out, 16), 1u);
    EXPECT_STREQ(out, "c");
    EXPECT_EQ(s->read(out, 16), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, 0u);  // "d" is still in the read buffer
    EXPECT_EQ(s->read(out, 16), 1u);
    EXPECT_EQ(s->read(out, 16), 0u);
    EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, u32(ZT_CAP_AT_END));
}

TEST(LineStream, LongLinesComeInPieces) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("0123456789\nabcd\nZ");
    ZtPtr<ZtStream> s = ztCreateLineStream(inner.get(), 0);
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(s->read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 5), "0123#");  // not NUL-terminated
    EXPECT_EQ(s->read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 5), "4567#");
    EXPECT_EQ(s->read(out, 4), 2u);
    EXPECT_EQ(std::string(out, 3), std::string("89\0", 3));
    // A line of exactly `length` bytes comes whole without a NUL; its line end is an empty line.
    EXPECT_EQ(s->read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 5), "abcd#");
    EXPECT_EQ(s->read(out, 4), 0u);
    EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, 0u);
    EXPECT_EQ(s->read(out, 4), 1u);
    EXPECT_EQ(s->read(out, 4), 0u);
    EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, u32(ZT_CAP_AT_END));
}

TEST(LineStream, HeaderModeHoldsBackTheFirstBase64Line) {
    const std::vector<LineCase> cases = {
        {"-----BEGIN-----\nVersion: 1\nQUJDRA==\nRUZHSA\n",
         ZT_LINE_HEADER,
         {"-----BEGIN-----", "Version: 1", "", "QUJDRA==", "RUZHSA"}},
        // No line is held back after an empty line.
        {"Key: value\n\nQUJD\n", ZT_LINE_HEADER, {"Key: value", "", "QUJD"}},
        // The held-back line is handed out even when it was the last one.
        {"Key: v\r\nQUJD", ZT_LINE_HEADER, {"Key: v", "", "QUJD"}},
        {"Key: v\nQUJD\n", ZT_LINE_HEADER | ZT_LINE_SKIP_EMPTY, {"Key: v", "", "QUJD"}},
        {"QUJD  \nQUJD\n", ZT_LINE_HEADER | ZT_LINE_TRIM, {"", "QUJD", "QUJD"}},
        {"a b\nc d\n", ZT_LINE_HEADER, {"a b", "c d"}},
    };
    for (const auto& c : cases) {
        for (const auto& chunks : kChunkings) {
            ZtPtr<ChunkedStream> inner = ChunkedStream::create(c.input, chunks);
            ZtPtr<ZtStream> s = LineStream::create(inner.get(), c.flags, 3);
            EXPECT_EQ(readLines(s.get()), c.lines) << testing::PrintToString(c.input);
        }
    }
}

TEST(LineStream, HeldBackLineInPieces) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("Name: x\nABCDEFGHIJ\n");
    ZtPtr<ZtStream> s = ztCreateLineStream(inner.get(), ZT_LINE_HEADER);
    char out[16];
    EXPECT_EQ(s->read(out, 16), 7u);
    EXPECT_EQ(s->read(out, 16), 0u);
    EXPECT_EQ(s->read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "ABCD");
    EXPECT_EQ(s->read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "EFGH");
    EXPECT_EQ(s->read(out, 4), 2u);
    EXPECT_STREQ(out, "IJ");
    EXPECT_EQ(s->read(out, 4), 0u);
    EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, u32(ZT_CAP_AT_END));
}

TEST(LineStream, StatClearsWhatALineReaderCannotDo) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("ab\ncd\n");
    ZtPtr<ZtStream> s = ztCreateLineStream(inner.get(), 0);
    // From 0x25E: write side and random access go; rewind, size and the read bits stay.
    EXPECT_EQ(s->getStat(nullptr),
              u32(ZT_CAP_READ | ZT_CAP_REWIND | ZT_CAP_SET_SIZE | ZT_CAP_READ2));
    char out[8];
    s->read(out, 8);
    // The inner stream is at its end, but "cd" is unread.
    EXPECT_EQ(inner->getStat(nullptr) & ZT_CAP_AT_END, u32(ZT_CAP_AT_END));
    EXPECT_EQ(s->getStat(nullptr) & ZT_CAP_AT_END, 0u);
    ZtPtr<ChunkedStream> pipe = ChunkedStream::create("x", {}, false);
    EXPECT_EQ(ztCreateLineStream(pipe.get(), 0)->getStat(nullptr), u32(ZT_CAP_READ | ZT_CAP_READ2));
}

TEST(LineStream, SeekTellsAndRewinds) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("one\n\ntwo\n");
    ZtPtr<ZtStream> s = ztCreateLineStream(inner.get(), 0);
    char out[8];
    EXPECT_EQ(s->read(out, 8), 3u);
    EXPECT_EQ(inner->position(), 9);
    EXPECT_EQ(s->tell(), 4);
    EXPECT_EQ(s->seek(-2, ZT_SEEK_CURRENT, 0), 4);  // a negative offset is not applied
    EXPECT_EQ(errorCode([&] { s->seek(1, ZT_SEEK_CURRENT, 0); }), 104u);
    EXPECT_EQ(s->seek(-3, ZT_SEEK_END, 0), 0);
    EXPECT_EQ(s->tell(), 4);
    EXPECT_EQ(readLines(s.get()), (std::vector<std::string>{"", "two"}));
    // After the end, a rewind reads everything again; the empty line is not taken for the end.
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(readLines(s.get()), (std::vector<std::string>{"one", "", "two"}));
}

TEST(LineStream, ArgumentsAndClosedState) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("abc");
    EXPECT_EQ(errorCode([] { ztCreateLineStream(nullptr, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { LineStream::create(inner.get(), 0, 0); }), 104u);
    ZtPtr<ZtStream> s = ztCreateLineStream(inner.get(), 0);
    EXPECT_NE(s->getInterface(ZT_CID_LINE_STREAM), nullptr);
    EXPECT_NE(s->getInterface(ZT_CID_FILTERED_STREAM), nullptr);
    EXPECT_FALSE(s->clone());
    char out[4];
    EXPECT_EQ(errorCode([&] { s->read(nullptr, 4); }), 104u);
    EXPECT_EQ(errorCode([&] { s->read(out, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { s->write("x", 1); }), 208u);
    s->close();
    EXPECT_EQ(errorCode([&] { s->read(out, 4); }), 201u);
    EXPECT_EQ(errorCode([&] { s->seek(0, ZT_SEEK_CURRENT, 0); }), 201u);
    EXPECT_EQ(errorCode([&] { s->getStat(nullptr); }), 201u);
}

}  // namespace

}  // namespace line_stream_test
}  // namespace
