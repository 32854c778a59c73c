// DelayArchiveEditor on its own, over an update archive: converting an entry of the source into an
// update entry (in place, once, with the source's data behind it), the routes by which a new entry
// replaces an existing one (it keeps the existing entry's name and place, takes the new link, and
// the caller's status keeps its name), numbering, and an editor without a context, which has no
// listener to ask and skips. Adding from disk and the listener's answers are covered through the
// archive's own face in delay_archive_test.cc.

#include "archive/delay_archive_editor.h"

#include <string>
#include <vector>

#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/item_options.h"
#include "support/fake_session.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_editor_test {
namespace {

using cvtest::errorCode;
using cvtest::scriptedFile;
using cvtest::scriptedFolder;

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class DelayArchiveEditorTest : public ::testing::Test {
protected:
    ZtPtr<ZtSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());

    static ZtStat fileStat(const wchar_t* name, i64 modified) {
        ZtStat stat(name, ZtStat::USE_NAME);
        stat.setAttributes(0100644u << 16);
        stat.setSize(3);
        stat.setModifyDate(ZtDate(modified));
        return stat;
    }
    static ZtPtr<ZtDataLink> link(const char* path) {
        return ztCreateDataLinkFile(wide(path).c_str());
    }
    static ZtDataLink* linkOf(ZtArchiveItem* item) {
        DelayArchiveItem* update = ztDelayArchiveItemOf(item);
        return update ? update->getDataLink() : nullptr;
    }
};

TEST_F(DelayArchiveEditorTest, ConvertingTurnsASourceEntryIntoAnUpdateEntryInPlaceOnce) {
    ZtPtr<cvtest::ScriptedArchiveReader> source(ztNew<cvtest::ScriptedArchiveReader>(
        std::vector<cvtest::ScriptedEntry>{scriptedFolder(L"d/"), scriptedFile(L"d/a", "alpha"),
                                           scriptedFile(L"b", "bravo")},
        ZT_ARCHIVE_ZIP));
    source->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    source->loadDirectory(nullptr);
    auto archive = DelayArchive::create(session.get(), ZT_ARCHIVE_ZIP, source.get(), nullptr);
    DelayArchiveEditor editor(*archive, context.get());

    // A file: a new update entry takes the source entry's place and reads the source's data.
    ZtArchiveItem* b = archive->findItem(L"b", ZT_QUERY_ALL);
    ASSERT_EQ(b, source->item(L"b"));
    ZtPtr<DelayArchiveItem> update;
    ZtArchiveItem* converted = editor.convertItem(b, update);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(converted, static_cast<ZtArchiveItem*>(update.get()));
    EXPECT_EQ(archive->findItem(L"b", ZT_QUERY_ALL), converted);
    EXPECT_NE(converted->getFlags() & ZT_ITEM_REPLACED, 0u);
    EXPECT_EQ(converted->getFlags() & (ZT_ITEM_UNCHANGED | ZT_ITEM_REMOVED), 0u);
    ASSERT_NE(update->getOriginalDataLink(), nullptr);
    EXPECT_EQ(update->getDataLink(), update->getOriginalDataLink());
    char bytes[8] = {};
    ZtPtr<ZtStream> data = archive->extractStream(context.get(), converted, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ztStreamReadFully(data.get(), bytes, sizeof bytes), 5u);
    EXPECT_EQ(std::string(bytes, 5), "bravo");

    // Converting again changes nothing.
    ZtPtr<DelayArchiveItem> again;
    EXPECT_EQ(editor.convertItem(converted, again), converted);
    EXPECT_EQ(again, update);

    // A folder keeps its folder entry; the update entry becomes its real item, with a link to the
    // source's folder item.
    ZtArchiveItem* d = archive->findItem(L"d", ZT_QUERY_ALL);
    ZtPtr<DelayArchiveItem> real;
    EXPECT_EQ(editor.convertItem(d, real), d);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(ztArchiveFolderItemOf(d)->getRealItem(),
              static_cast<ZtArchiveItemUpdate*>(real.get()));
    EXPECT_NE(real->getDataLink(), nullptr);
    EXPECT_NE(archive->findItem(L"d/a", ZT_QUERY_ALL), nullptr);

    EXPECT_EQ(errorCode([&] { editor.convertItem(nullptr, real); }), 104u);
}

// Every route to a replacement leaves the existing entry where and as it was named, with the new
// link; the caller's status keeps its name. Numbering makes a second entry instead.
TEST_F(DelayArchiveEditorTest, ReplacingKeepsTheEntrysNameAndPlace) {
    struct Case {
        const char* route;
        ZT_PROCESS_MODE mode;
        ZT_OVERWRITE overwrite;
        bool removeFirst;
        const wchar_t* expectedName;  // the entry the new link ends up in
    } cases[] = {
        {"overwrite always", ZT_PROCESS_ALL, ZT_OVERWRITE_ALWAYS, false, L"F.txt"},
        {"a removed entry", ZT_PROCESS_ALL, ZT_OVERWRITE_NEVER, true, L"F.txt"},
        {"a newer file", ZT_PROCESS_NEWER, ZT_OVERWRITE_NEVER, false, L"F.txt"},
        {"numbering", ZT_PROCESS_ALL, ZT_OVERWRITE_NUMBER, false, L"F(1).txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        auto archive = DelayArchive::create(session.get(), ZT_ARCHIVE_ZIP, nullptr, nullptr);
        DelayArchiveEditor editor(*archive, context.get());
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        ZtStat first = fileStat(L"d/F.txt", 100);
        ZtPtr<ZtDataLink> oldLink = link("/old");
        ZtArchiveItem* existing = editor.newItem(first, oldLink.get(), nullptr, options.get(), 0);
        ASSERT_NE(existing, nullptr);
        if (c.removeFirst) editor.modifyItemFlags(existing, ZT_ITEM_REMOVED, 0, false);
        auto* d = ztGetInterface<ZtArchiveFolder>(archive->findItem(L"d", ZT_QUERY_FOLDERS),
                                                  ZT_IID_ARCHIVE_FOLDER);
        ASSERT_NE(d, nullptr);

        options->setProcessMode(c.mode);
        options->setOverwrite(c.overwrite);
        ZtStat incoming = fileStat(L"F.txt", 200);
        ZtPtr<ZtDataLink> newLink = link("/new");
        ZtArchiveItem* made = editor.newItem(incoming, newLink.get(), d, options.get(), 0);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made, d->findItem(c.expectedName, ZT_QUERY_FILES));
        EXPECT_EQ(linkOf(made), newLink.get());
        EXPECT_EQ(made->getFlags() & ZT_ITEM_REMOVED, 0u);
        EXPECT_NE(incoming.getUsageMask() & ZtStat::USE_NAME, 0u);
        EXPECT_EQ(incoming.getName(), ZtString(c.expectedName));
        if (made != existing) {
            EXPECT_EQ(linkOf(existing), oldLink.get());
        }
        EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), made == existing ? 1u : 2u);
    }
}

// Without a context there is no listener: a name that is taken is kept and the new file skipped,
// whatever its date.
TEST_F(DelayArchiveEditorTest, AnEditorWithoutAContextSkipsWhatItWouldAsk) {
    auto archive = DelayArchive::create(session.get(), ZT_ARCHIVE_ZIP, nullptr, nullptr);
    DelayArchiveEditor editor(*archive, nullptr);
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setOverwrite(ZT_OVERWRITE_ASK);
    ZtStat first = fileStat(L"f.txt", 100);
    ZtPtr<ZtDataLink> oldLink = link("/old");
    ZtArchiveItem* existing = editor.newItem(first, oldLink.get(), nullptr, options.get(), 0);
    ASSERT_NE(existing, nullptr);
    ZtStat incoming = fileStat(L"f.txt", 200);
    EXPECT_EQ(editor.newItem(incoming, link("/new").get(), nullptr, options.get(), 0), nullptr);
    EXPECT_EQ(linkOf(existing), oldLink.get());
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 1u);
}

}  // namespace

}  // namespace delay_archive_editor_test
}  // namespace
