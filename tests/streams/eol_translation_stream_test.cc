/*
 * Checks EOLTranslationStream, which rewrites line ends in data read from or written to an inner
 * stream. Two helpers push the same input through both directions with a cut at a chosen place,
 * since a CR at the end of one piece may belong to an LF in the next. Results are compared with
 * the dos2unix tools and with a table of fixed cases. The remaining tests cover the detection of
 * binary data, rewinding, refused calls, short writes and clones, with a scripted inner stream in
 * place of a file.
 */
#include "streams/eol_translation_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scripted_stream.h"
#include "support/test_support.h"

namespace {

// Text lines ended at random by the given line ends.
std::string mixedText(const std::vector<std::string>& ends, uint32_t seed) {
    // The standard fixes the output of mt19937, so a seed gives the same text everywhere. Lines
    // may be empty, which puts line ends side by side: a "\r" followed by an empty line's "\n"
    // forms a CR LF that is not in the list.
    std::mt19937 rng(seed);
    std::string out;
    for (int line = 0; line < 40; ++line) {
        int len = static_cast<int>(rng() % 8);
        for (int i = 0; i < len; ++i) out += static_cast<char>('a' + rng() % 26);
        out += ends[rng() % ends.size()];
    }
    return out + "tail";
}

// Reads `input` through the translation, the inner stream giving the bytes in two pieces.
std::string readSplit(const std::string& input, ZT_EOL style, size_t split) {
    auto inner = scripted(input);
    // A split of 0 leaves the inner stream's reads unscripted, so the data comes uncut.
    if (split != 0) inner->readSizes = {split};
    auto eol = EOLTranslationStream::create(inner.get(), style, 0);
    return readAll(eol.get(), 7);
}

// Writes `input` through the translation in two pieces.
std::string writeSplit(const std::string& input, ZT_EOL style, size_t split) {
    auto inner = scripted();
    auto eol = EOLTranslationStream::create(inner.get(), style, 0);
    // At either end of the range one of the two writes is empty, which the stream has to accept.
    // The result is taken without a close, so everything must have reached the inner stream when
    // the second write returns.
    eol->write(input.data(), static_cast<u32>(split));
    eol->write(input.data() + split, static_cast<u32>(input.size() - split));
    return inner->data;
}

TEST(EOLTranslationStream, MatchesDos2unixFamilyAtEveryChunkSplit) {
    REQUIRE_PEER("unix2dos");
    struct Case {
        ZT_EOL style;
        const char* peer;
        std::vector<std::string> ends;
    } cases[] = {
        {ZT_EOL_CRLF, "unix2dos", {"\r\n", "\n"}},
        {ZT_EOL_LF, "dos2unix", {"\r\n", "\n", "\n\n", "\r\n\r\n"}},
        {ZT_EOL_LF, "mac2unix", {"\r", "\n", "\r\r"}},  // no CR LF, see below
        {ZT_EOL_CR, "unix2mac", {"\n", "\n\n"}},
    };
    cvtest::TempDir tmp;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        std::string input = mixedText(c.ends, seed++);
        // Erasing p + 1 removes the LF and keeps the CR. The search starts from the front again
        // because the CR may now stand before another LF, as in "\r\n\n".
        if (std::string(c.peer) == "mac2unix") {
            // mac2unix keeps CR LF pairs; only lone CRs and LFs are compared with it.
            for (size_t p; (p = input.find("\r\n")) != std::string::npos;) input.erase(p + 1, 1);
        }
        cvtest::writeFile(tmp.file("in"), input);
        auto r = cvtest::run({c.peer, "-q", "-n", tmp.file("in"), tmp.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = cvtest::readFile(tmp.file("out"));
        // If the tool changed nothing, a translation that does nothing would pass as well.
        ASSERT_NE(expected, input);
        // Running through every offset puts a cut inside each CR LF pair, where the pair must
        // still count as one line end.
        for (size_t split = 0; split <= input.size(); ++split) {
            ASSERT_EQ(readSplit(input, c.style, split), expected)
                << c.peer << " read split " << split;
            ASSERT_EQ(writeSplit(input, c.style, split), expected)
                << c.peer << " write split " << split;
        }
    }
}

TEST(EOLTranslationStream, TranslatesTheStatedCases) {
    struct Case {
        ZT_EOL style;
        std::string input;
        size_t split;  // where the inner stream cuts the data (npos: no cut)
        std::string expected;
    } cases[] = {
        {ZT_EOL_CRLF, "a\nb\rc\r\nd", std::string::npos, "a\r\nb\r\nc\r\nd"},
        {ZT_EOL_LF, "a\r\nb\rc\n", std::string::npos, "a\nb\nc\n"},
        {ZT_EOL_LF, "a\r\nb\rc\n", 2, "a\nb\nc\n"},
        {ZT_EOL_LF, "a\rx", 2, "a\nx"},
        {ZT_EOL_CR, "a\r\nb", 2, "a\rb"},
        {ZT_EOL_REMOVE, "a\r\nb", std::string::npos, "ab"},
        {ZT_EOL_LF_ALT, "a\r\nb", std::string::npos, "a\nb"},
        {static_cast<ZT_EOL>(7), "a\r\nb", std::string::npos, "a\r\nb"},
    };
    // With "a\r\nb\rc\n" cut at 2, the first piece ends in CR and the next begins with its LF,
    // which must not give a second line end. With "a\rx" the next piece shows that the CR stood
    // alone. The style value 7 changes nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(readSplit(c.input, c.style, c.split), c.expected) << c.style << " " << c.split;
        // The split is used as a length when writing, so npos has to become the whole size; the
        // second write is then empty.
        size_t w = c.split == std::string::npos ? c.input.size() : c.split;
        EXPECT_EQ(writeSplit(c.input, c.style, w), c.expected);
    }
}

TEST(EOLTranslationStream, DetectionLeavesBinaryDataAlone) {
    // The explicit length keeps the NUL and what follows it. That NUL makes the data binary, so
    // even the CR LF before it stays as it is.
    std::string binary = std::string("a\r\nb\0c\n", 7);
    auto inner = scripted(binary);
    auto eol = EOLTranslationStream::create(inner.get(), ZT_EOL_LF, 8192);
    EXPECT_EQ(readAll(eol.get()), binary);

    // Bytes from 0x80 up, form feed and 0x1A are text, whatever the process locale says.
    std::string text = "\xC3\xA9t\xE9\f\x1A\r\n";
    auto inner2 = scripted(text);
    auto eol2 = EOLTranslationStream::create(inner2.get(), ZT_EOL_LF, 8192);
    EXPECT_EQ(readAll(eol2.get()), "\xC3\xA9t\xE9\f\x1A\n");

    // Only the first `limit` bytes are looked at.
    auto inner3 = scripted(std::string("a\r\nbc\0", 6));
    // The first 4 bytes are 'a', CR, LF and 'b'. The NUL at offset 5 lies beyond them, so the data
    // counts as text and the NUL passes through.
    auto eol3 = EOLTranslationStream::create(inner3.get(), ZT_EOL_LF, 4);
    EXPECT_EQ(readAll(eol3.get()), std::string("a\nbc\0", 5));
}

TEST(EOLTranslationStream, RewindStartsOverWithoutLeftovers) {
    std::string input = mixedText({"\r\n", "\n"}, 9);
    auto inner = scripted("HEAD" + input);
    // The translation's position 0 is the inner stream's 4 at creation, so a rewind must not bring
    // "HEAD" into the output.
    inner->position = 4;
    auto eol = EOLTranslationStream::create(inner.get(), ZT_EOL_LF, 0);
    std::string whole = readAll(eol.get());
    ASSERT_EQ(eol->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    char part[5];
    ASSERT_EQ(eol->read(part, 5), 5u);
    // The position counts untranslated inner bytes from that start, not the 5 bytes handed out:
    // the inner stream has already been read to its end. The translated rest is still held, and
    // the next rewind must discard it.
    EXPECT_EQ(eol->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), static_cast<i64>(input.size()));
    ASSERT_EQ(eol->seek(0, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(readAll(eol.get(), 3), whole);
}

TEST(EOLTranslationStream, RejectsWhatItCannotDo) {
    auto inner = scripted("abc");
    auto eol = EOLTranslationStream::create(inner.get(), ZT_EOL_LF, 0);
    EXPECT_EQ(cvtest::errorCode([&] { EOLTranslationStream::create(nullptr, ZT_EOL_LF, 0); }),
              ZT_E_BAD_ARGUMENT);
    // The buffer holds far less than this length, so the size has to be refused before any data is
    // read.
    EXPECT_EQ(cvtest::errorCode([&] { eol->write("x", 0x3FFFFFFFu); }), ZT_E_EOL_WRITE_TOO_LARGE);
    EXPECT_EQ(cvtest::errorCode([&] { eol->seek(1, ZT_SEEK_BEGIN, 0); }), ZT_E_SEEK);
    EXPECT_EQ(cvtest::errorCode([&] { eol->seek(0, ZT_SEEK_END, 0); }), ZT_E_SEEK);
    EXPECT_EQ(cvtest::errorCode([&] { eol->seek(0, ZT_SEEK_BEGIN, 3); }), ZT_E_SEEK);
    EXPECT_EQ(eol->write("x", 0), 0u);
    EXPECT_EQ(eol->getStat(nullptr) & (ZT_CAP_RANDOM | ZT_CAP_SEGMENTED), 0u);
    EXPECT_EQ(ztGetInterface<EOLTranslationStream>(eol.get(), ZT_CID_EOL_TRANSLATION_STREAM),
              eol.get());
    eol->close();
    EXPECT_EQ(cvtest::errorCode([&] { eol->write("x", 1); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(cvtest::errorCode([&] { eol->seek(0, ZT_SEEK_CURRENT, 0); }), ZT_E_STREAM_CLOSED);
}

TEST(EOLTranslationStream, ShortWritesBelowAreNotLost) {
    auto inner = scripted();
    inner->writeLimit = 3;
    auto eol = EOLTranslationStream::create(inner.get(), ZT_EOL_CRLF, 0);
    // The result counts bytes after translation: 6 bytes with three LFs grow to 9. What the inner
    // stream does not take at once is offered again, but when it takes nothing the write fails
    // instead of repeating without end.
    EXPECT_EQ(eol->write("a\nb\nc\n", 6), 9u);
    EXPECT_EQ(inner->data, "a\r\nb\r\nc\r\n");
    inner->writeLimit = 0;
    EXPECT_EQ(cvtest::errorCode([&] { eol->write("x", 1); }), ZT_E_SHORT_WRITE);
}

TEST(EOLTranslationStream, CloneContinuesFromTheSamePlace) {
    auto inner = scripted("a\r\nb\r\nc");
    auto eol = EOLTranslationStream::create(inner.get(), ZT_EOL_LF, 0);
    auto copy = eol->clone();
    ASSERT_TRUE(copy);
    // The copy is read to its end first; the original still gives the full text, so the two do not
    // share a position.
    EXPECT_EQ(readAll(copy.get()), "a\nb\nc");
    EXPECT_EQ(readAll(eol.get()), "a\nb\nc");
}

}  // namespace
