/*
 * Checks the archive item behind an entry: its defaults, flags, ratio, dates, stat exchange, path
 * building, copying and name storage. Items are exercised in two states, free-standing with just a
 * name, or placed in a tree by an archive or a bare root folder, because full names and the owning
 * archive are found through the parent. Most cases set a value through one method and read it back
 * through another, so setters, getters and the stat structure have to agree on the same flag bits.
 * The item arena is shared by the whole process, which is why its use is compared with a count
 * taken at the start of the test and not with zero.
 */
#include "engine/base_archive_item.h"

#include <gtest/gtest.h>

#include <string>

#include "api/zt_crypto_provider.h"
#include "engine/item_arena.h"
#include "support/fake_archive.h"
#include "support/test_support.h"

namespace {

using cvtest::FakeArchive;
using cvtest::FakeItem;

TEST(BaseArchiveItem, FreshItemReportsTheDefaults) {
    ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
    EXPECT_EQ(item->getFlags(), 0x81u);
    EXPECT_EQ(item->getUsageMask(), 0x1E006Bu);
    ZtString name;
    EXPECT_STREQ(item->getCompressMethodName(name, 0), L"Store");
    EXPECT_EQ(item->getCompressRatio(), 0.0f);
    EXPECT_EQ(item->getCheckSum(), 0u);
    EXPECT_EQ(item->getComment(), nullptr);
    EXPECT_EQ(item->getCompressMethodID(), ZT_COMPRESS_STORE);
    // The outputs start at 7 so that the zeros expected below must have been written by the call.
    u32 keyLength = 7;
    u32 flags = 7;
    EXPECT_EQ(item->getEncryptMethod(&keyLength, &flags), ZT_ENCRYPT_NONE);
    EXPECT_EQ(keyLength, 0u);
    EXPECT_EQ(flags, 0u);
    // Both output pointers are optional: null for either must not be written through.
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), ZT_ENCRYPT_NONE);
    // An item without encryption has to clear the caller's string, not leave its old text
    // standing.
    name = L"left over";
    EXPECT_STREQ(item->getEncryptMethodName(name, 0), L"");
    EXPECT_STREQ(item->getName(), L"");
    EXPECT_EQ(item->getSize(), 0u);
    EXPECT_EQ(item->getCompressSize(), 0u);
    EXPECT_EQ(item->getStreamOffset(0), 0u);
    EXPECT_EQ(item->getStreamSegment(0), 0u);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 0);
    // The item, update and base class ids lead to one and the same object pointer; callers may
    // therefore cast the result back to the item. Ids for things a plain item is not, such as a
    // folder, give null.
    EXPECT_EQ(item->getInterface(ZT_IID_ARCHIVE_ITEM), static_cast<ZtArchiveItem*>(item.get()));
    EXPECT_EQ(item->getInterface(ZT_IID_ARCHIVE_ITEM_UPDATE),
              static_cast<ZtArchiveItem*>(item.get()));
    EXPECT_EQ(item->getInterface(ZT_CID_BASE_ARCHIVE_ITEM),
              static_cast<ZtArchiveItem*>(item.get()));
    EXPECT_EQ(item->getInterface(ZT_IID_SH_LINK), nullptr);
    EXPECT_EQ(item->getInterface(ZT_IID_ARCHIVE_FOLDER), nullptr);
}

TEST(BaseArchiveItem, NotInATreeHasNoArchiveAndItsBareName) {
    ZtPtr<FakeItem> item = FakeItem::make(L"x.txt");
    EXPECT_EQ(item->getArchive(), nullptr);
    EXPECT_EQ(item->getParentFolder(), nullptr);
    ZtString name(L"junk");
    // The last argument says whether the string is cleared first. With true the old "junk" goes;
    // with false the name is appended, so the second call turns "x.txt" into "x.txtx.txt". Without
    // a parent the bare name counts as the full path, hence the result true.
    EXPECT_TRUE(item->getFullName(name, nullptr, true));
    EXPECT_STREQ(name.c_str(), L"x.txt");
    EXPECT_TRUE(item->getFullName(name, nullptr, false));
    EXPECT_STREQ(name.c_str(), L"x.txtx.txt");
}

TEST(BaseArchiveItem, CompressRatio) {
    struct Case {
        u64 size;
        u64 compressed;
        float ratio;
    };
    // The ratio is the percentage saved, (size - compressed) * 100 / size: 100 and 40 give 60,
    // while 100 and 150 give -50 because the entry grew. A size of 0 must give 0 before any
    // division takes place.
    const Case cases[] = {
        {100, 40, 60.0f}, {100, 150, -50.0f}, {0, 123, 0.0f},     {0, 0, 0.0f},
        {1, 0, 100.0f},   {100, 100, 0.0f},   {3, 1, 66.666664f},
    };
    for (const Case& c : cases) {
        ZtPtr<FakeItem> item = FakeItem::make(L"f", 0, c.size);
        item->setCompressSize(c.compressed);
        EXPECT_FLOAT_EQ(item->getCompressRatio(), c.ratio) << c.size << "/" << c.compressed;
    }
    // Stored sizes are outside data: a compressed size far above the size is a large negative
    // ratio, not a fault.
    ZtPtr<FakeItem> item = FakeItem::make(L"f", 0, 1);
    item->setCompressSize(~0ull);
    EXPECT_GT(item->getCompressRatio(), 0.0f);  // the difference wraps to 2 (as a signed value)
    // Here 1 - 2^62 stays negative as a signed 64-bit value, about -4.6e18, and the factor 100
    // takes it well below the limit.
    item->setCompressSize(1ull << 62);
    EXPECT_LT(item->getCompressRatio(), -1e18f);
}

TEST(BaseArchiveItem, SetAttributesChoosesFolderOrFile) {
    struct Case {
        u32 attributes;
        u32 kind;
    };
    // The upper 16 bits hold a Unix mode, the lower ones DOS attributes. The Unix type has to be
    // compared as a whole four-bit field: 0xC1ED and 0x41ED share the bit 0x4000, yet only type 4
    // is a directory. The DOS directory bit 0x10 is enough by itself, so 0x81A40010 becomes a
    // folder although its mode says regular file.
    const Case cases[] = {
        {0x41ED0000u, 0x10}, {0x10u, 0x10},       {0x81A40000u, 0x80}, {0, 0x80},
        {0x4000FFFFu, 0x10}, {0xC1ED0000u, 0x80}, {0xA1FF0000u, 0x80}, {0x81A40010u, 0x10},
    };
    for (const Case& c : cases) {
        ZtPtr<FakeItem> item = FakeItem::make(L"f", 0);
        // The opposite kind bit is set beforehand, so setAttributes must clear the wrong bit as
        // well as set the right one. The bits 0x4300 and the default 0x01 are unrelated to the
        // kind and must survive, which gives the 0x4301 checked below.
        item->setFlags(0x4300 | (c.kind == 0x10 ? 0x80 : 0x10), 0);
        item->setAttributes(c.attributes);
        EXPECT_EQ(item->getFlags() & 0x90, c.kind) << std::hex << c.attributes;
        EXPECT_EQ(item->getFlags() & ~0x90u, 0x4301u) << std::hex << c.attributes;
        EXPECT_EQ(item->getAttributes(), c.attributes);
    }
}

TEST(BaseArchiveItem, SetFlags) {
    struct Case {
        u32 before;
        u32 value;
        u32 mask;
        u32 after;
    };
    // The new flags are (before & ~mask) | value. For example 0x81 with value 0x02 and mask 0x0F
    // keeps 0x80 and yields 0x82. A mask of 0 therefore only adds bits.
    const Case cases[] = {
        {0x81, 0x100, 0, 0x181},
        {0x8F, 0, 0xF, 0x80},
        {0x81, 0, 0, 0x81},
        {0x81, 0x02, 0x0F, 0x82},
        {0x81, 0x4000, 0x01, 0x4080},  // value outside mask is set
        {0xF0000081u, 0, 0xF0000000u, 0x81},
    };
    for (const Case& c : cases) {
        ZtPtr<FakeItem> item = FakeItem::make(L"f", 0);
        // A full mask replaces the flags outright, so the defaults of a new item do not leak into
        // the case.
        item->setFlags(c.before, ~0u);
        EXPECT_EQ(item->setFlags(c.value, c.mask), c.after);
        EXPECT_EQ(item->getFlags(), c.after);
    }
}

TEST(BaseArchiveItem, OnlyTheModifyDateIsKept) {
    ZtPtr<FakeItem> item = FakeItem::make(L"f");
    item->setDate(ZtDate(1000u), ZT_DATE_ACCESS);
    item->setDate(ZtDate(2000u), ZT_DATE_CREATE);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 0);
    item->setDate(ZtDate(3000u), ZT_DATE_MODIFY);
    // One date is stored and returned for whichever type is asked; storing an access or creation
    // date leaves it untouched.
    for (ZT_DATE_TYPE type : {ZT_DATE_ACCESS, ZT_DATE_MODIFY, ZT_DATE_CREATE}) {
        EXPECT_EQ(item->getDate(type).getStdTime64(), 3000);
    }
}

TEST(BaseArchiveItem, GetStatFillsWhatIsWantedAndKnown) {
    ZtPtr<FakeItem> item = FakeItem::make(L"f.txt", 0x81A40000u, 42);
    ZtStat st;
    // The usage mask works in both directions: on entry it names the wanted values, on return
    // those really filled. It must be set again before the next call, since getStat has narrowed
    // it.
    st.setUsageMask(0xFFFF);
    item->getStat(st, 0, nullptr);
    // Zero date and no comment: not filled even though asked for.
    EXPECT_EQ(st.getUsageMask(), ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES | ZtStat::USE_SIZE);
    EXPECT_STREQ(st.getName().c_str(), L"f.txt");
    EXPECT_EQ(st.getAttributes(), 0x81A40000u);
    EXPECT_EQ(st.getSize(), 42u);

    item->setDate(ZtDate(5000u), ZT_DATE_MODIFY);
    item->setComment(L"note");
    st.setUsageMask(0xFFFF);
    item->getStat(st, 0, nullptr);
    EXPECT_EQ(st.getUsageMask(), 0x6Bu);
    EXPECT_EQ(st.getModifyDate().getStdTime64(), 5000);
    EXPECT_STREQ(st.getComment().c_str(), L"note");

    // The name is filled even when nothing is asked for.
    st.setUsageMask(0);
    item->getStat(st, 0, nullptr);
    EXPECT_EQ(st.getUsageMask(), ZtStat::USE_NAME);
}

TEST(BaseArchiveItem, SetStatTakesTheMarkedValues) {
    ZtPtr<FakeItem> item = FakeItem::make(L"old", 0x81A40000u, 1);
    ZtStat st(L"new", ZtStat::USE_NAME);
    st.setAttributes(0x41ED0000u);
    st.setSize(99);
    st.setModifyDate(ZtDate(77u));
    st.setComment(L"c");
    item->setStat(st, 0);
    EXPECT_STREQ(item->getName(), L"new");
    EXPECT_EQ(item->getFlags() & 0x90, 0x10u);
    EXPECT_EQ(item->getSize(), 99u);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 77);
    EXPECT_STREQ(item->getComment(), L"c");  // through the virtual setComment

    ZtStat onlySize(L"ignored", 0);
    // With the mask emptied, setSize marks just the size, so setStat must pass over the name
    // "ignored".
    onlySize.setUsageMask(0);
    onlySize.setSize(5);
    item->setStat(onlySize, 0);
    EXPECT_STREQ(item->getName(), L"new");
    EXPECT_EQ(item->getSize(), 5u);
}

TEST(BaseArchiveItem, FullNamesInATree) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* x = archive->add(L"a/b/x");
    ZtArchiveItem* a = archive->findItem(L"a", ZT_QUERY_ALL);
    ZtArchiveItem* b = archive->findItem(L"a/b", ZT_QUERY_ALL);
    ASSERT_TRUE(x && a && b);
    ZtString name;
    EXPECT_TRUE(x->getFullName(name, nullptr, true));
    EXPECT_STREQ(name.c_str(), L"a/b/x");
    ZtArchiveFolder* aFolder = ztGetInterface<ZtArchiveFolder>(a, ZT_IID_ARCHIVE_FOLDER);
    // The result tells whether the path is complete. Stopping at the given folder leaves that
    // folder out of the name, "b/x" instead of "a/b/x", and returns false.
    EXPECT_FALSE(x->getFullName(name, aFolder, true));
    EXPECT_STREQ(name.c_str(), L"b/x");
    // The full name of a folder ends with a separator.
    EXPECT_TRUE(b->getFullName(name, nullptr, true));
    EXPECT_STREQ(name.c_str(), L"a/b/");
    // A folder that does not lie above the entry: the full path, result true.
    ZtArchiveItem* c = archive->add(L"c/");
    EXPECT_TRUE(
        x->getFullName(name, ztGetInterface<ZtArchiveFolder>(c, ZT_IID_ARCHIVE_FOLDER), true));
    EXPECT_STREQ(name.c_str(), L"a/b/x");

    ZtStat st;
    st.setUsageMask(0);
    x->getStat(st, ZT_STAT_FULL_NAME, aFolder);
    EXPECT_STREQ(st.getName().c_str(), L"b/x");

    EXPECT_EQ(x->getArchive(), static_cast<ZtArchiveRootFolder*>(archive.get()));
    EXPECT_EQ(a->getArchive(), static_cast<ZtArchiveRootFolder*>(archive.get()));
}

// Full names around the room a cleared name starts with (255 characters) and far past it, each
// into a string that held a longer name before: the string grows and shrinks without losing text.
TEST(BaseArchiveItem, LongFullNamesGrowTheString) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    const std::wstring folder(100, L'f');
    ZtString name;
    name = std::wstring(3000, L'z').c_str();
    for (size_t length : {254u, 255u, 256u, 2000u}) {
        std::wstring path = folder + L"/" + folder + L"/";
        // The two folders and their separators take 202 characters, so a length of 254 leaves 52
        // for the file name. The last character becomes a digit taken from the length, which makes
        // a lost or cut end visible.
        path += std::wstring(length - path.size(), L'n');
        path.back() = wchar_t(L'0' + length % 10);
        ZtArchiveItem* item = archive->add(path.c_str());
        ASSERT_TRUE(item) << length;
        EXPECT_TRUE(item->getFullName(name, nullptr, true));
        EXPECT_EQ(std::wstring(name.c_str()), path) << length;
        // The parent's path has 202 characters and is written over the longer entry path, so this
        // is the shrinking step of each round.
        ZtArchiveItem* parent = archive->findItem((folder + L"/" + folder).c_str(), ZT_QUERY_ALL);
        ASSERT_TRUE(parent);
        EXPECT_TRUE(parent->getFullName(name, nullptr, true));
        EXPECT_EQ(std::wstring(name.c_str()), folder + L"/" + folder + L"/") << length;
    }
}

TEST(BaseArchiveItem, TreeWithoutArchiveGivesNoArchive) {
    ZtPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
    ZtPtr<FakeItem> item = FakeItem::make(L"d/e.txt");
    // The tree takes the given item itself, not a copy, so item can still be used to look at the
    // result.
    ZtArchiveItem* added = root->addItem(item.get(), 0);
    ASSERT_EQ(added, static_cast<ZtArchiveItem*>(item.get()));
    EXPECT_EQ(item->getArchive(), nullptr);
    EXPECT_EQ(cvtest::fullName(item.get()), L"d/e.txt");
}

TEST(BaseArchiveItem, CopyTakesTheFields) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    ZtArchiveItem* added = archive->add(L"dir/source.bin", 0, 10);
    auto* source = static_cast<FakeItem*>(
        ztGetInterface<ZtArchiveItemUpdate>(added, ZT_IID_ARCHIVE_ITEM_UPDATE));
    source->setCompressSize(4);
    source->setStreamPosition(1234, 2, 0);
    source->setDate(ZtDate(99u), ZT_DATE_MODIFY);
    // A bit outside the defaults is added, so that equal flags below prove a copy and not just two
    // fresh items.
    source->setFlags(0x200, 0);
    ZtPtr<FakeItem> copy(ztNew<FakeItem>());
    copy->copy(*source);
    EXPECT_STREQ(copy->getName(), L"source.bin");
    EXPECT_EQ(copy->getSize(), 10u);
    EXPECT_EQ(copy->getCompressSize(), 4u);
    EXPECT_EQ(copy->getStreamOffset(0), 1234u);
    EXPECT_EQ(copy->getStreamSegment(0), 2u);
    EXPECT_EQ(copy->getDate(ZT_DATE_MODIFY).getStdTime64(), 99);
    EXPECT_EQ(copy->getFlags(), source->getFlags());
    EXPECT_EQ(copy->getAttributes(), source->getAttributes());
    // The parent is copied too. That is why the copy can build "dir/source.bin" although it was
    // never added to the folder.
    EXPECT_EQ(copy->getParentFolder(), source->getParentFolder());
    EXPECT_EQ(cvtest::fullName(copy.get()), L"dir/source.bin");
}

TEST(BaseArchiveItem, NamesShorterLongerAndPastTheArenaPiece) {
    ItemArena& arena = ItemArena::shared();
    const size_t before = arena.piecesInUse();
    // The longest name an arena piece holds, and one character more (which the heap holds).
    const std::wstring fits(ItemArena::kMaxPiece / sizeof(wchar_t) - 1, L'a');
    const std::wstring beyond(fits.size() + 1, L'b');
    {
        ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
        item->setName(L"folder/sub/name.txt");
        EXPECT_EQ(arena.piecesInUse(), before + 1);
        // The last component, given from inside the name itself, takes the name's place.
        const wchar_t* path = item->getName();
        // "folder/sub/" is 11 characters long, so the argument points into the item's own buffer.
        // setName must have read it before that buffer is released or overwritten.
        item->setName(path + 11);
        EXPECT_STREQ(item->getName(), L"name.txt");
        EXPECT_EQ(arena.piecesInUse(), before + 1);
        item->setName(L"a longer name than before");
        EXPECT_STREQ(item->getName(), L"a longer name than before");
        // The order moves the name from arena to heap and back twice. Ending on the fitting name
        // leaves exactly one piece in use; a piece not returned on the way would raise the count.
        for (const std::wstring& name : {fits, beyond, std::wstring(L"x"), beyond, fits}) {
            item->setName(name.c_str());
            EXPECT_EQ(item->getName(), name);
        }
        EXPECT_EQ(arena.piecesInUse(), before + 1);
        item->setName(beyond.c_str());
        EXPECT_EQ(arena.piecesInUse(), before);
        ZtPtr<BaseArchiveItem> copy(ztNew<BaseArchiveItem>());
        copy->copy(*item);
        EXPECT_EQ(copy->getName(), beyond);
        item->setName(nullptr);
        EXPECT_STREQ(item->getName(), L"");
        copy->setName(L"");
        EXPECT_STREQ(copy->getName(), L"");
    }
    EXPECT_EQ(arena.piecesInUse(), before);
}

TEST(BaseArchiveItem, ParentCollectionThatIsNoFolder) {
    ZtPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
    ZtPtr<FakeItem> item = FakeItem::make(L"stream");
    struct Collection : ZtObjectImpl<ZtItemCollection> {
        // Answering null for every id makes this a parent that cannot be turned into a folder.
        // getParentFolder must then give null while getParentCollection still returns the object.
        ZtObject* getInterface(u32) override { return nullptr; }
        ZtPtr<ZtIterator> itemIterator(u32, bool, ZT_ITEM_SORT, u32) override { return nullptr; }
        u32 itemCount(u32, bool) override { return 0; }
        ZtArchiveItem* getItem(u32, u32) override { return nullptr; }
        ZtArchiveItem* findItem(const wchar_t*, u32) override { return nullptr; }
    };
    ZtPtr<Collection> collection(ztNew<Collection>());
    item->setParentCollection(collection.get());
    EXPECT_EQ(item->getParentFolder(), nullptr);
    EXPECT_EQ(item->getParentCollection(), collection.get());
    item->setParentCollection(static_cast<ZtArchiveFolder*>(root.get()));
    EXPECT_EQ(item->getParentFolder(), static_cast<ZtArchiveFolder*>(root.get()));
}

}  // namespace
