#include "engine/sh_link.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/linkable_archive_item.h"
#include "support/fake_archive.h"
#include "support/test_support.h"

namespace {
namespace sh_link_test {
namespace {

using cvtest::FakeArchive;
using cvtest::FakeItem;
using cvtest::FakeLinkItem;
using cvtest::fullName;

ZtArchiveItem* at(FakeArchive* archive, const wchar_t* path) {
    return archive->findItem(path, ZT_QUERY_ALL | ZT_QUERY_NO_LINKS);
}

// What the link at `path` resolves to, as a full name ("" for none).
std::wstring resolved(FakeArchive* archive, const wchar_t* path, u32 allowInside = 1) {
    ZtSHLink* link = ztGetInterface<ZtSHLink>(at(archive, path), ZT_IID_SH_LINK);
    if (!link) return L"(no link)";
    return fullName(link->getLinkedItem(allowInside));
}

TEST(SHLink, ResolvesTargetsInsideTheTree) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"b/f");
    archive->add(L"a/f");
    archive->add(L"z/y");
    archive->add(L"top");
    struct Case {
        const wchar_t* link;
        u32 type;
        const wchar_t* target;
        const wchar_t* found;
    };
    const Case cases[] = {
        {L"a/l1", ZT_LINK_SYMBOLIC, L"../b/f", L"b/f"},
        {L"a/l2", ZT_LINK_SYMBOLIC, L"f", L"a/f"},
        {L"a/l3", ZT_LINK_HARD, L"b/f", L"b/f"},  // from the top, wherever the link lies
        {L"a/l4", ZT_LINK_SYMBOLIC, L"./f", L"a/f"},
        {L"a/l5", ZT_LINK_SYMBOLIC, L"/f", L"a/f"},      // the whole path, relative to the folder
        {L"a/l6", ZT_LINK_SYMBOLIC, L"../../top", L""},  // climbs above the top
        {L"l7", ZT_LINK_SYMBOLIC, L"../top", L""},
        {L"l8", ZT_LINK_HARD, L"../top", L""},
        {L"a/l9", ZT_LINK_SYMBOLIC, L"missing", L""},
        {L"a/l10", ZT_LINK_SYMBOLIC, L"../z", L"z/"},
        {L"a/l11", ZT_LINK_SYMBOLIC, L"", L""},
        {L"a/l12", ZT_LINK_SYMBOLIC, L"..", L""},
        {L"a/l13", ZT_LINK_HARD, L"/etc/passwd", L""},
        {L"a/l14", ZT_LINK_SYMBOLIC, L"../b//f", L"b/f"},
        {L"a/l15", ZT_LINK_SYMBOLIC, L"../top/x", L""},  // through a file
    };
    for (const Case& c : cases) ASSERT_NE(archive->addLink(c.link, c.type, c.target), nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(resolved(archive.get(), c.link), c.found) << c.link << " -> " << c.target;
    }
    // An entry that is no link resolves to itself.
    EXPECT_EQ(SHLink::findLinkedItem(at(archive.get(), L"top")), at(archive.get(), L"top"));
    EXPECT_EQ(SHLink::findLinkedItem(nullptr), nullptr);
    ZtPtr<FakeLinkItem> notALink = FakeLinkItem::make(L"n", ZT_LINK_NONE, L"b/f");
    EXPECT_EQ(notALink->getLinkedItem(1), static_cast<ZtArchiveItem*>(notALink.get()));
    ZtString target(L"kept");
    EXPECT_EQ(notALink->getLinkInfo(target), 0u);
    EXPECT_STREQ(target.c_str(), L"kept");
    // A link in no tree names nothing.
    ZtPtr<FakeLinkItem> loose = FakeLinkItem::make(L"l", ZT_LINK_SYMBOLIC, L"f");
    EXPECT_EQ(loose->getLinkedItem(1), nullptr);
}

TEST(SHLink, FollowsChainsUpToTheLimit) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"f");
    // l1 -> l2 -> ... -> lN -> f
    auto chain = [&](const std::wstring& prefix, u32 links) {
        for (u32 i = 1; i <= links; ++i) {
            std::wstring name = prefix + std::to_wstring(i);
            std::wstring next = i == links ? L"f" : prefix + std::to_wstring(i + 1);
            archive->addLink(name.c_str(), i % 2 ? ZT_LINK_SYMBOLIC : ZT_LINK_HARD, next.c_str());
        }
    };
    chain(L"s", 31);
    chain(L"t", 32);
    EXPECT_EQ(resolved(archive.get(), L"s1"), L"f");
    EXPECT_EQ(resolved(archive.get(), L"s2"), L"f");
    EXPECT_EQ(resolved(archive.get(), L"t1"), L"");
    EXPECT_EQ(resolved(archive.get(), L"t2"), L"f");  // 31 from there
    // Two links naming each other, and a link naming itself.
    archive->addLink(L"p", ZT_LINK_SYMBOLIC, L"q");
    archive->addLink(L"q", ZT_LINK_HARD, L"p");
    archive->addLink(L"self", ZT_LINK_SYMBOLIC, L"self");
    EXPECT_EQ(resolved(archive.get(), L"p"), L"");
    EXPECT_EQ(resolved(archive.get(), L"self"), L"");
    // The count covers every link of one resolution, also those met inside a path.
    Links links;
    links.count = 30;
    EXPECT_EQ(ztFindLinkedItem(links, at(archive.get(), L"s31")), at(archive.get(), L"f"));
    links.count = 30;
    EXPECT_EQ(ztFindLinkedItem(links, at(archive.get(), L"s30")), nullptr);
    EXPECT_EQ(ztFindLinkedItem(links, nullptr), nullptr);
    EXPECT_EQ(ztFindLinkedItem(links, static_cast<ZtArchiveFolder*>(nullptr), L"f"), nullptr);
    EXPECT_EQ(ztFindLinkedItem(links, archive.get(), nullptr), nullptr);
}

TEST(SHLink, LinksToFoldersInsideAPath) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"z/y");
    archive->add(L"z/w/v");
    archive->addLink(L"x", ZT_LINK_SYMBOLIC, L"z");
    archive->addLink(L"d/x2", ZT_LINK_SYMBOLIC, L"../x");  // a link to a link to a folder
    archive->addLink(L"d/r1", ZT_LINK_SYMBOLIC, L"../x/y");
    archive->addLink(L"d/r2", ZT_LINK_SYMBOLIC, L"x2/w/v");
    archive->addLink(L"d/r3", ZT_LINK_SYMBOLIC, L"x2/w/../y");
    archive->addLink(L"d/r4", ZT_LINK_HARD, L"x/w");
    archive->addLink(L"d/f", ZT_LINK_SYMBOLIC, L"../z/y");
    archive->addLink(L"d/r5", ZT_LINK_SYMBOLIC, L"f/anything");  // a link to a file is no folder
    EXPECT_EQ(resolved(archive.get(), L"d/r1"), L"z/y");
    EXPECT_EQ(resolved(archive.get(), L"d/r2"), L"z/w/v");
    EXPECT_EQ(resolved(archive.get(), L"d/r3"), L"z/y");
    EXPECT_EQ(resolved(archive.get(), L"d/r4"), L"z/w/");
    EXPECT_EQ(resolved(archive.get(), L"d/r5"), L"");
    // Lookups through the tree follow the same links.
    EXPECT_EQ(fullName(archive->findItem(L"x/w/v", ZT_QUERY_ALL)), L"z/w/v");
}

// With allowInside 0 a link never resolves to a folder that holds it: extracting such a target
// under the link's name would copy the folder into itself.
TEST(SHLink, TargetThatHoldsTheLinkOnlyWhenAllowed) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"a/sub/f");
    archive->add(L"b/g");
    archive->addLink(L"a/up", ZT_LINK_SYMBOLIC, L"../a");
    archive->addLink(L"a/sub/up2", ZT_LINK_SYMBOLIC, L"../../a");
    archive->addLink(L"a/sub/hard", ZT_LINK_HARD, L"a/sub");
    archive->addLink(L"a/side", ZT_LINK_SYMBOLIC, L"../b");
    archive->addLink(L"a/down", ZT_LINK_SYMBOLIC, L"sub");
    struct Case {
        const wchar_t* link;
        const wchar_t* any;
        const wchar_t* notInside;
    };
    for (const Case& c : {Case{L"a/up", L"a/", L""}, Case{L"a/sub/up2", L"a/", L""},
                          Case{L"a/sub/hard", L"a/sub/", L""}, Case{L"a/side", L"b/", L"b/"},
                          Case{L"a/down", L"a/sub/", L"a/sub/"}}) {
        EXPECT_EQ(resolved(archive.get(), c.link, 1), c.any) << c.link;
        EXPECT_EQ(resolved(archive.get(), c.link, 0), c.notInside) << c.link;
    }
}

TEST(SHLink, IsParent) {
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->add(L"dir/inner");
    archive->add(L"dir/s/t");
    ZtArchiveItem* dir = at(archive.get(), L"dir");
    ZtArchiveItem* inner = at(archive.get(), L"dir/inner");
    EXPECT_TRUE(SHLink::isParent(dir, inner));
    EXPECT_TRUE(SHLink::isParent(dir, at(archive.get(), L"dir/s/t")));
    EXPECT_TRUE(SHLink::isParent(nullptr, inner));
    EXPECT_FALSE(SHLink::isParent(dir, nullptr));
    EXPECT_FALSE(SHLink::isParent(nullptr, nullptr));
    EXPECT_FALSE(SHLink::isParent(inner, dir));  // a file has nothing below it
    EXPECT_FALSE(SHLink::isParent(dir, dir));
    EXPECT_FALSE(SHLink::isParent(at(archive.get(), L"dir/s"), inner));
}

TEST(SHLink, ResolutionNeverTouchesTheDisk) {
    // Targets that name real files outside resolve to nothing: the tree is the only world.
    ZtPtr<FakeArchive> archive = FakeArchive::make();
    archive->addLink(L"passwd", ZT_LINK_SYMBOLIC, L"/etc/passwd");
    archive->addLink(L"up", ZT_LINK_SYMBOLIC, L"../../../../../../etc/passwd");
    archive->addLink(L"tmp", ZT_LINK_HARD, L"/tmp");
    EXPECT_EQ(resolved(archive.get(), L"passwd"), L"");
    EXPECT_EQ(resolved(archive.get(), L"up"), L"");
    EXPECT_EQ(resolved(archive.get(), L"tmp"), L"");
}

TEST(SHLink, InterfacesOfALinkableItem) {
    ZtPtr<FakeLinkItem> item = FakeLinkItem::make(L"l", ZT_LINK_HARD, L"t");
    ZtObject* face = item->getInterface(ZT_IID_SH_LINK);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(static_cast<ZtSHLink*>(face), static_cast<ZtSHLink*>(item.get()));
    EXPECT_EQ(item->getInterface(ZT_IID_ARCHIVE_ITEM), static_cast<ZtArchiveItem*>(item.get()));
    EXPECT_EQ(item->getInterface(ZT_CID_BASE_ARCHIVE_ITEM),
              static_cast<ZtArchiveItem*>(item.get()));
    // One count behind both faces.
    ZtPtr<ZtSHLink> link(static_cast<ZtSHLink*>(face));
    ZtPtr<ZtArchiveItem> asItem(item.get());
    item.reset();
    ZtString target;
    EXPECT_EQ(link->getLinkInfo(target), 2u);
    EXPECT_STREQ(target.c_str(), L"t");
    EXPECT_STREQ(asItem->getName(), L"l");
}

}  // namespace

}  // namespace sh_link_test
}  // namespace
