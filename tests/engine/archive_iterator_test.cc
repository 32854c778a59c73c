#include "engine/archive_iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archive_folder_item.h"
#include "engine/archive_item_less.h"
#include "engine/archive_sort_iterator.h"
#include "support/fake_archive.h"
#include "support/test_support.h"

namespace {
namespace archive_iterator_test {
namespace {

using cvtest::FakeArchive;
using cvtest::FakeItem;
using cvtest::fullName;

std::vector<std::wstring> walk(ZtIterator* iterator) {
    std::vector<std::wstring> names;
    while (ZtArchiveItem* item = iterator->next()) names.push_back(fullName(item));
    return names;
}

std::vector<std::wstring> walk(ZtItemCollection* collection, u32 kind, bool recurse,
                               ZT_ITEM_SORT sort = ZT_SORT_NONE, u32 exclude = 0) {
    ZtPtr<ZtIterator> iterator = collection->itemIterator(kind, recurse, sort, exclude);
    return walk(iterator.get());
}

using Names = std::vector<std::wstring>;

// A root holding folder a (with a/x) and file b, and a virtual folder v with v/y.
ZtPtr<FakeArchive> smallTree() {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"a/");
    archive->add(L"a/x");
    archive->add(L"b");
    archive->add(L"v/y");
    return archive;
}

TEST(ArchiveIterator, WalksFlatAndDepthFirst) {
    ZtPtr<FakeArchive> archive = smallTree();
    struct Case {
        u32 kind;
        bool recurse;
        u32 exclude;
        Names names;
    };
    const Case cases[] = {
        {0x90, true, 0, {L"a/", L"a/x", L"v/", L"v/y", L"b"}},
        {0x80, true, 0, {L"a/x", L"v/y", L"b"}},  // folders entered, not returned
        {0x10, true, 0, {L"a/", L"v/"}},
        {0x90, false, 0, {L"a/", L"v/", L"b"}},
        {0x80, false, 0, {L"b"}},
        {0x90, true, 0x20, {L"a/", L"a/x", L"v/y", L"b"}},      // virtual folders left out, entered
        {0x00, true, 0, {L"a/", L"a/x", L"v/", L"v/y", L"b"}},  // no kind: both
    };
    for (const Case& c : cases) {
        ZtPtr<ZtIterator> iterator =
            ArchiveIterator::create(archive.get(), c.kind, c.recurse, c.exclude);
        EXPECT_EQ(walk(iterator.get()), c.names) << c.kind << " " << c.recurse << " " << c.exclude;
    }
    EXPECT_EQ(archive->itemIterator(0, true, ZT_SORT_NONE, 0), nullptr);
    EXPECT_EQ(cvtest::errorCode([] { ArchiveIterator::create(nullptr, 0x90, true, 0); }), 104u);
}

TEST(ArchiveIterator, IncludeBitsSelectByFlags) {
    ZtPtr<FakeArchive> archive = smallTree();
    auto* x = ztGetInterface<ZtArchiveItemUpdate>(archive->findItem(L"a/x", 0x90),
                                                  ZT_IID_ARCHIVE_ITEM_UPDATE);
    x->setFlags(ZT_ITEM_COMPRESSED, 0);
    EXPECT_EQ(walk(archive.get(), 0x90 | ZT_ITEM_COMPRESSED, true), (Names{L"a/x"}));
    EXPECT_EQ(walk(archive.get(), 0x90 | ZT_ITEM_COMPRESSED, false), (Names{}));
    // Include bits reach the walk inside folders too, and several bits mean any of them.
    EXPECT_EQ(walk(archive.get(), 0x90 | ZT_ITEM_COMPRESSED | ZT_ITEM_VIRTUAL, true),
              (Names{L"a/x", L"v/"}));
    EXPECT_EQ(walk(archive.get(), 0x80 | ZT_ITEM_UNCHANGED, true, ZT_SORT_NONE, ZT_ITEM_COMPRESSED),
              (Names{L"v/y", L"b"}));
}

TEST(ArchiveIterator, HasNextNextAndReset) {
    ZtPtr<FakeArchive> archive = smallTree();
    for (ZT_ITEM_SORT sort : {ZT_SORT_NONE, ZT_SORT_NAME}) {
        ZtPtr<ZtIterator> iterator = archive->itemIterator(0x90, true, sort, 0);
        EXPECT_TRUE(iterator->hasNext());
        EXPECT_TRUE(iterator->hasNext());
        ZtArchiveItem* first = iterator->next();
        ASSERT_NE(first, nullptr);
        u32 rest = 0;
        while (iterator->hasNext()) {
            ASSERT_NE(iterator->next(), nullptr);
            ++rest;
        }
        EXPECT_EQ(rest, 4u);
        EXPECT_EQ(iterator->next(), nullptr);
        EXPECT_EQ(iterator->next(), nullptr);
        EXPECT_FALSE(iterator->hasNext());
        iterator->reset();
        EXPECT_EQ(iterator->next(), first);
        EXPECT_NE(iterator->getInterface(ZT_IID_ITERATOR), nullptr);
    }
    ZtPtr<ZtIterator> plain = archive->itemIterator(0x90, true, ZT_SORT_NONE, 0);
    EXPECT_NE(plain->getInterface(ZT_CID_ARCHIVE_ITERATOR), nullptr);
    EXPECT_EQ(plain->getInterface(ZT_CID_ARCHIVE_SORT_ITERATOR), nullptr);
}

TEST(ArchiveIterator, ReadsTheLiveCollection) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"b");
    archive->add(L"d");
    ZtPtr<ZtIterator> iterator = archive->itemIterator(0x80, false, ZT_SORT_NONE, 0);
    EXPECT_STREQ(iterator->next()->getName(), L"b");
    archive->add(L"c");  // after the position: seen
    archive->add(L"a");  // before it: shifts everything by one, "b" comes again
    Names rest = walk(iterator.get());
    EXPECT_EQ(rest, (Names{L"b", L"c", L"d"}));
    // A folder entered during the walk shows what is added to it meanwhile.
    archive->add(L"f/1");
    ZtPtr<ZtIterator> deep = archive->itemIterator(0x90, true, ZT_SORT_NONE, 0);
    EXPECT_EQ(fullName(deep->next()), L"f/");
    EXPECT_EQ(fullName(deep->next()), L"f/1");
    archive->add(L"f/2");
    EXPECT_EQ(fullName(deep->next()), L"f/2");
    // A sorted snapshot does not change.
    ZtPtr<ZtIterator> sorted = archive->itemIterator(0x80, false, ZT_SORT_NAME, 0);
    archive->add(L"0");
    EXPECT_EQ(walk(sorted.get()), (Names{L"a", L"b", L"c", L"d"}));
}

TEST(ArchiveIterator, AlternateStreamsAreEnteredOnRequest) {
    // An entry with alternate streams answers their collection (id 64).
    struct Streams : public FakeItem {
        ZtPtr<ArchiveRootFolder> streams = ArchiveRootFolder::create();
        ZtObject* getInterface(u32 id) override {
            if (id == ZT_IID_ITEM_COLLECTION) return static_cast<ZtArchiveFolder*>(streams.get());
            return FakeItem::getInterface(id);
        }
    };
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtPtr<Streams> file(ztNew<Streams>());
    file->setName(L"f");
    file->setFlags(ZT_ITEM_HAS_ALT_STREAMS, 0);
    ZtPtr<FakeItem> stream = FakeItem::make(L"f@@NTFS@STREAM@s");
    stream->setFlags(ZT_ITEM_ALT_STREAM, 0);
    file->streams->insertItem(stream.get(), 0);
    archive->root().addItem(file.get(), 0);
    EXPECT_EQ(walk(archive.get(), 0x80, true).size(), 1u);
    ZtPtr<ZtIterator> withStreams = archive->itemIterator(0x80080, true, ZT_SORT_NONE, 0);
    EXPECT_EQ(withStreams->next(), static_cast<ZtArchiveItem*>(file.get()));
    EXPECT_EQ(withStreams->next(), static_cast<ZtArchiveItem*>(stream.get()));
    EXPECT_EQ(withStreams->next(), nullptr);
    file->streams->removeAll();
}

// One table of entries for every sort key.
class SortOrders : public ::testing::Test {
protected:
    void SetUp() override {
        archive_ = FakeArchive::make();
        //        name        size  packed  date  method  crc  comment  segment offset
        add(L"B", 30, 10, 500, ZT_COMPRESS_DEFLATE, 7, L"zeta", 1, 0);
        add(L"a.txt", 100, 40, 300, ZT_COMPRESS_STORE, 3, nullptr, 0, 900);
        add(L"README", 100, 20, 300, ZT_COMPRESS_BZIP2, 9, L"Alpha", 0, 100);
        add(L"b.gz", 8, 8, 100, ZT_COMPRESS_STORE, 0xFFFFFFFFu, L"alpha", 1, 50);
        add(L"c.TXT", 0, 0, 200, ZT_COMPRESS_LZMA, 1, nullptr, 0, 100);
    }

    void add(const wchar_t* name, u64 size, u64 packed, u64 date, ZT_COMPRESS_METHOD method,
             u32 crc, const wchar_t* comment, u32 segment, u64 offset) {
        ZtPtr<FakeItem> item = FakeItem::make(name, 0x81A40000u, size);
        item->setCompressSize(packed);
        item->setDate(ZtDate(date), ZT_DATE_MODIFY);
        item->setCompressMethodID(method);
        item->setCheckSum(crc);
        item->setComment(comment);
        item->setStreamPosition(offset, segment, 0);
        archive_->root().addItem(item.get(), 0);
    }

    Names sorted(u32 sort) {
        return walk(archive_.get(), 0x80, false, static_cast<ZT_ITEM_SORT>(sort));
    }

    cvtest::ScopedLocale locale_{LC_ALL, "C.UTF-8"};
    ZtPtr<FakeArchive> archive_;
};

TEST_F(SortOrders, EveryKey) {
    struct Case {
        u32 sort;
        Names names;
    };
    const Case cases[] = {
        {0, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},  // walk order: the tree's
        {1, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},
        {0x2001, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},  // C.UTF-8 collates by code
        {0x4001, {L"a.txt", L"B", L"b.gz", L"c.TXT", L"README"}},
        {0x8001, {L"c.TXT", L"b.gz", L"a.txt", L"README", L"B"}},
        {0xC001, {L"README", L"c.TXT", L"b.gz", L"B", L"a.txt"}},
        // No extension first; then extensions by code point; names break ties.
        {2, {L"B", L"README", L"c.TXT", L"b.gz", L"a.txt"}},
        {0x4002, {L"B", L"README", L"b.gz", L"a.txt", L"c.TXT"}},
        {0x2002, {L"B", L"README", L"c.TXT", L"b.gz", L"a.txt"}},
        {3, {L"c.TXT", L"b.gz", L"B", L"README", L"a.txt"}},  // equal sizes: collated names
        {4, {L"b.gz", L"c.TXT", L"README", L"a.txt", L"B"}},
        {5, {L"c.TXT", L"b.gz", L"B", L"README", L"a.txt"}},
        // Ratios: c 0, b 0, a 60, README 80, B 66.67.
        {6, {L"b.gz", L"c.TXT", L"a.txt", L"B", L"README"}},
        {7, {L"a.txt", L"b.gz", L"B", L"README", L"c.TXT"}},
        {8, {L"c.TXT", L"a.txt", L"B", L"README", L"b.gz"}},  // unsigned checksums
        // Null comments before any text; then code points; equal comments: names.
        {9, {L"a.txt", L"c.TXT", L"README", L"b.gz", L"B"}},
        {0x4009, {L"a.txt", L"c.TXT", L"b.gz", L"README", L"B"}},  // "Alpha" = "alpha": names
        {0x2009, {L"a.txt", L"c.TXT", L"README", L"b.gz", L"B"}},
        {10, {L"README", L"c.TXT", L"a.txt", L"B", L"b.gz"}},  // segment, then offset
        {0x800A, {L"b.gz", L"B", L"a.txt", L"c.TXT", L"README"}},
        {0x1001, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},
        {0x5001, {L"a.txt", L"B", L"b.gz", L"c.TXT", L"README"}},
        {0x3001, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},
        // Keys outside the table keep the walk order, reversed with the descending bit.
        {11, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},
        {0x1002, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},
        {0x6001, {L"B", L"README", L"a.txt", L"b.gz", L"c.TXT"}},
        {0x800B, {L"c.TXT", L"b.gz", L"a.txt", L"README", L"B"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(c.sort), c.names) << std::hex << c.sort;
}

TEST_F(SortOrders, ComparatorsBreakTiesAndAreStrict) {
    ZtArchiveItem* a = archive_->findItem(L"a.txt", 0x80);
    ZtArchiveItem* readme = archive_->findItem(L"README", 0x80);
    for (u32 sort : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 0x1001u, 0x2001u, 0x2002u, 0x2009u,
                     0x3001u, 0x4001u, 0x4002u, 0x4009u, 0x5001u}) {
        ZtArchiveItemLess less = ztArchiveItemLessFor(static_cast<ZT_ITEM_SORT>(sort));
        ASSERT_NE(less, nullptr) << sort;
        EXPECT_FALSE(less(a, a)) << sort;
        EXPECT_NE(less(a, readme), less(readme, a)) << sort;
    }
    EXPECT_EQ(ztArchiveItemLessFor(static_cast<ZT_ITEM_SORT>(0x8001)), nullptr);
}

TEST(SortOrder, RatiosCompareInTenThousandthsOfAPercent) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    auto add = [&](const wchar_t* name, u64 size, u64 packed) {
        ZtPtr<FakeItem> item = FakeItem::make(name, 0, size);
        item->setCompressSize(packed);
        archive->root().addItem(item.get(), 0);
        return item;
    };
    // 12.5 before 12.6; two ratios closer than 1/10000 percent are equal and the names decide.
    add(L"z", 1000, 874);  // 12.6
    add(L"y", 1000, 875);  // 12.5
    add(L"b", 100000000, 87500000);
    add(L"a", 100000001, 87500001);  // as floats the same ratio as b
    // A compressed size far above the size does not wrap the key.
    add(L"huge", 1, 1ull << 60);
    EXPECT_EQ(walk(archive.get(), 0x80, false, ZT_SORT_COMPRESS_RATIO),
              (Names{L"huge", L"a", L"b", L"y", L"z"}));
}

// Full paths: a folder's contents follow the folder, and a name that sorts between the folder's
// name and its '/' ("a.txt" beside folder "a") comes before both.
TEST(SortOrder, FullPathsAreOneConsistentOrder) {
    cvtest::ScopedLocale locale(LC_ALL, "C.UTF-8");
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    for (const wchar_t* name : {L"a/x", L"a.txt", L"a-b/q", L"a/y/z", L"ab", L"a0", L"A/k"}) {
        archive->add(name);
    }
    const Names expected = {L"A/",  L"A/k",  L"a-b/",  L"a-b/q", L"a.txt", L"a/",
                            L"a/x", L"a/y/", L"a/y/z", L"a0",    L"ab"};
    EXPECT_EQ(walk(archive.get(), 0x90, true, ZT_SORT_FULL_PATH | ZT_SORT_NAME), expected);
    EXPECT_EQ(walk(archive.get(), 0x90, true, ZT_SORT_FULL_PATH | ZT_SORT_NAME | ZT_SORT_LOCALE),
              expected);
    Names reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(
        walk(archive.get(), 0x90, true, ZT_SORT_FULL_PATH | ZT_SORT_NAME | ZT_SORT_DESCENDING),
        reversed);
    // Ignoring case, "A/" and "a/" hold the same key: their contents interleave by path.
    Names icase =
        walk(archive.get(), 0x90, true, ZT_SORT_FULL_PATH | ZT_SORT_NAME | ZT_SORT_IGNORE_CASE);
    EXPECT_EQ(icase.front(), L"a-b/");
    EXPECT_EQ(icase.back(), L"ab");
    EXPECT_EQ(icase.size(), expected.size());
}

TEST(SortOrder, SnapshotOfAFolderEntry) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"d/b");
    archive->add(L"d/a");
    archive->add(L"d/s/c");
    ZtArchiveItem* d = archive->findItem(L"d", 0x10);
    auto* folder = ztGetInterface<ZtArchiveFolder>(d, ZT_IID_ARCHIVE_FOLDER);
    EXPECT_EQ(walk(folder, 0x80, true, ZT_SORT_NAME), (Names{L"d/a", L"d/b", L"d/s/c"}));
    EXPECT_EQ(walk(folder, 0x80, true, ZT_SORT_NAME | ZT_SORT_DESCENDING),
              (Names{L"d/s/c", L"d/b", L"d/a"}));
    ZtPtr<ZtIterator> sorted = ArchiveSortIterator::create(folder, 0x90, false, ZT_SORT_NAME, 0);
    EXPECT_NE(sorted->getInterface(ZT_CID_ARCHIVE_SORT_ITERATOR), nullptr);
    EXPECT_EQ(walk(sorted.get()), (Names{L"d/a", L"d/b", L"d/s/"}));
    EXPECT_EQ(cvtest::errorCode(
                  [] { ArchiveSortIterator::create(nullptr, 0x90, false, ZT_SORT_NAME, 0); }),
              104u);
    // A collection that cannot make the walk: 102.
    EXPECT_EQ(
        cvtest::errorCode([&] { ArchiveSortIterator::create(folder, 0, false, ZT_SORT_NAME, 0); }),
        102u);
}

}  // namespace

}  // namespace archive_iterator_test
}  // namespace
