// The message item: its name after the archive file, its method and its size.
#include "openpgp/pgp_archive_item.h"

#include "core/zt_stat.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

// A stream whose status names a file, with a size and a date.
class NamedStream : public cvtest::StreamStub {
public:
    explicit NamedStream(const wchar_t* name) : name_(name) {}
    u32 getStat(ZtStat* stat) override {
        stat->setName(name_);
        stat->setSize(1234);
        stat->setDate(ZtDate(1700000000u), ZT_DATE_MODIFY);
        stat->setAttributes((0100640u << 16) | 0x80);
        return 0;
    }

private:
    const wchar_t* name_;
};

TEST(PgpArchiveItem, NamedAfterTheArchiveFile) {
    struct Case {
        const wchar_t* archive;
        const wchar_t* item;
    } cases[] = {
        {L"/home/u/Report.GPG", L"Report"},
        {L"data.pgp", L"data"},
        {L"message.asc", L"message.asc.out"},
        {L"README", L"README.out"},
        {L"", L"data"},
        {nullptr, L"data"},
        {L"dir/.gpg", L"data"},
        {L"a.tar.gpg", L"a.tar"},
        {L"x.gpg.zip", L"x.gpg.zip.out"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PGPArchiveItem::itemName(c.archive).c_str(), c.item)
            << (c.archive ? c.archive : L"(null)");
    }
}

TEST(PgpArchiveItem, StoredUntilAMethodIsSet) {
    ZtPtr<PGPArchiveItem> item = PGPArchiveItem::create();
    EXPECT_EQ(item->getCompressMethodID(), ZT_COMPRESS_STORE);
    ZtString name;
    EXPECT_STREQ(item->getCompressMethodName(name, 0), L"Store");
    item->setCompressMethodID(ZT_COMPRESS_DEFLATE);
    EXPECT_STREQ(item->getCompressMethodName(name, 0), L"Deflate");
    EXPECT_EQ(item->getInterface(ZT_CID_PGP_ARCHIVE_ITEM),
              static_cast<ZtArchiveItemUpdate*>(item.get()));
    EXPECT_NE(item->getInterface(ZT_IID_ARCHIVE_ITEM), nullptr);
    EXPECT_EQ(item->getUsageMask() & ZtStat::USE_SIZE, 0u);
    item->setSize(77);
    EXPECT_NE(item->getUsageMask() & ZtStat::USE_SIZE, 0u);
    EXPECT_EQ(item->getSize(), 77u);
}

TEST(PgpArchiveItem, SetPGPItemDataTakesNameDateAndCompressedSize) {
    ZtPtr<PGPArchiveItem> item = PGPArchiveItem::create();
    ZtPtr<NamedStream> stream(ztNew<NamedStream>(L"/tmp/notes.txt.gpg"));
    SetPGPItemData(stream.get(), item.get());
    EXPECT_STREQ(item->getName(), L"notes.txt");
    EXPECT_EQ(item->getCompressSize(), 1234u);
    EXPECT_EQ(item->getSize(), 0u);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 1700000000);
    // Permissions only: the file's kind is not the item's.
    EXPECT_EQ(item->getAttributes() >> 16 & 0170000u, 0u);
    EXPECT_EQ(cvtest::errorCode([&] { SetPGPItemData(nullptr, item.get()); }), ZT_E_NO_OBJECT);
}

}  // namespace
