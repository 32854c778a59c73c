// The Unix compress container: what ncompress writes at every code width and without block mode
// extracts as ncompress itself reads it back (and where ncompress cannot read its own output, we
// refuse it too, never giving it out as good); listing claims no size before extraction; the
// decompressed data comes only through a copy; broken and cut-short data; one-pass reading.
#include "formats/compress/compress_lzw_extract_archive.h"

#include <string>

#include "compression/legacy_test_encoders.h"
#include "engine/archive_context.h"
#include "formats/compress/compress_lzw_archive_item.h"
#include "support/fake_session.h"
#include "support/format_fixture.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

// Checks the compress reader against outside judges: prepared fixtures record what ncompress gave
// back for each file and with which exit status, and gzip is run on hand-built code sequences.
// Tests open a file with open(), or feed a stream that cannot seek, and then take the data with
// itemData or extractAll; others go through the factory with a session of their own. Errors in the
// data are expected while the item is being extracted, not while the archive is opened. The
// listener of the base class records the phases, and tests clear it before an action whose events
// they count.
class CompressLZW : public cvtest::FormatContextTest {
protected:
    static std::string fixture(const std::string& name) {
        return cvtest::formatFixtures("compress").path() + "/" + name;
    }

    ZtPtr<CompressLZWExtractArchive> open(const std::string& path) {
        return openFile<CompressLZWExtractArchive>(path);
    }
};

TEST_F(CompressLZW, ExtractsWhatNcompressReadsBackAndRefusesWhatItCannot) {
    REQUIRE_PEER("compress");
    ASSERT_TRUE(cvtest::formatFixtures("compress").ok());
    std::vector<std::string> files = {"random.Z", "short.Z", "empty.Z"};
    for (const char* text : {"text", "note"}) {
        // Code widths 9 to 16 are the full range of the format. With the file without block mode,
        // each text gives nine fixtures, 21 in all with the three named above.
        for (int bits = 9; bits <= 16; ++bits)
            files.push_back(std::string(text) + ".b" + std::to_string(bits) + ".Z");
        files.push_back(std::string(text) + ".C.Z");
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The .rc file holds the exit status ncompress had when reading its own output. Only "0\n"
        // selects the comparison with .out; for any other content our reader must report bad data.
        const bool peerRead = cvtest::readFile(fixture(file + ".rc")) == "0\n";
        ZtPtr<CompressLZWExtractArchive> reader = open(fixture(file));
        if (peerRead) {
            EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) ==
                        cvtest::readFile(fixture(file + ".out")));
        } else {
            EXPECT_EQ(cvtest::errorCode([&] { cvtest::itemData(reader.get(), context.get()); }),
                      ZT_E_BAD_DATA);
        }
    }
}

TEST_F(CompressLZW, ListingClaimsNoSizeBeforeExtraction) {
    REQUIRE_PEER("compress");
    ASSERT_TRUE(cvtest::formatFixtures("compress").ok());
    ZtPtr<CompressLZWExtractArchive> reader = open(fixture("text.b16.Z"));
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_UNIX_COMPRESS);
    ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ZtString(item->getName()).toUtf8(), "text.b16");
    // The .Z header is two magic bytes and a flags byte, with no room for a length. After
    // extraction the same item object must carry both the size bit and the true size.
    EXPECT_EQ(item->getUsageMask() & ZtStat::USE_SIZE, 0u);
    EXPECT_EQ(item->getCompressSize(), cvtest::readFile(fixture("text.b16.Z")).size());
    EXPECT_EQ(item->getCompressMethodID(), ZT_COMPRESS_UNIX_COMPRESS);
    ZtString method;
    EXPECT_EQ(ZtString(item->getCompressMethodName(method, 0)).toUtf8(), "compress");
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_COMPRESSED);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY), std::vector<std::string>{"E10 - 0"});

    const std::string target = tmp.file("out");
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
    const std::string plain = cvtest::readFile(fixture("src/text"));
    EXPECT_TRUE(cvtest::readFile(target + "/text.b16") == plain);
    EXPECT_TRUE(item->getUsageMask() & ZtStat::USE_SIZE);
    EXPECT_EQ(item->getSize(), plain.size());
}

TEST_F(CompressLZW, TheDataComesOnlyThroughACopy) {
    REQUIRE_PEER("compress");
    ASSERT_TRUE(cvtest::formatFixtures("compress").ok());
    ZtPtr<CompressLZWExtractArchive> reader = open(fixture("short.Z"));
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ZtPtr<ZtStream> data = reader->extractStream(context.get(), item, 14);
    char buffer[16];
    // The stream is handed out without complaint and the error comes from read(), which is why
    // only this call is wrapped.
    EXPECT_EQ(cvtest::errorCode([&] { data->read(buffer, sizeof buffer); }), ZT_E_NOT_READABLE);
    // Mode 1: the compressed file as stored.
    ZtPtr<ZtStream> raw = reader->extractStream(context.get(), item, 1);
    EXPECT_EQ(cvtest::readAllOf(raw.get()), cvtest::readFile(fixture("short.Z")));
    // The null item is rejected by extractStream itself, before there is a stream to read.
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractStream(context.get(), nullptr, 0); }),
              ZT_E_BAD_ARGUMENT);
}

TEST_F(CompressLZW, BrokenAndShortDataFailsAtExtractionNotListing) {
    // The first three inputs end before the 3-byte header is complete and so count as truncated.
    // The low five bits of the flags byte give the largest code width: 0x91 asks for 17, above the
    // limit of 16. In the last case the first 9-bit code reads as 511, although the first code of
    // a stream has to be a literal below 256.
    struct Case {
        std::string bytes;
        u32 code;
    } cases[] = {
        {"", ZT_E_TRUNCATED},
        {std::string("\x1F", 1), ZT_E_TRUNCATED},
        {std::string("\x1F\x9D", 2), ZT_E_TRUNCATED},
        {std::string("\x1F\x9D\x91rest of it", 13), ZT_E_BAD_DATA},  // 17 bits
        {"not compressed data at all", ZT_E_BAD_DATA},
        {std::string("\x1F\x9D\x90\xFF\xFF\xFF\xFF", 7), ZT_E_BAD_DATA},  // a code before its time
    };
    for (const Case& c : cases) {
        cvtest::writeFile(tmp.file("bad.Z"), c.bytes);
        ZtPtr<CompressLZWExtractArchive> reader = open(tmp.file("bad.Z"));
        // Even an empty file or one without the magic opens and lists one item, unlike the BZip2
        // reader, which lists nothing without its signature.
        ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u) << cvtest::toHex(c.bytes);
        EXPECT_EQ(cvtest::errorCode([&] { cvtest::itemData(reader.get(), context.get()); }), c.code)
            << cvtest::toHex(c.bytes);
    }
}

// The bound on codes from both sides, on both roads of the reader (the file, and a stream that
// only goes forward): the next free code (the string about to be defined) is the largest a stream
// may use, and gzip reads it; the code after it is refused, as gzip refuses it.
TEST_F(CompressLZW, TheNextFreeCodeIsTheLargestTakenFromAFileAndAPipe) {
    REQUIRE_PEER("gzip");
    ZtPtr<ZtSession> engine = ztCreateSession(nullptr, nullptr);
    // Flag 0x80 is block mode, which reserves code 256 for clearing the table, so the first free
    // code is 257 with 0x90 and 256 with 0x10. After 'a', code 257 is the string just being
    // defined, "aa", and the output is "aaa". After 'a' and 'b', 257 is already "ab", so 258 is
    // the limit and 259 is refused.
    const struct {
        u8 flags;
        std::vector<u32> codes;
        bool legal;
    } cases[] = {
        {0x90, {'a', 257}, true},       {0x90, {'a', 258}, false}, {0x90, {'a', 'b', 258}, true},
        {0x90, {'a', 'b', 259}, false}, {0x10, {'x', 256}, true},  {0x10, {'x', 257}, false},
    };
    for (const auto& c : cases) {
        LsbBitWriter bits;
        // Nine bits are enough throughout: the codes stay far below 512, where the width would
        // grow.
        for (u32 code : c.codes) bits.put(code, 9);
        const std::string z =
            std::string("\x1F\x9D", 2) + static_cast<char>(c.flags) + bits.finish();
        SCOPED_TRACE(cvtest::toHex(z));
        const std::string path = tmp.file("bound.Z");
        cvtest::writeFile(path, z);
        const cvtest::RunResult peer = cvtest::run({"gzip", "-dc", path});
        // Verifies the legal column against gzip before our reader is judged by it.
        ASSERT_EQ(peer.status == 0, c.legal) << peer.err;
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "from a pipe" : "from the file");
            const std::string target = tmp.file(pipe ? "pipe" : "file");
            // The two target names repeat for each case, so a file from an earlier legal case
            // could otherwise pass for output of this one.
            cvtest::runShell("rm -rf " + cvtest::shellQuote(target));
            listener->lines.clear();
            // The call returns 0 even for the refused streams. The failure belongs to the item, so
            // it has to be read from the listener.
            EXPECT_EQ(cvtest::openAndExtract(engine.get(), context.get(), path,
                                             ZT_ARCHIVE_UNIX_COMPRESS, pipe, target),
                      0u);
            // The item's result, as extraction reports it.
            const std::vector<std::string> ends = listener->ends(ZT_PROGRESS_EXTRACT_ITEM);
            ASSERT_EQ(ends.size(), 1u);
            // Takes the number after the last space of the recorded line, which is the result
            // code: 0 for success, 404 for a refused code.
            EXPECT_EQ(ends[0].substr(ends[0].rfind(' ') + 1), c.legal ? "0" : "404") << ends[0];
            if (c.legal) {
                // From the file, the item is named after "bound.Z" without its suffix; from the
                // pipe it gets the default name.
                EXPECT_EQ(cvtest::readFile(target + (pipe ? "/data" : "/bound")), peer.out);
            }
        }
    }
}

TEST_F(CompressLZW, OpensByDetectionThroughTheFactory) {
    REQUIRE_PEER("compress");
    ZtPtr<ZtSession> engine = ztCreateSession(nullptr, nullptr);
    ZT_ARCHIVE_TYPE detected = ZT_ARCHIVE_DETECT;
    // The output name "text.b13" shows that only the .Z suffix is cut, and the width in the name
    // stays.
    EXPECT_EQ(cvtest::extractDetected(engine.get(), context.get(), fixture("text.b13.Z"),
                                      tmp.file("out"), &detected),
              1u);
    EXPECT_EQ(detected, ZT_ARCHIVE_UNIX_COMPRESS);
    EXPECT_TRUE(cvtest::readFile(tmp.file("out/text.b13")) ==
                cvtest::readFile(fixture("src/text")));
}

TEST_F(CompressLZW, ReadsInOnePassFromAStreamThatCannotSeek) {
    REQUIRE_PEER("compress");
    ASSERT_TRUE(cvtest::formatFixtures("compress").ok());
    ZtPtr<CompressLZWExtractArchive> reader = CompressLZWExtractArchive::create();
    ZtPtr<ZtStream> pipe = cvtest::bytesStream(cvtest::readFile(fixture("text.b12.Z")), false);
    cvtest::openReader(reader.get(), session.get(), pipe.get(), context.get());
    // Without this check the test could pass on a reader that had not chosen sequential reading.
    ASSERT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    const std::string target = tmp.file("pipe");
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
    // A stream without a name gives the item the name "data".
    EXPECT_TRUE(cvtest::readFile(target + "/data") == cvtest::readFile(fixture("src/text")));
    // After extraction the stream must stand at its end, so the reader has left none of the input
    // unread.
    EXPECT_TRUE(pipe->getStat(nullptr) & ZT_CAP_AT_END);
}

}  // namespace
