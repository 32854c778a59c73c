/*
 * Checks how an archive item set holds entries and folders picked from an archive, and how it
 * counts, finds, sums, walks and tests membership through them. Tests that need nested content
 * build the same small fake archive, pick entries out of it by path, add them to a new set and
 * compare the answers with hand-computed values. In the kind masks 0x10 selects folders, 0x80
 * files and 0x90 both. Walk tests pass a recording callback whose answers steer the traversal, so
 * the recorded names show both the order and where it stopped.
 */
#include "engine/archive_item_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_archive.h"
#include "support/test_support.h"

namespace {
namespace archive_item_set_test {
namespace {

using cvtest::FakeArchive;
using cvtest::FakeItem;
using cvtest::fullName;
using Names = std::vector<std::wstring>;

// A tree: top/ with f1, sub/ (f2, deep/ (f3)); other/ (f4); loose files x and y.
ZtPtr<FakeArchive> tree() {
    // Only files are added; the folders come into being from the paths. The last argument is the
    // size that the summary totals below are built from.
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"top/f1", 0, 10);
    archive->add(L"top/sub/f2", 0, 20);
    archive->add(L"top/sub/deep/f3", 0, 30);
    archive->add(L"other/f4", 0, 40);
    archive->add(L"x", 0, 1);
    archive->add(L"y", 0, 2);
    return archive;
}

// Takes a full path from the archive root, with no trailing slash even for a folder. The set's own
// findItem differs: it matches only the names of direct members.
ZtArchiveItem* at(FakeArchive* archive, const wchar_t* path) {
    return archive->findItem(path, ZT_QUERY_ALL);
}

// Passed to forEach as the user pointer. Folder names must be written with a trailing slash,
// because record compares them with the full name.
struct Visits {
    Names names;
    std::wstring skip;    // answer 1 for this one
    std::wstring cancel;  // answer 4 for this one
};

// The name is stored before the answer is chosen, so a skipped or cancelling entry still shows up
// in the list. The cancel check relies on this when it looks at the last name.
u32 record(ZtArchiveContext*, ZtArchiveItem* item, void* user) {
    auto* visits = static_cast<Visits*>(user);
    std::wstring name = fullName(item);
    visits->names.push_back(name);
    if (name == visits->cancel) return 4;
    if (name == visits->skip) return 1;
    return 0;
}

TEST(ArchiveItemSet, NewSetIsEmpty) {
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    for (u32 kind : {0x10u, 0x80u, 0x90u}) {
        EXPECT_EQ(set->itemCount(kind, true), 0u);
        EXPECT_EQ(set->itemCount(kind, false), 0u);
    }
    EXPECT_EQ(set->getItem(0, 0x90), nullptr);
    for (u32 depth : {0u, 1u, ZT_SET_DEPTH_ALL}) {
        _ZT_ARCHIVE_ITEM_SET_SUM sum;
        // Stale values are planted so that the zeros below prove getSummary resets the structure
        // even when nothing is counted. An empty set must give attributesAnd 0, not a leftover
        // all-ones start value.
        sum.entryCount = 9;
        sum.attributesAnd = 9;
        EXPECT_EQ(set->getSummary(&sum, 0x90, 0, depth), 1u);
        EXPECT_EQ(sum.entryCount, 0u);
        EXPECT_EQ(sum.folderCount, 0u);
        EXPECT_EQ(sum.totalSize, 0u);
        EXPECT_EQ(sum.attributesOr, 0u);
        EXPECT_EQ(sum.attributesAnd, 0u);
    }
    EXPECT_NE(set->getInterface(ZT_IID_ARCHIVE_ITEM_SET), nullptr);
    EXPECT_NE(set->getInterface(ZT_IID_ARCHIVE_FOLDER), nullptr);
    EXPECT_EQ(set->getInterface(ZT_IID_ARCHIVE_ROOT_FOLDER), nullptr);
    // A null argument raises error 104 rather than being ignored, and this holds on an empty set
    // too.
    EXPECT_EQ(cvtest::errorCode([&] { set->addItem(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->addFolder(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->inSet(nullptr, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->getSummary(nullptr, 0x90, 0, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->forEach(nullptr, nullptr, nullptr, 0x90, 0, 0); }),
              104u);
}

TEST(ArchiveItemSet, AddingTheRootAddsItsChildren) {
    ZtPtr<FakeArchive> archive = tree();
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    // The root itself does not become a member. Its four children do, so both the flat and the
    // recursive counts equal the archive's own.
    set->addFolder(archive.get());
    EXPECT_EQ(set->itemCount(0x90, false), archive->itemCount(0x90, false));
    EXPECT_EQ(set->itemCount(0x90, true), archive->itemCount(0x90, true));
    EXPECT_EQ(set->getItem(0, 0x90), at(archive.get(), L"other"));
    EXPECT_EQ(set->getItem(1, 0x90), at(archive.get(), L"top"));
    EXPECT_EQ(set->getItem(2, 0x90), at(archive.get(), L"x"));
    // The index counts only entries of the requested kind: x is number 2 among all members but
    // number 0 among files.
    EXPECT_EQ(set->getItem(0, 0x80), at(archive.get(), L"x"));
    EXPECT_EQ(set->findItem(L"top", 0x10), at(archive.get(), L"top"));
    EXPECT_EQ(set->findItem(L"top", 0x80), nullptr);
    EXPECT_EQ(set->findItem(L"y", 0x80), at(archive.get(), L"y"));
    EXPECT_EQ(set->findItem(L"Y", 0x90), nullptr);
    EXPECT_EQ(set->findItem(L"top/f1", 0x90), nullptr);  // names, not paths
    // Walking the set walks the members and their contents.
    ZtPtr<ZtIterator> walk = set->itemIterator(0, true, ZT_SORT_NONE, 0);
    // Kind 0 yields files and folders alike. Each folder comes just before its contents, and
    // subfolders come before files, so top/sub/ precedes top/f1.
    Names names;
    while (ZtArchiveItem* item = walk->next()) names.push_back(fullName(item));
    EXPECT_EQ(names, (Names{L"other/", L"other/f4", L"top/", L"top/sub/", L"top/sub/deep/",
                            L"top/sub/deep/f3", L"top/sub/f2", L"top/f1", L"x", L"y"}));
    // Sorting covers the whole recursive result by bare name, not folder by folder: f4 from other/
    // lands after f3 from top/sub/deep/.
    ZtPtr<ZtIterator> sorted = set->itemIterator(0x80, true, ZT_SORT_NAME, 0);
    names.clear();
    while (ZtArchiveItem* item = sorted->next()) names.push_back(item->getName());
    EXPECT_EQ(names, (Names{L"f1", L"f2", L"f3", L"f4", L"x", L"y"}));

    // A folder entry given as a folder joins as itself.
    ZtPtr<ZtArchiveItemSet> one = ztCreateArchiveItemSet();
    one->addFolder(ztGetInterface<ZtArchiveFolder>(at(archive.get(), L"top"), 1));
    EXPECT_EQ(one->itemCount(0x10, false), 1u);
    EXPECT_EQ(one->itemCount(0x80, false), 0u);
}

TEST(ArchiveItemSet, DuplicatesCountTwice) {
    ZtPtr<FakeArchive> archive = tree();
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    set->addItem(at(archive.get(), L"x"));
    set->addItem(at(archive.get(), L"x"));
    EXPECT_EQ(set->itemCount(0x80, false), 2u);
    _ZT_ARCHIVE_ITEM_SET_SUM sum;
    set->getSummary(&sum, 0x90, 0, 0);
    EXPECT_EQ(sum.entryCount, 2u);
    EXPECT_EQ(sum.totalSize, 2u);
}

TEST(ArchiveItemSet, Summaries) {
    ZtPtr<FakeArchive> archive = tree();
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    set->addItem(at(archive.get(), L"top"));
    set->addItem(at(archive.get(), L"y"));
    struct Case {
        u32 kind;
        u32 exclude;
        u32 depth;
        u32 result;
        u32 entries;
        u32 folders;
        u64 size;
    };
    // The expected result is the number of folder levels entered, but at least 1: depth 0 enters
    // none and gives 1, depth 2 enters top and sub and gives 2. At full depth the size is 10 + 20
    // + 30 from top plus 2 from y, which makes 62.
    const Case cases[] = {
        {0x90, 0, 0, 1, 1, 1, 2},
        {0x90, 0, 1, 1, 2, 2, 12},
        {0x90, 0, 2, 2, 3, 3, 32},
        {0x90, 0, ZT_SET_DEPTH_ALL, 3, 4, 3, 62},
        {0x80, 0, ZT_SET_DEPTH_ALL, 1, 1, 0, 2},  // member folders not selected: not entered
        {0x10, 0, ZT_SET_DEPTH_ALL, 3, 0, 3, 0},
        {0x90, 0x20, ZT_SET_DEPTH_ALL, 1, 1, 0, 2},  // the virtual folders are excluded
    };
    for (const Case& c : cases) {
        _ZT_ARCHIVE_ITEM_SET_SUM sum;
        EXPECT_EQ(set->getSummary(&sum, c.kind, c.exclude, c.depth), c.result)
            << c.kind << " " << c.depth;
        EXPECT_EQ(sum.entryCount, c.entries) << c.kind << " " << c.depth;
        EXPECT_EQ(sum.folderCount, c.folders) << c.kind << " " << c.depth;
        EXPECT_EQ(sum.totalSize, c.size) << c.kind << " " << c.depth;
    }
    // Attributes: OR and AND over everything counted.
    ZtPtr<ZtArchiveItemSet> two = ztCreateArchiveItemSet();
    ZtPtr<FakeItem> a = FakeItem::make(L"a", 0x20);
    ZtPtr<FakeItem> b = FakeItem::make(L"b", 0x21);
    a->setCompressSize(5);
    two->addItem(a.get());
    two->addItem(b.get());
    _ZT_ARCHIVE_ITEM_SET_SUM sum;
    // 0x20 and 0x21 share only bit 0x20, so AND gives 0x20 and OR gives 0x21.
    two->getSummary(&sum, 0x90, 0, 0);
    EXPECT_EQ(sum.attributesOr, 0x21u);
    EXPECT_EQ(sum.attributesAnd, 0x20u);
    EXPECT_EQ(sum.totalCompressSize, 5u);
    // An excluded entry is not counted.
    b->setFlags(ZT_ITEM_REMOVED, 0);
    // The flag was set on b after it joined the set, so the exclude mask is tested against the
    // item's flags at the time of the call. Reusing sum also shows that totals start afresh.
    two->getSummary(&sum, 0x90, ZT_ITEM_REMOVED, 0);
    EXPECT_EQ(sum.entryCount, 1u);
    two->clear();
    EXPECT_EQ(two->itemCount(0x90, false), 0u);
}

TEST(ArchiveItemSet, ForEachOrder) {
    ZtPtr<FakeArchive> archive = tree();
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    // Files and folders are added alternately to show that forEach visits member files first, then
    // member folders, keeping the order of adding within each group.
    set->addItem(at(archive.get(), L"top"));
    set->addItem(at(archive.get(), L"y"));
    set->addItem(at(archive.get(), L"other"));
    set->addItem(at(archive.get(), L"x"));
    struct Case {
        u32 kind;
        u32 depth;
        Names names;
    };
    // With 0x80 the folders are not selected and so not entered, which leaves f1 to f4 out. Inside
    // a folder, files again come before subfolders, the reverse of the iterator's order.
    const Case cases[] = {
        {0x80, ZT_SET_DEPTH_ALL, {L"y", L"x"}},
        {0x90, 0, {L"y", L"x", L"top/", L"other/"}},
        {0x90, 1, {L"y", L"x", L"top/", L"top/f1", L"top/sub/", L"other/", L"other/f4"}},
        {0x90,
         ZT_SET_DEPTH_ALL,
         {L"y", L"x", L"top/", L"top/f1", L"top/sub/", L"top/sub/f2", L"top/sub/deep/",
          L"top/sub/deep/f3", L"other/", L"other/f4"}},
        {0x10, ZT_SET_DEPTH_ALL, {L"top/", L"top/sub/", L"top/sub/deep/", L"other/"}},
    };
    for (const Case& c : cases) {
        Visits visits;
        EXPECT_EQ(set->forEach(nullptr, record, &visits, c.kind, 0, c.depth), 0u);
        EXPECT_EQ(visits.names, c.names) << c.kind << " " << c.depth;
    }
    // Answer 1 for a folder skips its contents; 4 anywhere ends the walk with 4.
    Visits skip;
    skip.skip = L"top/sub/";
    EXPECT_EQ(set->forEach(nullptr, record, &skip, 0x90, 0, ZT_SET_DEPTH_ALL), 0u);
    EXPECT_EQ(skip.names,
              (Names{L"y", L"x", L"top/", L"top/f1", L"top/sub/", L"other/", L"other/f4"}));
    for (const wchar_t* where :
         {L"y", L"top/", L"top/sub/deep/f3", L"top/sub/deep/", L"other/f4"}) {
        // The stopping points include a loose file, folders and files at several levels, so the
        // answer 4 has to pass up through nested folders and end the outer walk as well.
        Visits cancel;
        cancel.cancel = where;
        EXPECT_EQ(set->forEach(nullptr, record, &cancel, 0x90, 0, ZT_SET_DEPTH_ALL), 4u);
        EXPECT_EQ(cancel.names.back(), where);
    }
    // Excluded entries are not visited and excluded folders not entered.
    Visits excluded;
    EXPECT_EQ(set->forEach(nullptr, record, &excluded, 0x90, ZT_ITEM_VIRTUAL, ZT_SET_DEPTH_ALL),
              0u);
    EXPECT_EQ(excluded.names, (Names{L"y", L"x"}));
}

TEST(ArchiveItemSet, InSetByIdentityAndDepth) {
    ZtPtr<FakeArchive> archive = tree();
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    // Asked while the set is still empty, so this must stay ahead of the first addItem.
    EXPECT_FALSE(set->inSet(at(archive.get(), L"x"), ZT_SET_DEPTH_ALL));
    set->addItem(at(archive.get(), L"x"));
    EXPECT_TRUE(set->inSet(at(archive.get(), L"x"), 0));
    EXPECT_FALSE(set->inSet(at(archive.get(), L"top/f1"), ZT_SET_DEPTH_ALL));
    set->addItem(at(archive.get(), L"top"));
    struct Case {
        const wchar_t* path;
        u32 depth;
        bool in;
    };
    // Depth is the number of parent steps allowed to reach a member. From top/sub/f2 the steps are
    // sub, then top, so depth 1 fails and depth 2 succeeds.
    const Case cases[] = {
        {L"top", 0, true},
        {L"top/f1", 0, false},
        {L"top/f1", 1, true},
        {L"top/sub", 1, true},
        {L"top/sub/f2", 1, false},
        {L"top/sub/f2", 2, true},
        {L"top/sub/deep/f3", 2, false},
        {L"top/sub/deep/f3", 3, true},
        {L"top/sub/deep/f3", ZT_SET_DEPTH_ALL, true},
        {L"other/f4", ZT_SET_DEPTH_ALL, false},
        {L"y", ZT_SET_DEPTH_ALL, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set->inSet(at(archive.get(), c.path), c.depth), c.in) << c.path << c.depth;
    }
    // By identity, not by name: an equal name elsewhere is not in the set.
    ZtPtr<FakeItem> lookalike = FakeItem::make(L"x");
    EXPECT_FALSE(set->inSet(lookalike.get(), ZT_SET_DEPTH_ALL));
}

TEST(ArchiveItemSet, MembersOutliveTheirTree) {
    // Declared outside the block so that the set outlives the archive.
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    {
        ZtPtr<FakeArchive> archive = tree();
        set->addItem(at(archive.get(), L"top"));
        set->addItem(at(archive.get(), L"x"));
        // Empties the root while the set still holds top and x, so the members must be kept alive
        // by the set and not by their parent.
        archive->root().removeAll();
    }
    // The seven are top, f1, sub, f2, deep, f3 and x: a kept folder also keeps everything beneath
    // it.
    EXPECT_EQ(set->itemCount(0x90, true), 7u);
    EXPECT_STREQ(set->getItem(0, 0x10)->getName(), L"top");
}

}  // namespace

}  // namespace archive_item_set_test
}  // namespace
