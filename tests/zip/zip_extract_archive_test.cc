// The ZIP reader on crafted archives (tests/zip/zip_fixtures.py): where the directory is, how
// much of it loads and what is reported when it breaks off, version checks, wrapped archives,
// the checks on every item's data (CRC-32, sizes, local against central header, overlapping
// entries), unknown methods, cancelling, and the sequential walk over every form of data
// descriptor. Archives made by peers are in zip_reader_peers_test.cc.

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "streams/zip_data_sub_stream.h"
#include "support/tree_snapshot.h"
#include "zip_reader_support.h"

namespace {
namespace zip_extract_archive_test {
namespace {

using cvtest::craftedZip;
using cvtest::listNames;

// 40 lines of 45 bytes, 1800 in all. The fixtures' text entries are compared with this string, so
// it has to stay equal to what the fixture script writes.
const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "The quick brown fox jumps over the lazy dog.\n";
    return s;
}();

// Every byte value from 0 to 255, sixteen times over: 4096 bytes, with zeros and line ends among
// them, so a reader that treats data as text would be noticed.
std::string binaryBlock() {
    std::string s;
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// Gives each test a fresh session, context and recording listener. Tests open an archive through
// open() and then look for lines the listener wrote down with saw(). The lines pile up over a
// whole test, so a test that opens several archives clears them before a check that an earlier
// archive could already satisfy.
class ZipReaderTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        // The listener has to be attached before an archive is opened, or what is reported while
        // the directory loads would not be recorded.
        context->addProgressListener(listener.get());
    }

    // The fixture holds on to the stream, so it lives on after this call; the next open() replaces
    // it with the new one.
    ZtPtr<ZipExtractArchive> open(const std::string& path) {
        stream = cvtest::fileStreamOf(path);
        return cvtest::openZip(stream.get(), context.get(), session.get());
    }

    // Compares whole lines, so phase, name and code must all match: "E10 - 1100" is not found by a
    // line that merely contains it.
    bool saw(const std::string& line) const {
        return std::find(listener->lines.begin(), listener->lines.end(), line) !=
               listener->lines.end();
    }

    // Members are destroyed in reverse order, so the context goes before the session it was
    // created from.
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
    ZtPtr<ZtStream> stream;
};

TEST_F(ZipReaderTest, FindsTheDirectoryWhereverTheArchiveStarts) {
    REQUIRE_PEER("python3");
    struct Case {
        const char* file;
        u32 sfx;
    };
    // Each archive holds the same three entries and differs in what stands before them; sfx is the
    // number of leading bytes the reader should report as prefix.
    for (Case c : {Case{"plain.zip", 0}, Case{"garbage_before_directory.zip", 1000},
                   Case{"stub_adjusted.zip", 1024}, Case{"version45.zip", 0}}) {
        SCOPED_TRACE(c.file);
        ZtPtr<ZipExtractArchive> reader = open(craftedZip(c.file));
        EXPECT_EQ(reader->getLoadResult(), 0u);
        EXPECT_EQ(listNames(reader.get()),
                  (std::vector<std::string>{"dir/", "dir/b.bin", "a.txt"}));
        EXPECT_EQ(reader->getRootFolder()->getSfxSize(), c.sfx);
        // The flag has to agree with the size: set for the prefixes of 1000 and 1024 bytes, clear
        // when the size is 0.
        EXPECT_EQ((reader->getArchiveFlags() & ZT_ARCHIVE_HAS_SFX) != 0, c.sfx != 0);
        // Reading the contents shows that the offsets were corrected for the prefix too; a right
        // listing alone would not prove it.
        EXPECT_EQ(cvtest::contentOf(reader.get(), reader->findItem(L"a.txt", ZT_QUERY_FILES)),
                  kText);
        EXPECT_EQ(cvtest::contentOf(reader.get(), reader->findItem(L"dir/b.bin", ZT_QUERY_FILES)),
                  binaryBlock());
    }
    // An empty archive's prefix ends where its directory starts; a split set's 4-byte marker is
    // no prefix.
    ZtPtr<ZipExtractArchive> empty = open(craftedZip("empty_stub.zip"));
    EXPECT_EQ(empty->itemCount(ZT_QUERY_ALL, true), 0u);
    EXPECT_EQ(empty->getRootFolder()->getSfxSize(), 600u);
    ZtPtr<ZipExtractArchive> marked = open(craftedZip("split_marker.zip"));
    EXPECT_EQ(marked->itemCount(ZT_QUERY_ALL, true), 3u);
    EXPECT_EQ(marked->getRootFolder()->getSfxSize(), 0u);
}

TEST_F(ZipReaderTest, CompressedDirectoriesLoadWithinTheirDeclaredSizes) {
    REQUIRE_PEER("python3");
    for (const char* file : {"cd_deflated.zip", "cd_bzip2.zip", "cd_stored.zip"}) {
        SCOPED_TRACE(file);
        ZtPtr<ZipExtractArchive> reader = open(craftedZip(file));
        EXPECT_EQ(reader->getLoadResult(), 0u);
        EXPECT_EQ(listNames(reader.get()),
                  (std::vector<std::string>{"dir/", "dir/b.bin", "a.txt"}));
        EXPECT_EQ(cvtest::contentOf(reader.get(), reader->findItem(L"a.txt", ZT_QUERY_FILES)),
                  kText);
    }
    // A directory shorter than it claims, or claiming more bytes than the archive has, loads
    // nothing (1100, a warning); an unknown method ends the load.
    for (const char* file : {"cd_short.zip", "cd_beyond.zip"}) {
        SCOPED_TRACE(file);
        // Both archives of this loop should give the same line, so the one left by the first would
        // otherwise satisfy the check for the second.
        listener->lines.clear();
        ZtPtr<ZipExtractArchive> reader = open(craftedZip(file));
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
        EXPECT_EQ(reader->getLoadResult(), 1100u);
        EXPECT_TRUE(saw("E10 - 1100"));
    }
    // Here open() itself throws, unlike the two archives above, which come back as readers with no
    // items.
    EXPECT_EQ(cvtest::errorCode([&] { open(craftedZip("cd_method77.zip")); }), 1106u);
}

// The same code shows up twice: opening succeeds and keeps 1102 as the load result, reported in
// phase 10, and a later extraction throws it and reports it in phase 18.
TEST_F(ZipReaderTest, TooMuchGarbageLoadsNothingAndTheExtractionFailsWithTheLoadResult) {
    REQUIRE_PEER("python3");
    ZtPtr<ZipExtractArchive> reader = open(craftedZip("garbage_1mib.zip"));
    EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
    EXPECT_EQ(reader->getLoadResult(), 1102u);
    EXPECT_TRUE(saw("E10 - 1102"));
    listener->lines.clear();
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    EXPECT_EQ(
        cvtest::errorCode([&] { cvtest::extractEverything(reader.get(), context.get(), target); }),
        1102u);
    EXPECT_TRUE(saw("E18 - 1102")) << ::testing::PrintToString(listener->lines);
}

// The limit applies at two levels. A version that is too high for the archive makes opening throw,
// while one on a single entry leaves the archive usable and only denies that entry's stream.
TEST_F(ZipReaderTest, VersionNeededAboveTheSupportedOneIsRefused) {
    REQUIRE_PEER("python3");
    EXPECT_EQ(cvtest::errorCode([&] { open(craftedZip("version66.zip")); }), 1108u);
    EXPECT_TRUE(saw("E23 - 66"));

    // The failed open above already recorded "E23 - 66", one of the two lines accepted further
    // down, so it has to go first.
    listener->lines.clear();
    ZtPtr<ZipExtractArchive> reader = open(craftedZip("item_version66.zip"));
    ZtArchiveItem* item = reader->findItem(L"new.bin", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    // Refusal is a null stream here, not an exception; the reason reaches the listener.
    EXPECT_EQ(reader->extractStream(context.get(), item, 0x0E).get(), nullptr);
    EXPECT_TRUE(saw("E23 new.bin 66") || saw("E23 - 66")) << listener->lines.back();
    // The stored bytes are still there for whoever asks for them.
    ZtPtr<ZtStream> raw = reader->extractStream(context.get(), item, ZT_EXTRACT_RAW);
    ASSERT_NE(raw.get(), nullptr);
    char bytes[8] = {};
    // Eight bytes are asked for and four come back, so the raw stream ends with the entry's stored
    // data.
    EXPECT_EQ(raw->read(bytes, sizeof(bytes)), 4u);
    EXPECT_EQ(std::string(bytes, 4), "data");
    EXPECT_EQ(cvtest::contentOf(reader.get(), reader->findItem(L"old.txt", ZT_QUERY_FILES)), "ok");
}

TEST_F(ZipReaderTest, WrappedArchivesOpenUpToEightDeep) {
    REQUIRE_PEER("python3");
    // The shallowest and the deepest nesting that is still opened through; in both the listing is
    // that of the innermost archive.
    for (int depth : {1, 8}) {
        SCOPED_TRACE(depth);
        ZtPtr<ZipExtractArchive> reader =
            open(craftedZip("wrapped" + std::to_string(depth) + ".zip"));
        EXPECT_EQ(listNames(reader.get()),
                  (std::vector<std::string>{"inner/", "inner/one.txt", "inner/two.txt"}));
        EXPECT_EQ(
            cvtest::contentOf(reader.get(), reader->findItem(L"inner/one.txt", ZT_QUERY_FILES)),
            "one\n");
    }
    // One level deeper stays what it is: an archive holding "data".
    ZtPtr<ZipExtractArchive> reader = open(craftedZip("wrapped9.zip"));
    EXPECT_EQ(listNames(reader.get()), (std::vector<std::string>{"data"}));
}

TEST_F(ZipReaderTest, EveryCheckOnAnItemsDataIsReportedAndThrown) {
    REQUIRE_PEER("python3");
    struct Case {
        const char* file;
        const char* item;
        u32 code;
        const char* phase18;  // the phase 18 line expected, or empty
    };
    // The two checksum rows also expect a line in phase 18. The rows on sizes, overlaps and the
    // unknown method only fix the thrown code, as their last column holds no line to look for.
    const Case cases[] = {
        {"bad_crc.zip", "bad.txt", 1002, "E18 - 1002"},
        {"claims_4gib.zip", "claim.bin", 1002, "E18 - 1002"},
        {"size_mismatch.zip", "bomb.bin", 1101, ""},
        {"overlap_shared.zip", "second.txt", 1101, ""},
        {"overlap_runover.zip", "third.bin", 1101, ""},
        {"method_unknown.zip", "m.bin", 1106, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        listener->lines.clear();
        ZtPtr<ZipExtractArchive> reader = open(craftedZip(c.file));
        // The wide string is a temporary that lives until the end of this statement, so its
        // pointer must not be kept for later.
        ZtArchiveItem* item = reader->findItem(cvtest::wideOf(c.item).c_str(), ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] { cvtest::contentOf(reader.get(), item, context.get()); }),
                  c.code);
        if (*c.phase18) {
            EXPECT_TRUE(saw(c.phase18)) << ::testing::PrintToString(listener->lines);
        }
        // Whatever else the archive holds still extracts.
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* other = it->next()) {
            // The damaged entry is recognised by its pointer, which the iterator and findItem()
            // share for the same item.
            if (other == item) continue;
            const ZtString name(other->getName());
            // In overlap_shared.zip every other entry must still extract. In the remaining
            // archives only ok.txt and fourth.txt are required to, and further entries are passed
            // over without a check.
            if (std::string(c.file) == "overlap_shared.zip" || name == L"ok.txt" ||
                name == L"fourth.txt") {
                EXPECT_NO_THROW(cvtest::contentOf(reader.get(), other)) << name.toUtf8();
            }
        }
    }
}

TEST_F(ZipReaderTest, AFlippedByteIsACrcFailureThatLeavesNoFile) {
    REQUIRE_PEER("python3");
    std::string bytes = cvtest::readFile(craftedZip("plain.zip"));
    // The stored dir/b.bin: flip a byte in the middle of its data.
    size_t at = bytes.find("dir/b.bin");
    ASSERT_NE(at, std::string::npos);
    // 9 is the length of "dir/b.bin", so the flipped byte lies 1000 bytes past the name in the
    // first place it occurs, its local header, well inside the 4096 stored bytes. Flipping a bit
    // keeps all sizes as they were, which leaves the CRC-32 as the check that can fail.
    bytes[at + 9 + 1000] ^= 0x01;
    std::string path = tmp.file("flipped.zip");
    cvtest::writeFile(path, bytes);
    ZtPtr<ZipExtractArchive> reader = open(path);
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    // Set before extracting, so that the recorded names are relative to the target, as in "E13
    // dir/b.bin 1002".
    listener->prefix = target + "/";
    // A bad entry does not make the extraction throw: of the three entries listed, two are
    // counted, and the failure shows in the listener's lines.
    EXPECT_EQ(cvtest::extractEverything(reader.get(), context.get(), target), 2u);
    EXPECT_TRUE(saw("E18 - 1002")) << ::testing::PrintToString(listener->lines);
    EXPECT_TRUE(saw("E13 dir/b.bin 1002")) << ::testing::PrintToString(listener->lines);
    EXPECT_FALSE(cvtest::fileExists(target + "/dir/b.bin"));
    // a.txt comes after the damaged entry in the listing, so its presence shows that the
    // extraction went on.
    EXPECT_EQ(cvtest::readFile(target + "/a.txt"), kText);
}

TEST_F(ZipReaderTest, ACancellingListenerStopsLoadingAndExtracting) {
    REQUIRE_PEER("python3");
    // An answer of 0 goes on and 4 cancels; the cancelling answer then comes back as the error
    // code of the whole operation.
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "P" && phase == ZT_PROGRESS_LOAD_DIRECTORY ? 4u : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] { open(craftedZip("plain.zip")); }), 4u);

    // Replaces the first answer, which would already stop the open() below, and cancels at the
    // beginning of an item instead.
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "B" && phase == ZT_PROGRESS_EXTRACT_ITEM ? 4u : 0u;
    };
    ZtPtr<ZipExtractArchive> reader = open(craftedZip("plain.zip"));
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    EXPECT_EQ(
        cvtest::errorCode([&] { cvtest::extractEverything(reader.get(), context.get(), target); }),
        4u);
}

TEST_F(ZipReaderTest, NamesThatWouldLeaveTheTargetAreTrimmedAndReported) {
    REQUIRE_PEER("python3");
    ZtPtr<ZipExtractArchive> reader = open(craftedZip("hostile_names.zip"));
    std::vector<std::string> names = listNames(reader.get());
    // Sorted because only the set of names matters here, not their order in the directory.
    std::sort(names.begin(), names.end());
    // A ".." takes away the component before it, or nothing when none is left: in
    // "a/../../climb.txt" the first removes "a", the second finds nothing, and "climb.txt"
    // remains. Backslashes are not separators here, so that name stays whole.
    EXPECT_EQ(names, (std::vector<std::string>{"abs.txt", "back\\..\\..\\slash.txt", "climb.txt",
                                               "dot/", "dot/x.txt", "escape.txt", "fine.txt",
                                               "outside/", "outside/secret"}));
    // The report carries the name as stored, not the trimmed one, so the original spelling can
    // still be seen.
    for (const char* stored :
         {"../escape.txt", "../../outside/secret", "/abs.txt", "a/../../climb.txt"})
        EXPECT_TRUE(saw(std::string("E28 ") + stored + " 1010")) << stored;
    // Dropping "." components moves nothing.
    EXPECT_FALSE(saw("E28 ./dot/./x.txt 1010"));
    EXPECT_FALSE(saw("E28 fine.txt 1010"));
}

TEST_F(ZipReaderTest, AlternateStreamsJoinTheirEntry) {
    REQUIRE_PEER("python3");
    ZtPtr<ZipExtractArchive> reader = open(craftedZip("alt_streams.zip"));
    // The streams of host.txt are missing from the listing because they hang below it. The ghost
    // entry has no host to join and therefore stays an ordinary entry under its full stored name.
    EXPECT_EQ(listNames(reader.get()),
              (std::vector<std::string>{"ghost@@NTFS@STREAM@x", "host.txt"}));
    ZtArchiveItem* host = reader->findItem(L"host.txt", ZT_QUERY_FILES);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->getFlags() & ZT_ITEM_HAS_ALT_STREAMS);
    ZipArchiveItem* zip = ZipArchiveItem::from(host);
    ASSERT_NE(zip, nullptr);
    // Counted without recursion: the items directly below the host are "info" and "rsrc".
    EXPECT_EQ(zip->itemCount(ZT_QUERY_ALL, false), 2u);
    ZtArchiveItem* stream = zip->findItem(L"info", ZT_QUERY_ALL);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ZipArchiveItem::from(stream)->getAltStreamKind(), 1u);
    EXPECT_EQ(cvtest::contentOf(reader.get(), stream, context.get()), "stream data\n");
    ZtArchiveItem* fork = zip->findItem(L"rsrc", ZT_QUERY_ALL);
    ASSERT_NE(fork, nullptr);
    EXPECT_EQ(ZipArchiveItem::from(fork)->getAltStreamKind(), 3u);

    // Extraction asks the stream items their kind: the named stream goes with its file.
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    listener->prefix = target + "/";
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(reader.get());
    // Called directly so that the flags can ask for alternate streams next to paths and recursion;
    // the whole tree is taken.
    file->extractFileSet(context.get(), nullptr, cvtest::wideOf(target).c_str(), nullptr, nullptr,
                         nullptr,
                         ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_ALT_STREAMS,
                         ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    // Looks for part of a line rather than using saw(), since the recorded line holds more than
    // the stream's name.
    bool streamSeen = false;
    for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM))
        streamSeen = streamSeen || line.find("host.txt@@NTFS@STREAM@info") != std::string::npos;
    EXPECT_TRUE(streamSeen) << ::testing::PrintToString(listener->lines);
    // The host file keeps its own five bytes; the stream's text must not end up in them.
    EXPECT_EQ(cvtest::readFile(target + "/host.txt"), "host\n");
}

// ---- Sequential reading -------------------------------------------------------------------------

// Extracts `path`'s bytes arriving through a pipe; returns the count.
u32 extractPiped(const std::string& bytes, ZtArchiveContext* context, const std::string& target,
                 ZtPtr<ZipExtractArchive>* keep = nullptr) {
    // A pipe cannot seek, so the directory at the end is out of reach when the entries are needed
    // and the reader has to go from one local header to the next.
    cvtest::PipeFeed feed(bytes);
    ZtPtr<ZipExtractArchive> reader = cvtest::openZip(feed.stream(), context);
    // Confirms that the sequential path was really taken; otherwise the tests built on this helper
    // would prove nothing about it.
    EXPECT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    u32 count = cvtest::extractEverything(reader.get(), context, target);
    if (keep) *keep = reader;
    return count;
}

TEST_F(ZipReaderTest, EveryDataDescriptorFormReadsFromAPipe) {
    REQUIRE_PEER("python3");
    // A descriptor may or may not start with a signature and has sizes of 4 or 8 bytes, which
    // makes four forms. None of them says which one it is, so the reader has to tell them apart
    // from the bytes.
    for (const char* form : {"signed", "plain", "signed64", "plain64"}) {
        SCOPED_TRACE(form);
        std::string file = craftedZip(std::string("descriptor_") + form + ".zip");
        std::string target = tmp.file(std::string("pipe_") + form);
        ::mkdir(target.c_str(), 0755);
        listener->lines.clear();
        EXPECT_EQ(extractPiped(cvtest::readFile(file), context.get(), target), 4u);
        // The first 2048 bytes, half of the 4096-byte block.
        EXPECT_EQ(cvtest::readFile(target + "/stored.bin"), binaryBlock().substr(0, 2048));
        EXPECT_EQ(cvtest::readFile(target + "/deflated.txt"), kText);
        EXPECT_EQ(cvtest::readFile(target + "/zeros.bin"), std::string(5000, '\0'));
        EXPECT_EQ(cvtest::readFile(target + "/empty.txt"), "");
        for (const std::string& line : listener->lines) {
            // rfind() with position 0 tests for a prefix. Each such line must end in a space and a
            // 0, so codes such as 1002 or 1010 fail, the latter although it ends in 0.
            if (line.rfind("E13 ", 0) == 0) {
                EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
            }
        }
        // The same archive read through its directory gives the same bytes.
        std::string seekable = tmp.file(std::string("file_") + form);
        ::mkdir(seekable.c_str(), 0755);
        ZtPtr<ZipExtractArchive> reader = open(file);
        EXPECT_EQ(cvtest::extractEverything(reader.get(), context.get(), seekable), 4u);
        EXPECT_EQ(cvtest::compareTrees(target, seekable), "");
    }
}

TEST_F(ZipReaderTest, StoredDataThatLooksLikeADescriptorIsNotCutThere) {
    REQUIRE_PEER("python3");
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    EXPECT_EQ(extractPiped(cvtest::readFile(craftedZip("descriptor_lookalike.zip")), context.get(),
                           target),
              2u);
    // Bytes 36 to 39 read as the little-endian number 32. Taken as a compressed size, they belong
    // to an unsigned descriptor starting at offset 32, after a 4-byte CRC, and 32 bytes are just
    // what has gone by at that point. The size fits although the data goes on, so all 64 bytes
    // must come out.
    std::string looks(64, 'L');
    looks[36] = 32;
    looks[37] = looks[38] = looks[39] = 0;
    EXPECT_EQ(cvtest::readFile(target + "/looks.bin"), looks);
    EXPECT_EQ(cvtest::readFile(target + "/after.txt"), "after\n");
}

// The bytes where a header should have begun are the archive's damage, reported once the
// entries are out (the extraction then fails with 1101).
TEST_F(ZipReaderTest, TheWalkSkipsGarbageAndFindsHeadersAfterPKP) {
    REQUIRE_PEER("python3");
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    EXPECT_EQ(cvtest::errorCode([&] {
                  extractPiped(cvtest::readFile(craftedZip("garbage_between.zip")), context.get(),
                               target);
              }),
              u32(ZT_E_ZIP_LOCAL_HEADER));
    // Both entries are complete on disk although the call above threw, so the error comes after
    // the extraction and undoes nothing.
    EXPECT_EQ(cvtest::readFile(target + "/g1.txt"), "one\n");
    EXPECT_EQ(cvtest::readFile(target + "/g2.txt"), "two\n");
}

// Local headers without a directory: an archive cut short, whose entries are extracted before
// the extraction fails with 405.
TEST_F(ZipReaderTest, AStreamWithoutDirectoryExtractsWhatItHoldsAndIsCutShort) {
    REQUIRE_PEER("python3");
    std::string target = tmp.file("out");
    ::mkdir(target.c_str(), 0755);
    EXPECT_EQ(cvtest::errorCode([&] {
                  extractPiped(cvtest::readFile(craftedZip("streamed_no_directory.zip")),
                               context.get(), target);
              }),
              u32(ZT_E_TRUNCATED));
    // The entries read before the stream broke off are kept; the error only tells that the archive
    // was incomplete.
    EXPECT_EQ(cvtest::readFile(target + "/s1.txt"), kText);
    EXPECT_EQ(cvtest::readFile(target + "/s2.bin").size(), 200u);
}

// The callback answers of the sequential walk.
struct WalkLog {
    std::vector<std::string> lines;
    // Counting starts at 1, so the default 0 matches no entry and the walk runs to the end.
    u32 stopAt = 0;  // answer 3 at the begin step of this entry (1-based)
    u32 seen = 0;
};

// Called at several steps for an entry. The begin step decides whether it is taken, the data step
// supplies the stream to write to, and the end step delivers the result. The log travels through
// the user pointer, which has to be a WalkLog.
u32 walkCallback(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                 u32 result, void* user) {
    auto* log = static_cast<WalkLog*>(user);
    std::string name = ZtString(item->getName()).toUtf8();
    if (step == ZT_EXTRACT_STEP_BEGIN) {
        ++log->seen;
        // Tested before the skip rule, so an even stopAt such as 2 stops the walk instead of
        // skipping that entry.
        if (log->seen == log->stopAt) return ZT_EXTRACT_ANSWER_STOP;
        // Every second entry is skipped.
        if (log->seen % 2 == 0) {
            log->lines.push_back("skip " + name);
            // A skipped entry gets no end line in the log: the expected output has "skip
            // deflated.txt" and nothing more about it.
            return 1;
        }
    }
    // Each entry taken gets a memory stream of its own, handed back through the reference
    // parameter.
    if (step == ZT_EXTRACT_STEP_DATA) target = ztCreateMemoryStream(nullptr, 1 << 16);
    if (step == ZT_EXTRACT_STEP_END) log->lines.push_back(name + " " + std::to_string(result));
    return 0;
}

// Skipping is the hard part on a pipe: when the size only follows in the descriptor, the walk
// still has to read through the data to find the next header. Both the signed and the unsigned
// 64-bit form are tried.
TEST_F(ZipReaderTest, TheWalkSkipsEntriesAndStopsWhenAsked) {
    REQUIRE_PEER("python3");
    for (const char* form : {"signed", "plain64"}) {
        SCOPED_TRACE(form);
        cvtest::PipeFeed feed(
            cvtest::readFile(craftedZip(std::string("descriptor_") + form + ".zip")));
        ZtPtr<ZipExtractArchive> reader = cvtest::openZip(feed.stream(), context.get());
        WalkLog log;
        // Skipped entries do not count: of the four, the first and third are extracted.
        EXPECT_EQ(reader->extractArchive(context.get(), walkCallback, &log, 0x0E), 2u);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"stored.bin 0", "skip deflated.txt",
                                                       "zeros.bin 0", "skip empty.txt"}));
        // The central headers replaced the local ones: the sizes are known now.
        ZtArchiveItem* item = reader->findItem(L"deflated.txt", ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), kText.size());
    }
    // A new pipe is needed, since the earlier ones have been read and cannot be rewound.
    cvtest::PipeFeed feed(cvtest::readFile(craftedZip("descriptor_signed.zip")));
    ZtPtr<ZipExtractArchive> reader = cvtest::openZip(feed.stream(), context.get());
    WalkLog log;
    log.stopAt = 2;
    // The walk ends at the beginning of the second entry without an exception and returns the one
    // entry finished before it.
    EXPECT_EQ(reader->extractArchive(context.get(), walkCallback, &log, 0x0E), 1u);
}

// ---- The data-descriptor window in the reader's use
// ----------------------------------------------

TEST(ZipDataSubStreamReader, StoredCheckKeepsDataThatOnlyLooksLikeADescriptor) {
    // Eight zero bytes at the start are a descriptor without signature for 0 bytes; the stored
    // check sees that the next record does not follow.
    std::string data(64, '\0');
    std::string descriptor("PK\x07\x08", 4);
    u8 fields[12];
    ztPutLE32(fields, static_cast<u32>(0));
    std::string archive = data;
    // A signed descriptor with the right CRC-32 and sizes, then the next header.
    const u32 crc = static_cast<u32>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Descriptor order: CRC-32 at 0, compressed size at 4, uncompressed size at 8. Both sizes are
    // 64, as the data is stored.
    ztPutLE32(fields, crc);
    ztPutLE32(fields + 4, 64);
    ztPutLE32(fields + 8, 64);
    // 64 data bytes, 16 of signed descriptor, 4 of header signature and 40 of filler: 124 bytes.
    archive += descriptor + std::string(reinterpret_cast<char*>(fields), 12) + "PK\x03\x04" +
               std::string(40, 'x');
    // The CRC-32 of no data is 0, so the leading zeros describe an empty entry correctly. Without
    // the check the window closes there and yields 0 bytes; with it, the zeros are passed on as
    // data up to the real descriptor, 64 bytes in.
    for (bool check : {false, true}) {
        ZtPtr<ZtStream> inner = cvtest::memoryStreamOf(archive);
        ZtPtr<ZipDataSubStream> window = ZipDataSubStream::create(inner.get(), false, check);
        // Larger than the whole 124-byte archive, so a short count comes from the window ending
        // and not from a full buffer.
        char out[200];
        u32 n = ztStreamReadFully(window.get(), out, sizeof(out));
        EXPECT_EQ(n, check ? 64u : 0u) << check;
        // True in both runs: the early stop at offset 0 also counts as a terminator, so only the
        // length tells them apart.
        EXPECT_TRUE(window->foundTerminator());
    }
}

// The crafted archives are made once a process; a forked child that leaves through exit() (the
// FIPS checks run that way) runs the static folder's destructor too and must leave it to the
// parent, or every later test of the binary finds its fixtures gone.
TEST(ZipCraftedFixtures, SurviveAChildThatExits) {
    REQUIRE_PEER("python3");
    // Fetched before the child starts, so that the fixture folder already exists in the parent
    // when the child exits.
    const std::string plain = craftedZip("plain.zip");
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    struct stat st {};
    // stat() returns 0 only while the path still exists, so this looks at the parent's file after
    // the child is gone.
    EXPECT_EQ(::stat(plain.c_str(), &st), 0);
}

}  // namespace

}  // namespace zip_extract_archive_test
}  // namespace
