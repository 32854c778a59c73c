// The BinHex 4.0 reader: the CRC-16 and run-length layer of the decoding stream, what macutils'
// binhex writes read back to what its hexbin makes of it, the byte-edited fixtures (a header CRC
// off throws 1401 at listing; a data CRC off is reported by phase 18 with 1002 and the data
// kept), names in Mac Roman, texts that are no BinHex, and one-pass reading from a pipe.
#include "formats/binhex/binhex_extract_archive.h"

#include <dirent.h>

#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "streams/text_coding.h"
#include "support/fake_session.h"
#include "support/format_fixture.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

// `bytes` in the six-bit coding of BinHex, closed by ':'.
std::string sixBit(const std::string& bytes) {
    // The accumulator holds bytes not yet written out, most significant bits first. For the three
    // bytes 0x41 0x90 0x04 it yields the six-bit values 16, 25, 0 and 4, so whole groups of three
    // bytes leave nothing over.
    std::string out;
    u32 bits = 0;
    u32 count = 0;
    for (unsigned char c : bytes) {
        // Old bits are never masked off here. At most 4 bits wait when a byte arrives, so the 12
        // low bits that matter always fit, and what shifts out of the top has already been
        // written.
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += ENCODE_BIN_HEX_TABLE[(bits >> count) & 0x3F];
        }
    }
    // One or two bytes past a multiple of three leave 2 or 4 bits, which are padded with zero bits
    // on the right to a full character. A lone 0x41 becomes 16 and then, from its last two bits
    // 01, 16 again.
    if (count) out += ENCODE_BIN_HEX_TABLE[(bits << (6 - count)) & 0x3F];
    return out + ":";
}

// Takes bytes that are already run-length coded, wraps them in the six-bit text and reads them
// back through the decoder, so a result covers both layers at once. The text stream is held in its
// own ZtPtr until the read is over.
std::string expand(const std::string& coded) {
    ZtPtr<ZtStream> text = cvtest::bytesStream(sixBit(coded));
    ZtPtr<BinHexDecodeStream> decoder = BinHexDecodeStream::create(text.get());
    return cvtest::readAll(decoder.get(), 7);
}

// Names in `folder` (not "." and "..").
std::vector<std::string> namesIn(const std::string& folder) {
    // The names come in the order readdir gives, unsorted, which is enough for a caller expecting
    // a single entry. A folder that cannot be opened gives an empty list, so a comparison with an
    // expected name still fails.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

TEST(BinHexDecodeStream, CrcIsXmodem) {
    const u8 text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the well-known check value of CRC-16/XMODEM over these nine digits with a start
    // value of 0. The third argument is the running CRC: with no bytes it comes back unchanged,
    // and passing an earlier result continues the sum.
    EXPECT_EQ(BinHexDecodeStream::computeCrc16(text, 9, 0), 0x31C3);
    EXPECT_EQ(BinHexDecodeStream::computeCrc16(text, 0, 0), 0);
    // Continued in pieces it is the same.
    EXPECT_EQ(
        BinHexDecodeStream::computeCrc16(text + 4, 5, BinHexDecodeStream::computeCrc16(text, 4, 0)),
        0x31C3);
}

TEST(BinHexDecodeStream, UndoesTheRunLengthCoding) {
    // 0x90 marks a run, and the count after it is the total length including the byte already
    // written: 0x41 0x90 0x04 adds three more to the first A. Count 0 means a literal 0x90, which
    // can itself be repeated, as in 90 00 90 03. The lengths are spelled out because a string
    // built from the bare literal would stop at a zero byte.
    struct Case {
        std::string coded;
        std::string plain;
    } cases[] = {
        {std::string("\x41\x90\x04", 3), "AAAA"},
        {std::string("\x90\x00", 2), "\x90"},
        {std::string("\x41\x90\x01", 3), "A"},
        {std::string("\x41\x90\x02", 3), "AA"},
        {std::string("x\x90\xFF", 3), std::string(255, 'x')},
        {std::string("\x90\x00\x90\x03", 4), std::string(3, '\x90')},
        {std::string("ab\x90", 3), "ab"},  // a marker without its count ends the data
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.coded), c.plain) << cvtest::toHex(c.coded);
    ZtPtr<ZtStream> text = cvtest::bytesStream(sixBit(std::string("\x41\x90\x04", 3)));
    ZtPtr<BinHexDecodeStream> decoder = BinHexDecodeStream::create(text.get());
    char out[4];
    ASSERT_EQ(decoder->read(out, 4), 4u);
    // The decoder's sum runs over the four expanded bytes, not over the three coded ones, and
    // starts at 0.
    EXPECT_EQ(decoder->getCheckSum(),
              BinHexDecodeStream::computeCrc16(reinterpret_cast<const u8*>("AAAA"), 4, 0));
    EXPECT_EQ(cvtest::errorCode([&] { decoder->write("x", 1); }), ZT_E_NOT_READABLE);
    EXPECT_EQ(cvtest::errorCode([] { BinHexDecodeStream::create(nullptr); }), ZT_E_BAD_ARGUMENT);
    // Text that stops before its closing ':' was cut short.
    ZtPtr<ZtStream> cut = cvtest::bytesStream("ABCD");
    ZtPtr<BinHexDecodeStream> open = BinHexDecodeStream::create(cut.get());
    // Four characters carry 24 bits, exactly three bytes, so no partial group is left at the end.
    // What makes this text truncated is the absent colon alone.
    EXPECT_EQ(cvtest::errorCode([&] { cvtest::readAll(open.get()); }), ZT_E_TRUNCATED);
}

class BinHex : public cvtest::FormatContextTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes looking
        // for fixture files that could not be prepared. It comes before the base SetUp for the
        // same reason.
        ASSERT_TRUE(cvtest::formatFixtures("binhex").ok());
        FormatContextTest::SetUp();
    }

    static std::string fixture(const std::string& name) {
        return cvtest::formatFixtures("binhex").path() + "/" + name;
    }

    ZtPtr<BinHexExtractArchive> open(const std::string& path) {
        return openFile<BinHexExtractArchive>(path);
    }
};

TEST_F(BinHex, WhatBinhexWritesExtractsAsHexbinReadsIt) {
    REQUIRE_PEER("binhex");
    REQUIRE_PEER("hexbin");
    for (const char* source : {"text.txt", "bytes.bin", "empty.bin"}) {
        SCOPED_TRACE(source);
        // The expected data is what hexbin made of the encoded file, not the source itself, and
        // both the listed size and the extracted bytes are held against it. For empty.bin an item
        // must still be listed and extracted.
        const std::string hexbin = cvtest::readFile(fixture(std::string(source) + ".hexbin"));
        ZtPtr<BinHexExtractArchive> reader = open(fixture(std::string(source) + ".hqx"));
        EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_BINHEX);
        ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
        ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ZtString(item->getName()).toUtf8(), source);
        EXPECT_EQ(item->getSize(), hexbin.size());
        // The listener outlives each pass of the loop, so without this the second source would
        // find the first one's verification line beside its own.
        listener->lines.clear();
        const std::string target = tmp.file(source);
        EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
        EXPECT_TRUE(cvtest::readFile(target + "/" + source) == hexbin);
        EXPECT_EQ(listener->ends(ZT_PROGRESS_VERIFY_CRC), std::vector<std::string>{"E18 - 0"});
    }
}

TEST_F(BinHex, EditedCrcsThrowForTheHeaderAndAreReportedForTheData) {
    REQUIRE_PEER("binhex");
    ZtPtr<BinHexExtractArchive> reader = BinHexExtractArchive::create();
    // Set up step by step so that the loadDirectory call below is the one expected to throw:
    // session first, then the stream, then the listing.
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(cvtest::fileStream(fixture("header-crc.hqx")).get());
    EXPECT_EQ(cvtest::errorCode([&] { reader->loadDirectory(context.get()); }), ZT_E_BINHEX_HEADER);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY), std::vector<std::string>{"E10 - 1401"});

    listener->lines.clear();
    ZtPtr<BinHexExtractArchive> data = open(fixture("data-crc.hqx"));
    const std::string target = tmp.file("data-crc");
    // The count stays 1 although the CRC is wrong: a data mismatch goes to the listener and does
    // not make the item fail.
    EXPECT_EQ(cvtest::extractAll(data.get(), context.get(), target), 1u);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_VERIFY_CRC), std::vector<std::string>{"E18 - 1002"});
    EXPECT_TRUE(cvtest::readFile(target + "/text.txt") ==
                cvtest::readFile(fixture("src/text.txt")));
}

TEST_F(BinHex, MarkersBehindMailQuotesAndTheFormsTheCoderWrites) {
    REQUIRE_PEER("binhex");
    struct Case {
        const char* file;
        const char* name;
        std::string data;
    } cases[] = {
        {"mail.hqx", "text.txt", cvtest::readFile(fixture("src/text.txt"))},
        {"resource.hqx", "forks", "hello, binhex\n"},  // the resource fork is not read
        {"empty-name.hqx", "no_name", "hello, binhex\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZtPtr<BinHexExtractArchive> reader = open(fixture(c.file));
        ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        // A record whose name is empty is listed as no_name, so an item has a usable file name
        // even then.
        EXPECT_EQ(ZtString(item->getName()).toUtf8(), c.name);
        EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) == c.data);
    }
    std::string runs;
    // Run i holds i copies of the low byte of i, 44850 bytes in all. That covers runs of one and
    // two bytes, a run of the marker byte 0x90 itself at i = 144, and runs above 255, which one
    // count byte cannot express. From 256 on the byte value wraps, so run 256 is made of zero
    // bytes.
    for (int i = 1; i < 300; ++i) runs += std::string(static_cast<size_t>(i), static_cast<char>(i));
    ZtPtr<BinHexExtractArchive> reader = open(fixture("rle.hqx"));
    EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) == runs);
}

TEST_F(BinHex, DetectionTakesEveryMarkerTheReaderTakes) {
    REQUIRE_PEER("binhex");
    // The mail fixture with its marker line in the words macutils' binhex writes, behind the
    // quote prefix: the reader reads it, and detection names the type from the data alone.
    std::string text = cvtest::readFile(fixture("mail.hqx"));
    const std::string marker = "(This file must be converted with BinHex 4.0)";
    const size_t at = text.find("> " + marker);
    // Needed before the replace: npos + 2 wraps to 1, and the edit would then overwrite the start
    // of the text instead of the marker.
    ASSERT_NE(at, std::string::npos);
    // Starting two characters in keeps the quote prefix, and replacing exactly the marker's 45
    // characters leaves its line end alone. Old and new wording share only "(This file must be
    // converted", so neither the word BinHex nor the version may be required by the reader.
    text.replace(at + 2, marker.size(), "(This file must be converted; you knew that already.)");
    const std::string path = tmp.file("quoted.hqx");
    cvtest::writeFile(path, text);
    ZtPtr<BinHexExtractArchive> reader = open(path);
    EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) ==
                cvtest::readFile(fixture("src/text.txt")));
    ZtPtr<ZtStream> stream = cvtest::fileStream(path);
    // Detection is asked twice, once with only a stream and once with only a path, and both ways
    // have to name the same type.
    EXPECT_EQ(ztDetectArchiveFile(nullptr, nullptr, stream.get()), u32{ZT_ARCHIVE_BINHEX});
    EXPECT_EQ(ztDetectArchiveFile(nullptr, ZtString(path.c_str(), ZT_ALL, 0).c_str(), nullptr),
              u32{ZT_ARCHIVE_BINHEX});
}

TEST_F(BinHex, MacRomanNamesListAndComeBackAsTheirBytes) {
    ZtPtr<BinHexExtractArchive> reader = open(fixture("macroman.hqx"));
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    // The bytes that are no UTF-8 stand as U+DC80 + byte.
    EXPECT_EQ(std::wstring(item->getName()), std::wstring(L"Caf\xDC8E cr\xDC8Fme.txt"));
    const std::string target = tmp.file("roman");
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
    // Extraction reverses the listing's mapping: 0x8E was listed as U+DC8E, which is 0xDC00 plus
    // the byte, and lands on disk as 0x8E again. The hex escapes end where they should because a
    // space and an m follow them; a letter from a to f there would be taken into the escape.
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"Caf\x8e cr\x8fme.txt"});
}

TEST_F(BinHex, TextsWithoutAWholeHeaderAreNoBinHex) {
    // Unlike the marker in the detection test, this one carries its newline, so the next piece of
    // text starts on a line of its own.
    const std::string marker = "(This file must be converted with BinHex 4.0)\n";
    // Each text lacks one thing a listing needs. The line cut after "4." has 43 characters and its
    // newline. The header cut short announces a five-byte name but holds two bytes of it, and
    // ":!!!" carries 18 bits, two whole bytes, with no closing colon.
    const std::string texts[] = {
        "", "no marker at all\n:" + sixBit("abc"), marker + "no colon follows\n",
        // A line of 44 characters is never looked at.
        "(This file must be converted with BinHex 4.\n:" + sixBit(std::string(30, 'x')),
        marker + ":" + sixBit(std::string("\x05na", 3)),  // a header cut short
        marker + ":!!!",                                  // text cut short in the header
    };
    for (const std::string& text : texts) {
        cvtest::writeFile(tmp.file("no.hqx"), text);
        ZtPtr<BinHexExtractArchive> reader = BinHexExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(cvtest::fileStream(tmp.file("no.hqx")).get());
        listener->lines.clear();
        // The same failure shows in two ways: loadDirectoryEx returns false, and loadDirectory,
        // called on the same reader afterwards, throws. The listener is checked between the two,
        // so its single line belongs to the first call.
        EXPECT_FALSE(reader->loadDirectoryEx(context.get())) << text;
        EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY),
                  std::vector<std::string>{"E10 - 1402"});
        EXPECT_EQ(cvtest::errorCode([&] { reader->loadDirectory(nullptr); }), ZT_E_BINHEX_ARCHIVE);
    }
    // A name longer than the format's 63 bytes.
    ZtPtr<BinHexExtractArchive> reader = BinHexExtractArchive::create();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(cvtest::fileStream(fixture("long-name.hqx")).get());
    EXPECT_FALSE(reader->loadDirectoryEx(context.get()));
}

// The name-length bound from both sides, with names binhex wrote: 63 bytes, the longest a Mac file
// name has, list and extract; 64 are no BinHex record of ours.
TEST_F(BinHex, NamesOfSixtyThreeBytesAndNoMore) {
    REQUIRE_PEER("binhex");
    ZtPtr<BinHexExtractArchive> reader = open(fixture("name-63.hqx"));
    ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
    const std::string name(63, 'n');
    EXPECT_EQ(ZtString(reader->getItem(0, ZT_QUERY_FILES)->getName()).toUtf8(), name);
    // The item is extracted under its full 63-byte name, which the next line uses as the path to
    // read back.
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), tmp.file("63")), 1u);
    EXPECT_EQ(cvtest::readFile(tmp.file("63/" + name)), "named at the bound\n");

    ZtPtr<BinHexExtractArchive> longer = BinHexExtractArchive::create();
    longer->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    longer->initializeStream(cvtest::fileStream(fixture("name-64.hqx")).get());
    EXPECT_FALSE(longer->loadDirectoryEx(context.get()));
}

// The resource fork is not extracted, but the record is read to its end: one cut inside the
// resource fork or before its CRC is truncation (405), a resource CRC that differs is reported
// (1002), as hexbin refuses all three; binhex's whole record passes.
TEST_F(BinHex, ResourceForksAreReadThroughTheirCrc) {
    REQUIRE_PEER("binhex");
    REQUIRE_PEER("hexbin");
    struct Case {
        const char* file;
        u32 thrown;            // what the item's extraction fails with, or 0
        const char* verified;  // the verification's end, when it comes that far
    } cases[] = {{"rsrc.hqx", 0, "E18 - 0"},
                 {"rsrc-crc.hqx", 0, "E18 - 1002"},
                 {"rsrc-cut.hqx", ZT_E_TRUNCATED, nullptr},
                 {"rsrc-nocrc.hqx", ZT_E_TRUNCATED, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string peer = tmp.file(std::string("hexbin-") + c.file);
        // The folder has to exist before hexbin is run with it, and each case gets its own so that
        // outputs do not mix.
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(peer));
        // The thrown test must come first: the truncated cases have a null verified, and building
        // a std::string from null is undefined. Only rsrc.hqx comes out as whole, and only there
        // may hexbin exit with 0.
        const bool whole = c.thrown == 0 && std::string(c.verified) == "E18 - 0";
        EXPECT_EQ(cvtest::run({"hexbin", "-d", fixture(c.file)}, "", peer).status == 0, whole);
        ZtPtr<BinHexExtractArchive> reader = open(fixture(c.file));
        // 0 stands for nothing thrown. The case with the wrong resource CRC expects 0 too, since
        // its mismatch is reported and the item's data can still be read.
        EXPECT_EQ(cvtest::errorCode([&] { cvtest::itemData(reader.get(), context.get()); }),
                  c.thrown);
        // Reading the item above may already have reported a verification, so the lines are
        // dropped and a fresh reader does the extraction whose report is checked.
        listener->lines.clear();
        ZtPtr<BinHexExtractArchive> again = open(fixture(c.file));
        // A truncated record does not throw out of extractAll; it shows as a count of 0, while
        // reading the item directly throws.
        EXPECT_EQ(cvtest::extractAll(again.get(), context.get(), tmp.file(c.file)),
                  c.thrown ? 0u : 1u);
        if (c.verified) {
            EXPECT_EQ(listener->ends(ZT_PROGRESS_VERIFY_CRC), std::vector<std::string>{c.verified});
        }
    }
}

TEST_F(BinHex, ADataForkCutShortIsTruncation) {
    std::string text = cvtest::readFile(fixture("rle.hqx"));
    // The last colon closes the coded text; the first one opens it, so searching from the front
    // would cut in the wrong place.
    const size_t colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    // The text ends early, and the closing ':' comes early.
    for (const std::string& cut : {text.substr(0, colon - 40), text.substr(0, colon - 40) + ":"}) {
        cvtest::writeFile(tmp.file("cut.hqx"), cut);
        // Forty characters hold at most 30 coded bytes, so the cut leaves the header at the front
        // whole. Opening therefore succeeds and the error appears only when the data is read, with
        // or without a closing colon.
        ZtPtr<BinHexExtractArchive> reader = open(tmp.file("cut.hqx"));
        EXPECT_EQ(cvtest::errorCode([&] { cvtest::itemData(reader.get(), context.get()); }),
                  ZT_E_TRUNCATED);
    }
}

TEST_F(BinHex, ReadsInOnePassFromAStreamThatCannotSeek) {
    ZtPtr<BinHexExtractArchive> reader = BinHexExtractArchive::create();
    // The false makes the stream one that cannot seek, and the reader must then mark the archive
    // as sequential.
    ZtPtr<ZtStream> pipe = cvtest::bytesStream(cvtest::readFile(fixture("macroman.hqx")), false);
    cvtest::openReader(reader.get(), session.get(), pipe.get(), context.get());
    ASSERT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    const std::string target = tmp.file("pipe");
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
    EXPECT_EQ(cvtest::readFile(target + "/Caf\x8e cr\x8fme.txt"), "hello, binhex\n");
    EXPECT_EQ(listener->ends(ZT_PROGRESS_VERIFY_CRC), std::vector<std::string>{"E18 - 0"});

    ZtPtr<BinHexExtractArchive> none = BinHexExtractArchive::create();
    ZtPtr<ZtStream> text = cvtest::bytesStream("plain text\n", false);
    cvtest::openReader(none.get(), session.get(), text.get(), context.get());
    // With a stream that cannot seek, opening text that is no BinHex raises nothing yet; the
    // archive error comes out of the extraction.
    EXPECT_EQ(
        cvtest::errorCode([&] { cvtest::extractAll(none.get(), context.get(), tmp.file("none")); }),
        ZT_E_BINHEX_ARCHIVE);
}

TEST_F(BinHex, OpensByDetectionThroughTheFactory) {
    REQUIRE_PEER("binhex");
    ZtPtr<ZtSession> engine = ztCreateSession(nullptr, nullptr);
    // Starts as the value for an undetermined type, so the check below passes only if detection
    // has written the real one.
    ZT_ARCHIVE_TYPE detected = ZT_ARCHIVE_DETECT;
    EXPECT_EQ(cvtest::extractDetected(engine.get(), context.get(), fixture("text.txt.hqx"),
                                      tmp.file("out"), &detected),
              1u);
    EXPECT_EQ(detected, ZT_ARCHIVE_BINHEX);
    EXPECT_TRUE(cvtest::readFile(tmp.file("out/text.txt")) ==
                cvtest::readFile(fixture("text.txt.hexbin")));
}

TEST_F(BinHex, TheRawTextFollowsTheColon) {
    ZtPtr<BinHexExtractArchive> reader = open(fixture("resource.hqx"));
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ZtPtr<ZtStream> raw = reader->extractStream(context.get(), item, 1);
    const std::string text = cvtest::readFile(fixture("resource.hqx"));
    // The expected text runs from behind the first colon to the end of the file, so the closing
    // colon and whatever follows it belong to the raw stream. This relies on no colon standing in
    // the lines before the coded text.
    EXPECT_EQ(cvtest::readAllOf(raw.get()), text.substr(text.find(':') + 1));
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractStream(context.get(), nullptr, 4); }),
              ZT_E_BAD_ARGUMENT);
}

}  // namespace
