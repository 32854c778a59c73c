// The BZip2 container: the reader on what bzip2 writes (one stream, streams one after the other,
// trailing garbage), the signature check that loads no item, the writer whose files bzip2 tests and
// reads back, one item per file and an item taken back, and the copy of already compressed bytes
// from a .bz2 and from a ZIP method-12 entry, which must give the same bytes.
#include <string>

#include "api/zt_archive_factory.h"
#include "compression/compress_stream.h"
#include "engine/archive_context.h"
#include "engine/item_options.h"
#include "formats/bzip2/bzip2_archive_item.h"
#include "formats/bzip2/bzip2_create_archive.h"
#include "formats/bzip2/bzip2_extract_archive.h"
#include "support/fake_session.h"
#include "support/format_fixture.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace bzip2_archive_test {
namespace {

// The fixture tests follow two roads: open() loads a reader whose bytes are pulled out with
// itemData or extractAll, while writer() starts a new file, one item is added, and save()
// completes it and returns a reader over the result. The bzip2 program is the judge where it is
// needed, either through prepared fixture files or by running it on what was just written.
// Session, context, listener, temporary directory, output and path come from the base class and
// are shared by the helpers and the tests. The two desktop tests at the end build their own
// session and context instead.
ZtStat fileStat(const wchar_t* name, u64 size) {
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setName(name);
    stat.setAttributes(0x81A40000);
    stat.setSize(size);
    stat.setModifyDate(ZtDate::fromSeconds(1700000000));
    return stat;
}

// The path member follows the latest writer() call, so a test that starts a second writer can no
// longer reach the first file through it. Tests that read a written file back release output
// first, then use path.
class BZip2 : public cvtest::FormatContextTest {
protected:
    // Only joins the strings; a test asserts that formatFixtures("bzip2") is ok before it relies
    // on a file named here.
    static std::string fixture(const std::string& name) {
        return cvtest::formatFixtures("bzip2").path() + "/" + name;
    }

    ZtPtr<BZip2ExtractArchive> open(const std::string& path) {
        return openFile<BZip2ExtractArchive>(path);
    }

    ZtPtr<BZip2CreateArchive> writer(const std::string& name) {
        return writeInto(BZip2CreateArchive::create(), name);
    }

    // The stat announces exactly data.size() bytes, and null options leave the method and level to
    // the writer. The returned item is a plain pointer, which the callers here do not release.
    ZtArchiveItem* add(BZip2CreateArchive* w, const std::string& data,
                       const wchar_t* name = L"dir/data.txt") {
        ZtStat stat = fileStat(name, data.size());
        ZtPtr<ZtStream> source = cvtest::bytesStream(data);
        return w->addItem(context.get(), stat, nullptr, source.get(), nullptr);
    }
};

TEST_F(BZip2, ReadsWhatBzip2WritesAsBzip2DcDoes) {
    REQUIRE_PEER("bzip2");
    ASSERT_TRUE(cvtest::formatFixtures("bzip2").ok());
    for (const char* file : {"text.bz2", "text1.bz2", "two.bz2", "garbage.bz2"}) {
        SCOPED_TRACE(file);
        ZtPtr<BZip2ExtractArchive> reader = open(fixture(file));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both payloads in full, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) ==
                    cvtest::readFile(fixture(std::string(file) + ".out")));
    }
}

TEST_F(BZip2, ListsOneItemNamedAfterTheFileWithoutASize) {
    REQUIRE_PEER("bzip2");
    ASSERT_TRUE(cvtest::formatFixtures("bzip2").ok());
    ZtPtr<BZip2ExtractArchive> reader = open(fixture("text.bz2"));
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_BZIP2);
    EXPECT_EQ(reader->getArchiveFlags() & 0x20, 0x20u);
    ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ZtString(item->getName()).toUtf8(), "text");
    EXPECT_EQ(item->getCompressSize(), cvtest::readFile(fixture("text.bz2")).size());
    // A bzip2 stream does not store its uncompressed length, so the size bit must stay clear until
    // the data has been decoded. The same item is asked for getSize() again after extractAll
    // below, and only then must it know the length.
    EXPECT_EQ(item->getUsageMask() & ZtStat::USE_SIZE, 0u);
    EXPECT_EQ(item->getCompressMethodID(), ZT_COMPRESS_BZIP2);
    EXPECT_NE(item->getInterface(ZT_CID_B_ZIP2_ARCHIVE_ITEM), nullptr);
    const std::string target = tmp.file("out");
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
    EXPECT_TRUE(cvtest::readFile(target + "/text") == cvtest::readFile(fixture("src/text")));
    EXPECT_EQ(item->getSize(), cvtest::readFile(fixture("src/text")).size());
}

TEST_F(BZip2, WithoutTheSignatureNoItemIsLoaded) {
    // The inputs miss the signature in different ways: wrong from the first byte, right but only
    // one byte long, wrong at the second byte, and empty.
    for (const std::string& bytes : {std::string("PK\x03\x04 rest"), std::string("B"),
                                     std::string("BX whatever"), std::string()}) {
        cvtest::writeFile(tmp.file("not.bz2"), bytes);
        // The reader is set up by hand instead of through open(), because the return value of
        // loadDirectoryEx is itself under test.
        ZtPtr<BZip2ExtractArchive> reader = BZip2ExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(cvtest::fileStream(tmp.file("not.bz2")).get());
        // Lines from the previous round would otherwise be counted in the single end line expected
        // below.
        listener->lines.clear();
        // Reported as the end of phase 10, not thrown.
        EXPECT_FALSE(reader->loadDirectoryEx(context.get()));
        EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY),
                  std::vector<std::string>{"E10 - 1009"});
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
    }
    // A stream that begins "BZ" and breaks off lists, and fails when read.
    cvtest::writeFile(tmp.file("cut.bz2"), "BZh91AY&S");
    // "BZh9" is the complete stream header and "1AY&S" is five of the six bytes that mark a block.
    // The signature therefore passes and the item is listed, but the decoder runs out of input,
    // hence a truncation error and not a signature error.
    ZtPtr<BZip2ExtractArchive> cut = open(tmp.file("cut.bz2"));
    EXPECT_EQ(cvtest::errorCode([&] { cvtest::itemData(cut.get(), context.get()); }),
              ZT_E_TRUNCATED);
}

TEST_F(BZip2, WritesFilesBzip2TestsAndReadsBack) {
    REQUIRE_PEER("bzip2");
    // The 400000 bytes span several blocks at level 1, where a block holds 100 kB, and fit into
    // one at level 9, where it holds 900 kB. The random part hardly shrinks, while the long run of
    // one letter goes through the run-length stage.
    const std::string plain = cvtest::randomString(300000, 5) + std::string(100000, 'a');
    for (u16 level : {1, 9}) {
        ZtPtr<BZip2CreateArchive> w = writer("out" + std::to_string(level) + ".bz2");
        EXPECT_EQ(w->getArchiveType(), ZT_ARCHIVE_BZIP2);
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_BZIP2);
        options->setCompressMethod(ZT_COMPRESS_BZIP2, level, 0);
        ZtStat stat = fileStat(L"a/b/plain.bin", plain.size());
        ZtPtr<ZtStream> source = cvtest::bytesStream(plain);
        ZtArchiveItem* item = w->addItem(context.get(), stat, nullptr, source.get(), options.get());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), plain.size());
        EXPECT_EQ(ZtString(item->getName()).toUtf8(), "plain.bin");
        ZtPtr<ZtExtractArchive> reader = w->save(context.get());
        // Drops the test's own reference before the file is read by path, here and by the bzip2
        // process. The reader returned by save() does not depend on that reference, since it still
        // delivers the data at the end of the round.
        output.reset();
        const std::string written = cvtest::readFile(path);
        // The fourth header byte is the level as a digit, so this proves that the option reached
        // the encoder: "BZh1" for level 1, "BZh9" for level 9.
        EXPECT_EQ(written.substr(0, 4), "BZh" + std::to_string(level));
        // The compressed size covers the whole file, header and trailer included, so it is
        // compared after save().
        EXPECT_EQ(item->getCompressSize(), written.size());
        EXPECT_EQ(cvtest::run({"bzip2", "-t", path}).status, 0);
        cvtest::RunResult dc = cvtest::run({"bzip2", "-dc", path});
        EXPECT_EQ(dc.status, 0);
        EXPECT_TRUE(dc.out == plain);
        // The reader save hands back names the item after the file.
        ASSERT_NE(reader, nullptr);
        // The name given to addItem is not in the file, so the reader derives one from the path:
        // "out1.bz2" gives "out1", not "plain.bin".
        EXPECT_EQ(ZtString(reader->getItem(0, ZT_QUERY_FILES)->getName()).toUtf8(),
                  "out" + std::to_string(level));
        EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) == plain);
    }
}

TEST_F(BZip2, OneItemPerFileAndAnItemTakenBack) {
    ZtPtr<BZip2CreateArchive> w = writer("one.bz2");
    // Saving without an item is an error, but it must not spoil the writer, which goes on to take
    // an item and save it.
    EXPECT_EQ(cvtest::errorCode([&] { w->save(context.get()); }), ZT_E_WRITER_SAVE);
    ZtStat stat = fileStat(L"dropped", 5);
    ZtPtr<ZtStream> data;
    takeBackAnItem(w.get(), stat, data);
    // A fatal assertion inside a helper only returns from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    add(w.get(), "first\n");
    // The refusal must leave the first item intact: the count stays at one and the saved file
    // still decodes to "first\n".
    EXPECT_EQ(cvtest::errorCode([&] { add(w.get(), "second\n"); }), ZT_E_SINGLE_ITEM);
    EXPECT_EQ(w->itemCount(ZT_QUERY_ALL, true), 1u);
    // A folder is turned down with a null result instead of an error, and it too leaves the
    // pending item alone.
    EXPECT_EQ(w->addFolder(context.get(), stat, nullptr, nullptr), nullptr);
    ZtPtr<ZtExtractArchive> reader = w->save(context.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), "first\n");
    // Abort removes what was written.
    ZtPtr<BZip2CreateArchive> gone = writer("gone.bz2");
    add(gone.get(), "x");
    gone->abort(context.get());
    EXPECT_FALSE(cvtest::fileExists(path));
}

TEST_F(BZip2, CompressedBytesOfABZip2FileAndAZipEntryAreCopiedAsTheyStand) {
    REQUIRE_PEER("bzip2");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(cvtest::formatFixtures("bzip2").ok());
    const std::string plain = cvtest::readFile(fixture("src/text"));
    struct Case {
        const char* source;
        ZT_ARCHIVE_TYPE type;
        const char* expected;  // the bytes the copy must give; null: compressed anew
    } cases[] = {
        {"text.bz2", ZT_ARCHIVE_BZIP2, "text.bz2"},
        {"text-bzip2.zip", ZT_ARCHIVE_ZIP, "text-bzip2.zip.raw"},
        {"text-deflate.zip", ZT_ARCHIVE_ZIP, nullptr},
    };
    // Index 0 holds the copy made from the .bz2 and index 1 the one from the ZIP entry; the
    // deflate case stores nothing here.
    std::string copies[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ZtPtr<ZtExtractArchive> source;
        if (c.type == ZT_ARCHIVE_BZIP2) {
            source = open(fixture(c.source));
        } else {
            source = ztOpenArchiveFile(session.get(), context.get(),
                                       ZtString(fixture(c.source).c_str(), ZT_ALL, 0).c_str(),
                                       c.type, nullptr);
        }
        ASSERT_NE(source, nullptr);
        ZtArchiveItem* item = source->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        ZtPtr<BZip2CreateArchive> w = writer(std::string(c.source) + ".copy.bz2");
        // Clears what opening the source reported, so that the checks below see only the events of
        // this copy.
        listener->lines.clear();
        ZtArchiveItem* copied =
            w->addExistingItem(context.get(), source.get(), item, nullptr, nullptr, nullptr);
        ASSERT_NE(copied, nullptr);
        w->save(context.get());
        output.reset();
        const std::string written = cvtest::readFile(path);
        if (c.expected) {
            EXPECT_TRUE(written == cvtest::readFile(fixture(c.expected)));
            // One finished stored-copy phase shows that the bytes were passed through and not
            // decoded and packed again to the same result.
            EXPECT_EQ(listener->ends(ZT_PROGRESS_COPY_STORED).size(), 1u);
            copies[c.type == ZT_ARCHIVE_ZIP ? 1 : 0] = written;
        } else {
            // Deflate data cannot stand in a .bz2, so it is compressed anew. No particular bytes
            // are expected then, and only the decoded text is compared.
            EXPECT_TRUE(listener->ends(ZT_PROGRESS_COPY_STORED).empty());
        }
        EXPECT_TRUE(cvtest::run({"bzip2", "-dc", path}).out == plain);
    }
    // The copy from the .bz2 and the copy from the ZIP entry are the same bytes.
    EXPECT_FALSE(copies[0].empty());
    // The emptiness check before this keeps two copies that were never filled from passing as
    // equal.
    EXPECT_TRUE(copies[0] == copies[1]);
}

// What bzip2 -d makes of a file, we make of it too: the same name, kind, bytes, mode and time,
// from the file and from a pipe (where only the bytes and the name's default remain to compare).
// A file whose stream CRC was flipped, or that lost its last bytes, fails as bzip2 fails it.
TEST_F(BZip2, ExtractsWhatBzip2DMakesAndRefusesWhatItRefuses) {
    REQUIRE_PEER("bzip2");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "'").status, 0);
    cvtest::writeFile(src + "/notes.txt", cvtest::randomString(40000, 4) + std::string(9000, 'n'));
    // Mode and time are set before packing because bzip2 carries them over to the .bz2, which is
    // where both extractions get them from. bzip2 also removes the original, leaving only the
    // archive in src.
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && chmod 640 notes.txt && " +
                               "touch -d @1600000000 notes.txt && bzip2 notes.txt")
                  .status,
              0);
    const std::string archive = src + "/notes.txt.bz2";
    const std::string peer = tmp.file("peer");
    // The peer works on its own copy, made with cp -p to keep mode and time. bzip2 -d deletes that
    // copy when done, so the peer directory holds just notes.txt and can be compared as a whole
    // tree.
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + peer + "' && cp -p '" + archive + "' '" + peer +
                               "/' && cd '" + peer + "' && bzip2 -d notes.txt.bz2")
                  .status,
              0);
    const std::string ours = tmp.file("ours");
    EXPECT_EQ(cvtest::openAndExtract(session.get(), context.get(), archive, ZT_ARCHIVE_BZIP2, false,
                                     ours),
              0u);
    EXPECT_EQ(cvtest::compareTrees(peer, ours, cvtest::kTreeContent | cvtest::kTreeSeconds), "");
    const std::string piped = tmp.file("piped");
    EXPECT_EQ(cvtest::openAndExtract(session.get(), context.get(), archive, ZT_ARCHIVE_BZIP2, true,
                                     piped),
              0u);
    EXPECT_EQ(cvtest::readFile(piped + "/data"), cvtest::readFile(peer + "/notes.txt"));

    const std::string whole = cvtest::readFile(archive);
    std::string flipped = whole;
    // The stream ends with a 32-bit CRC followed by at most seven padding bits. The last byte may
    // be mostly padding, but the one before it lies wholly within the CRC, so this flip always
    // changes the checksum and leaves the block data alone.
    flipped[flipped.size() - 2] = static_cast<char>(flipped[flipped.size() - 2] ^ 0x01);
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {{"stream CRC flipped", flipped},
                   {"last 3 bytes cut", whole.substr(0, whole.size() - 3)}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        const std::string path = tmp.file("damaged.bz2");
        cvtest::writeFile(path, d.bytes);
        // Confirms first that bzip2 itself refuses the file, otherwise our refusal would prove
        // nothing.
        EXPECT_NE(cvtest::runShell("bzip2 -t '" + path + "'").status, 0);
        for (bool pipe : {false, true}) {
            // The item fails (or the archive does): nothing is counted as extracted.
            const std::string target = tmp.file(pipe ? "dp" : "df");
            u32 extracted = 0;
            const u32 code = cvtest::openAndExtract(session.get(), context.get(), path,
                                                    ZT_ARCHIVE_BZIP2, pipe, target, &extracted);
            // Either outcome counts as a refusal: an error for the whole call, or a call that
            // succeeds with no item extracted.
            EXPECT_TRUE(code != 0 || extracted == 0) << pipe;
            // Both damaged files use the same two target names, so leftovers of the first must not
            // be there for the second.
            cvtest::runShell("rm -rf '" + target + "'");
        }
    }
}

TEST_F(BZip2, ReadsInOnePassFromAStreamThatCannotSeek) {
    REQUIRE_PEER("bzip2");
    ASSERT_TRUE(cvtest::formatFixtures("bzip2").ok());
    ZtPtr<BZip2ExtractArchive> reader = BZip2ExtractArchive::create();
    // The false argument makes a stream that cannot seek. The file holds two streams in a row,
    // which must still come out as one item, named "data" because a bare stream has no file name.
    ZtPtr<ZtStream> pipe = cvtest::bytesStream(cvtest::readFile(fixture("two.bz2")), false);
    cvtest::openReader(reader.get(), session.get(), pipe.get(), context.get());
    // Makes sure the reader really took the one-pass road; otherwise the test would pass without
    // exercising it.
    ASSERT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    const std::string target = tmp.file("pipe");
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
    EXPECT_TRUE(cvtest::readFile(target + "/data") == cvtest::readFile(fixture("two.bz2.out")));
}

}  // namespace

namespace {

// As the desktop application does it: a new BZip2 file of one file, saved, then opened with its
// type detected and extracted; bzip2 reads it too.
TEST(BZip2Desktop, CreateThenExtractByDetection) {
    REQUIRE_PEER("bzip2");
    cvtest::TempDir tmp;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    const std::string plain = cvtest::randomString(50000, 12) + std::string(50000, 'z');
    cvtest::writeFile(tmp.file("file.bin"), plain);
    const std::string archive = tmp.file("file.bin.bz2");
    cvtest::saveNewArchive(session.get(), context.get(), ZT_ARCHIVE_BZIP2, tmp.file("file.bin"),
                           archive);
    EXPECT_TRUE(cvtest::run({"bzip2", "-dc", archive}).out == plain);
    // Goes in as "detect" and is overwritten with the type found, which is checked after
    // extraction.
    ZT_ARCHIVE_TYPE detected = ZT_ARCHIVE_DETECT;
    EXPECT_EQ(
        cvtest::extractDetected(session.get(), context.get(), archive, tmp.file("out"), &detected),
        1u);
    EXPECT_EQ(detected, ZT_ARCHIVE_BZIP2);
    EXPECT_TRUE(cvtest::readFile(tmp.file("out/file.bin")) == plain);
}

// The outer writer of a tar archive inside BZip2 reports no progress of its own.
TEST(BZip2Desktop, AnOuterWriterIsQuiet) {
    cvtest::TempDir tmp;
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    const std::string path = tmp.file("inner.tar.bz2");
    ZtPtr<ZtStream> output =
        FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ_WRITE, 0,
                           ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    ZtPtr<BZip2CreateArchive> outer = BZip2CreateArchive::create();
    outer->initialize(session.get(), context.get(), output.get(), nullptr, 0);
    // Set after initialize but before the item begins, so that the item, its data and the save all
    // run in quiet mode.
    outer->setOuterWriter(true);
    // The size is given as 0 although 10240 bytes follow: the data is pushed in through the stream
    // that addItemBegin hands back, and addItemEnd must close the item before save().
    ZtStat stat = fileStat(L"inner.tar", 0);
    ZtPtr<ZtStream> data;
    outer->addItemBegin(context.get(), stat, nullptr, data, nullptr);
    ASSERT_NE(data, nullptr);
    const std::string tar(10240, '\0');
    EXPECT_EQ(data->write(tar.data(), static_cast<u32>(tar.size())), tar.size());
    outer->addItemEnd(context.get(), true);
    ZtPtr<ZtExtractArchive> reader = outer->save(context.get());
    // The streamed front() is evaluated only when the assertion fails, that is, when the list has
    // at least one line.
    EXPECT_TRUE(listener->lines.empty()) << listener->lines.front();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ZtString(reader->getItem(0, ZT_QUERY_FILES)->getName()).toUtf8(), "inner.tar");
    EXPECT_TRUE(cvtest::itemData(reader.get()) == tar);
}

}  // namespace

}  // namespace bzip2_archive_test
}  // namespace
