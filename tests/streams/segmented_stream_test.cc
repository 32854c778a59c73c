/*
 * Tests a stream that cuts a written body into OpenPGP partial-length chunks and joins such chunks
 * again on reading. The writer holds a full chunk back until more data follows, because the last
 * piece must go out under a definite length; flush or close writes that piece. The reader gets the
 * first chunk's length from its caller, who has already taken that header, and finds the later
 * headers in the inner stream itself. Round trips therefore cut the first length octet off the
 * written data. gpg serves as the counterpart in both directions.
 */
#include "streams/segmented_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "core/zt_stat.h"
#include "scripted_stream.h"
#include "streams/pgp_packet_framing.h"
#include "support/test_support.h"

namespace {

// Writes the body in pieces and returns everything the inner stream received. The default of 333
// does not divide 512, so chunk borders fall inside a single write.
std::string writeBody(const std::string& body, u64 hint, size_t piece = 333) {
    auto inner = scripted();
    auto seg = SegmentedStream::create(inner.get(), hint, true);
    for (size_t at = 0; at < body.size(); at += piece) {
        u32 n = static_cast<u32>(std::min(piece, body.size() - at));
        EXPECT_EQ(seg->write(body.data() + at, n), n);
    }
    // The close has to come before the data is looked at: until then the last piece and its length
    // are still held back.
    seg->close();
    return inner->data;
}

TEST(SegmentedStream, WritesPartialChunksThenADefiniteLength) {
    std::string body = cvtest::randomString(1200, 1);
    std::string out = writeBody(body, 100);
    // A hint of 100 gives chunks of 512 = 1 << 9, hence 0xE9. 1200 bytes are 512 + 512 + 176, and
    // 176 is the one-octet definite length 0xB0.
    std::string expected =
        "\xE9" + body.substr(0, 512) + "\xE9" + body.substr(512, 512) + "\xB0" + body.substr(1024);
    EXPECT_EQ(out, expected);

    // Exactly one chunk's worth is not sent as a partial chunk. It gets the definite length 512:
    // 512 - 192 = 320 = 0x140, so 0xC1 0x40, and 2 + 512 = 514 bytes in all. An empty body is just
    // the length octet 0.
    EXPECT_EQ(writeBody(cvtest::randomString(512, 2), 100).substr(0, 2), "\xC1\x40");
    EXPECT_EQ(writeBody(cvtest::randomString(512, 2), 100).size(), 514u);
    EXPECT_EQ(writeBody("", 100), std::string(1, '\0'));
}

TEST(SegmentedStream, ChoosesTheChunkSizeFromTheHint) {
    // The chunk is the largest power of two not above the hint, kept between 512 and 1 << 30: 5000
    // gives 4096. The last hint has only 0x200 in its low 32 bits and gives 512, not the maximum.
    struct Case {
        u64 hint;
        u64 chunk;
    } cases[] = {{0, 512},
                 {100, 512},
                 {511, 512},
                 {512, 512},
                 {1023, 512},
                 {5000, 4096},
                 {0x3FFFFFFF, 1u << 29},
                 {0x40000000, 1u << 30},
                 {0xFFFFFFFF, 1u << 30},
                 {0x100000200ull, 512}};
    for (const Case& c : cases) {
        auto inner = scripted();
        SegmentedStream seg(inner.get(), c.hint, true);
        EXPECT_EQ(seg.getChunkSize(), c.chunk) << c.hint;
        seg.close();
    }
}

// Reads a body whose first chunk length the caller took from the header.
std::string readBody(const std::string& data, u32 firstLength, u32 request = 2000) {
    auto inner = scripted(data);
    // In reading mode the second argument is the exact length of the first chunk and not a hint.
    auto seg = SegmentedStream::create(inner.get(), firstLength, false);
    return readAll(seg.get(), request);
}

TEST(SegmentedStream, ReadsBackWhatItWrote) {
    for (size_t size : {0, 1, 511, 512, 513, 1200, 4096, 10000}) {
        std::string body = cvtest::randomString(size, static_cast<uint32_t>(size));
        std::string out = writeBody(body, 100, 77);
        if (size <= 512) continue;  // no partial chunk, so no segmented body to read
        ASSERT_EQ(static_cast<u8>(out[0]), 0xE9);
        // substr(1) drops the 0xE9 checked above, and its meaning, 512, is passed instead.
        // Requests of 2000 span several chunks; requests of 7 do not divide 512 (73 * 7 = 511), so
        // a header falls inside a request.
        EXPECT_EQ(readBody(out.substr(1), 512), body) << size;
        EXPECT_EQ(readBody(out.substr(1), 512, 7), body) << size;
    }
    auto inner = scripted(writeBody(cvtest::randomString(1200, 1), 100).substr(1));
    auto seg = SegmentedStream::create(inner.get(), 512, false);
    std::string buffer(2000, '\0');
    // One read crosses the headers and collects 512 + 512 + 176 bytes; the next one reports the
    // end with 0.
    EXPECT_EQ(seg->read(buffer.data(), 2000), 1200u);
    EXPECT_EQ(seg->read(buffer.data(), 2000), 0u);
}

// The partial-length example of RFC 4880, 4.2.3: 100000 octets as 32768 + 2 + 1 + 65536 + 1693.
TEST(SegmentedStream, ReadsTheRfcPartialLengthExample) {
    std::string body = cvtest::randomString(100000, 3);
    // The first header is not in the data, since its 32768 is passed to readBody. The others are
    // 0xE1 for 2, 0xE0 for 1, 0xF0 for 65536, and 0xC5 0xDD for (5 << 8) + 221 + 192 = 1693. The
    // last part starts at 32768 + 2 + 1 + 65536 = 98307.
    std::string data = body.substr(0, 32768) + "\xE1" + body.substr(32768, 2) + "\xE0" +
                       body.substr(32770, 1) + "\xF0" + body.substr(32771, 65536) + "\xC5\xDD" +
                       body.substr(98307);
    EXPECT_EQ(readBody(data, 32768, 4096), body);
}

TEST(SegmentedStream, TruncatedBodiesAreErrors) {
    // Without the first header the layout is: data 0 to 511, header at 512, data 513 to 1024,
    // closing header at 1025, then 176 bytes. So the cuts at 512 and 1025 remove a header, 513
    // leaves a header without data, and 100 and 700 fall inside a chunk.
    std::string good = writeBody(cvtest::randomString(1200, 1), 100).substr(1);
    // The inner stream ends inside a chunk, or after a partial chunk without a further header.
    for (size_t cut : {100, 512, 513, 700, 1025}) {
        EXPECT_EQ(cvtest::errorCode([&] { readBody(good.substr(0, cut), 512); }), ZT_E_TRUNCATED)
            << cut;
    }
    // A final chunk of length 0 is a proper end.
    EXPECT_EQ(readBody(std::string(512, 'x') + std::string(1, '\0') + "trailing", 512),
              std::string(512, 'x'));
}

TEST(SegmentedStream, RewindReadsAgainFromTheStart) {
    std::string body = cvtest::randomString(1500, 4);
    std::string out = writeBody(body, 100);
    auto inner = scripted("ZZ" + out.substr(1));
    // The reader is created behind "ZZ", so going back to the start must mean this place and not
    // offset 0 of the inner stream.
    inner->position = 2;
    auto seg = SegmentedStream::create(inner.get(), 512, false);
    EXPECT_EQ(readAll(seg.get(), 100), body);
    // The position counts body bytes; the headers in between are not included.
    EXPECT_EQ(seg->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 1500);
    // Rewinding also has to bring back the first length of 512, which cannot be read again from
    // the inner stream.
    EXPECT_EQ(seg->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    EXPECT_EQ(readAll(seg.get(), 999), body);
}

TEST(SegmentedStream, RefusesWhatItCannotDo) {
    auto inner = scripted();
    auto writer = SegmentedStream::create(inner.get(), 100, true);
    char c = 0;
    EXPECT_EQ(cvtest::errorCode([&] { writer->read(&c, 1); }), ZT_E_NOT_READABLE);
    EXPECT_EQ(cvtest::errorCode([&] { writer->seek(5, ZT_SEEK_CURRENT, 0); }), ZT_E_SEEK);
    EXPECT_EQ(cvtest::errorCode([&] { writer->seek(0, ZT_SEEK_END, 0); }), ZT_E_SEEK);
    EXPECT_EQ(writer->write("x", 0), 0u);
    // A flush finishes the body, here with the length octet 0 of an empty one. After that a write
    // throws instead of starting another chunk.
    writer->flush();
    writer->flush();  // the closing length is written once
    EXPECT_EQ(inner->data, std::string(1, '\0'));
    EXPECT_EQ(cvtest::errorCode([&] { writer->write("x", 1); }), ZT_E_SHORT_WRITE);

    auto reader = SegmentedStream::create(scripted("abc").get(), 3, false);
    EXPECT_EQ(cvtest::errorCode([&] { reader->write("x", 1); }), ZT_E_NOT_WRITABLE);
    EXPECT_EQ(cvtest::errorCode([&] { reader->flush(); }), ZT_E_NOT_WRITABLE);
    EXPECT_EQ(cvtest::errorCode([&] { SegmentedStream::create(nullptr, 1, false); }),
              ZT_E_BAD_ARGUMENT);
    auto closed = scripted();
    closed->open = false;
    EXPECT_EQ(cvtest::errorCode([&] { SegmentedStream::create(closed.get(), 1, false); }),
              ZT_E_BAD_ARGUMENT);

    auto full = scripted();
    full->writeLimit = 0;
    auto stuck = SegmentedStream::create(full.get(), 100, true);
    stuck->write(std::string(512, 'x').data(), 512);  // held back: it may be the last chunk
    // One more byte shows that the held chunk is not the last. It now has to go out, and the inner
    // stream takes nothing.
    EXPECT_EQ(cvtest::errorCode([&] { stuck->write("x", 1); }), ZT_E_SHORT_WRITE);
    // The data still cannot be delivered, so close must report the failure too instead of hiding
    // it.
    EXPECT_EQ(cvtest::errorCode([&] { stuck->close(); }), ZT_E_SHORT_WRITE);
}

TEST(SegmentedStream, ReportsCapabilitiesAndKnownEnd) {
    auto inner = scripted(std::string(600, 'x'));
    inner->caps = 0x3FF;
    auto reader = SegmentedStream::create(inner.get(), 512, false);
    ZtStat stat;
    // Of the ten bits set in the inner caps, the reader passes on 0x30B and drops 0x0F4.
    EXPECT_EQ(reader->getStat(&stat), 0x30Bu);
    // Only the first chunk's length is known at this point, so the size is 512 although the inner
    // stream holds 600 bytes.
    EXPECT_EQ(stat.getSize(), 512u);
    auto writer = SegmentedStream::create(scripted().get(), 5000, true);
    EXPECT_EQ(writer->getStat(nullptr) & ~0x10Du, 0u);
}

// A literal data packet (tag 11, new format) with a partial-length body, as gpg lists it.
TEST(SegmentedStream, GpgAcceptsTheWrittenPackets) {
    REQUIRE_PEER("gpg");
    cvtest::TempDir tmp;
    std::string data = cvtest::randomString(70000, 5);
    // 0xCB is 0xC0 | 11, the new-format tag octet. The position is set behind it, or the first
    // chunk header would overwrite it.
    auto inner = scripted("\xCB");
    inner->position = 1;
    {
        auto seg = SegmentedStream::create(inner.get(), 1000, true);
        // The start of a literal packet: format 'b', a name length of 0 and four zero date octets.
        // The explicit length 6 keeps the zeros in the string.
        std::string header = std::string("b\0\0\0\0\0", 6);
        seg->write(header.data(), static_cast<u32>(header.size()));
        for (size_t at = 0; at < data.size(); at += 4000) {
            seg->write(data.data() + at,
                       static_cast<u32>(std::min<size_t>(4000, data.size() - at)));
        }
        seg->close();
    }
    cvtest::writeFile(tmp.file("lit.gpg"), inner->data);
    auto listed = cvtest::run(
        {"gpg", "--homedir", tmp.path(), "--batch", "--list-packets", tmp.file("lit.gpg")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("partial"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(":literal data packet:"), std::string::npos) << listed.out;
    auto stored =
        cvtest::run({"gpg", "--homedir", tmp.path(), "--batch", "--decrypt", tmp.file("lit.gpg")});
    EXPECT_EQ(stored.status, 0) << stored.err;
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 70000 random bytes.
    EXPECT_TRUE(stored.out == data) << "gpg read back " << stored.out.size() << " bytes";
}

TEST(SegmentedStream, ReadsGpgMadePartialLengths) {
    REQUIRE_PEER("gpg");
    cvtest::TempDir tmp;
    std::string data = cvtest::randomString(150000, 6);
    // From a pipe gpg does not know the length and writes partial lengths.
    auto made = cvtest::runShell("gpg --homedir '" + tmp.path() + "' --batch -z 0 --store", data);
    ASSERT_EQ(made.status, 0) << made.err;
    // The tag, the length header and the body are taken from the same stream in turn, so the
    // reader starts at the first body octet.
    auto inner = scripted(made.out);
    unsigned char tag = 0;
    ASSERT_EQ(inner->read(&tag, 1), 1u);
    ASSERT_EQ(tag, 0xCB);  // new-format literal data packet
    unsigned char header[5];
    unsigned int first = 0;
    bool final = true;
    ASSERT_TRUE(ztGetPGPNewPacketSize(inner.get(), header, 5, first, final));
    // With a definite length there would be no chunks to join and the rest would test nothing.
    ASSERT_FALSE(final);
    auto seg = SegmentedStream::create(inner.get(), first, false);
    std::string body = readAll(seg.get(), 3000);
    ASSERT_GE(body.size(), 6u);
    size_t nameLength = static_cast<u8>(body[1]);
    // The stored data follows the format octet, the name length octet, the name and four date
    // octets, so it starts at 6 + nameLength.
    EXPECT_TRUE(body.substr(6 + nameLength) == data);
}

}  // namespace
