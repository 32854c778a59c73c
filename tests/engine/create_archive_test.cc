// The writer base: initialisation, flags, interface answers, sizes, end-of-line translation,
// adding one file from disk (links, special files, hard links, empty files), reopening and
// deleting the output; tested through the recording writer of tests/support.

#include "engine/create_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/link_map_map.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/recording_archive_writer.h"
#include "support/test_support.h"

namespace {
namespace create_archive_test {
namespace {

using cvtest::RecordingArchiveWriter;

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

ZtPtr<ZtStream> createFile(const std::string& path) {
    return FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0, ZT_CREATE_ALWAYS,
                              nullptr, nullptr, 0);
}

// The status the disk front end would read: a link by its own status.
ZtStat statusOf(const std::string& path) {
    ZtStat stat;
    ZtStat link;
    g_pFileSystem->getFileStat(stat, wide(path).c_str(), &link);
    // A usage mask other than 0 is the sign that the lookup filled in `link`. The link's own
    // status then replaces the target's, so add() hands a link over as a link, even one whose
    // target is missing.
    if (link.getUsageMask() != 0) stat = link;
    return stat;
}

// Gives each test one session, one context and one output path. makeWriter() creates out.rec anew
// each time, so look at a writer's file on disk before making the next writer.
class CreateArchiveTest : public cvtest::TempDirTest {
protected:
    ZtPtr<RecordingArchiveWriter> makeWriter(u32 flags = 0, ZtArchiveOptions* options = nullptr) {
        archivePath = tmp.file("out.rec");
        // The pointer made by createFile() is a temporary that lets go at the end of this
        // statement, so the writer must hold its own reference to the output.
        return RecordingArchiveWriter::create(session.get(), createFile(archivePath).get(),
                                              ZT_ARCHIVE_ZIP, options, flags);
    }
    // Sets the flag word as a whole: optionsWith(0) means options with no flag set, which is not
    // the same as passing null options to add().
    ZtPtr<ItemOptions> optionsWith(u16 flags) {
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setOptionFlags(flags);
        return options;
    }
    // performAddFile of `name` in the temporary folder; the result code.
    u32 add(RecordingArchiveWriter* writer, const std::string& name, ZtItemOptions* options,
            ZtArchiveItem** item = nullptr, u32 fileFlags = 0) {
        ZtStat stat = statusOf(tmp.file(name));
        // The item is named by the bare `name`, while the file is opened by the full path passed
        // separately below; without this the name would be whatever the status lookup had set.
        stat.setName(wide(name).c_str());
        ZtArchiveItem* made = nullptr;
        u32 code =
            writer->performAddFile(context.get(), stat, nullptr, wide(tmp.file(name)).c_str(),
                                   options, ZT_ADD_RENAME, fileFlags, &made);
        // Copied on failure too, so a caller sees what performAddFile left there next to the code.
        if (item) *item = made;
        return code;
    }

    // Must stay declared before `context`: members are initialised in declaration order, and the
    // context is created from this session.
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::string archivePath;
};

TEST_F(CreateArchiveTest, InitializeChecksItsArguments) {
    ZtPtr<ZtStream> out = createFile(tmp.file("a"));
    // Made with ztNew rather than create(), so that the test itself makes the initialize() calls
    // and can pass one bad argument at a time.
    ZtPtr<RecordingArchiveWriter> w(ztNew<RecordingArchiveWriter>(ZT_ARCHIVE_ZIP));
    EXPECT_EQ(cvtest::errorCode([&] { w->initialize(nullptr, nullptr, out.get(), nullptr, 0); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(
        cvtest::errorCode([&] { w->initialize(session.get(), nullptr, nullptr, nullptr, 0); }),
        ZT_E_BAD_ARGUMENT);
    // Item options are no archive options.
    ZtPtr<ItemOptions> wrong = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // Passes item options off as archive options. The step through ZtObject picks that base's
    // address before the type is changed, and initialize() has to refuse the object by what it is,
    // not by its static type.
    auto* asArchiveOptions =
        reinterpret_cast<ZtArchiveOptions*>(static_cast<ZtObject*>(wrong.get()));
    EXPECT_EQ(cvtest::errorCode(
                  [&] { w->initialize(session.get(), nullptr, out.get(), asArchiveOptions, 0); }),
              ZT_E_BAD_ARGUMENT);

    // No options: fresh defaults for the writer's type; given options: that very object.
    ZtPtr<RecordingArchiveWriter> plain = makeWriter();
    ASSERT_NE(plain->getArchiveOptions(), nullptr);
    ASSERT_NE(plain->getItemOptions(), nullptr);
    ZtPtr<ArchiveOptions> given = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    ZtPtr<RecordingArchiveWriter> withOptions = makeWriter(0, given.get());
    EXPECT_EQ(withOptions->getArchiveOptions(), static_cast<ZtArchiveOptions*>(given.get()));
    // The counterpart of the next test: an ordinary file, with options that do not ask for
    // streaming, leaves the stream flag off.
    EXPECT_EQ(withOptions->getArchiveFlags() & ZT_WRITER_STREAM_MODE, 0u);
}

TEST_F(CreateArchiveTest, StreamModeForPipesAndWhenAsked) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // fds[1] is the write end of the pipe, which cannot seek. No options are passed to this
    // writer, so the flag checked below comes from the kind of output.
    ZtPtr<ZtStream> pipeOut = ztCreateFileStreamFromDescriptor(fds[1], 0, 0, 0, "w");
    ZtPtr<RecordingArchiveWriter> piped =
        RecordingArchiveWriter::create(session.get(), pipeOut.get());
    EXPECT_NE(piped->getArchiveFlags() & ZT_WRITER_STREAM_MODE, 0u);
    ::close(fds[0]);

    ZtPtr<ArchiveOptions> streaming = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    // Adds the bit to the flags the options already have. The writer flags passed below are 0, so
    // stream mode can only come from the options here.
    streaming->setFlags(streaming->getFlags() | ZT_AOPT_STREAM);
    EXPECT_NE(makeWriter(0, streaming.get())->getArchiveFlags() & ZT_WRITER_STREAM_MODE, 0u);
}

TEST_F(CreateArchiveTest, AnswersInterfaceIds) {
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    // Answers are compared by address, and the address of a base depends on the path of the cast,
    // so the expected value is taken through ZtCreateArchive.
    ZtObject* self = static_cast<ZtCreateArchive*>(w.get());
    for (u32 id : {1u, 6u, 10u, 118u}) EXPECT_EQ(w->getInterface(id), self) << id;
    // Ids 5, 25 and 30 lead to objects the writer holds, not to the writer itself.
    EXPECT_EQ(w->getInterface(5), static_cast<ZtObject*>(w->getArchiveOptions()));
    EXPECT_EQ(w->getInterface(25), static_cast<ZtObject*>(w->getItemOptions()));
    EXPECT_EQ(w->getInterface(30), static_cast<ZtObject*>(w->getSession()));
    EXPECT_NE(w->getInterface(102), nullptr);
    EXPECT_NE(w->getInterface(106), nullptr);
    // Any other id goes to the output stream.
    EXPECT_NE(w->getInterface(ZT_CID_FILE_STREAM), nullptr);
    // An id that neither the writer nor its output stream knows ends in null, not in an exception.
    EXPECT_EQ(w->getInterface(ZT_CID_ZIP_CREATE_ARCHIVE), nullptr);
}

TEST_F(CreateArchiveTest, SetArchiveFlagsKeepsTheCaseRuleOnceItemsExist) {
    struct Case {
        bool withItem;
        u32 expected;
    } cases[] = {{true, 0x01}, {false, 0x00}};
    // Both writers start with 0x41 and are then set to 0. With an item in the tree 0x01, the case
    // rule, stays and 0x40 goes, which leaves 0x01; without an item both go, which leaves 0x00.
    for (const Case& c : cases) {
        ZtPtr<RecordingArchiveWriter> w = makeWriter(0x41);
        if (c.withItem) {
            ZtStat stat(L"a.txt", ZtStat::USE_NAME);
            w->addItem(context.get(), stat, nullptr, nullptr, nullptr);
        }
        w->setArchiveFlags(0);
        EXPECT_EQ(w->getArchiveFlags() & 0x41, c.expected) << c.withItem;
    }
    // Without items the tree takes the new case rule.
    ZtPtr<RecordingArchiveWriter> w = makeWriter(0);
    // Has to come before the first addItem(), since afterwards the case rule no longer changes.
    w->setArchiveFlags(0x01);
    ZtStat upper(L"A.txt", ZtStat::USE_NAME);
    w->addItem(context.get(), upper, nullptr, nullptr, nullptr);
    // With 0x01 set, names that differ only in case are different items, so the lookup in lower
    // case misses A.txt.
    EXPECT_EQ(w->findItem(L"a.txt", ZT_QUERY_ALL), nullptr);
    EXPECT_NE(w->findItem(L"A.txt", ZT_QUERY_ALL), nullptr);
}

// A copy's status names the item as writers place what they are given: its own name in the folder
// the caller made for its parent, its full path without one; a status the caller gave as it
// stands.
TEST_F(CreateArchiveTest, ACopysStatusNamesTheItemRelativeToItsFolder) {
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    ZtStat stat(L"sub/deeper/d.txt", ZtStat::USE_NAME);
    stat.setSize(7);
    ZtArchiveItem* item = w->addItem(context.get(), stat, nullptr, nullptr, nullptr);
    ASSERT_NE(item, nullptr);
    // The item was added by path alone, so this is the folder the tree made for sub/deeper.
    ZtArchiveFolder* folder = item->getParentFolder();
    ASSERT_NE(folder, nullptr);

    ZtStat inFolder;
    CreateArchive::copyStatus(item, folder, nullptr, inFolder);
    EXPECT_EQ(inFolder.getName(), ZtString(L"d.txt"));
    EXPECT_EQ(inFolder.getSize(), 7u);
    ZtStat fromTop;
    CreateArchive::copyStatus(item, nullptr, nullptr, fromTop);
    EXPECT_EQ(fromTop.getName(), ZtString(L"sub/deeper/d.txt"));
    ZtStat given(L"other.txt", ZtStat::USE_NAME);
    ZtStat taken;
    CreateArchive::copyStatus(item, folder, &given, taken);
    EXPECT_EQ(taken.getName(), ZtString(L"other.txt"));
    // The mask still holds the name alone: the item's size of 7 is not merged into a status the
    // caller gave.
    EXPECT_EQ(taken.getUsageMask(), ZtStat::USE_NAME);
}

TEST_F(CreateArchiveTest, SizesSumTheItemsAndMayFallBackOnTheOutput) {
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    EXPECT_EQ(w->getSize(), 0u);
    EXPECT_EQ(w->getCompressSize(), 0u);
    cvtest::writeFile(tmp.file("f1"), "12345");
    cvtest::writeFile(tmp.file("f2"), "abc");
    ASSERT_EQ(add(w.get(), "f1", nullptr), 0u);
    ASSERT_EQ(add(w.get(), "f2", nullptr), 0u);
    // 5 bytes of f1 plus 3 bytes of f2.
    EXPECT_EQ(w->getSize(), 8u);
    // The recording writer stores no compressed size; flag 0x04 takes the output's size instead.
    EXPECT_EQ(w->getCompressSize(), 0u);
    ZtPtr<RecordingArchiveWriter> sized = makeWriter(ZT_WRITER_SIZE_FROM_STREAM);
    ASSERT_EQ(add(sized.get(), "f1", nullptr), 0u);
    // Compared with the file on disk before any save(), so what the writer has counted so far must
    // already have reached the file.
    EXPECT_EQ(sized->getCompressSize(), cvtest::readFile(archivePath).size());
}

TEST_F(CreateArchiveTest, TranslatesLineEndsOnlyForText) {
    struct Case {
        ZT_CONTENT_TYPE content;
        ZT_EOL eol;
        // A std::string with an explicit length, because the last case contains a NUL byte at
        // which a plain C string would end: all 5 bytes have to go in and come out.
        std::string data;
        std::string expected;
    } cases[] = {
        {ZT_CONTENT_TEXT, ZT_EOL_CRLF, "a\nb\n", "a\r\nb\r\n"},
        {ZT_CONTENT_BINARY, ZT_EOL_CRLF, "a\nb\n", "a\nb\n"},
        {ZT_CONTENT_TEXT, ZT_EOL_NONE, "a\nb\n", "a\nb\n"},
        {ZT_CONTENT_AUTO, ZT_EOL_CRLF, "a\nb\n", "a\r\nb\r\n"},
        // "Decide from the data": a NUL byte is not text.
        {ZT_CONTENT_AUTO, ZT_EOL_CRLF, std::string("a\n\0b\n", 5), std::string("a\n\0b\n", 5)},
    };
    for (const Case& c : cases) {
        ZtPtr<RecordingArchiveWriter> w = makeWriter();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setContentType(c.content);
        options->setEOLMode(c.eol);
        // The mode is settled from the options alone: for ZT_CONTENT_AUTO it is still the
        // requested CRLF, even in the case with the NUL byte. Only the stream below looks at the
        // data and leaves that case unchanged.
        EXPECT_EQ(w->getTranslateMode(options.get()),
                  c.content == ZT_CONTENT_BINARY ? ZT_EOL_NONE : c.eol);
        cvtest::writeFile(tmp.file("t"), c.data);
        ZtPtr<ZtStream> in = FileStream::create(wide(tmp.file("t")).c_str(), ZT_ACCESS_READ, 1,
                                                ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZtStream> translated = w->getTranslateStream(context.get(), in.get(), options.get());
        std::string out;
        char buffer[64];
        // Reads on until 0 instead of trusting one call, as a read may return less than the buffer
        // holds.
        for (u32 n; (n = translated->read(buffer, sizeof buffer)) != 0;) out.append(buffer, n);
        // Compared as hex so that CR, LF and NUL can be seen in a failure message.
        EXPECT_EQ(cvtest::toHex(out), cvtest::toHex(c.expected)) << c.content << "/" << c.eol;
    }
}

// ---- performAddFile -----------------------------------------------------------------------------

TEST_F(CreateArchiveTest, SymbolicLinksAreStoredAsLinksUnlessFollowed) {
    cvtest::writeFile(tmp.file("target"), "payload");
    ASSERT_EQ(::symlink("target", tmp.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", tmp.file("dangling").c_str()), 0);

    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    ZtPtr<ItemOptions> plain = optionsWith(0);
    // add() takes its status from statusOf(), so the writer is given the link's own status here,
    // not the target's.
    ASSERT_EQ(add(w.get(), "link", plain.get()), 0u);
    ASSERT_EQ(add(w.get(), "dangling", plain.get()), 0u);
    const cvtest::RecordedItem* link = w->find(L"link");
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->hasData);
    EXPECT_EQ(link->linkName, L"target");
    // The upper 16 bits of the attributes hold the Unix mode; S_IFMT cuts out the file type.
    EXPECT_EQ((link->attributes >> 16) & S_IFMT, static_cast<u32>(S_IFLNK));
    ASSERT_NE(w->find(L"dangling"), nullptr);
    // The target need not exist: what is stored is the text of the link, which is never opened.
    EXPECT_EQ(w->find(L"dangling")->linkName, L"missing");

    // Followed: the target's data under the target's status.
    ZtPtr<RecordingArchiveWriter> f = makeWriter();
    ZtPtr<ItemOptions> follow = optionsWith(ZT_IOPT_FOLLOW_LINKS);
    ZtStat stat;
    // Asks without a place for the link's status and so gets the target's. add() cannot be used
    // for this, because statusOf() would swap the link's status back in. The name is not replaced
    // either, so the item is looked up by index below.
    g_pFileSystem->getFileStat(stat, wide(tmp.file("link")).c_str(), nullptr);
    ZtArchiveItem* item = nullptr;
    ASSERT_EQ(f->performAddFile(context.get(), stat, nullptr, wide(tmp.file("link")).c_str(),
                                follow.get(), ZT_ADD_RENAME, 0, &item),
              0u);
    ASSERT_EQ(f->items().size(), 1u);
    EXPECT_EQ(f->items()[0].data, "payload");
    EXPECT_TRUE(f->items()[0].linkName.empty());
}

TEST_F(CreateArchiveTest, HardLinksAreStoredOnceWhenAsked) {
    cvtest::writeFile(tmp.file("one"), "shared data");
    ASSERT_EQ(::link(tmp.file("one").c_str(), tmp.file("two").c_str()), 0);
    ASSERT_EQ(::link(tmp.file("one").c_str(), tmp.file("three").c_str()), 0);

    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    ZtPtr<ItemOptions> links = optionsWith(ZT_IOPT_HARD_LINKS);
    // The order matters: the first name added carries the data, and the later two refer back to
    // it.
    for (const char* name : {"one", "two", "three"}) ASSERT_EQ(add(w.get(), name, links.get()), 0u);
    ASSERT_EQ(w->items().size(), 3u);
    EXPECT_EQ(w->items()[0].data, "shared data");
    EXPECT_TRUE(w->items()[0].linkName.empty());
    for (int i : {1, 2}) {
        EXPECT_FALSE(w->items()[i].hasData) << i;
        EXPECT_EQ(w->items()[i].size, 0u) << i;
        EXPECT_EQ(w->items()[i].linkName, L"one") << i;  // every later link names the first
    }

    // Without the option each link is a file of its own.
    ZtPtr<RecordingArchiveWriter> twice = makeWriter();
    ZtPtr<ItemOptions> plain = optionsWith(0);
    for (const char* name : {"one", "two"}) ASSERT_EQ(add(twice.get(), name, plain.get()), 0u);
    // The same file on disk as "one", yet its bytes are stored a second time and no link name is
    // set.
    EXPECT_EQ(twice->items()[1].data, "shared data");
    EXPECT_TRUE(twice->items()[1].linkName.empty());
}

TEST_F(CreateArchiveTest, FifosWithoutDataUnlessAsked) {
    ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0640), 0);
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    ZtPtr<ItemOptions> plain = optionsWith(0);
    // Nobody writes to the FIFO at this point. Opening it for reading would normally wait for a
    // writer, so this call also shows that the FIFO is not opened for its data.
    ASSERT_EQ(add(w.get(), "fifo", plain.get()), 0u);
    ASSERT_EQ(w->items().size(), 1u);
    EXPECT_FALSE(w->items()[0].hasData);
    EXPECT_EQ((w->items()[0].attributes >> 16) & S_IFMT, static_cast<u32>(S_IFIFO));

    // With the special-file flag the FIFO is read and stored as a regular file, mode 0666.
    ZtPtr<RecordingArchiveWriter> d = makeWriter();
    ZtPtr<ItemOptions> data = optionsWith(ZT_IOPT_SPECIAL_DATA);
    // A second thread is needed because each side's open of a FIFO waits for the other: this one
    // for the reader in performAddFile, and that one for this writer. Closing the descriptor then
    // gives the reader its end of data.
    std::thread feeder([&] {
        int fd = ::open(tmp.file("fifo").c_str(), O_WRONLY);
        if (fd < 0) return;
        ssize_t written = ::write(fd, "through the pipe", 16);
        (void)written;
        ::close(fd);
    });
    // The code is kept and checked only after join(): a failing ASSERT returns from the test at
    // once, and destroying a thread that is still joinable ends the whole process.
    u32 code = add(d.get(), "fifo", data.get());
    feeder.join();
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(d->items().size(), 1u);
    EXPECT_EQ(d->items()[0].data, "through the pipe");
    // 0100666 is the regular file type 0100000 plus mode 0666; the FIFO's own type and its 0640
    // are not kept.
    EXPECT_EQ(d->items()[0].attributes >> 16, 0100666u);
}

TEST_F(CreateArchiveTest, EmptyFilesHaveNoStreamButFilesThatOnlyClaimToBeEmptyKeepTheirData) {
    cvtest::writeFile(tmp.file("empty"), "");
    cvtest::writeFile(tmp.file("claims"), "real data");
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    ASSERT_EQ(add(w.get(), "empty", nullptr), 0u);
    // Both files reach the writer with a status size of 0, so the size alone cannot decide whether
    // there is data; only reading tells "empty" from "claims".
    ZtStat claims = statusOf(tmp.file("claims"));
    claims.setSize(0);  // as /proc and /sys report their files
    ZtArchiveItem* item = nullptr;
    ASSERT_EQ(w->performAddFile(context.get(), claims, nullptr, wide(tmp.file("claims")).c_str(),
                                nullptr, ZT_ADD_RENAME, 0, &item),
              0u);
    ASSERT_EQ(w->items().size(), 2u);
    EXPECT_FALSE(w->items()[0].hasData);
    EXPECT_TRUE(w->items()[1].hasData);
    EXPECT_EQ(w->items()[1].data, "real data");
}

TEST_F(CreateArchiveTest, OpenFailuresAreReturnedAsCodes) {
    cvtest::writeFile(tmp.file("gone"), "x");
    // Taken while the file still exists, so that the failure comes from opening it in
    // performAddFile and not from the status lookup.
    ZtStat stat = statusOf(tmp.file("gone"));
    ::unlink(tmp.file("gone").c_str());
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    // A value that is not null and is never dereferenced: the check for null below then proves
    // that a failed call clears the result.
    ZtArchiveItem* item = reinterpret_cast<ZtArchiveItem*>(1);
    EXPECT_EQ(w->performAddFile(context.get(), stat, nullptr, wide(tmp.file("gone")).c_str(),
                                nullptr, ZT_ADD_RENAME, 0, &item),
              static_cast<u32>(ZT_E_FILE_NOT_FOUND));
    EXPECT_EQ(item, nullptr);
    // The failure must come before anything is recorded, so that no half-made item is left in the
    // archive.
    EXPECT_TRUE(w->items().empty());
}

// ---- Finishing ----------------------------------------------------------------------------------

TEST_F(CreateArchiveTest, SaveReopensTheOutputWithTheArchiveStatus) {
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    ZtStat archiveStat;
    archiveStat.setUsageMask(0);
    // The Unix mode goes in the upper 16 bits: a regular file with permissions 0640, which the
    // check on disk below expects.
    archiveStat.setAttributes(0100640u << 16);
    archiveStat.setModifyDate(ZtDate(u64{1500000000}));
    w->setStat(archiveStat);
    ASSERT_EQ(w->getArchiveStat().getUsageMask(), archiveStat.getUsageMask());
    w->save(context.get());
    ASSERT_NE(w->extractStream(), nullptr);
    EXPECT_NE(w->extractStream()->getStat(nullptr) & ZT_CAP_READ, 0u);
    struct stat st;
    ASSERT_EQ(::stat(archivePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // An exact match works only if the date is set after the last write to the file, since a later
    // write would move the time on.
    EXPECT_EQ(st.st_mtime, 1500000000);

    // Flag 0x40: nothing reopened, the file closed.
    ZtPtr<RecordingArchiveWriter> n = makeWriter(ZT_WRITER_NO_REOPEN);
    n->save(context.get());
    EXPECT_EQ(n->extractStream(), nullptr);
    EXPECT_TRUE(cvtest::fileExists(archivePath));
}

TEST_F(CreateArchiveTest, DeleteArchiveRemovesOnlyARegularOutputFile) {
    ZtPtr<RecordingArchiveWriter> w = makeWriter();
    EXPECT_EQ(w->deleteArchive(), 0u);
    EXPECT_FALSE(cvtest::fileExists(archivePath));
    // Once the writer has removed its file itself, a second call counts as success. A file that
    // somebody else removed, as below, gives 5.
    EXPECT_EQ(w->deleteArchive(), 0u);  // nothing left to remove

    ZtPtr<RecordingArchiveWriter> gone = makeWriter();
    ::unlink(archivePath.c_str());
    EXPECT_EQ(gone->deleteArchive(), 5u);

    // An archive written into a FIFO leaves the FIFO alone.
    std::string fifo = tmp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opens the FIFO that is already there. On Linux a FIFO opened for both reading and writing
    // does not wait for another side, so no second thread is needed.
    ZtPtr<ZtStream> out = FileStream::create(wide(fifo).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                             ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<RecordingArchiveWriter> f = RecordingArchiveWriter::create(session.get(), out.get());
    // Drops the test's own reference, so that it does not keep the FIFO open while the writer
    // aborts.
    out.reset();
    f->abort(context.get());
    // Leaving the FIFO in place is reported as success, not as a failed deletion.
    EXPECT_EQ(f->deleteResult(), 0u);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(LinkMaps, KeepTheFirstEntryAndAnswerOnlyTheirIds) {
    ZtPtr<LinkMapMap> maps = LinkMapMap::create();
    ZtPtr<LinkNodeMap> nodes = LinkNodeMap::create();
    EXPECT_TRUE(maps->insert(7, nodes.get()));
    // A repeated key is refused with false and the stored map stays, as the find(7) below shows.
    // It is this rule that lets every later hard link name the first file.
    EXPECT_FALSE(maps->insert(7, LinkNodeMap::create().get()));
    EXPECT_EQ(maps->find(7), nodes.get());
    EXPECT_EQ(maps->find(8), nullptr);
    // The string object is a temporary, yet its text is read two statements later, so the map must
    // hold a reference of its own.
    EXPECT_TRUE(nodes->insert(42, ZtStringObject::create(L"first").get()));
    EXPECT_FALSE(nodes->insert(42, ZtStringObject::create(L"second").get()));
    EXPECT_STREQ(nodes->find(42)->c_str(), L"first");
    EXPECT_NE(maps->getInterface(ZT_CID_LINK_MAP_MAP), nullptr);
    // The two maps are told apart by id: neither answers for the other, nor the inner one for the
    // strings it holds.
    EXPECT_EQ(maps->getInterface(ZT_CID_LINK_NODE_MAP), nullptr);
    EXPECT_NE(nodes->getInterface(ZT_CID_LINK_NODE_MAP), nullptr);
    EXPECT_EQ(nodes->getInterface(ZT_IID_STRING_OBJECT), nullptr);
    EXPECT_NE(ZtStringObject::create()->getInterface(ZT_IID_STRING_OBJECT), nullptr);
    // A null name is refused with an exception, whereas a repeated key only returns false.
    EXPECT_EQ(cvtest::errorCode([&] { nodes->insert(1, nullptr); }), ZT_E_BAD_ARGUMENT);
}

}  // namespace

}  // namespace create_archive_test
}  // namespace
