#include "engine/archive_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/archive_folder_item.h"
#include "engine/archive_root_folder.h"
#include "support/fake_archive.h"
#include "support/test_support.h"

namespace {
namespace archive_folder_test {
namespace {

using cvtest::FakeArchive;
using cvtest::FakeItem;
using cvtest::FakeLinkItem;
using cvtest::fullName;

// Every entry of the tree, depth first, as full names.
std::vector<std::wstring> listing(ZtItemCollection* tree) {
    std::vector<std::wstring> names;
    ZtPtr<ZtIterator> walk = tree->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = walk->next()) names.push_back(fullName(item));
    return names;
}

ArchiveFolder& contentsOf(ZtArchiveItem* folderEntry) {
    return ztArchiveFolderItemOf(folderEntry)->contents();
}

TEST(ArchiveFolder, NestedPathMakesVirtualFoldersThatARealEntryTakesOver) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* c = archive->add(L"a/b/c.txt");
    ASSERT_NE(c, nullptr);
    ZtArchiveItem* a = archive->findItem(L"a", ZT_QUERY_ALL);
    ZtArchiveItem* b = archive->findItem(L"a/b", ZT_QUERY_ALL);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->getFlags(), 0x71u);
    EXPECT_EQ(b->getFlags(), 0x31u);
    EXPECT_STREQ(c->getName(), L"c.txt");
    EXPECT_EQ(fullName(c), L"a/b/c.txt");
    EXPECT_EQ(b->getUsageMask(), 0xE0023u);
    EXPECT_EQ(b->getAttributes(), 0x10u);

    // The real folder entry a/ arrives later: the virtual a becomes real and keeps its contents.
    ZtPtr<FakeItem> real = FakeItem::make(L"a/", 0x41ED0000u);
    real->setDate(ZtDate(1234u), ZT_DATE_MODIFY);
    ZtArchiveItem* result = archive->root().addItem(real.get(), ZT_ADD_RENAME);
    EXPECT_EQ(result, a);
    EXPECT_FALSE(ztArchiveFolderItemOf(a)->isVirtual());
    EXPECT_EQ(a->getFlags(), 0x51u);
    EXPECT_EQ(a->getDate(ZT_DATE_MODIFY).getStdTime64(), 1234);
    EXPECT_EQ(ztGetInterface<ZtArchiveItemUpdate>(a, ZT_IID_ARCHIVE_ITEM_UPDATE),
              static_cast<ZtArchiveItemUpdate*>(real.get()));
    EXPECT_EQ(archive->findItem(L"a/b/c.txt", ZT_QUERY_ALL), c);
    EXPECT_EQ(real->getParentFolder(), a->getParentFolder());
    EXPECT_EQ((listing(archive.get())), (std::vector<std::wstring>{L"a/", L"a/b/", L"a/b/c.txt"}));
}

TEST(ArchiveFolder, TrailingSlashMakesAFolderNeverAFile) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    // A fresh entry with the file bit, named by its trailing '/'.
    ZtPtr<FakeItem> item(ztNew<FakeItem>());
    item->setName(L"a/b/");
    ZtArchiveItem* b = archive->root().addItem(item.get(), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fullName(b), L"a/b/");
    EXPECT_EQ(b->getFlags() & 0x90, 0x10u);
    EXPECT_EQ(item->getFlags() & 0x90, 0x10u);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FOLDERS, true), 2u);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 0u);
    // A file walk never returns it.
    ZtPtr<ZtIterator> files = archive->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
    EXPECT_EQ(files->next(), nullptr);
}

// Names as stored in archives and where the tree puts them, in every insertion mode.
TEST(ArchiveFolder, TrimsEveryNameInEveryMode) {
    struct Case {
        const wchar_t* name;
        const wchar_t* full;
    };
    const Case cases[] = {
        {L"a/b/c", L"a/b/c"},
        {L"../../etc/passwd", L"etc/passwd"},
        {L"/etc/passwd", L"etc/passwd"},
        {L"//server/share/x", L"server/share/x"},
        {L"a/./b//c", L"a/b/c"},
        {L"a/b/../../../../c", L"c"},
        {L"./x", L"x"},
        {L"a/..", L"no_name"},
        {L"..", L"no_name"},
        {L".", L"no_name"},
        {L"", L"no_name"},
        {L"/", L"no_name/"},
        {L"x/.", L"x/"},
        {L"..\\..\\win.ini", L"..\\..\\win.ini"},  // one name: '\' is a character on Linux
        {L"a\\..\\b", L"a\\..\\b"},
        {L"dir/\u00e9t\u00e9/\U0001F600.txt", L"dir/\u00e9t\u00e9/\U0001F600.txt"},
        {L"...", L"..."},
        {L"..a/b..", L"..a/b.."},
    };
    for (u32 flags : {0u, 1u, 2u, 4u, 8u, 0x10u, 0x12u, 9u}) {
        for (const Case& c : cases) {
            ZtPtr<FakeArchive> archive = FakeArchive::make();
            ZtArchiveItem* item = archive->add(c.name, flags);
            std::wstring expected = c.full;
            // As-is names keep their kind from the item: a trailing '/' alone makes no folder.
            if ((flags & ZT_ADD_AS_IS) && std::wstring(c.name) == L"x/.") expected = L"x";
            // Nameless entries without data are dropped where the caller asks.
            if ((flags & ZT_ADD_DROP_EMPTY) && expected.rfind(L"no_name", 0) == 0) {
                EXPECT_EQ(item, nullptr) << "flags " << flags;
                continue;
            }
            ASSERT_NE(item, nullptr) << "flags " << flags;
            EXPECT_EQ(fullName(item), expected) << "flags " << flags;
        }
    }
}

TEST(ArchiveFolder, EmptyNames) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    // A Tar entry with an empty name and no data is dropped.
    EXPECT_EQ(archive->add(L"", 0x12), nullptr);
    EXPECT_EQ(archive->add(L"dir/..", 0x12), nullptr);
    // With data, or under the renaming flag, it is kept as "no_name", marked renamed.
    ZtArchiveItem* withData = archive->add(L"", 0x12, 5);
    ASSERT_NE(withData, nullptr);
    EXPECT_STREQ(withData->getName(), L"no_name");
    EXPECT_TRUE(withData->getFlags() & ZT_ITEM_NAME_CHANGED);
    ZtArchiveItem* second = archive->add(L"", ZT_ADD_RENAME);
    EXPECT_STREQ(second->getName(), L"no_name(1)");
    // Under flag 0 too: an entry never stands for its folder itself.
    ZtArchiveItem* plain = archive->add(L"sub/", 0);
    ASSERT_NE(plain, nullptr);
    ZtPtr<FakeItem> nameless = FakeItem::make(L".");
    ZtArchiveItem* inside = contentsOf(plain).addItem(nameless.get(), 0);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(fullName(inside), L"sub/no_name");
}

TEST(ArchiveFolder, ClashesAreRenamedUpToTheLimit) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    const wchar_t* expected[] = {L"x.txt", L"x(1).txt", L"x(2).txt"};
    for (const wchar_t* name : expected) {
        ZtArchiveItem* item = archive->add(L"x.txt", ZT_ADD_RENAME);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->getName(), name);
        EXPECT_EQ((item->getFlags() & ZT_ITEM_NAME_CHANGED) != 0, name != expected[0]);
    }
    // Real folders are renamed the same way; a virtual one is taken over instead.
    archive->add(L"d/", ZT_ADD_RENAME);
    EXPECT_EQ(fullName(archive->add(L"d/", ZT_ADD_RENAME)), L"d(1)/");
    archive->add(L"v/inside", ZT_ADD_RENAME);
    EXPECT_EQ(fullName(archive->add(L"v/", ZT_ADD_RENAME)), L"v/");
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FOLDERS, false), 3u);

    // Fill every name the renaming can reach: x.txt, x(1).txt ... x(999).txt.
    for (int i = 3; i < 1000; ++i) {
        std::wstring name = L"x(" + std::to_wstring(i) + L").txt";
        ASSERT_NE(archive->add(name.c_str(), 0), nullptr);
    }
    EXPECT_EQ(archive->add(L"x.txt", ZT_ADD_RENAME), nullptr);  // gives up, never loops
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, false), 1000u);
    // One free name within reach is found.
    archive->root().removeItem(archive->findItem(L"x(998).txt", ZT_QUERY_FILES));
    ZtArchiveItem* last = archive->add(L"x.txt", ZT_ADD_RENAME);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->getName(), L"x(998).txt");
}

TEST(ArchiveFolder, RenamingStepsOverTheOtherKind) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"n/");
    ZtArchiveItem* file = archive->add(L"n", ZT_ADD_RENAME);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->getName(), L"n(1)");
}

TEST(ArchiveFolder, ClashWithoutRenamingIsRefusedOrReplaced) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* first = archive->add(L"x.txt");
    EXPECT_EQ(archive->add(L"x.txt"), nullptr);
    EXPECT_EQ(archive->findItem(L"x.txt", ZT_QUERY_ALL), first);

    ZtPtr<FakeItem> firstRef(static_cast<FakeItem*>(
        ztGetInterface<ZtArchiveItemUpdate>(first, ZT_IID_ARCHIVE_ITEM_UPDATE)));
    ZtArchiveItem* second = archive->add(L"x.txt", ZT_ADD_REPLACE);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(archive->findItem(L"x.txt", ZT_QUERY_ALL), second);
    EXPECT_EQ(firstRef->getParentFolder(), nullptr);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), 1u);

    // Real folders too.
    ZtPtr<FakeItem> d1 = FakeItem::make(L"d/", 0x41ED0000u);
    ZtPtr<FakeItem> d2 = FakeItem::make(L"d/", 0x41ED0000u);
    ASSERT_NE(archive->root().addItem(d1.get(), 0), nullptr);
    EXPECT_EQ(archive->root().addItem(d2.get(), 0), nullptr);
    archive->add(L"d/inside");
    ZtArchiveItem* replaced = archive->root().addItem(d2.get(), ZT_ADD_REPLACE);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(d1->getParentFolder(), nullptr);
    EXPECT_EQ(archive->findItem(L"d/inside", ZT_QUERY_ALL), nullptr);  // went with the old d
}

TEST(ArchiveFolder, FileAndFolderOfOneNameOnlyAsIs) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"x/");
    EXPECT_EQ(archive->add(L"x"), nullptr);
    EXPECT_EQ(archive->add(L"x", ZT_ADD_REPLACE), nullptr);
    EXPECT_NE(archive->add(L"x", ZT_ADD_AS_IS), nullptr);
    archive->add(L"y");
    EXPECT_EQ(archive->add(L"y/"), nullptr);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, false), 3u);
}

TEST(ArchiveFolder, CaseSensitivityFollowsTheArchive) {
    struct Case {
        u32 archiveFlags;
        bool findsOtherCase;
    };
    for (const Case& c : {Case{0x01, false}, Case{0x00, true}}) {
        ZtPtr<FakeArchive> archive = FakeArchive::make(c.archiveFlags);
        ZtArchiveItem* b = archive->add(L"a/b");
        EXPECT_EQ(archive->findItem(L"A/B", ZT_QUERY_ALL) == b, c.findsOtherCase);
        EXPECT_EQ(archive->findItem(L"a/b", ZT_QUERY_ALL), b);
        // Sub-folders inherit the rule.
        EXPECT_EQ(contentsOf(archive->findItem(L"a", ZT_QUERY_ALL)).isCaseSensitive(),
                  !c.findsOtherCase);
        EXPECT_EQ(archive->add(L"A/B") == nullptr, c.findsOtherCase);
        EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), c.findsOtherCase ? 2u : 4u);
    }
    // Case-insensitive order is the order of wcscasecmp.
    cvtest::ScopedLocale locale(LC_ALL, "C.UTF-8");
    ZtPtr<FakeArchive> archive = FakeArchive::make(0);
    for (const wchar_t* name : {L"b", L"A", L"c", L"\u00c9", L"\u00e8"}) archive->add(name);
    std::vector<std::wstring> names;
    for (u32 i = 0; ZtArchiveItem* item = archive->getItem(i, ZT_QUERY_FILES); ++i) {
        names.push_back(item->getName());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"b", L"c", L"\u00e8", L"\u00c9"}));
    EXPECT_NE(archive->findItem(L"\u00e9", ZT_QUERY_ALL), nullptr);
}

TEST(ArchiveFolder, FindItem) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* x = archive->add(L"x");
    ZtArchiveItem* c = archive->add(L"a/c");
    ZtArchiveItem* f = archive->add(L"a/b/f");
    EXPECT_EQ(archive->findItem(L"", ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(archive->findItem(L"/", ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(archive->findItem(L"a/b/f", ZT_QUERY_FOLDERS), nullptr);
    EXPECT_EQ(archive->findItem(L"a/b", ZT_QUERY_FILES), nullptr);
    EXPECT_EQ(archive->findItem(L"/a/b/f", ZT_QUERY_ALL), f);
    EXPECT_EQ(archive->findItem(L"a/b/../c", ZT_QUERY_ALL), c);
    EXPECT_EQ(archive->findItem(L"a/missing/f", ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { archive->findItem(nullptr, 0); }), 104u);

    // Leading ".." climb that many folders from where the lookup starts, and stop at the top.
    ArchiveFolder& b = contentsOf(archive->findItem(L"a/b", ZT_QUERY_ALL));
    EXPECT_EQ(b.findItem(L"f", ZT_QUERY_ALL), f);
    EXPECT_EQ(b.findItem(L"../c", ZT_QUERY_ALL), c);
    EXPECT_EQ(b.findItem(L"../../x", ZT_QUERY_ALL), x);
    EXPECT_EQ(b.findItem(L"../../../../../x", ZT_QUERY_ALL), x);
    EXPECT_EQ(b.findItem(L"/f", ZT_QUERY_ALL), f);

    ArchiveFolder& a = contentsOf(archive->findItem(L"a", ZT_QUERY_ALL));
    EXPECT_EQ(a.findItemType(L"c", ZT_QUERY_FILES), c);
    EXPECT_EQ(a.findItemType(L"c", ZT_QUERY_FOLDERS), nullptr);
    EXPECT_EQ(a.findItemType(L"bogus", 1, ZT_QUERY_FOLDERS), archive->findItem(L"a/b", 0x10));
    EXPECT_EQ(a.findItemType(c, ZT_QUERY_ALL), c);
    EXPECT_EQ(a.findItemType(static_cast<const wchar_t*>(nullptr), ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { a.findItemType(static_cast<ZtArchiveItem*>(nullptr), 0); }),
              104u);
}

TEST(ArchiveFolder, SymbolicLinkToAFolderIsFollowedInLookups) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* f = archive->add(L"t/f");
    ASSERT_NE(archive->addLink(L"L", ZT_LINK_SYMBOLIC, L"t"), nullptr);
    EXPECT_EQ(archive->findItem(L"L/f", ZT_QUERY_ALL), f);
    EXPECT_EQ(archive->findItem(L"L/f", ZT_QUERY_ALL | ZT_QUERY_NO_LINKS), nullptr);
    // The link itself is an entry.
    ZtArchiveItem* link = archive->findItem(L"L", ZT_QUERY_FILES);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->getFlags() & ZT_ITEM_LINK);

    // A link inside a folder made before it: the folder that receives it follows it too.
    ZtPtr<FakeArchive> nested = FakeArchive::make();
    ZtArchiveItem* g = nested->add(L"d/t/g");
    nested->addLink(L"d/L", ZT_LINK_SYMBOLIC, L"t");
    EXPECT_EQ(nested->findItem(L"d/L/g", ZT_QUERY_ALL), g);
    // A link to a file is no folder.
    nested->addLink(L"d/F", ZT_LINK_SYMBOLIC, L"t/g");
    EXPECT_EQ(nested->findItem(L"d/F/g", ZT_QUERY_ALL), nullptr);
    // Hard links are never followed as folders.
    nested->addLink(L"d/H", ZT_LINK_HARD, L"d/t");
    EXPECT_EQ(nested->findItem(L"d/H/g", ZT_QUERY_ALL), nullptr);
    // Inserting does not follow links: an entry never goes through one, and the link holds its
    // name as a file does (the folder of that name is numbered).
    ZtArchiveItem* under = nested->add(L"d/L/h");
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(fullName(under), L"d/L(1)/h");
}

TEST(ArchiveFolder, ItemCountAndGetItem) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"a/1");
    archive->add(L"a/2");
    archive->add(L"b/");
    struct Case {
        u32 kind;
        bool recurse;
        u32 count;
    };
    for (const Case& c : {Case{0x90, true, 4}, Case{0x10, false, 2}, Case{0x80, false, 0},
                          Case{0x80, true, 2}, Case{0x90, false, 2}, Case{0, true, 0}}) {
        EXPECT_EQ(archive->itemCount(c.kind, c.recurse), c.count) << c.kind << c.recurse;
    }
    archive->add(L"z");
    EXPECT_STREQ(archive->getItem(0, 0x90)->getName(), L"a");
    EXPECT_STREQ(archive->getItem(1, 0x90)->getName(), L"b");
    EXPECT_STREQ(archive->getItem(2, 0x90)->getName(), L"z");
    EXPECT_EQ(archive->getItem(3, 0x90), nullptr);
    EXPECT_STREQ(archive->getItem(0, 0x80)->getName(), L"z");
    EXPECT_EQ(archive->getItem(2, 0x10), nullptr);
    EXPECT_EQ(archive->getItem(0, 0), nullptr);
}

TEST(ArchiveFolder, PruningRemovesEmptyVirtualFolders) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtPtr<ZtArchiveItem> c(archive->add(L"a/b/c"));
    archive->add(L"real/");
    archive->add(L"keep/sub/x");
    ArchiveFolder& b = contentsOf(archive->findItem(L"a/b", ZT_QUERY_ALL));
    b.removeItem(c.get());
    EXPECT_EQ(c->getParentFolder(), nullptr);
    archive->root().removeEmptyFolders();
    EXPECT_EQ((listing(archive.get())),
              (std::vector<std::wstring>{L"keep/", L"keep/sub/", L"keep/sub/x", L"real/"}));
    EXPECT_EQ(cvtest::errorCode([&] { archive->root().removeItem(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { archive->root().removeFolder(nullptr); }), 104u);
    archive->root().removeItem(c.get());  // no longer there: nothing happens
}

TEST(ArchiveFolder, RemovingClearsParents) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtPtr<FakeItem> real = FakeItem::make(L"d/", 0x41ED0000u);
    ZtArchiveItem* d = archive->root().addItem(real.get(), 0);
    ZtPtr<FakeItem> inner = FakeItem::make(L"d/x");
    archive->root().addItem(inner.get(), 0);
    EXPECT_NE(inner->getParentFolder(), nullptr);
    ZtPtr<ZtArchiveItem> keep(d);
    archive->root().removeFolder(ztGetInterface<ZtArchiveFolderItem>(d, 2));
    EXPECT_EQ(real->getParentFolder(), nullptr);
    EXPECT_EQ(d->getParentFolder(), nullptr);
    keep.reset();  // the folder entry goes, and with it its contents
    EXPECT_EQ(inner->getParentFolder(), nullptr);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), 0u);

    archive->add(L"p/q/r");
    archive->root().removeAll();
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), 0u);
}

TEST(ArchiveFolder, AppendKeepsTheOrderOfArrival) {
    ZtPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
    for (const wchar_t* name : {L"c", L"a", L"b", L"a"}) {
        ZtPtr<FakeItem> item = FakeItem::make(name);
        ASSERT_NE(root->insertItem(item.get(), ZT_ADD_APPEND), nullptr);
    }
    std::wstring order;
    for (u32 i = 0; ZtArchiveItem* item = root->getItem(i, ZT_QUERY_FILES); ++i) {
        order += item->getName();
    }
    EXPECT_EQ(order, L"caba");
    ZtPtr<ArchiveFolderItem> z = ArchiveFolderItem::create(L"z", ZT_ALL);
    ZtPtr<ArchiveFolderItem> y = ArchiveFolderItem::create(L"yy", 1);
    root->insertFolder(z.get(), ZT_ADD_APPEND);
    root->insertFolder(y.get(), ZT_ADD_APPEND);
    EXPECT_STREQ(root->getItem(0, ZT_QUERY_FOLDERS)->getName(), L"z");
    EXPECT_STREQ(root->getItem(1, ZT_QUERY_FOLDERS)->getName(), L"y");
}

// A refused entry keeps no parent: the folder it was meant for may go while the caller still
// holds the entry.
TEST(ArchiveFolder, RefusedEntryHasNoParent) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtPtr<FakeItem> one = FakeItem::make(L"n");
    ZtPtr<FakeItem> two = FakeItem::make(L"n");
    EXPECT_NE(archive->root().insertItem(one.get(), 0), nullptr);
    EXPECT_EQ(archive->root().insertItem(two.get(), 0), nullptr);
    EXPECT_EQ(two->getParentFolder(), nullptr);
    ZtPtr<FakeItem> three = FakeItem::make(L"d/n");
    archive->add(L"d/n");
    EXPECT_EQ(archive->root().addItem(three.get(), 0), nullptr);
    EXPECT_EQ(three->getParentFolder(), nullptr);
    archive->root().removeAll();
    EXPECT_EQ(cvtest::fullName(three.get()), L"n");
    // Replacing an entry by itself keeps it.
    EXPECT_EQ(archive->root().insertItem(one.get(), ZT_ADD_REPLACE),
              static_cast<ZtArchiveItem*>(one.get()));
    EXPECT_EQ(one->getParentFolder(), static_cast<ZtArchiveFolder*>(archive.get()));
    EXPECT_EQ(cvtest::errorCode([&] { archive->root().insertItem(nullptr, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { archive->root().insertFolder(nullptr, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { archive->root().addItem(nullptr, 0); }), 104u);
}

TEST(ArchiveFolder, IsDirtySeesChangesAtAnyDepth) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* deep = archive->add(L"a/b/c");
    archive->add(L"top");
    EXPECT_FALSE(archive->root().isDirty());
    for (u32 bit : {0x02u, 0x04u, 0x08u, 0x2000u}) {
        auto* update = ztGetInterface<ZtArchiveItemUpdate>(deep, ZT_IID_ARCHIVE_ITEM_UPDATE);
        update->setFlags(bit, 0);
        EXPECT_TRUE(archive->root().isDirty()) << bit;
        update->setFlags(0, bit);
        EXPECT_FALSE(archive->root().isDirty()) << bit;
    }
    ztArchiveFolderItemOf(archive->findItem(L"a", ZT_QUERY_ALL))->setFlags(ZT_ITEM_REMOVED, 0);
    EXPECT_TRUE(archive->root().isDirty());
}

TEST(ArchiveFolder, FolderEntryForwardsToItsRealItem) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtPtr<FakeItem> real = FakeItem::make(L"d/", 0x41ED0000u, 0);
    real->setComment(L"folder note");
    real->setCheckSum(0x1234);
    real->setCompressMethodID(ZT_COMPRESS_DEFLATE);
    ZtArchiveItem* d = archive->root().addItem(real.get(), 0);
    ArchiveFolderItem* entry = ztArchiveFolderItemOf(d);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(d->getComment(), L"folder note");
    EXPECT_EQ(d->getCheckSum(), 0x1234u);
    EXPECT_EQ(d->getCompressMethodID(), ZT_COMPRESS_STORE);  // never forwarded
    ZtString text(L"x");
    EXPECT_STREQ(d->getCompressMethodName(text, 0), L"");
    EXPECT_EQ(d->getAttributes(), 0x41ED0000u);
    EXPECT_EQ(d->getUsageMask(), real->getUsageMask());
    EXPECT_EQ(entry->getInterface(ZT_IID_ARCHIVE_ITEM_UPDATE),
              static_cast<ZtArchiveItem*>(real.get()));
    EXPECT_EQ(entry->getInterface(ZT_CID_BASE_ARCHIVE_ITEM),
              static_cast<ZtArchiveItem*>(real.get()));
    EXPECT_EQ(entry->getInterface(ZT_CID_ARCHIVE_FOLDER),
              static_cast<ZtArchiveFolder*>(&entry->contents()));
    EXPECT_EQ(entry->setFlags(ZT_ITEM_ADDED, ZT_ITEM_STATE_MASK) & 0x0F, 0x02u);
    EXPECT_EQ(real->getFlags() & 0x0F, 0x02u);
    entry->setName(L"e");
    EXPECT_STREQ(real->getName(), L"e");

    ZtStat st;
    st.setUsageMask(0xFFFF);
    d->getStat(st, ZT_STAT_FULL_NAME, nullptr);
    EXPECT_STREQ(st.getName().c_str(), L"e/");

    // Made virtual again, the entry keeps the name.
    entry->removeRealItem();
    EXPECT_TRUE(entry->isVirtual());
    EXPECT_STREQ(d->getName(), L"e");
    EXPECT_EQ(d->getFlags(), 0x31u);
    EXPECT_EQ(d->getComment(), nullptr);
    EXPECT_EQ(entry->getInterface(ZT_IID_ARCHIVE_ITEM_UPDATE), nullptr);
    EXPECT_EQ(entry->setFlags(0x4, 0), 0x35u);
    st.setUsageMask(0xFFFF);
    st.attributes = 0x81A40000u;
    d->getStat(st, 0, nullptr);
    EXPECT_EQ(st.getUsageMask(), ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES);
    EXPECT_TRUE(st.isFolder());
    EXPECT_STREQ(st.getName().c_str(), L"e");

    ZtPtr<FakeItem> other = FakeItem::make(L"other", 0x41ED0000u);
    entry->setRealItem(other.get());
    EXPECT_STREQ(d->getName(), L"other");
    EXPECT_EQ(other->getParentFolder(), d->getParentFolder());
    EXPECT_EQ(cvtest::errorCode([&] { entry->convertToReal(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { entry->setName(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ArchiveFolderItem::create(L"x", 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ArchiveFolderItem::create(nullptr, 3); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ArchiveFolderItem::create(nullptr); }), 104u);
}

TEST(ArchiveFolder, AssignTakesOverAHandedOverTree) {
    ZtPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
    EXPECT_EQ(root->getInterface(ZT_IID_ARCHIVE_ROOT_FOLDER), nullptr);
    EXPECT_NE(root->getInterface(ZT_CID_ARCHIVE_ROOT_FOLDER), nullptr);
    ZtPtr<FakeItem> file = FakeItem::make(L"f");
    root->addItem(file.get(), 0);
    ZtPtr<FakeItem> deep = FakeItem::make(L"keep/x");
    root->addItem(deep.get(), 0);
    ZtPtr<ArchiveFolderItem> empty = ArchiveFolderItem::create(L"empty", ZT_ALL);
    root->insertFolder(empty.get(), 0);

    // The writer's tree goes to the reader made from its output.
    struct Holder : public FakeArchive {
        explicit Holder(ZtPtr<ArchiveRootFolder> tree) : FakeArchive(0x01), tree_(tree) {}
        ZtPtr<ArchiveRootFolder> tree_;
    };
    ZtPtr<Holder> reader(ztNew<Holder>(root));
    root->assign(reader.get());
    EXPECT_EQ(file->getArchive(), static_cast<ZtArchiveRootFolder*>(reader.get()));
    EXPECT_EQ(deep->getArchive(), static_cast<ZtArchiveRootFolder*>(reader.get()));
    EXPECT_EQ(root->findItem(L"empty", ZT_QUERY_ALL), nullptr);  // pruned
    EXPECT_EQ(root->itemCount(ZT_QUERY_ALL, true), 3u);
    EXPECT_EQ(cvtest::errorCode([&] { root->assign(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { root->trimVirtualFolders(nullptr); }), 104u);

    root->setComment(L"comment");
    EXPECT_STREQ(root->getComment(), L"comment");
    root->setComment(nullptr);
    EXPECT_STREQ(root->getComment(), L"");
    EXPECT_EQ(root->getSegmentCount(), 1u);
    EXPECT_EQ(root->getSfxSize(), 0u);
    root->removeAll();  // breaks the cycle reader -> tree -> items
}

// A name that makes its entry a folder ("x/") gives it a folder's kind and mode, whatever
// mode the entry had: a file's 0644 becomes 0755, 0600 becomes 0700; DOS attributes get the folder
// bit. A folder keeps its own mode.
TEST(ArchiveFolder, AFolderMadeForANameHasAFoldersMode) {
    const struct {
        const wchar_t* name;
        u32 attributes;
        u32 folderAttributes;
    } rows[] = {
        {L"x/", 0100644u << 16, 0040755u << 16 | 0x10},
        {L"private/", 0100600u << 16, 0040700u << 16 | 0x10},
        {L"dos/", 0x20, 0x30},
        {L"kept/", 0040511u << 16, 0040511u << 16},
        {L"plain", 0100644u << 16, 0100644u << 16},
    };
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    for (const auto& row : rows) {
        SCOPED_TRACE(ZtString(row.name).toUtf8());
        ZtPtr<FakeItem> item = FakeItem::make(row.name, row.attributes);
        ZtArchiveItem* added = archive->root().addItem(item.get(), ZT_ADD_RENAME);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(item->getAttributes(), row.folderAttributes);
        EXPECT_EQ((added->getFlags() & ZT_ITEM_FOLDER) != 0,
                  (row.folderAttributes & 0x10) != 0 || (row.folderAttributes >> 28) == 4);
    }
}

TEST(ArchiveFolder, DepthIsLimited) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    std::wstring deepest;
    for (u32 i = 0; i < ZT_TREE_MAX_DEPTH; ++i) deepest += L"d/";
    deepest.pop_back();
    ZtArchiveItem* item = archive->add(deepest.c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(fullName(item), deepest);
    EXPECT_EQ(archive->add((deepest + L"/x").c_str()), nullptr);
    EXPECT_EQ(archive->add((deepest + L"/x").c_str(), ZT_ADD_AS_IS), nullptr);
    // The top of the tree keeps what it refused, under the names they came with.
    ASSERT_EQ(archive->root().tooDeepItems().size(), 2u);
    EXPECT_EQ(std::wstring(archive->root().tooDeepItems()[0]->getName()), deepest + L"/x");
    // ".." inside keep the depth down.
    EXPECT_NE(archive->add((deepest + L"/../y").c_str()), nullptr);
    // Adding below a deep folder cannot go deeper either.
    ArchiveFolder& near = contentsOf(
        archive->findItem((deepest.substr(0, deepest.size() - 2)).c_str(), ZT_QUERY_FOLDERS));
    ZtPtr<FakeItem> more = FakeItem::make(L"e/f/g");
    EXPECT_EQ(near.addItem(more.get(), 0), nullptr);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), ZT_TREE_MAX_DEPTH + 1);
    std::vector<std::wstring> all = listing(archive.get());
    EXPECT_EQ(all.size(), ZT_TREE_MAX_DEPTH + 1u);
    ZtPtr<ZtIterator> sorted = archive->itemIterator(0x90, true, ZT_SORT_NAME, 0);
    u32 n = 0;
    while (sorted->next()) ++n;
    EXPECT_EQ(n, ZT_TREE_MAX_DEPTH + 1);
}

// Below a folder the bound holds on its own, without the path trimmer (which cuts names from the
// top at the same depth): an entry that ends exactly at the bound is taken, one a folder deeper
// is refused and kept with the refused ones, whether its path is one name or several.
TEST(ArchiveFolder, AddingBelowAFolderTakesTheBoundAndRefusesOnePast) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    std::wstring parent;  // ZT_TREE_MAX_DEPTH - 1 components
    for (u32 i = 0; i + 1 < ZT_TREE_MAX_DEPTH; ++i) parent += L"d/";
    parent.pop_back();
    ASSERT_NE(archive->add((parent + L"/first").c_str()), nullptr);
    ArchiveFolder& near = contentsOf(archive->findItem(parent.c_str(), ZT_QUERY_FOLDERS));
    EXPECT_EQ(near.getDepth(), ZT_TREE_MAX_DEPTH - 1);
    ArchiveFolder& above = contentsOf(
        archive->findItem(parent.substr(0, parent.size() - 2).c_str(), ZT_QUERY_FOLDERS));
    struct Case {
        ArchiveFolder* folder;
        const wchar_t* name;
        bool taken;
    };
    const Case cases[] = {
        {&near, L"edge", true},        // the bound itself
        {&above, L"e/edge", true},     // the bound, through a folder made on the way
        {&near, L"f/over", false},     // one past it
        {&above, L"g/h/over", false},  // one past it, two folders down
        {&near, L"f/g/far", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.name));
        ZtPtr<FakeItem> item = FakeItem::make(c.name);
        EXPECT_EQ(c.folder->addItem(item.get(), 0) != nullptr, c.taken);
    }
    EXPECT_NE(archive->findItem((parent + L"/edge").c_str(), ZT_QUERY_FILES), nullptr);
    EXPECT_NE(archive->findItem((parent.substr(0, parent.size() - 2) + L"/e/edge").c_str(),
                                ZT_QUERY_FILES),
              nullptr);
    EXPECT_EQ(archive->findItem((parent + L"/f").c_str(), ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(archive->root().tooDeepItems().size(), 3u);
}

// A reader that knows each entry's folder adds it there by its own name, which never leaves that
// folder: what a path would climb with, or an empty name, gives "no_name" in it; a name holding
// '/' is a path below it; clashes are renamed as addItem renames them. An entry past the depth
// bound is kept by the top under its path from the top. A folder's name leads where a path
// through it leads: into the folder of that name, or a virtual one beside a file of that name.
TEST(ArchiveFolder, OwnNamesStayInTheirFolder) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ASSERT_NE(archive->add(L"a/b/keep"), nullptr);
    ASSERT_NE(archive->add(L"x"), nullptr);
    ArchiveFolder& b = contentsOf(archive->findItem(L"a/b", ZT_QUERY_FOLDERS));
    struct Case {
        const wchar_t* name;
        const wchar_t* full;
        bool renamed;
    };
    const Case cases[] = {
        {L"..", L"a/b/no_name", true},      // never the folder above
        {L".", L"a/b/no_name(1)", true},    // never the folder itself
        {L"", L"a/b/no_name(2)", true},     //
        {L"../../x", L"a/b/x", false},      // beside the "x" at the top, not on it
        {L"c/d", L"a/b/c/d", false},        // a path below the folder
        {L"c/../../d", L"a/b/d", false},    //
        {L"c/d", L"a/b/c/d(1)", true},      // a duplicate
        {L"keep/", L"a/b/keep(1)/", true},  // a folder named as a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.name));
        ZtPtr<FakeItem> item = FakeItem::make(c.name);
        ZtArchiveItem* placed = b.addChildItem(item.get(), ZT_ADD_RENAME);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(fullName(placed), c.full);
        EXPECT_EQ((item->getFlags() & ZT_ITEM_NAME_CHANGED) != 0, c.renamed);
    }
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, false), 2u);  // a/ and x, nothing more

    EXPECT_EQ(b.childFolder(L"c", 1), &contentsOf(archive->findItem(L"a/b/c", ZT_QUERY_FOLDERS)));
    // The folder named as a file took a numbered name, and its name leads there: what it holds
    // follows it, never into a folder beside the file.
    ArchiveFolder* led = b.childFolder(L"keep", 4);
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(led, &contentsOf(archive->findItem(L"a/b/keep(1)", ZT_QUERY_FOLDERS)));
    EXPECT_EQ(b.pathOf(L"keep"), L"a/b/keep");
    EXPECT_EQ(led->pathOf(L"in"), L"a/b/keep(1)/in");
    EXPECT_NE(archive->findItem(L"a/b/keep", ZT_QUERY_FILES), nullptr);
    EXPECT_EQ(archive->findItem(L"a/b/keep", ZT_QUERY_FOLDERS), nullptr);

    // A chain of folders added one inside the other reaches the bound.
    ArchiveFolder* folder = &archive->root();
    std::wstring path;
    for (u32 i = 0; i + 1 < ZT_TREE_MAX_DEPTH; ++i) {
        ZtPtr<FakeItem> d = FakeItem::make(L"d/", 0x41ED0000u);
        ZtArchiveItem* placed = folder->addChildItem(d.get(), ZT_ADD_RENAME);
        ASSERT_NE(placed, nullptr);
        folder = &contentsOf(placed);
        path += L"d/";
    }
    EXPECT_NE(folder->childFolder(L"e", 1), nullptr);
    EXPECT_EQ(
        contentsOf(archive->findItem((path + L"e").c_str(), ZT_QUERY_FOLDERS)).childFolder(L"f", 1),
        nullptr);
    ZtPtr<FakeItem> edge = FakeItem::make(L"edge");
    EXPECT_NE(folder->addChildItem(edge.get(), ZT_ADD_RENAME), nullptr);
    ZtPtr<FakeItem> over = FakeItem::make(L"g/over");
    EXPECT_EQ(folder->addChildItem(over.get(), ZT_ADD_RENAME), nullptr);
    ASSERT_EQ(archive->root().tooDeepItems().size(), 1u);
    EXPECT_EQ(std::wstring(archive->root().tooDeepItems()[0]->getName()), path + L"g/over");
}

// A file and a folder of one name: the folder takes a numbered name and what it holds follows it,
// whether the folder entry comes before its contents, after them, or not at all; a virtual folder
// made so is told to the top once, its later folder entry is not; a symbolic link holds its name
// as a file does; lookups through the stored name lead where the contents went.
TEST(ArchiveFolder, WhatAFolderHoldsFollowsItWhenAFileHoldsItsName) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> added;  // ending in '/': a folder entry
        std::vector<const wchar_t*> listed;
        const wchar_t* told;  // the virtual folder made under a numbered name: "stored -> made"
    };
    const Case cases[] = {
        {"a file, its folder, what it holds",
         {L"p", L"p/", L"p/q"},
         {L"p", L"p(1)/", L"p(1)/q"},
         nullptr},
        {"a file, what a folder of its name holds",
         {L"g", L"g/h", L"g/i"},
         {L"g", L"g(1)/", L"g(1)/h", L"g(1)/i"},
         L"g/ -> g(1)/"},
        {"a file, what its folder holds, the folder",
         {L"p", L"p/q", L"p/"},
         {L"p", L"p(1)/", L"p(1)/q"},
         L"p/ -> p(1)/"},
        {"deeper down",
         {L"a/p", L"a/p/q/r"},
         {L"a/", L"a/p", L"a/p(1)/", L"a/p(1)/q/", L"a/p(1)/q/r"},
         L"a/p/ -> a/p(1)/"},
        {"a folder, what it holds, a file",
         {L"d/", L"d/x", L"d", L"d/y"},
         {L"d(1)", L"d/", L"d/x", L"d/y"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZtPtr<FakeArchive> archive = FakeArchive::make();
        for (const wchar_t* path : c.added) ASSERT_NE(archive->add(path, ZT_ADD_RENAME), nullptr);
        std::vector<std::wstring> names = listing(archive.get());
        std::sort(names.begin(), names.end());
        std::vector<std::wstring> expected(c.listed.begin(), c.listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        const std::vector<ArchiveRootFolder::RenamedFolder> told =
            archive->root().takeRenamedFolders();
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_TRUE(told[0].entry->renameTold());
            EXPECT_EQ(
                std::wstring(told[0].stored.c_str()) + L" -> " + fullName(told[0].entry->asItem()),
                c.told);
        }
        EXPECT_TRUE(archive->root().takeRenamedFolders().empty());
    }
    // Lookups through the stored name lead where the contents went.
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"g", ZT_ADD_RENAME);
    ZtArchiveItem* h = archive->add(L"g/h", ZT_ADD_RENAME);
    EXPECT_EQ(fullName(h), L"g(1)/h");
    EXPECT_EQ(archive->findItem(L"g/h", ZT_QUERY_ALL), h);
    EXPECT_EQ(archive->findItem(L"g", ZT_QUERY_FILES), archive->findItem(L"g", ZT_QUERY_ALL));
    // A symbolic link holds its name as a file does: what a folder of its name holds goes to a
    // numbered folder, never through the link, and lookups of the stored path lead there before
    // they follow the link (to a folder of the archive here).
    ZtPtr<FakeArchive> linked = FakeArchive::make();
    linked->add(L"t/x", ZT_ADD_RENAME);
    linked->addLink(L"s", ZT_LINK_SYMBOLIC, L"t");
    ZtArchiveItem* beside = linked->add(L"s/x", ZT_ADD_RENAME);
    EXPECT_EQ(fullName(beside), L"s(1)/x");
    EXPECT_EQ(linked->findItem(L"s/x", ZT_QUERY_ALL), beside);
    const std::vector<ArchiveRootFolder::RenamedFolder> told = linked->root().takeRenamedFolders();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(std::wstring(told[0].stored.c_str()) + L" -> " + fullName(told[0].entry->asItem()),
              L"s/ -> s(1)/");
    ZtPtr<FakeArchive> entry = FakeArchive::make();
    entry->addLink(L"s", ZT_LINK_SYMBOLIC, L"elsewhere");
    EXPECT_EQ(fullName(entry->add(L"s/", ZT_ADD_RENAME)), L"s(1)/");
    EXPECT_EQ(fullName(entry->add(L"s/x", ZT_ADD_RENAME)), L"s(1)/x");
}

// An entry put in the place of another keeps that place and its name: a file's slot, a folder's
// entry with what it holds; a place of the other kind, or an entry not there, is refused.
TEST(ArchiveFolder, AnEntryTakesAnothersPlaceUnderItsName) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"c", ZT_ADD_RENAME);
    ZtArchiveItem* second = archive->add(L"c", ZT_ADD_RENAME);
    archive->add(L"d/x", ZT_ADD_RENAME);
    ZtArchiveItem* folder = archive->add(L"d/", ZT_ADD_RENAME);
    ASSERT_EQ(fullName(second), L"c(1)");
    ZtPtr<ZtArchiveItemUpdate> old(
        ztGetInterface<ZtArchiveItemUpdate>(second, ZT_IID_ARCHIVE_ITEM_UPDATE));
    ZtPtr<FakeItem> central = FakeItem::make(L"c", 0x81A40000u, 7);
    EXPECT_TRUE(archive->root().replaceEntry(old.get(), central.get()));
    EXPECT_EQ(archive->findItem(L"c(1)", ZT_QUERY_FILES), central.get());
    EXPECT_TRUE(central->getFlags() & ZT_ITEM_NAME_CHANGED);
    EXPECT_EQ(old->getParentFolder(), nullptr);

    ArchiveFolderItem* entry = ztArchiveFolderItemOf(folder);
    ASSERT_NE(entry, nullptr);
    ZtArchiveItemUpdate* real = entry->getRealItem();
    ZtPtr<FakeItem> folderCentral = FakeItem::make(L"d/", 0x41ED0000u);
    folderCentral->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
    ZtPtr<FakeItem> file = FakeItem::make(L"x", 0x81A40000u);
    EXPECT_FALSE(archive->root().replaceEntry(real, file.get()));       // another kind
    EXPECT_FALSE(archive->root().replaceEntry(old.get(), file.get()));  // no longer there
    EXPECT_TRUE(archive->root().replaceEntry(real, folderCentral.get()));
    EXPECT_EQ(entry->getRealItem(), folderCentral.get());
    EXPECT_NE(archive->findItem(L"d/x", ZT_QUERY_FILES), nullptr);
}

// Folders far larger than the merge threshold keep their order and find every entry, whatever the
// order of insertion and with lookups and walks in between.
TEST(ArchiveFolder, LargeFoldersStaySorted) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    std::vector<std::wstring> names;
    for (int i = 0; i < 20000; ++i) names.push_back(L"f" + std::to_wstring(i * 7919 % 100003));
    std::mt19937 random(7);
    std::shuffle(names.begin(), names.end(), random);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(archive->add(names[i].c_str()), nullptr);
        if (i % 997 == 0) {
            ASSERT_NE(archive->findItem(names[i / 2].c_str(), ZT_QUERY_FILES), nullptr);
            ASSERT_EQ(archive->add(names[i / 3].c_str()), nullptr);
        }
        if (i % 4999 == 0) {
            ASSERT_NE(archive->getItem(static_cast<u32>(i / 2), 0x80), nullptr);
        }
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(archive->itemCount(ZT_QUERY_FILES, false), names.size());
    for (u32 i = 0; i < names.size(); ++i) {
        ASSERT_EQ(archive->getItem(i, ZT_QUERY_FILES)->getName(), names[i]);
        ASSERT_NE(archive->findItem(names[i].c_str(), ZT_QUERY_FILES), nullptr);
    }
}

// Random names made of the pieces that break paths, put into the tree in every mode, from the root
// and from sub-folders: no full path ever leaves the root.
TEST(ArchiveFolder, RandomNamesNeverLeaveTheRoot) {
    const std::wstring pieces[] = {
        L"..",
        L"/",
        L".",
        std::wstring(1, L'\0'),
        L"\\",
        L"..\\",
        L"a",
        L"b",
        std::wstring(300, L'x'),
        L"\u00e9",
        L"\u65e5\u672c",
        L"\U0001F600",
        L"//",
        L"./",
        L"../",
    };
    const u32 modes[] = {0,
                         ZT_ADD_APPEND,
                         ZT_ADD_RENAME,
                         ZT_ADD_REPLACE,
                         ZT_ADD_AS_IS,
                         ZT_ADD_DROP_EMPTY,
                         0x12,
                         ZT_ADD_AS_IS | ZT_ADD_APPEND};
    std::mt19937 random(20240611);
    auto check = [](ZtArchiveItem* item, ZtArchiveRootFolder* archive) {
        std::wstring full = fullName(item);
        ASSERT_FALSE(full.empty());
        ASSERT_NE(full[0], L'/') << full;
        EXPECT_EQ(item->getArchive(), archive);
        std::wstring body = full.back() == L'/' ? full.substr(0, full.size() - 1) : full;
        size_t start = 0;
        u32 components = 0;
        for (;;) {
            size_t slash = body.find(L'/', start);
            std::wstring component = body.substr(start, slash - start);
            ASSERT_FALSE(component.empty() || component == L"." || component == L"..") << full;
            ++components;
            if (slash == std::wstring::npos) break;
            start = slash + 1;
        }
        ASSERT_LE(components, ZT_TREE_MAX_DEPTH);
    };
    for (u32 mode : modes) {
        ZtPtr<FakeArchive> archive = FakeArchive::make(random() & 1);
        for (int n = 0; n < 400; ++n) {
            std::wstring name;
            int count = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < count; ++i) name += pieces[random() % std::size(pieces)];
            ZtString stored(name.data(), static_cast<u32>(name.size()));
            ZtPtr<FakeItem> item = FakeItem::make(stored.c_str(), (random() & 1) ? 0x41ED0000u : 0);
            // Half of them from a folder somewhere in the tree.
            ArchiveFolder* from = &archive->root();
            if ((random() & 1) && archive->itemCount(ZT_QUERY_FOLDERS, true) > 0) {
                u32 pick = static_cast<u32>(random() % archive->itemCount(ZT_QUERY_FOLDERS, true));
                ZtPtr<ZtIterator> folders =
                    archive->itemIterator(ZT_QUERY_FOLDERS, true, ZT_SORT_NONE, 0);
                ZtArchiveItem* folder = folders->next();
                while (pick-- > 0) folder = folders->next();
                from = &contentsOf(folder);
            }
            ZtArchiveItem* added = from->addItem(item.get(), mode);
            if (added) check(added, archive.get());
        }
        ZtPtr<ZtIterator> all = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = all->next()) check(item, archive.get());
    }
}

}  // namespace

}  // namespace archive_folder_test
}  // namespace
