#include "engine/archive_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "engine/option_table.h"
#include "support/fake_certificate.h"
#include "support/test_support.h"

namespace {
namespace archive_options_test {
namespace {

using cvtest::errorCode;
using cvtest::fakeCertificate;
using cvtest::OptionRow;
using cvtest::pack3;

const ZT_ARCHIVE_TYPE kAllTypes[] = {
    ZT_ARCHIVE_ZIP,     ZT_ARCHIVE_BZIP2,  ZT_ARCHIVE_GZIP,        ZT_ARCHIVE_TAR_V7,
    ZT_ARCHIVE_TAR_PAX, ZT_ARCHIVE_RAR,    ZT_ARCHIVE_ZIP_LOCAL,   ZT_ARCHIVE_7Z,
    ZT_ARCHIVE_OPENPGP, ZT_ARCHIVE_DETECT, ZT_ARCHIVE_TAR_IN_GZIP, ZT_ARCHIVE_TAR_IN_OPENPGP,
};

std::vector<u8> saveRecord(ZtPersistMemory& options) {
    std::vector<u8> record(options.sizeMax(0));
    u32 n = options.save(record.data(), static_cast<u32>(record.size()), 0);
    record.resize(n);
    return record;
}

// A test source that answers only the interface ids it is given and can report a temp path
// without a folder check behind it; everything else is the real options object inside.
class LimitedOptions : public ZtObjectImpl<ZtArchiveOptions3> {
public:
    LimitedOptions(ZtPtr<ArchiveOptions> inner, std::set<u32> ids, const wchar_t* tempPath)
        : inner(std::move(inner)), ids(std::move(ids)), tempPath(tempPath) {}
    ZtObject* getInterface(u32 id) override {
        return ids.count(id) ? static_cast<ZtArchiveOptions3*>(this) : nullptr;
    }
    ZT_ARCHIVE_DATE getArchiveDate() const override { return inner->getArchiveDate(); }
    void setArchiveDate(ZT_ARCHIVE_DATE v) override { inner->setArchiveDate(v); }
    u16 getAuthMethod() const override { return inner->getAuthMethod(); }
    void setAuthMethod(u16 v) override { inner->setAuthMethod(v); }
    u16 getExtraData() const override { return inner->getExtraData(); }
    void setExtraData(u16 v) override { inner->setExtraData(v); }
    ZT_FILE_WIPE getFileWipe() const override { return inner->getFileWipe(); }
    void setFileWipe(ZT_FILE_WIPE v) override { inner->setFileWipe(v); }
    u64 getItemLimit() const override { return inner->getItemLimit(); }
    void setItemLimit(u64 v) override { inner->setItemLimit(v); }
    u64 getItemSizeLimit() const override { return inner->getItemSizeLimit(); }
    void setItemSizeLimit(u64 v) override { inner->setItemSizeLimit(v); }
    ZtPtr<ZtSfxEngine> getSfxEngine() const override { return inner->getSfxEngine(); }
    ZtPtr<ZtSfxOptions> getSfxOptions() const override { return inner->getSfxOptions(); }
    void setSfxEngine(ZtSfxEngine* e, ZtSfxOptions* o) override { inner->setSfxEngine(e, o); }
    u64 getSegmentSize() const override { return inner->getSegmentSize(); }
    void setSegmentSize(u64 v) override { inner->setSegmentSize(v); }
    const wchar_t* getTempPath() const override { return tempPath; }
    void setTempPath(const wchar_t* v) override { inner->setTempPath(v); }
    ZT_DISK_FMT getFormatOption() const override { return inner->getFormatOption(); }
    void setFormatOption(ZT_DISK_FMT v) override { inner->setFormatOption(v); }
    void reset(ZT_ARCHIVE_TYPE t) override { inner->reset(t); }
    u32 getFlags() const override { return inner->getFlags(); }
    void setFlags(u32 v) override { inner->setFlags(v); }
    ZT_COMPRESS_METHOD getCompressMethodID(u16* l, u16* o) const override {
        return inner->getCompressMethodID(l, o);
    }
    void setCompressMethodID(ZT_COMPRESS_METHOD m, u16 l, u16 o) override {
        inner->setCompressMethodID(m, l, o);
    }
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* k, u32* f) const override {
        return inner->getEncryptMethod(k, f);
    }
    void setEncryptMethod(ZT_ENCRYPT_METHOD m, u32 k, u32 f) override {
        inner->setEncryptMethod(m, k, f);
    }
    ZT_HASH_ALG getHashAlg() const override { return inner->getHashAlg(); }
    void setHashAlg(ZT_HASH_ALG v) override { inner->setHashAlg(v); }
    const wchar_t* getTimestampURL() override { return inner->getTimestampURL(); }
    void setTimestampURL(const wchar_t* v) override { inner->setTimestampURL(v); }
    u32 getThreadLimit() const override { return inner->getThreadLimit(); }
    void setThreadLimit(u32 v) override { inner->setThreadLimit(v); }
    u32 getThreadBufferSize() const override { return inner->getThreadBufferSize(); }
    void setThreadBufferSize(u32 v) override { inner->setThreadBufferSize(v); }
    u32 addSignature(ZtCertificate* c, u16 h, const u8* d, u32 n) override {
        return inner->addSignature(c, h, d, n);
    }
    u32 getSignatureCount() override { return inner->getSignatureCount(); }
    ZtPtr<ZtCertificate> getSignature(u32 i, u16* h, u16* f) override {
        return inner->getSignature(i, h, f);
    }
    void removeSignature(u32 i) override { inner->removeSignature(i); }
    void clearSignatureList() override { inner->clearSignatureList(); }
    u32 sizeMax(u32 f) const override { return inner->sizeMax(f); }
    u32 load(const void* r, u32 s, u32 f) override { return inner->load(r, s, f); }
    u32 save(void* o, u32 s, u32 f) const override { return inner->save(o, s, f); }

    ZtPtr<ArchiveOptions> inner;
    std::set<u32> ids;
    const wchar_t* tempPath;
};

class FakeSfxEngine : public ZtObjectImpl<ZtSfxEngine> {
public:
    ZtObject* getInterface(u32) override { return nullptr; }
    u64 getSize() override { return 0; }
    void save(ZtStream*) override {}
};
class FakeSfxOptions : public ZtObjectImpl<ZtSfxOptions> {
public:
    ZtObject* getInterface(u32) override { return nullptr; }
};

// Every setting set away from its default; strings hold characters above U+FFFF.
struct NonDefault {
    cvtest::TempDir dir;
    std::string tempFolder = dir.path() + "/temp\xF0\x9F\x98\x80";  // U+1F600
    ZtString tempPath;
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);

    NonDefault() {
        ::mkdir(tempFolder.c_str(), 0700);
        tempPath = ZtString(tempFolder.data(), static_cast<u32>(tempFolder.size()), 65001);
        options->setArchiveDate(ZT_ARCHIVE_DATE_OLDEST);
        options->setAuthMethod(0x0C);
        options->setExtraData(0x04);
        options->setFileWipe(ZT_FILE_WIPE(3));
        options->setFlags(0x15);
        options->setFormatOption(ZT_DISK_FMT_WIPE_VOLUME);
        options->setItemLimit(1000);
        options->setItemSizeLimit(0x123456789ull);
        options->setSegmentSize(0x10000);
        options->setTempPath(tempPath.c_str());
        options->setCompressMethodID(ZT_COMPRESS_BZIP2, 7, 0);
        options->setEncryptMethod(ZT_ENCRYPT_METHOD(0x6610), 0, 0x0103);
        options->setHashAlg(ZT_HASH_SHA256);
        options->setTimestampURL(L"https://user:secret@tsa.example/\U0001F600?x=\U00010000");
        options->setThreadLimit(3);
        options->setThreadBufferSize(0x12345);
    }
};

// What the record of `o` holds, one field a line.
std::string describe(ArchiveOptions& o) {
    u16 level = 0, compressOptions = 0;
    u32 keyLength = 0, flags = 0;
    ZT_COMPRESS_METHOD method = o.getCompressMethodID(&level, &compressOptions);
    ZT_ENCRYPT_METHOD encrypt = o.getEncryptMethod(&keyLength, &flags);
    std::string text;
    auto add = [&](const char* name, u64 value) {
        text += std::string(name) + "=" + cvtest::hexText(value) + "\n";
    };
    add("date", o.getArchiveDate());
    add("auth", o.getAuthMethod());
    add("extra", o.getExtraData());
    add("wipe", o.getFileWipe());
    add("flags", o.getFlags());
    add("format", o.getFormatOption());
    add("items", o.getItemLimit());
    add("itemSize", o.getItemSizeLimit());
    add("segment", o.getSegmentSize());
    text += "temp=" + ZtString(o.getTempPath()).toUtf8() + "\n";
    add("cdMethod", pack3(method, level, compressOptions));
    add("cdEncrypt", pack3(encrypt, keyLength, flags));
    add("hash", o.getHashAlg());
    text += "url=" + ZtString(o.getTimestampURL()).toUtf8() + "\n";
    add("threads", o.getThreadLimit());
    add("buffer", o.getThreadBufferSize());
    return text;
}

// ---- Defaults and setters -----------------------------------------------------------------------

// One probe of every setting, the same for every archive type (the type is not consulted).
TEST(ArchiveOptions, DefaultsAndSettersTable) {
    using O = ArchiveOptions;
    const std::vector<OptionRow<O>> rows = {
        {"flags",
         [](O& o) { return o.getFlags(); },
         [](O& o, u64 v) { o.setFlags(static_cast<u32>(v)); },
         {0x15, 0xFFFFFFFF},
         {}},
        {"archiveDate",
         [](O& o) { return o.getArchiveDate(); },
         [](O& o, u64 v) { o.setArchiveDate(ZT_ARCHIVE_DATE(v)); },
         {3, 0x1FF},
         {}},
        {"authMethod",
         [](O& o) { return o.getAuthMethod(); },
         [](O& o, u64 v) { o.setAuthMethod(static_cast<u16>(v)); },
         {0x0C, 0x1FF},
         {}},
        {"extraData",
         [](O& o) { return o.getExtraData(); },
         [](O& o, u64 v) { o.setExtraData(static_cast<u16>(v)); },
         {0, 0x104},
         {}},
        {"fileWipe",
         [](O& o) { return o.getFileWipe(); },
         [](O& o, u64 v) { o.setFileWipe(ZT_FILE_WIPE(v)); },
         {1, 3},
         {4, 0xFFFFFFFF}},
        {"formatOption",
         [](O& o) { return o.getFormatOption(); },
         [](O& o, u64 v) { o.setFormatOption(ZT_DISK_FMT(v)); },
         {3, 4, 0xFFFFFFFF},
         {}},
        {"itemLimit",
         [](O& o) { return o.getItemLimit(); },
         [](O& o, u64 v) { o.setItemLimit(v); },
         {0, ~0ull},
         {}},
        {"itemSizeLimit",
         [](O& o) { return o.getItemSizeLimit(); },
         [](O& o, u64 v) { o.setItemSizeLimit(v); },
         {0, 1},
         {}},
        {"segmentSize",
         [](O& o) { return o.getSegmentSize(); },
         [](O& o, u64 v) { o.setSegmentSize(v); },
         {0, 0x10000},
         {}},
        {"cdCompression",
         [](O& o) {
             u16 l = 0, opt = 0;
             u64 m = o.getCompressMethodID(&l, &opt);
             return pack3(m, l, opt);
         },
         [](O& o, u64 v) {
             o.setCompressMethodID(ZT_COMPRESS_METHOD(v >> 32), (v >> 16) & 0xFFFF, v & 0xFFFF);
         },
         {pack3(8, 0, 0), pack3(8, 12, 0), pack3(12, 0, 0), pack3(98, 1, 300)},
         {},
         cvtest::showPacked3},
        {"cdEncryption",
         [](O& o) {
             u32 k = 0, f = 0;
             u64 m = o.getEncryptMethod(&k, &f);
             return pack3(m, k, f);
         },
         [](O& o, u64 v) {
             o.setEncryptMethod(ZT_ENCRYPT_METHOD(v >> 32), (v >> 16) & 0xFFFF, v & 0xFFFF);
         },
         {pack3(0, 0, 0), pack3(0, 0, 7), pack3(1, 0, 0), pack3(0x6601, 0, 0), pack3(0x6603, 0, 0),
          pack3(0x6609, 0, 0), pack3(0x660E, 5, 0), pack3(0x660F, 0, 0), pack3(0x6610, 0, 7),
          pack3(0x6702, 0, 0), pack3(0x6702, 40, 0), pack3(0x6801, 64, 0), pack3(0x6801, 128, 0),
          pack3(0x6705, 0, 0), pack3(0x6706, 0, 0)},
         {pack3(2, 0, 0), pack3(3, 128, 0), pack3(0x6801, 56, 0), pack3(0x6702, 256, 0),
          pack3(0x6611, 0, 0), pack3(0x8004, 0, 0)},
         cvtest::showPacked3},
        {"hashAlg",
         [](O& o) { return o.getHashAlg(); },
         [](O& o, u64 v) { o.setHashAlg(ZT_HASH_ALG(v)); },
         {0, 1, 0x8003, 0x8004, 0x800C, 0x800D, 0x800E},
         {2, 0x8005, 0x800B, 0x800F}},
        {"threadLimit",
         [](O& o) { return o.getThreadLimit(); },
         [](O& o, u64 v) { o.setThreadLimit(static_cast<u32>(v)); },
         {0, 1, 16, 17, 0xFFFFFFFF},
         {}},
        {"threadBufferSize",
         [](O& o) { return o.getThreadBufferSize(); },
         [](O& o, u64 v) { o.setThreadBufferSize(static_cast<u32>(v)); },
         {0, 1, 0x40000000, 0x40000001, 0xFFFFFFFF},
         {}},
    };
    const std::string expected =
        "flags 0x1 | 0x15->0x15 0xffffffff->0xffffffff |\n"
        "archiveDate 0x0 | 0x3->0x3 0x1ff->0xff |\n"
        "authMethod 0x0 | 0xc->0xc 0x1ff->0xff |\n"
        "extraData 0x5 | 0x0->0x0 0x104->0x4 |\n"
        "fileWipe 0x0 | 0x1->0x1 0x3->0x3 | 0x4:104 kept 0xffffffff:104 kept\n"
        "formatOption 0x0 | 0x3->0x3 0x4->0x0 0xffffffff->0x0 |\n"
        "itemLimit 0xffffffff | 0x0->0x0 0xffffffffffffffff->0xffffffffffffffff |\n"
        "itemSizeLimit 0xffffffffffffffff | 0x0->0x0 0x1->0x1 |\n"
        "segmentSize 0xffffffffffffffff | 0x0->0x0 0x10000->0x10000 |\n"
        "cdCompression 0x0/0/0x0 | 0x8/0/0x0->0x8/5/0x0 0x8/12/0x0->0x8/9/0x0"
        " 0xc/0/0x0->0xc/9/0x0 0x62/1/0x12c->0x62/2/0x100 |\n"
        "cdEncryption 0x0/0/0x0 | 0x0/0/0x0->0x0/0/0x0 0x0/0/0x7->0x0/0/0x7"
        " 0x1/0/0x0->0x1/96/0x101 0x6601/0/0x0->0x6601/56/0x101 0x6603/0/0x0->0x6603/168/0x101"
        " 0x6609/0/0x0->0x6609/112/0x101 0x660e/5/0x0->0x660e/128/0x101"
        " 0x660f/0/0x0->0x660f/192/0x101 0x6610/0/0x7->0x6610/256/0x7"
        " 0x6702/0/0x0->0x6702/0/0x101 0x6702/40/0x0->0x6702/40/0x101"
        " 0x6801/64/0x0->0x6801/64/0x101 0x6801/128/0x0->0x6801/128/0x101"
        " 0x6705/0/0x0->0x6705/128/0x101 0x6706/0/0x0->0x6706/128/0x101 |"
        " 0x2/0/0x0:104 kept 0x3/128/0x0:104 kept 0x6801/56/0x0:104 kept"
        " 0x6702/256/0x0:104 kept 0x6611/0/0x0:104 kept 0x8004/0/0x0:104 kept\n"
        "hashAlg 0x1 | 0x0->0x0 0x1->0x1 0x8003->0x8003 0x8004->0x8004 0x800c->0x800c"
        " 0x800d->0x800d 0x800e->0x800e | 0x2:104 kept 0x8005:104 kept 0x800b:104 kept"
        " 0x800f:104 kept\n"
        "threadLimit 0x8 | 0x0->0x8 0x1->0x1 0x10->0x10 0x11->0x10 0xffffffff->0x10 |\n"
        "threadBufferSize 0x40000 | 0x0->0x8000 0x1->0x1 0x40000000->0x40000000"
        " 0x40000001->0x40000000 0xffffffff->0x40000000 |\n";
    for (ZT_ARCHIVE_TYPE type : kAllTypes) {
        SCOPED_TRACE(type);
        EXPECT_EQ(cvtest::renderOptionTable(rows, [&] { return ArchiveOptions::create(type); }),
                  expected);
    }
}

TEST(ArchiveOptions, FactoryAnswersEveryInterfaceOfTheChain) {
    ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtObject* self = options->getInterface(ZT_IID_ARCHIVE_OPTIONS);
    ASSERT_NE(self, nullptr);
    for (u32 id : {5u, 53u, 70u, 72u, 105u, 35u, 44u})
        EXPECT_EQ(options->getInterface(id), self) << id;
    for (u32 id : {0u, 25u, 145u, 71u, 1000u}) EXPECT_EQ(options->getInterface(id), nullptr) << id;
    EXPECT_NE(dynamic_cast<ZtPersistMemory*>(options->getInterface(35)), nullptr);
    EXPECT_NE(dynamic_cast<ZtSignatureList*>(options->getInterface(44)), nullptr);
}

TEST(ArchiveOptions, TempPathIsAnExistingFolderOrTheSystemTemporaryFolder) {
    cvtest::TempDir dir;
    cvtest::ScopedEnv tmp("TMPDIR", dir.path());
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    EXPECT_EQ(ZtString(options->getTempPath()).toUtf8(), dir.path());
    std::string file = dir.path() + "/file";
    cvtest::writeFile(file, "x");
    struct Case {
        ZtString path;
        bool isNull;
        std::string expected;
    };
    const Case cases[] = {
        {ZtString(L"/"), false, "/"},
        {ZtString(file.data(), static_cast<u32>(file.size()), 0), false, dir.path()},
        {ZtString(L"/no/such/folder"), false, dir.path()},
        {ZtString(), true, dir.path()},
        {ZtString(L"\xD800"), false, dir.path()},  // no file-system name can be made of it
    };
    for (const Case& c : cases) {
        options->setTempPath(L"/");
        options->setTempPath(c.isNull ? nullptr : c.path.c_str());
        EXPECT_EQ(ZtString(options->getTempPath()).toUtf8(), c.expected) << c.path.toUtf8();
    }
}

TEST(ArchiveOptions, SelfExtractorReferencesAreSharedAndSurviveReset) {
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    EXPECT_FALSE(options->getSfxEngine());
    ZtPtr<FakeSfxEngine> engine(ztNew<FakeSfxEngine>());
    ZtPtr<FakeSfxOptions> sfx(ztNew<FakeSfxOptions>());
    options->setSfxEngine(engine.get(), sfx.get());
    options->setSfxEngine(engine.get(), sfx.get());  // the held objects again
    EXPECT_EQ(engine->getRefCount(), 2);
    options->setOuterComment(L"outer");
    options->addSignature(fakeCertificate("01").get(), ZT_HASH_SHA1, nullptr, 0);
    options->reset(ZT_ARCHIVE_GZIP);
    EXPECT_EQ(options->getSfxEngine().get(), engine.get());
    EXPECT_EQ(options->getSfxOptions().get(), sfx.get());
    EXPECT_STREQ(options->getOuterComment(), L"outer");
    EXPECT_EQ(options->getSignatureCount(), 0u);
    options->setSfxEngine(nullptr, sfx.get());
    EXPECT_FALSE(options->getSfxEngine());
    EXPECT_EQ(engine->getRefCount(), 1);
}

// ---- Record -------------------------------------------------------------------------------------

TEST(ArchiveOptions, GoldenSixtyByteRecord) {
    // Both strings empty: a copy of a source that reports an empty temp path (the copy takes it
    // without a folder check) and answers nothing beyond interface 5.
    auto inner = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    ZtPtr<LimitedOptions> source(ztNew<LimitedOptions>(inner, std::set<u32>{5}, L""));
    auto options = ArchiveOptions::create(source.get());
    EXPECT_EQ(options->sizeMax(0), 60u);
    EXPECT_EQ(cvtest::toHex(saveRecord(*options)),
              "04"  // version
              "00"
              "00"
              "05"
              "00"                // archive date, authentication, extra data, file wipe
              "01000000"          // flags
              "00"                // format option
              "ffffffff00000000"  // item limit
              "ffffffffffffffff"  // item size limit
              "ffffffffffffffff"  // segment size
              "0000"              // temp path
              "000000000000"      // central directory: Store
              "0000"
              "0000"
              "0000"        // encryption method, key length, flags
              "0100"        // hash algorithm
              "0000"        // time-stamp URL
              "08000000"    // thread limit
              "00000400");  // thread buffer size
}

TEST(ArchiveOptions, GoldenRecordOfTheDefaults) {
    cvtest::ScopedEnv tmp("TMPDIR", "/tmp");
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    EXPECT_EQ(options->sizeMax(0), 68u);
    EXPECT_EQ(cvtest::toHex(saveRecord(*options)),
              "040000050001000000"
              "00"
              "ffffffff00000000"
              "ffffffffffffffff"
              "ffffffffffffffff"
              "0800"
              "2f0074006d007000"  // "/tmp"
              "000000000000"
              "000000000000"
              "0100"
              "0000"
              "08000000"
              "00000400");
}

TEST(ArchiveOptions, RoundTripsEveryFieldWithCharactersAboveFFFF) {
    NonDefault nd;
    ASSERT_EQ(ZtString(nd.options->getTempPath()), nd.tempPath);
    std::vector<u8> record = saveRecord(*nd.options);
    // 60 bytes, and 2 per UTF-16 unit of both strings: U+1F600 and U+10000 take two each.
    u32 units =
        ztPersistStringUnits(nd.tempPath) + ztPersistStringUnits(nd.options->getTimestampURL());
    EXPECT_EQ(record.size(), 60u + 2 * units);
    EXPECT_EQ(nd.options->sizeMax(0), record.size());

    auto back = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    back->addSignature(fakeCertificate("01").get(), ZT_HASH_SHA1, nullptr, 0);
    EXPECT_EQ(back->load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    EXPECT_EQ(describe(*back), describe(*nd.options));
    EXPECT_STREQ(back->getTimestampURL(),
                 L"https://user:secret@tsa.example/\U0001F600?x=\U00010000");
    EXPECT_EQ(back->getSignatureCount(), 0u);  // loading clears the signers
    EXPECT_EQ(saveRecord(*back), record);
}

TEST(ArchiveOptions, OlderVersionsKeepTheFieldsTheyLack) {
    NonDefault nd;
    std::vector<u8> v4 = saveRecord(*nd.options);
    const u32 tempBytes = ztPersistStringSize(nd.tempPath);
    const u32 endV1 = 34 + tempBytes, endV2 = endV1 + 14;
    const u32 endV3 = endV2 + ztPersistStringSize(nd.options->getTimestampURL());
    struct Case {
        u8 version;
        u32 length;
        bool compression, url, threads;  // whether the load takes them
    };
    const Case cases[] = {
        {1, endV1, false, false, false},       {2, endV2, true, false, false},
        {3, endV3, true, true, false},         {4, u32(v4.size()), true, true, true},
        {9, u32(v4.size()), true, true, true},  // later versions read as 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        std::vector<u8> record(v4.begin(), v4.begin() + c.length);
        record[0] = c.version;
        auto fresh = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        fresh->setTimestampURL(L"http://kept");
        EXPECT_EQ(fresh->load(record.data(), c.length, 0), c.length);
        EXPECT_EQ(fresh->getFlags(), 0x15u);
        EXPECT_EQ(ZtString(fresh->getTempPath()), nd.tempPath);
        u16 level = 0;
        EXPECT_EQ(fresh->getCompressMethodID(&level, nullptr),
                  c.compression ? ZT_COMPRESS_BZIP2 : ZT_COMPRESS_STORE);
        EXPECT_EQ(fresh->getHashAlg(), c.compression ? ZT_HASH_SHA256 : ZT_HASH_ALG(1));
        EXPECT_EQ(fresh->getEncryptMethod(nullptr, nullptr), c.compression ? 0x6610u : 0u);
        EXPECT_EQ(ZtString(fresh->getTimestampURL()) == L"http://kept", !c.url);
        EXPECT_EQ(fresh->getThreadLimit(), c.threads ? 3u : 8u);
        EXPECT_EQ(fresh->getThreadBufferSize(), c.threads ? 0x12345u : 0x40000u);
    }
    // Version 0 holds nothing beyond its version byte.
    auto fresh = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    const std::string before = describe(*fresh);
    const u8 zero[] = {0, 0xAA, 0xBB};
    EXPECT_EQ(fresh->load(zero, 3, 0), 1u);
    EXPECT_EQ(describe(*fresh), before);
}

TEST(ArchiveOptions, ShortOrGarbledRecordsAre104) {
    NonDefault nd;
    std::vector<u8> record = saveRecord(*nd.options);
    for (u32 length = 1; length < record.size(); ++length) {
        auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        // A copy of exactly `length` bytes lets the address checker see any read beyond it.
        std::vector<u8> shortRecord(record.begin(), record.begin() + length);
        EXPECT_EQ(errorCode([&] { options->load(shortRecord.data(), length, 0); }), 104u) << length;
    }
    // A temp path length beyond the record.
    std::vector<u8> lying = record;
    lying[34] = 0xFF;
    lying[35] = 0xFF;
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    EXPECT_EQ(errorCode([&] { options->load(lying.data(), u32(lying.size()), 0); }), 104u);
    EXPECT_EQ(errorCode([&] { options->load(nullptr, 60, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { options->load(record.data(), 0, 0); }), 102u);
}

TEST(ArchiveOptions, SaveChecksItsBuffer) {
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    std::vector<u8> out(options->sizeMax(0));
    EXPECT_EQ(errorCode([&] { options->save(nullptr, 100, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { options->save(out.data(), 0, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { options->save(out.data(), u32(out.size()) - 1, 0); }), 104u);
    EXPECT_EQ(options->save(out.data(), u32(out.size()), 0), out.size());
}

// A record may hold any thread count and buffer size; the setters' bounds hold after a load, so a
// stored 0 or 4 GiB never reaches the writer's threads and buffers.
TEST(ArchiveOptions, LoadedThreadSettingsStayInBounds) {
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    std::vector<u8> record = saveRecord(*options);
    const size_t at = record.size() - 8;
    struct Case {
        u32 threads, buffer, expectThreads, expectBuffer;
    };
    for (Case c : {Case{0, 0, 8, 0x8000}, Case{0xFFFFFFFF, 0xFFFFFFFF, 16, 0x40000000},
                   Case{16, 0x40000000, 16, 0x40000000}, Case{1, 1, 1, 1}}) {
        ztPutLE32(record.data() + at, c.threads);
        ztPutLE32(record.data() + at + 4, c.buffer);
        options->load(record.data(), u32(record.size()), 0);
        EXPECT_EQ(options->getThreadLimit(), c.expectThreads);
        EXPECT_EQ(options->getThreadBufferSize(), c.expectBuffer);
    }
}

// ---- Copy rules ---------------------------------------------------------------------------------

TEST(ArchiveOptions, CopyTakesWhatTheSourceAnswers) {
    NonDefault nd;
    ZtPtr<FakeSfxEngine> engine(ztNew<FakeSfxEngine>());
    nd.options->setSfxEngine(engine.get(), nullptr);
    nd.options->setOuterComment(L"not copied");
    auto a = fakeCertificate("a"), b = fakeCertificate("b");
    nd.options->addSignature(b.get(), ZT_HASH_SHA512, nullptr, 0);
    nd.options->addSignature(a.get(), ZT_HASH_MD5, nullptr, 0);
    // File wipe and format option as a record left them: beyond the setters' ranges.
    std::vector<u8> record = saveRecord(*nd.options);
    record[4] = 9;
    record[9] = 7;
    nd.options->load(record.data(), u32(record.size()), 0);
    nd.options->addSignature(b.get(), ZT_HASH_SHA512, nullptr, 0);
    nd.options->addSignature(a.get(), ZT_HASH_MD5, nullptr, 0);

    const std::string full = describe(*nd.options);
    const std::string defaults = describe(*ArchiveOptions::create(ZT_ARCHIVE_ZIP));
    auto line = [](const std::string& text, const char* key) {
        size_t at = text.find(std::string(key) + "=");
        return text.substr(at, text.find('\n', at) - at);
    };
    struct Case {
        std::set<u32> ids;
        bool cd, url, threads;
    };
    const Case cases[] = {
        {{5}, false, false, false},       {{5, 53}, true, false, false},
        {{5, 53, 70}, true, true, false}, {{5, 53, 70, 72}, true, true, true},
        {{5, 72}, false, false, true},
    };
    for (const Case& c : cases) {
        ZtPtr<LimitedOptions> source(ztNew<LimitedOptions>(nd.options, c.ids, L"/no/folder/check"));
        auto copy = ArchiveOptions::create(source.get());
        const std::string got = describe(*copy);
        for (const char* key :
             {"date", "auth", "extra", "wipe", "flags", "format", "items", "itemSize", "segment"})
            EXPECT_EQ(line(got, key), line(full, key));
        EXPECT_STREQ(copy->getTempPath(), L"/no/folder/check");
        for (const char* key : {"cdMethod", "cdEncrypt", "hash"})
            EXPECT_EQ(line(got, key), line(c.cd ? full : defaults, key)) << key;
        EXPECT_EQ(line(got, "url"), line(c.url ? full : defaults, "url"));
        for (const char* key : {"threads", "buffer"})
            EXPECT_EQ(line(got, key), line(c.threads ? full : defaults, key)) << key;
        EXPECT_EQ(copy->getSfxEngine().get(), engine.get());
        EXPECT_FALSE(copy->getSfxOptions());
        EXPECT_STREQ(copy->getOuterComment(), L"");
        ASSERT_EQ(copy->getSignatureCount(), 2u);
        u16 hash = 0;
        EXPECT_EQ(copy->getSignature(0, &hash, nullptr).get(), b.get());
        EXPECT_EQ(hash, ZT_HASH_SHA512);
        EXPECT_EQ(copy->getSignature(1, &hash, nullptr).get(), a.get());
        EXPECT_EQ(hash, ZT_HASH_MD5);
    }
}

TEST(ArchiveOptions, CopyRefusesWhatTheSettersRefuse) {
    EXPECT_EQ(errorCode([] { ArchiveOptions::create(static_cast<ZtArchiveOptions*>(nullptr)); }),
              104u);
    // An encryption setting a record left behind that setEncryptMethod does not take.
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    std::vector<u8> record = saveRecord(*options);
    const size_t encrypt = 36 + ztPersistStringSize(options->getTempPath()) - 2 + 6;
    ztPutLE16(record.data() + encrypt, 2);  // AE-1: items only
    options->load(record.data(), u32(record.size()), 0);
    EXPECT_EQ(options->getEncryptMethod(nullptr, nullptr), 2u);
    EXPECT_EQ(errorCode([&] { ArchiveOptions::create(options.get()); }), 104u);
}

// ---- Time-stamp URL -----------------------------------------------------------------------------

TEST(ArchiveOptions, TimestampUrlIsShownWithoutUserNameOrPassword) {
    struct Case {
        const wchar_t* url;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"https://user:secret@tsa.example/tsr", L"https://***@tsa.example/tsr"},
        {L"http://user@tsa.example:8080", L"http://***@tsa.example:8080"},
        {L"https://tsa.example/a@b", L"https://***@b"},  // an '@' in the path hides it too
        {L"https://u:p/w?#@tsa.example/", L"https://***@tsa.example/"},
        {L"user:secret@tsa.example/x", L"***@tsa.example/x"},
        {L"tsa.example/x?u=http://a:b@c", L"***@c"},
        {L"https://tsa.example/tsr", L"https://tsa.example/tsr"},
        {L"", L""},
        {nullptr, L""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ztMaskTimestampURL(c.url).c_str(), c.shown) << (c.url ? c.url : L"null");

    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    options->setTimestampURL(L"https://user:secret@tsa.example/");
    EXPECT_STREQ(options->getTimestampURL(), L"https://user:secret@tsa.example/");
    options->setTimestampURL(options->getTimestampURL());  // its own text
    EXPECT_STREQ(options->getTimestampURL(), L"https://user:secret@tsa.example/");
    options->setTimestampURL(nullptr);
    EXPECT_STREQ(options->getTimestampURL(), L"");
}

TEST(ArchiveOptions, SignerFaceForwardsToTheList) {
    auto options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    auto* signers = dynamic_cast<ZtSignatureList*>(options->getInterface(ZT_IID_SIGNATURE_LIST));
    ASSERT_NE(signers, nullptr);
    auto a = fakeCertificate("a");
    EXPECT_EQ(signers->addSignature(a.get(), ZT_HASH_SHA1, nullptr, 0), 1u);
    EXPECT_EQ(signers->addSignature(a.get(), ZT_HASH_SHA1, nullptr, 0), 1u);
    EXPECT_EQ(errorCode([&] { signers->addSignature(a.get(), 0x8005, nullptr, 0); }), 104u);
    EXPECT_EQ(options->getSignatureCount(), 1u);
    signers->removeSignature(0);
    EXPECT_EQ(options->getSignatureCount(), 0u);
}

}  // namespace

}  // namespace archive_options_test
}  // namespace
