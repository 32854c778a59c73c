// DelayArchiveSaver on its own, writing a new update archive's tree into a ZIP writer: the three
// walks write the same entries, each entry of the single-threaded walks inside its phase-15
// bracket and counted once in phase 14; an added file whose data cannot be read is left out,
// reported, and keeps its source file, unless the save makes a copy.

#include "archive/delay_archive_saver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "archive/delay_item_map.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "zip/zip_create_archive.h"

namespace {
namespace delay_archive_saver_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class DelayArchiveSaverTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        real = Session::create(nullptr, nullptr);
        context = ArchiveContext::create(real.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
        archive = DelayArchive::create(real.get(), ZT_ARCHIVE_ZIP, nullptr, nullptr);
        // keep.txt and gone.txt at the top, d/in.txt below; every added file marked to have its
        // source removed after the save. gone.txt is removed before the save: its data fails.
        cvtest::writeFile(tmp.file("keep.txt"), "kept\n");
        cvtest::writeFile(tmp.file("gone.txt"), "gone\n");
        cvtest::writeFile(tmp.file("in.txt"), "inside\n");
        add("keep.txt", nullptr, L"keep.txt");
        add("gone.txt", nullptr, L"gone.txt");
        ZtStat folder(L"d", ZtStat::USE_NAME);
        folder.setFolder(true);
        folder.setUsageMask(ZtStat::USE_NAME);
        ZtArchiveFolderItem* d = archive->addFolder(context.get(), folder, nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        add("in.txt", static_cast<ZtArchiveFolder*>(d), L"in.txt");
        ASSERT_EQ(::unlink(tmp.file("gone.txt").c_str()), 0);

        ZtPtr<ZtStream> stream =
            FileStream::create(wide(tmp.file("out.zip")).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        writer = ZipCreateArchive::create();
        writer->initialize(real.get(), context.get(), stream.get(), options.get(), 0);
    }
    void TearDown() override {
        if (writer) writer->abort(context.get());
    }

    void add(const std::string& file, ZtArchiveFolder* folder, const wchar_t* name) {
        ZtArchiveItem* item = archive->addFile(context.get(), wide(tmp.file(file)).c_str(), folder,
                                               name, nullptr, nullptr, 0);
        ASSERT_NE(item, nullptr) << file;
        DelayArchiveItem* update = ztDelayArchiveItemOf(item);
        ASSERT_NE(update, nullptr);
        update->setFlags(ZT_ITEM_DELETE_SOURCE, ZT_ITEM_DELETE_SOURCE);
    }
    bool deletesSource(const wchar_t* path) {
        ZtArchiveItem* item = archive->findItem(path, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr);
        return item && (item->getFlags() & ZT_ITEM_DELETE_SOURCE);
    }
    // The full names of the writer's entries, sorted.
    std::vector<std::string> written() {
        std::vector<std::string> names;
        ZtPtr<ZtIterator> all = writer->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = all ? all->next() : nullptr) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            names.push_back(name.toUtf8());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> lines(u32 phase) { return listener->phase(phase); }

    ZtPtr<Session> real;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
    ZtPtr<DelayArchive> archive;
    ZtPtr<ArchiveOptions> options;
    ZtPtr<ZipCreateArchive> writer;
};

const std::vector<std::string> kWritten = {"d/", "d/in.txt", "keep.txt"};

TEST_F(DelayArchiveSaverTest, TreeOrderBracketsEveryEntryAndLeavesOutTheOneThatFailed) {
    DelayArchiveSaver(*archive, context.get(), false)
        .write(writer.get(), nullptr, nullptr, ZT_SORT_NONE);
    EXPECT_EQ(written(), kWritten);
    // Folder first, then its contents, then the files of the top (in the tree's order): begin
    // and end each, gone.txt ending with its failure, which is also reported as left out.
    std::vector<std::string> ends;
    std::string goneEnd;
    for (const std::string& line : lines(ZT_PROGRESS_SAVE_ITEM)) {
        if (line[0] != 'E') continue;
        ends.push_back(line.substr(0, line.rfind(' ')));
        if (ends.back() == "E15 gone.txt") goneEnd = line;
    }
    EXPECT_EQ(ends,
              (std::vector<std::string>{"E15 d/", "E15 d/in.txt", "E15 gone.txt", "E15 keep.txt"}));
    EXPECT_NE(goneEnd, "E15 gone.txt 0");
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ITEM_LEFT_OUT).size(), 1u);
    // One phase-14 step per entry, the failed one included.
    EXPECT_EQ(lines(ZT_PROGRESS_SAVE).size(), 4u);
    EXPECT_TRUE(deletesSource(L"keep.txt"));
    EXPECT_TRUE(deletesSource(L"d/in.txt"));
    EXPECT_FALSE(deletesSource(L"gone.txt"));
}

TEST_F(DelayArchiveSaverTest, SortedWalkWritesTheSameEntriesByFullName) {
    DelayArchiveSaver(*archive, context.get(), false)
        .write(writer.get(), nullptr, nullptr, ZT_SORT_NAME);
    EXPECT_EQ(written(), kWritten);
    EXPECT_EQ(lines(ZT_PROGRESS_SAVE).size(), 4u);
    EXPECT_FALSE(deletesSource(L"gone.txt"));
    EXPECT_TRUE(deletesSource(L"keep.txt"));
}

TEST_F(DelayArchiveSaverTest, CopyLeavesTheUpdateEntriesFlagsAlone) {
    DelayArchiveSaver(*archive, context.get(), true)
        .write(writer.get(), nullptr, nullptr, ZT_SORT_NONE);
    EXPECT_EQ(written(), kWritten);
    EXPECT_TRUE(deletesSource(L"gone.txt"));
}

TEST_F(DelayArchiveSaverTest, ThreadedWalkRecordsWhatTheWorkersWrote) {
    DelayItemMap map;
    DelayArchiveSaver(*archive, context.get(), false).writeThreaded(writer.get(), &map, 3);
    EXPECT_EQ(written(), kWritten);
    // The files the workers wrote, by their update entries; the failed one is not among them.
    std::vector<std::string> names;
    for (const auto& [item, entry] : map.pairs()) {
        ASSERT_NE(entry, nullptr);
        names.push_back(ZtString(item->getName()).toUtf8());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.txt", "keep.txt"}));
    // Workers count their entries in phase 14 but have no phase-15 bracket.
    EXPECT_EQ(lines(ZT_PROGRESS_SAVE).size(), 3u);
    EXPECT_TRUE(lines(ZT_PROGRESS_SAVE_ITEM).empty());
    EXPECT_FALSE(deletesSource(L"gone.txt"));
}

}  // namespace

}  // namespace delay_archive_saver_test
}  // namespace
