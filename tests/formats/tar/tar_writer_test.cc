// The tar writer: trees written in the ustar, GNU and pax forms to a file and to an output that
// only goes forward, extracted by GNU tar and bsdtar to the same tree (modes, dates, links, long
// names); the block layout; sizes that change while a file is read; drops, clashes and folders
// without entries; and a 9 GiB entry that GNU tar lists (the file stays sparse on disk).
#include <sys/stat.h>

#include "formats/tar/tar_test_support.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::wideText;

class TarWriterTest : public cvtest::TarTest {
protected:
    // Writes `folder` (below the fixtures) into `path` and returns the reader save gave back.
    ZtPtr<ZtExtractArchive> writeTree(const std::string& path, u32 form, bool pipe,
                                      const std::vector<std::string>& folders) {
        ZtPtr<TarCreateArchive> tar = writer(path, form, pipe);
        for (const std::string& folder : folders) addTree(tar.get(), fixtures() + "/" + folder);
        return tar->save(context.get());
    }

    // Extracts `archive` with `command` ("tar -xf" or "bsdtar -xf") into a new folder.
    std::string peerExtract(const std::string& command, const std::string& archive,
                            const std::string& name) {
        const std::string out = tmp.file(name);
        cvtest::RunResult r = cvtest::runShell("mkdir -p " + out + " && cd " + out + " && " +
                                               command + " " + archive);
        EXPECT_EQ(r.status, 0) << command << " " << archive << ": " << r.err;
        return out;
    }

    ZtStat fileStat(const wchar_t* name, u64 size) {
        ZtStat stat(name, ZtStat::USE_NAME);
        stat.setAttributes(0100644u << 16);
        stat.setModifyDate(ZtDate::fromSeconds(1600000000));
        stat.setSize(size);
        return stat;
    }
};

TEST_F(TarWriterTest, TreesInEveryFormExtractWithTheTars) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    struct Case {
        u32 form;
        bool pipe;
        std::vector<std::string> folders;
    } cases[] = {
        {ZT_ARCHIVE_TAR_USTAR, false, {"short"}},
        {ZT_ARCHIVE_TAR_USTAR, true, {"short"}},
        {ZT_ARCHIVE_TAR_GNU, false, {"short", "long"}},
        {ZT_ARCHIVE_TAR_GNU, true, {"short", "long"}},
        {ZT_ARCHIVE_TAR_PAX, false, {"short", "long"}},
        {ZT_ARCHIVE_TAR_PAX, true, {"short", "long"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string archive = tmp.file("w" + std::to_string(n) + ".tar");
        ZtPtr<ZtExtractArchive> back = writeTree(archive, c.form, c.pipe, c.folders);
        EXPECT_EQ(back == nullptr, c.pipe) << n;
        const std::string what = "form " + std::to_string(c.form) + (c.pipe ? " pipe" : " file");
        // Every header block is whole and the archive ends with two zero blocks.
        const std::string bytes = cvtest::readFile(archive);
        EXPECT_EQ(bytes.size() % 512, 0u) << what;
        EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0')) << what;
        for (const char* tool : {"tar -xf", "bsdtar -xf"}) {
            const std::string out =
                peerExtract(tool, archive, "x" + std::to_string(n) + tool[0] + "");
            for (const std::string& folder : c.folders) {
                EXPECT_EQ(cvtest::compareTrees(
                              fixtures() + "/" + folder, out + "/" + folder,
                              cvtest::kTreeContent | cvtest::kTreeSeconds | cvtest::kTreeLinkCount),
                          "")
                    << what << " " << tool << " " << folder;
            }
        }
        // And our own reader over what we wrote.
        ZtPtr<TarExtractArchive> ours = reader(archive);
        EXPECT_EQ(ours->getLoadResult(), 0u) << what;
        const std::string target = tmp.file("o" + std::to_string(n));
        extractAll(ours.get(), target);
        for (const std::string& folder : c.folders) {
            EXPECT_EQ(cvtest::compareTrees(
                          fixtures() + "/" + folder, target + "/" + folder,
                          cvtest::kTreeContent | cvtest::kTreeSeconds | cvtest::kTreeLinkCount),
                      "")
                << what << " ours " << folder;
        }
        ++n;
    }
}

TEST_F(TarWriterTest, OwnersSurviveUnderFakeroot) {
    REQUIRE_PEER("fakeroot");
    REQUIRE_PEER("tar");
    // Our archive carries the ids; GNU tar as root (under fakeroot) restores them.
    const std::string archive = tmp.file("owned.tar");
    ZtPtr<TarCreateArchive> tar = writer(archive, ZT_ARCHIVE_TAR_PAX);
    ZtStat stat = fileStat(L"owned.txt", 2);
    stat.setUserID(4321);
    stat.setGroupID(8765);
    ZtPtr<ZtStream> data = ChunkedStream::create("hi");
    tar->addItem(context.get(), stat, nullptr, data.get(), nullptr);
    tar->save(context.get());
    cvtest::RunResult r =
        cvtest::runShell("cd " + tmp.path() + " && mkdir own && cd own && " +
                         "fakeroot sh -c 'tar -xf " + archive + " && stat -c %u:%g owned.txt'");
    EXPECT_EQ(r.out, "4321:8765\n") << r.err;
}

TEST_F(TarWriterTest, BlocksPaddingAndTheEnd) {
    const std::string archive = tmp.file("two.tar");
    ZtPtr<TarCreateArchive> tar = writer(archive, ZT_ARCHIVE_TAR_USTAR);
    for (const auto& [name, body] : {std::pair<const wchar_t*, std::string>{L"a.txt", "hello"},
                                     {L"b.txt", std::string(600, 'b')}}) {
        ZtStat stat = fileStat(name, body.size());
        ZtPtr<ZtStream> data = ChunkedStream::create(body);
        tar->addItem(context.get(), stat, nullptr, data.get(), nullptr);
    }
    ZtPtr<ZtExtractArchive> back = tar->save(context.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getArchiveType(), ZT_ARCHIVE_TAR_V7);
    const std::string bytes = cvtest::readFile(archive);
    ASSERT_EQ(bytes.size(), 512u * (1 + 1 + 1 + 2 + 2));
    EXPECT_EQ(bytes.substr(0, 6), std::string("a.txt\0", 6));
    EXPECT_EQ(bytes.substr(512, 5), "hello");
    EXPECT_EQ(bytes.substr(517, 507), std::string(507, '\0'));
    EXPECT_EQ(bytes.substr(1024, 6), std::string("b.txt\0", 6));
    EXPECT_EQ(bytes.substr(2560), std::string(1024, '\0'));
    // The reader save gave back finds the data by the offsets the writer kept.
    ZtArchiveItem* b = back->findItem(L"b.txt", ZT_QUERY_FILES);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getStreamOffset(0), 1536u);
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    back->extractToStream(context.get(), b, out.get(), 0);
    EXPECT_EQ(out->data(), std::string(600, 'b'));
    // An old-form request writes pax.
    ZtPtr<TarCreateArchive> old = writer(tmp.file("old.tar"), ZT_ARCHIVE_TAR_V7);
    EXPECT_EQ(old->getArchiveType(), ZT_ARCHIVE_TAR_PAX);
}

TEST_F(TarWriterTest, SizesThatChangeWhileAFileIsRead) {
    REQUIRE_PEER("tar");
    // A file: the header is written again with the real size.
    const std::string archive = tmp.file("changed.tar");
    ZtPtr<TarCreateArchive> tar = writer(archive, ZT_ARCHIVE_TAR_PAX);
    ZtStat stat = fileStat(L"grew.txt", 3);
    ZtPtr<ZtStream> data = ChunkedStream::create("more than three");
    tar->addItem(context.get(), stat, nullptr, data.get(), nullptr);
    tar->save(context.get());
    ZtPtr<TarExtractArchive> back = reader(archive);
    EXPECT_EQ(back->findItem(L"grew.txt", ZT_QUERY_FILES)->getSize(), 15u);

    // A pipe: a file that grew is cut to its size, reported (1207), and the archive stays whole.
    listener->lines.clear();
    const std::string piped = tmp.file("piped.tar");
    ZtPtr<TarCreateArchive> seq = writer(piped, ZT_ARCHIVE_TAR_PAX, true);
    ZtStat grew = fileStat(L"grew.txt", 3);
    ZtPtr<ZtStream> longData = ChunkedStream::create("abcdef");
    EXPECT_EQ(cvtest::errorCode(
                  [&] { seq->addItem(context.get(), grew, nullptr, longData.get(), nullptr); }),
              u32(ZT_E_TAR_SHORT_DATA));
    ZtStat fine = fileStat(L"fine.txt", 4);
    ZtPtr<ZtStream> fineData = ChunkedStream::create("good");
    seq->addItem(context.get(), fine, nullptr, fineData.get(), nullptr);
    EXPECT_FALSE(seq->isAbandoned());
    EXPECT_EQ(seq->save(context.get()), nullptr);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ADD_ITEM),
              (std::vector<std::string>{"E9 - 1207", "E9 - 0"}));
    ZtPtr<TarExtractArchive> pipedBack = reader(piped);
    EXPECT_EQ(pipedBack->getLoadResult(), 0u);
    auto content = [&](const wchar_t* name) {
        ZtPtr<ChunkedStream> out = ChunkedStream::create("");
        pipedBack->extractToStream(context.get(), pipedBack->findItem(name, ZT_QUERY_FILES),
                                   out.get(), 0);
        return out->data();
    };
    EXPECT_EQ(content(L"grew.txt"), "abc");
    EXPECT_EQ(content(L"fine.txt"), "good");

    // A file that shrank falls short of the size its header already gave: nothing can stand for
    // the missing data, so the writer gives the archive up. The add fails with 1207, every later
    // add and the save fail.
    listener->lines.clear();
    const std::string shortPipe = tmp.file("short.tar");
    ZtPtr<TarCreateArchive> cut = writer(shortPipe, ZT_ARCHIVE_TAR_PAX, true);
    ZtPtr<ZtStream> first = ChunkedStream::create("good");
    cut->addItem(context.get(), fine, nullptr, first.get(), nullptr);
    ZtStat shrank = fileStat(L"shrank.txt", 10);
    ZtPtr<ZtStream> shortData = ChunkedStream::create("abc");
    EXPECT_EQ(cvtest::errorCode(
                  [&] { cut->addItem(context.get(), shrank, nullptr, shortData.get(), nullptr); }),
              u32(ZT_E_TAR_SHORT_DATA));
    EXPECT_TRUE(cut->isAbandoned());
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ADD_ITEM),
              (std::vector<std::string>{"E9 - 0", "E9 - 1207"}));
    ZtPtr<ZtStream> later = ChunkedStream::create("more");
    EXPECT_EQ(cvtest::errorCode(
                  [&] { cut->addItem(context.get(), fine, nullptr, later.get(), nullptr); }),
              u32(ZT_E_WRITER_STATE));
    EXPECT_EQ(cvtest::errorCode([&] { cut->save(context.get()); }), u32(ZT_E_WRITER_STATE));
    // What reached the output is cut where the data fell short: no reader takes it for a whole
    // archive with the shrunk file in it.
    cut.reset();
    const std::string written = cvtest::readFile(shortPipe);
    const std::string end(1024, '\0');
    EXPECT_FALSE(written.size() >= end.size() &&
                 written.substr(written.size() - end.size()) == end);
    EXPECT_NE(reader(shortPipe)->getLoadResult(), 0u);
    EXPECT_NE(cvtest::run({"tar", "-tf", shortPipe}).status, 0);
}

TEST_F(TarWriterTest, APipeStagesEntriesWhoseSizeIsNotKnown) {
    const std::string piped = tmp.file("staged.tar");
    ZtPtr<TarCreateArchive> tar = writer(piped, ZT_ARCHIVE_TAR_GNU, true);
    // Size 0 from its status: staged, its header written at its end with the real size.
    ZtStat unknown = fileStat(L"proc.txt", 0);
    ZtPtr<ZtStream> data = ChunkedStream::create("said empty, holds this");
    tar->addItem(context.get(), unknown, nullptr, data.get(), nullptr);
    // Line-end translation: the translated size.
    ZtPtr<ItemOptions> text = ItemOptions::create(ZT_ARCHIVE_TAR_GNU);
    text->setContentType(ZT_CONTENT_TEXT);
    text->setEOLMode(ZT_EOL_CRLF);
    ZtStat lines = fileStat(L"lines.txt", 4);
    ZtPtr<ZtStream> lineData = ChunkedStream::create("a\nb\n");
    tar->addItem(context.get(), lines, nullptr, lineData.get(), text.get());
    // A folder entry on a pipe: its header at its end too.
    ZtStat folder(L"dir", ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES | ZtStat::USE_MODIFY_DATE);
    folder.setAttributes(040755u << 16);
    folder.setModifyDate(ZtDate::fromSeconds(1600000000));
    tar->addFolder(context.get(), folder, nullptr, options.get());
    tar->save(context.get());
    ZtPtr<TarExtractArchive> back = reader(piped);
    EXPECT_EQ(listing(back.get()), "dir/\nlines.txt\nproc.txt\n");
    EXPECT_EQ(back->findItem(L"proc.txt", ZT_QUERY_FILES)->getSize(), 22u);
    EXPECT_EQ(back->findItem(L"lines.txt", ZT_QUERY_FILES)->getSize(), 6u);
}

TEST_F(TarWriterTest, DropsClashesAndFoldersWithoutEntries) {
    const std::string archive = tmp.file("edit.tar");
    ZtPtr<TarCreateArchive> tar = writer(archive, ZT_ARCHIVE_TAR_PAX);
    ZtStat kept = fileStat(L"kept.txt", 4);
    ZtPtr<ZtStream> data = ChunkedStream::create("kept");
    tar->addItem(context.get(), kept, nullptr, data.get(), nullptr);
    // A drop on a file takes header and data out again.
    ZtStat dropped = fileStat(L"dropped.txt", 4);
    ZtPtr<ZtStream> stream;
    tar->addItemBegin(context.get(), dropped, nullptr, stream, nullptr);
    ztStreamWriteAll(stream.get(), "gone", 4);
    stream.reset();
    tar->addItemEnd(context.get(), false);
    EXPECT_EQ(tar->findItem(L"dropped.txt", ZT_QUERY_ALL), nullptr);
    // The same path twice: 1005.
    ZtStat again = fileStat(L"kept.txt", 1);
    ZtPtr<ZtStream> one = ChunkedStream::create("x");
    EXPECT_EQ(
        cvtest::errorCode([&] { tar->addItem(context.get(), again, nullptr, one.get(), nullptr); }),
        u32(ZT_E_SINGLE_ITEM));
    // A folder without option 0x1 has no header, but its files carry its path.
    ZtPtr<ItemOptions> plain = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
    ZtStat folder(L"virtual", ZtStat::USE_NAME);
    folder.setFolder(true);
    tar->addFolder(context.get(), folder, nullptr, plain.get());
    ZtStat inside = fileStat(L"virtual/in.txt", 2);
    ZtPtr<ZtStream> two = ChunkedStream::create("in");
    tar->addItem(context.get(), inside, nullptr, two.get(), plain.get());
    tar->save(context.get());
    const std::string bytes = cvtest::readFile(archive);
    EXPECT_EQ(bytes.size(), 3u * 1024);  // two entries of one block each, and the end
    ZtPtr<TarExtractArchive> back = reader(archive);
    EXPECT_EQ(listing(back.get()), "virtual/\nvirtual/in.txt\nkept.txt\n");
    EXPECT_NE(back->findItem(L"virtual", ZT_QUERY_FOLDERS)->getFlags() & ZT_ITEM_VIRTUAL, 0u);
}

TEST_F(TarWriterTest, ANineGiBEntryListsInGnuTar) {
    REQUIRE_PEER("tar");
    for (u32 form : {u32(ZT_ARCHIVE_TAR_GNU), u32(ZT_ARCHIVE_TAR_PAX)}) {
        const std::string archive = tmp.file("big" + std::to_string(form) + ".tar");
        ZtPtr<TarCreateArchive> tar = writer(archive, form);
        ZtStat stat = fileStat(L"big.bin", 9ull << 30);
        ZtPtr<ZtStream> data;
        tar->addItemBegin(context.get(), stat, nullptr, data, nullptr);
        // The data is a hole: the file stays sparse on disk, nothing is written.
        data->seek(static_cast<i64>(9ull << 30), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
        data.reset();
        tar->addItemEnd(context.get(), true);
        tar->save(context.get());
        struct stat st {};
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 1 << 20);
        cvtest::RunResult r = cvtest::runShell("tar -tvf " + archive);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" 9663676416 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("big.bin"), std::string::npos) << r.out;
        ZtPtr<TarExtractArchive> back = reader(archive);
        EXPECT_EQ(back->findItem(L"big.bin", ZT_QUERY_FILES)->getSize(), 9ull << 30);
    }
    ZtPtr<TarCreateArchive> ustar = writer(tmp.file("big.tar"), ZT_ARCHIVE_TAR_USTAR);
    ZtStat stat = fileStat(L"big.bin", 9ull << 30);
    ZtPtr<ZtStream> data;
    EXPECT_EQ(cvtest::errorCode(
                  [&] { ustar->addItemBegin(context.get(), stat, nullptr, data, nullptr); }),
              u32(ZT_E_TAR_TOO_LARGE));
}

TEST_F(TarWriterTest, AHeaderThatWouldGrowIsNeverRewrittenOverData) {
    // Announced under 8 GiB, the pax header has no size record; a real size past it would need
    // one, so the entry fails instead of overwriting its first data block.
    const std::string archive = tmp.file("grow.tar");
    ZtPtr<TarCreateArchive> tar = writer(archive, ZT_ARCHIVE_TAR_PAX);
    ZtStat stat = fileStat(L"small.bin", 1);
    ZtPtr<ZtStream> data;
    tar->addItemBegin(context.get(), stat, nullptr, data, nullptr);
    data->seek(static_cast<i64>(9ull << 30), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    data.reset();
    EXPECT_EQ(cvtest::errorCode([&] { tar->addItemEnd(context.get(), true); }),
              u32(ZT_E_TAR_TOO_LARGE));
    EXPECT_EQ(tar->findItem(L"small.bin", ZT_QUERY_ALL), nullptr);
    tar->save(context.get());
    EXPECT_EQ(cvtest::readFile(archive), std::string(1024, '\0'));
}

}  // namespace
