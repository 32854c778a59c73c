// Update entries: what an entry made from a status and options reports (flags, usage mask, sizes,
// method names), which methods an entry copied from another archive keeps, and its signer list
// over a ZIP source entry (a fake ZIP entry with fake signers, so that no certificate service is
// under test), including the reconciliation of signers when its options are replaced.

#include "archive/delay_archive_item.h"

#include "api/zt_zip_archive_item.h"
#include "archive/data_link_archive.h"
#include "archive/data_link_file.h"
#include "archive/data_link_moniker.h"
#include "engine/item_options.h"
#include "support/fake_archive.h"
#include "support/fake_certificate.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;
using cvtest::fakeCertificate;

// The signature lists below pair a certificate with one of these hash ids, and both parts count:
// the same certificate under the other hash is treated as a different signer.
constexpr u16 kSha1 = 0x8004;
constexpr u16 kSha256 = 0x800C;

// A ZIP source entry with a method, an encryption and a list of (certificate, hash) signatures.
class FakeZipEntry : public cvtest::FakeItem, public ZtZipArchiveItem {
public:
    // Both ids return the same base pointer. The explicit cast settles which base of this doubly
    // derived class the caller receives; any other id is left to FakeItem.
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_ZIP_ARCHIVE_ITEM || id == ZT_IID_SIGNATURE_LIST)
            return static_cast<ZtArchiveItemUpdate*>(this);
        return FakeItem::getInterface(id);
    }
    // Either output pointer may be null, in which case that value is simply not reported.
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) override {
        if (keyLength) *keyLength = keyLength_;
        if (flags) *flags = encryptFlags_;
        return ZT_ENCRYPT_METHOD(encrypt_);
    }
    void setEncryption(u32 method, u32 keyLength, u32 flags) {
        encrypt_ = method;
        keyLength_ = keyLength;
        encryptFlags_ = flags;
    }

    // Returns the new count rather than an index, so the first signature gives 1. Duplicates are
    // appended unchecked, and the data pointer and length are ignored.
    u32 addSignature(ZtCertificate* c, u16 hash, const u8*, u32) override {
        signatures.emplace_back(ZtPtr<ZtCertificate>(c), hash);
        return static_cast<u32>(signatures.size());
    }
    u32 getSignatureCount() override { return static_cast<u32>(signatures.size()); }
    // An index equal to the count already throws. The flags output is a fixed 4, whatever was
    // added.
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hash, u16* flags) override {
        if (index >= signatures.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
        if (hash) *hash = signatures[index].second;
        if (flags) *flags = 4;
        return signatures[index].first;
    }
    // The index goes straight to erase without a range check, so it must be below the current
    // count.
    void removeSignature(u32 index) override { signatures.erase(signatures.begin() + index); }
    void clearSignatureList() override { signatures.clear(); }
    // Derived from the list, so it turns to 2 with the first signature and back to 0 after the
    // last is removed. The tests pass the same 2 to setAuthMethod to ask for signing.
    u32 getAuthMethod() override { return signatures.empty() ? 0 : 2; }
    u16 getGeneralFlags() override { return 0; }
    u16 getInternalAttributes() override { return 0; }
    u16 getVersionCreatedBy() override { return 20; }
    u16 getVersionToExtract() override { return 20; }
    ZtPtr<ZtObjectIterator<ZtPtr<ZtCertificate>>> certificateIterator() override { return nullptr; }
    u32 getRecipientHashData(u16*, u16*, ZtBuffer&) override { return 0; }
    // False even for a certificate in the list, so a signer match in these tests cannot come from
    // this call.
    bool isSignedBy(ZtCertificate*, u16) override { return false; }
    const u8* getExtraData() override { return nullptr; }
    u32 getExtraSize() override { return 0; }
    const u8* parseExtraField(const u8*, u16&, u16&, u32&) override { return nullptr; }
    void addExtraField(u16, const u8*, u32) override {}
    void appendExtraField(u16, const u8*, u32) override {}
    void delExtraField(u16) override {}
    u32 getAltStreamKind() override { return 0; }

    // Public so that tests can tell whether an edit made through a delayed entry reached this
    // source or only the entry's options.
    std::vector<std::pair<ZtPtr<ZtCertificate>, u16>> signatures;

private:
    u32 encrypt_ = 0;
    u32 keyLength_ = 0;
    u32 encryptFlags_ = 0;
};

// The attributes hold the Unix mode of a regular file (octal 0100644, rw-r--r--) in the upper 16
// bits, as ZIP external attributes do. A modified value of 0 leaves the date unset, which the
// usage mask tests depend on.
ZtStat fileStatus(const wchar_t* name, u64 size, i64 modified) {
    ZtStat stat(name, ZtStat::USE_NAME);
    stat.setAttributes(0100644u << 16);
    stat.setSize(size);
    if (modified) stat.setModifyDate(ZtDate(modified));
    return stat;
}

// Each call builds a new object, so a test may change the result without affecting other cases.
// Tests about copied entries pass their own optionFlags, because those bits decide what is taken
// from the source.
ZtPtr<ItemOptions> options(ZT_COMPRESS_METHOD method, u16 level, u16 optionFlags = 3) {
    ZtPtr<ItemOptions> o = ItemOptions::create(ZT_ARCHIVE_ZIP);
    o->setCompressMethod(method, level, 0);
    o->setOptionFlags(optionFlags);
    return o;
}

TEST(DelayArchiveItemTest, NewEntryReportsFromItsStatusAndOptions) {
    ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"a.txt", 1000, 1700000000));
    // Default options: Deflate.
    EXPECT_EQ(item->getFlags(), 0x102u);
    auto text = options(ZT_COMPRESS_DEFLATE, 9);
    text->setContentType(ZT_CONTENT_TEXT);
    item->setOptions(text.get());
    EXPECT_EQ(item->getFlags(), 0x02u | 0x100u | 0x800u);
    // The temporary options pointer is gone after this statement, yet the getters below still
    // answer from it, so the item has to keep its own hold on the options or their content.
    item->setOptions(options(ZT_COMPRESS_STORE, 0).get());
    EXPECT_EQ(item->getFlags(), 0x02u);
    // The mask splits into 0x80000 for encryption and 0x20000 for compression (the bits that
    // option flags 0x1000 and 0x2000 switch on for a linked entry), 0x08 for the modify date, and
    // 0x63.
    EXPECT_EQ(item->getUsageMask(), 0xA006Bu);
    EXPECT_EQ(item->getCompressSize(), 1000u);
    EXPECT_EQ(item->getSize(), 1000u);
    EXPECT_EQ(item->getCompressRatio(), 0.0f);
    // All bits set stands for "no position", which keeps it distinct from a real offset or segment
    // of 0.
    EXPECT_EQ(item->getStreamOffset(0), ~u64(0));
    EXPECT_EQ(item->getStreamSegment(0), ~u32(0));
    EXPECT_EQ(item->getCheckSum(), 0u);
    EXPECT_EQ(item->getInterface(ZT_CID_DELAY_ARCHIVE_ITEM),
              static_cast<ZtArchiveItemUpdate*>(item.get()));
    EXPECT_NE(item->getInterface(ZT_IID_ITEM_OPTIONS), nullptr);
    EXPECT_EQ(item->getInterface(ZT_IID_DATA_LINK), nullptr);
    EXPECT_EQ(item->getLinkType(), 0u);

    ZtPtr<DelayArchiveItem> undated = DelayArchiveItem::create(fileStatus(L"b", 1, 0));
    // Same as 0xA006B above but without 0x08, because this status has no modify date.
    EXPECT_EQ(undated->getUsageMask(), 0xA0063u);
    EXPECT_EQ(undated->getDate(ZT_DATE_MODIFY).getStdTime64(), 0);
    EXPECT_EQ(errorCode([&] { undated->setOptions(nullptr); }), 104u);
}

TEST(DelayArchiveItemTest, FolderEntryNeverReportsDataBits) {
    ZtStat stat(L"dir", ZtStat::USE_NAME);
    stat.setFolder(true);
    ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(stat);
    item->setFlags(ZT_ITEM_FOLDER, 0);
    auto o = options(ZT_COMPRESS_DEFLATE, 9);
    o->setContentType(ZT_CONTENT_TEXT);
    o->setEncryptMethod(ZT_ENCRYPT_METHOD(2), 256, 0);
    o->setAuthMethod(2);
    item->setOptions(o.get());
    // The same Deflate and text settings give a file 0x902. Here 0x100 and 0x800 stay off, leaving
    // 0x02, which files report too, and 0x10.
    EXPECT_EQ(item->getFlags(), 0x12u);
    // Even bits stored directly must not show through for a folder, so the filtering cannot rest
    // on the options alone.
    item->setFlags(0xF00, 0);
    EXPECT_EQ(item->getFlags(), 0x12u);
}

// Levels 9, 2 and 1 map to X, F and S; the other levels tried (3, 5 and 8) give N. The letter
// belongs to the Deflate methods only: BZip2 at level 9 keeps its bare name.
TEST(DelayArchiveItemTest, MethodNamesCarryTheDeflateLevelLetter) {
    struct Case {
        ZT_COMPRESS_METHOD method;
        u16 level;
        const wchar_t* name;
    } cases[] = {
        {ZT_COMPRESS_DEFLATE, 9, L"DeflateX"},     {ZT_COMPRESS_DEFLATE, 2, L"DeflateF"},
        {ZT_COMPRESS_DEFLATE, 1, L"DeflateS"},     {ZT_COMPRESS_DEFLATE, 5, L"DeflateN"},
        {ZT_COMPRESS_DEFLATE, 8, L"DeflateN"},     {ZT_COMPRESS_DEFLATE64, 9, L"Deflate64X"},
        {ZT_COMPRESS_DEFLATE64, 1, L"Deflate64S"}, {ZT_COMPRESS_DEFLATE64, 3, L"Deflate64N"},
        {ZT_COMPRESS_METHOD(12), 9, L"BZip2"},     {ZT_COMPRESS_STORE, 0, L"Store"},
        {ZT_COMPRESS_METHOD(14), 0, L"LZMA"},
    };
    for (const Case& c : cases) {
        ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"f", 1, 0));
        item->setOptions(options(c.method, c.level).get());
        ZtString name;
        EXPECT_EQ(ZtString(item->getCompressMethodName(name, 0)), c.name)
            << c.method << "/" << c.level;
    }
    ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"f", 1, 0));
    ZtString name;
    EXPECT_EQ(ZtString(item->getEncryptMethodName(name, 0)), L"");
}

// The framework builds a new fixture object for each test, so signatures added to the entry in one
// test do not carry over to the next.
class SourceEntryTest : public ::testing::Test {
protected:
    ZtPtr<cvtest::ScriptedArchiveReader> archive = cvtest::ScriptedArchiveReader::create({});
    // Method 12 and encryption 1 differ from the Deflate (8) and 0x660E that the options ask for,
    // so each result shows which side supplied it.
    ZtPtr<FakeZipEntry> entry = [] {
        ZtPtr<FakeZipEntry> e(ztNew<FakeZipEntry>());
        e->setName(L"src.bin");
        e->setAttributes(0100644u << 16);
        e->setCompressMethodID(ZT_COMPRESS_METHOD(12));
        e->setEncryption(1, 0, 0);
        return e;
    }();

    // The link is set before any options, since setOptions compares signers with the linked
    // source. Every item made here shares the fixture's one entry, so a signature removed through
    // one item is gone for the others too.
    ZtPtr<DelayArchiveItem> copied() {
        ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"src.bin", 10, 0));
        item->setOriginalDataLink(DataLinkArchive::create(archive.get(), entry.get()).get());
        return item;
    }
};

TEST_F(SourceEntryTest, CopiedEntryKeepsItsMethodsUnlessTheOptionsTakeThem) {
    // Bit 0x1000 takes the encryption from the options and 0x2000 the compression, independently.
    // With 0x2000 alone the entry reports Deflate (8) but keeps the stored encryption 1.
    struct Case {
        u16 flags;
        u32 method;
        u32 encryption;
    } cases[] = {
        {0x0000, 12, 1},  // as stored
        {0x1000, 12, 0x660E},
        {0x2000, 8, 1},
        {0x3000, 8, 0x660E},
    };
    for (const Case& c : cases) {
        ZtPtr<DelayArchiveItem> item = copied();
        auto o = options(ZT_COMPRESS_DEFLATE, 5, c.flags);
        o->setEncryptMethod(ZT_ENCRYPT_METHOD(0x660E), 128, 0);
        item->setOptions(o.get());
        EXPECT_EQ(item->getCompressMethodID(), c.method) << std::hex << c.flags;
        EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), c.encryption) << std::hex << c.flags;
        EXPECT_EQ(item->getLinkType(), ZT_DATA_LINK_ARCHIVE);
        EXPECT_EQ(item->getOriginalDataLink(), item->getDataLink());
    }
}

TEST(DelayArchiveItemTest, NamedArchiveEntryHasUnknownMethodsUnlessTaken) {
    struct Case {
        // A moniker holds only names, so there is no source entry to ask for methods. Each one
        // becomes known when the options take it: 0x63 + 0x80000 + 0x20000 = 0xA0063, the mask of
        // an undated new file.
        u16 flags;
        u32 mask;
    } cases[] = {{0, 0x63}, {0x1000, 0x80063}, {0x2000, 0x20063}, {0x3000, 0xA0063}};
    for (const Case& c : cases) {
        ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"m", 1, 0));
        item->setDataLink(DataLinkMoniker::create(L"x.zip", L"m").get());
        item->setOptions(options(ZT_COMPRESS_DEFLATE, 5, c.flags).get());
        EXPECT_EQ(item->getUsageMask(), c.mask) << std::hex << c.flags;
        EXPECT_EQ(item->getLinkType(), ZT_DATA_LINK_MONIKER);
        EXPECT_NE(item->getInterface(ZT_CID_DATA_LINK_MONIKER), nullptr);
    }
}

TEST(DelayArchiveItemTest, SaveActionsMarkTheSourceForDeletion) {
    // Action 2 marks the source unconditionally, while 4 does so only if the entry already carries
    // flag 0x200. Hence 6 marks without that flag, through its 2 bit.
    struct Case {
        u16 actions;
        u32 storedFlags;
        bool marked;
    } cases[] = {{0, 0, false},    {2, 0, true}, {4, 0, false},
                 {4, 0x200, true}, {6, 0, true}, {1, 0, false}};
    for (const Case& c : cases) {
        ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"f", 1, 0));
        // Must precede setFileOptions, which consults the stored flags when it evaluates action 4.
        item->setFlags(c.storedFlags, 0);
        auto o = options(ZT_COMPRESS_DEFLATE, 5);
        o->setSaveActions(c.actions);
        item->setFileOptions(o.get(), item->status(), 0);
        EXPECT_EQ((item->getFlags() & ZT_ITEM_DELETE_SOURCE) != 0, c.marked)
            << c.actions << "/" << c.storedFlags;
    }
}

TEST(DelayArchiveItemTest, FileOptionsTakeTheProfilesMethodForTheFile) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setCompressMethod(ZtCompressMethod(ZT_COMPRESS_METHOD(12)));
    auto o = options(ZT_COMPRESS_DEFLATE, 5);
    o->setCompressProfile(profile.get());
    ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(fileStatus(L"f", 1, 0));
    item->setOptions(o.get());
    EXPECT_EQ(item->getCompressMethodID(), 12u);
    // Moves the method away from 12, so that the final check proves setFileOptions applied the
    // profile itself and did not just keep the earlier result.
    item->setCompressMethodID(ZT_COMPRESS_STORE);
    item->setFileOptions(o.get(), item->status(), 0);
    EXPECT_EQ(item->getCompressMethodID(), 12u);
}

TEST_F(SourceEntryTest, SignerListPutsTheZipEntrysSignaturesFirst) {
    auto a = fakeCertificate("A"), b = fakeCertificate("B"), c = fakeCertificate("C");
    entry->addSignature(a.get(), kSha1, nullptr, 0);
    entry->addSignature(b.get(), kSha256, nullptr, 0);
    ZtPtr<DelayArchiveItem> item = copied();
    // 0x0800 joins the source's signers to those of the options. Indexes 0 and 1 then reach the
    // ZIP entry, and index 2 is the options' first signer.
    auto o = options(ZT_COMPRESS_DEFLATE, 5, 0x0800);
    o->addSignature(c.get(), kSha1, nullptr, 0);
    item->setOptions(o.get());
    EXPECT_EQ(item->getSignatureCount(), 3u);
    EXPECT_EQ(item->getCurrentSignatureCount(), 2u);
    u16 hash = 0;
    EXPECT_TRUE(item->getSignature(2, &hash, nullptr)->isEqual(c.get()));
    EXPECT_EQ(hash, kSha1);
    EXPECT_TRUE(item->getSignature(1, &hash, nullptr)->isEqual(b.get()));
    EXPECT_EQ(hash, kSha256);
    EXPECT_EQ(errorCode([&] { item->getSignature(3, nullptr, nullptr); }), 104u);
    auto d = fakeCertificate("D");
    // The new signer joins the options, not the source: after the removal below, the entry is down
    // to one signature from its original two.
    EXPECT_EQ(item->addSignature(d.get(), kSha1, nullptr, 0), 4u);
    item->removeSignature(0);  // from the ZIP entry
    EXPECT_EQ(entry->signatures.size(), 1u);
    EXPECT_EQ(item->getSignatureCount(), 3u);
    // Clearing empties both halves of the joined list, including the source entry's own
    // signatures. That is why A is added again before the second half of this test.
    item->clearSignatureList();
    EXPECT_EQ(item->getSignatureCount(), 0u);
    EXPECT_TRUE(entry->signatures.empty());

    // Without 0x0800 only the options' signers count.
    entry->addSignature(a.get(), kSha1, nullptr, 0);
    ZtPtr<DelayArchiveItem> plain = copied();
    auto p = options(ZT_COMPRESS_DEFLATE, 5, 0);
    p->addSignature(c.get(), kSha1, nullptr, 0);
    plain->setOptions(p.get());
    EXPECT_EQ(plain->getSignatureCount(), 1u);
    EXPECT_EQ(plain->getCurrentSignatureList(), nullptr);
}

TEST_F(SourceEntryTest, SignersTheSourceAlreadyCarriesAreRemovedOnceEach) {
    auto a = fakeCertificate("A"), b = fakeCertificate("B"), c = fakeCertificate("C");
    entry->addSignature(a.get(), kSha1, nullptr, 0);
    entry->addSignature(b.get(), kSha1, nullptr, 0);
    // 0x4000 turns on the reconciliation with the source's signers, and 0x0800 joins the two
    // lists.
    auto o = options(ZT_COMPRESS_DEFLATE, 5, 0x4800);
    o->setAuthMethod(0);  // no signing asked: only the removal applies
    // Two consecutive signers the entry carries, then one it lacks, then one with another hash.
    o->addSignature(a.get(), kSha1, nullptr, 0);
    // A and B are adjacent on purpose. Removing A moves B into its index, so a loop that then
    // stepped forward would skip B and leave three signers instead of two.
    o->addSignature(b.get(), kSha1, nullptr, 0);
    o->addSignature(c.get(), kSha1, nullptr, 0);
    o->addSignature(a.get(), kSha256, nullptr, 0);
    ZtPtr<DelayArchiveItem> item = copied();
    item->setOptions(o.get());
    // Looks at the item's own options, because the item's getSignatureCount would add the source's
    // signers as well.
    ASSERT_EQ(item->options().getSignatureCount(), 2u);
    u16 hash = 0;
    EXPECT_TRUE(item->options().getSignature(0, &hash, nullptr)->isEqual(c.get()));
    EXPECT_TRUE(item->options().getSignature(1, &hash, nullptr)->isEqual(a.get()));
    EXPECT_EQ(hash, kSha256);
    // The caller's options are untouched by the removal.
    EXPECT_EQ(o->getSignatureCount(), 4u);
}

TEST_F(SourceEntryTest, ReplacingOptionsKeepsTheSignersTheEntryHad) {
    auto a = fakeCertificate("A"), b = fakeCertificate("B");
    ZtPtr<DelayArchiveItem> item = copied();
    auto first = options(ZT_COMPRESS_DEFLATE, 5, 0x4800);
    first->addSignature(a.get(), kSha1, nullptr, 0);
    item->setOptions(first.get());
    // The source entry has no signatures in this test, so this one comes from the options.
    ASSERT_EQ(item->getSignatureCount(), 1u);

    // New options asking for signing (0x2) with 0x4000 and 0x0800 gain the signer the entry had.
    auto second = options(ZT_COMPRESS_DEFLATE, 5, 0x4800);
    second->addSignature(b.get(), kSha1, nullptr, 0);
    second->setAuthMethod(2);
    item->setOptions(second.get());
    // The earlier signer A is written into the caller's own object, which goes from one signer to
    // two. This differs from the removal case, where the caller's options stay as they were.
    EXPECT_EQ(second->getSignatureCount(), 2u);
    EXPECT_EQ(item->getSignatureCount(), 2u);

    // Without the reconciliation bits the new list replaces the old one.
    ZtPtr<DelayArchiveItem> other = copied();
    other->setOptions(first.get());
    // Still asks for signing and still joins the lists, but lacks 0x4000, so A from the previous
    // options is not carried over and only B remains.
    auto third = options(ZT_COMPRESS_DEFLATE, 5, 0x0800);
    third->setAuthMethod(2);
    third->addSignature(b.get(), kSha1, nullptr, 0);
    other->setOptions(third.get());
    EXPECT_EQ(third->getSignatureCount(), 1u);
}

}  // namespace
