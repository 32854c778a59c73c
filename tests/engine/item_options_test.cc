/*
 * Pins down how ItemOptions starts, which values its setters take, change or refuse, and how the
 * settings survive saving, loading and copying. A table run for the listed archive types covers
 * the plain settings, and single tests cover the relative path, the recipients and the interface
 * ids. The record tests build one object with changed settings, save it, and load the bytes whole,
 * cut short, patched or under another version number. Objects are compared through describe(),
 * which leaves out recipients, signatures and the profile's description, so those are checked
 * separately.
 */
#include "engine/item_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/option_table.h"
#include "support/fake_certificate.h"
#include "support/test_support.h"

namespace {
namespace item_options_test {
namespace {

using cvtest::errorCode;
using cvtest::fakeCertificate;
using cvtest::OptionRow;
using cvtest::pack3;

// Makes the buffer as large as sizeMax() asks, then cuts it to the count save() returns, so that
// comparing sizes or bytes sees only what was written.
std::vector<u8> saveRecord(ZtPersistMemory& options) {
    std::vector<u8> record(options.sizeMax(0));
    u32 n = options.save(record.data(), static_cast<u32>(record.size()), 0);
    record.resize(n);
    return record;
}

// A null text becomes "(null)", which keeps it apart from an empty one in the comparisons.
std::string utf8(const wchar_t* text) { return text ? ZtString(text).toUtf8() : "(null)"; }
// The length is passed on, and 65001 is the code page number of UTF-8.
ZtString fromUtf8(const std::string& text) {
    return ZtString(text.data(), static_cast<u32>(text.size()), 65001);
}

// Gives an empty string when getcwd fails, which includes a path that does not fit in the buffer.
std::string currentFolder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// What the record of `o` holds (and the profile's name), one field a line.
std::string describe(ZtItemOptions& o) {
    u16 level = 0, compressOptions = 0;
    u32 keyLength = 0, flags = 0;
    // The method is returned while the other two values come back through the pointers; they are
    // packed into one number so that each trio makes a single line.
    ZT_COMPRESS_METHOD method = o.getCompressMethodID(&level, &compressOptions);
    ZT_ENCRYPT_METHOD encrypt = o.getEncryptMethod(&keyLength, &flags);
    std::string text;
    auto add = [&](const char* name, u64 value) {
        text += std::string(name) + "=" + cvtest::hexText(value) + "\n";
    };
    add("auth", o.getAuthMethod());
    add("attributeMask", o.getAttributeMask());
    add("attributeAdd", o.getAttributeAdd());
    add("content", o.getContentType());
    add("encrypt", pack3(encrypt, keyLength, flags));
    add("optionFlags", o.getOptionFlags());
    add("eol", o.getEOLMode());
    add("nameConvert", o.getNameConvert());
    add("overwrite", o.getOverwrite());
    add("process", o.getProcessMode());
    add("saveActions", o.getSaveActions());
    add("timeMask", o.getTimeMask());
    add("pathStorage", o.getPathStorage());
    add("compress", pack3(method, level, compressOptions));
    ZtPtr<ZtCompressProfile> profile = o.getCompressProfile();
    // Only the name stands for the profile here, so two profiles that differ elsewhere give the
    // same text.
    text += "profile=" + (profile ? utf8(profile->getName()) : std::string("none")) + "\n";
    text += "relative=" + utf8(o.getRelativePath()) + "\n";
    return text;
}

const ZT_ARCHIVE_TYPE kAllTypes[] = {
    ZT_ARCHIVE_ZIP,     ZT_ARCHIVE_BZIP2,  ZT_ARCHIVE_GZIP,        ZT_ARCHIVE_TAR_V7,
    ZT_ARCHIVE_TAR_PAX, ZT_ARCHIVE_RAR,    ZT_ARCHIVE_ZIP_LOCAL,   ZT_ARCHIVE_7Z,
    ZT_ARCHIVE_OPENPGP, ZT_ARCHIVE_DETECT, ZT_ARCHIVE_TAR_IN_GZIP, ZT_ARCHIVE_TAR_IN_BZIP2,
};

// The compression each archive type starts with; everything else is the same for all types.
std::string compressDefault(ZT_ARCHIVE_TYPE type) {
    // The text has the form the option table prints for packed values: method, level and options.
    // ZIP and GZIP start with method 8 at level 5, BZIP2 with method 12 at level 9, the rest with
    // zeros.
    switch (type) {
        case ZT_ARCHIVE_ZIP:
        case ZT_ARCHIVE_GZIP: return "0x8/5/0x0";
        case ZT_ARCHIVE_BZIP2: return "0xc/9/0x0";
        default: return "0x0/0/0x0";
    }
}

// ---- Defaults and setters -----------------------------------------------------------------------

TEST(ItemOptions, DefaultsAndSettersTable) {
    using O = ItemOptions;
    // A row holds a name, a getter, a setter, the values to be taken, the values to be refused
    // and, for packed values, a function that prints them. The two value lists become the second
    // and third parts of the row's line in the expected text below.
    const std::vector<OptionRow<O>> rows = {
        {"authMethod",
         [](O& o) { return o.getAuthMethod(); },
         [](O& o, u64 v) { o.setAuthMethod(static_cast<u16>(v)); },
         {2, 0x1FF},
         {}},
        {"attributeMask",
         [](O& o) { return o.getAttributeMask(); },
         [](O& o, u64 v) { o.setAttributeMask(static_cast<u32>(v)); },
         {0, 0x1FF0000},
         {}},
        {"attributeAdd",
         [](O& o) { return o.getAttributeAdd(); },
         [](O& o, u64 v) { o.setAttributeAdd(static_cast<u32>(v)); },
         {0x20},
         {}},
        {"contentType",
         [](O& o) { return o.getContentType(); },
         [](O& o, u64 v) { o.setContentType(ZT_CONTENT_TYPE(v)); },
         {0, 1, 2},
         {3, 0xFFFFFFFF}},
        {"encryption",
         [](O& o) {
             u32 k = 0, f = 0;
             u64 m = o.getEncryptMethod(&k, &f);
             return pack3(m, k, f);
         },
         [](O& o, u64 v) {
             // Undoes the packing: the method lies above bit 32, the key length in bits 16 to 31,
             // the flags in bits 0 to 15. The expected text shows what the setter fills in: 0x6603
             // with length 0 reads back as 168 bits, and zero flags become 0x4101 once a method is
             // set, while the 5 in 2/128/5 stays. A length that does not fit is either replaced,
             // as 9 by 56 for 0x6601, or refused, as 100 for method 2.
             o.setEncryptMethod(ZT_ENCRYPT_METHOD(v >> 32), (v >> 16) & 0xFFFF, v & 0xFFFF);
         },
         {pack3(0, 0, 0), pack3(1, 0, 0), pack3(2, 0, 0), pack3(2, 128, 5), pack3(3, 192, 0),
          pack3(3, 256, 0), pack3(0x6601, 9, 0), pack3(0x6603, 0, 0), pack3(0x6609, 0, 0),
          pack3(0x660E, 0, 0), pack3(0x660F, 0, 0), pack3(0x6610, 0, 7), pack3(0x6702, 64, 0),
          pack3(0x6801, 40, 0), pack3(0x6705, 0, 0), pack3(0x6706, 0, 0)},
         {pack3(2, 100, 0), pack3(3, 64, 0), pack3(0x6801, 56, 0), pack3(0x6702, 192, 0),
          pack3(4, 0, 0), pack3(0x6611, 0, 0)},
         cvtest::showPacked3},
        {"optionFlags",
         [](O& o) { return o.getOptionFlags(); },
         [](O& o, u64 v) { o.setOptionFlags(static_cast<u16>(v)); },
         {0, 0xFFFF},
         {}},
        {"eolMode",
         [](O& o) { return o.getEOLMode(); },
         [](O& o, u64 v) { o.setEOLMode(ZT_EOL(v)); },
         {1, 4, 10},
         {11, 0xFFFFFFFF}},
        {"nameConvert",
         [](O& o) { return o.getNameConvert(); },
         [](O& o, u64 v) { o.setNameConvert(ZT_NAME_CONVERT(v)); },
         {1, 2},
         {3}},
        {"overwrite",
         [](O& o) { return o.getOverwrite(); },
         [](O& o, u64 v) { o.setOverwrite(ZT_OVERWRITE(v)); },
         {0, 1, 2, 3, 4, 6},
         {5, 7, 0xFF}},
        {"processMode",
         [](O& o) { return o.getProcessMode(); },
         [](O& o, u64 v) { o.setProcessMode(ZT_PROCESS_MODE(v)); },
         {1, 2},
         {3}},
        {"saveActions",
         [](O& o) { return o.getSaveActions(); },
         [](O& o, u64 v) { o.setSaveActions(static_cast<u16>(v)); },
         {2, 4, 0x104},
         {}},
        {"timeMask",
         [](O& o) { return o.getTimeMask(); },
         [](O& o, u64 v) { o.setTimeMask(static_cast<u16>(v)); },
         {0, 0x1FF},
         {}},
        {"pathStorage",
         [](O& o) { return o.getPathStorage(); },
         [](O& o, u64 v) { o.setPathStorage(static_cast<u32>(v)); },
         {0, 3},
         {4}},
        {"compression",
         [](O& o) {
             u16 l = 0, opt = 0;
             u64 m = o.getCompressMethodID(&l, &opt);
             return pack3(m, l, opt);
         },
         [](O& o, u64 v) {
             // Nothing is refused here; the level is brought into the method's range instead.
             // Method 12 turns level 10 into 9, method 98 turns 20 into 16, method 9 turns 0 into
             // 5, and method 0 drops its level 9.
             o.setCompressMethod(ZT_COMPRESS_METHOD(v >> 32), (v >> 16) & 0xFFFF, v & 0xFFFF);
         },
         {pack3(0, 9, 0), pack3(9, 0, 0), pack3(12, 10, 0), pack3(14, 0, 0), pack3(98, 20, 0)},
         {},
         cvtest::showPacked3},
    };
    for (ZT_ARCHIVE_TYPE type : kAllTypes) {
        SCOPED_TRACE(type);
        // A line reads: name and default, then each value set with what was read back, then each
        // refused value with its error code and "kept" for the setting left as it was. So
        // 0x1ff->0xff under authMethod shows that only the low eight bits are stored, and
        // 0x104->0x4 under saveActions shows the same.
        const std::string expected =
            "authMethod 0x0 | 0x2->0x2 0x1ff->0xff |\n"
            "attributeMask 0xffffffff | 0x0->0x0 0x1ff0000->0x1ff0000 |\n"
            "attributeAdd 0x0 | 0x20->0x20 |\n"
            "contentType 0x2 | 0x0->0x0 0x1->0x1 0x2->0x2 | 0x3:104 kept 0xffffffff:104 kept\n"
            "encryption 0x0/0/0x0 | 0x0/0/0x0->0x0/0/0x0 0x1/0/0x0->0x1/96/0x4101"
            " 0x2/0/0x0->0x2/0/0x4101 0x2/128/0x5->0x2/128/0x5 0x3/192/0x0->0x3/192/0x4101"
            " 0x3/256/0x0->0x3/256/0x4101 0x6601/9/0x0->0x6601/56/0x4101"
            " 0x6603/0/0x0->0x6603/168/0x4101 0x6609/0/0x0->0x6609/112/0x4101"
            " 0x660e/0/0x0->0x660e/128/0x4101 0x660f/0/0x0->0x660f/192/0x4101"
            " 0x6610/0/0x7->0x6610/256/0x7 0x6702/64/0x0->0x6702/64/0x4101"
            " 0x6801/40/0x0->0x6801/40/0x4101 0x6705/0/0x0->0x6705/128/0x4101"
            " 0x6706/0/0x0->0x6706/128/0x4101 | 0x2/100/0x0:104 kept 0x3/64/0x0:104 kept"
            " 0x6801/56/0x0:104 kept 0x6702/192/0x0:104 kept 0x4/0/0x0:104 kept"
            " 0x6611/0/0x0:104 kept\n"
            "optionFlags 0x3 | 0x0->0x0 0xffff->0xffff |\n"
            "eolMode 0x0 | 0x1->0x1 0x4->0x4 0xa->0xa | 0xb:104 kept 0xffffffff:104 kept\n"
            "nameConvert 0x0 | 0x1->0x1 0x2->0x2 | 0x3:104 kept\n"
            "overwrite 0x4 | 0x0->0x0 0x1->0x1 0x2->0x2 0x3->0x3 0x4->0x4 0x6->0x6 |"
            " 0x5:104 kept 0x7:104 kept 0xff:104 kept\n"
            "processMode 0x0 | 0x1->0x1 0x2->0x2 | 0x3:104 kept\n"
            "saveActions 0x0 | 0x2->0x2 0x4->0x4 0x104->0x4 |\n"
            "timeMask 0x7 | 0x0->0x0 0x1ff->0xff |\n"
            "pathStorage 0x1 | 0x0->0x0 0x3->0x3 | 0x4:104 kept\n"
            "compression " +
            compressDefault(type) +
            " | 0x0/9/0x0->0x0/0/0x0 0x9/0/0x0->0x9/5/0x0 0xc/10/0x0->0xc/9/0x0"
            " 0xe/0/0x0->0xe/0/0x0 0x62/20/0x0->0x62/16/0x0 |\n";
        // The lambda lets the table make options of the type under test, so the defaults it prints
        // belong to that type.
        EXPECT_EQ(cvtest::renderOptionTable(rows, [&] { return ItemOptions::create(type); }),
                  expected);
    }
}

TEST(ItemOptions, FactoryGivesTheDefaultsAndAnswersItsFaces) {
    ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    EXPECT_EQ(utf8(options->getRelativePath()), currentFolder() + "/");
    EXPECT_FALSE(options->getCompressProfile());
    EXPECT_FALSE(options->getRecipientList());
    EXPECT_EQ(options->getSignatureCount(), 0u);
    // The object's own id gives the pointer that the other ids are compared with: those it answers
    // must lead to the same object, the others to null.
    ZtObject* self = options->getInterface(ZT_IID_ITEM_OPTIONS);
    for (u32 id : {25u, 145u, 35u, 44u}) EXPECT_EQ(options->getInterface(id), self) << id;
    for (u32 id : {5u, 105u, 53u}) EXPECT_EQ(options->getInterface(id), nullptr) << id;
}

// Setting the path also resolves it: links are followed, repeated slashes shrink to one, and
// exactly one slash ends it.
TEST(ItemOptions, RelativePathIsAbsoluteAndEndsInSlash) {
    cvtest::TempDir dir;
    ::mkdir((dir.path() + "/sub").c_str(), 0700);
    ::symlink((dir.path() + "/sub").c_str(), (dir.path() + "/link").c_str());
    struct Case {
        std::string path;
        std::string expected;
    };
    // Since links are resolved, the first two rows hold only while the temporary folder's own path
    // has none in it. The root row guards against a second slash being added, and a folder that is
    // missing under an existing one is still accepted.
    const Case cases[] = {
        {dir.path(), dir.path() + "/"},
        {dir.path() + "/", dir.path() + "/"},
        {dir.path() + "/sub//", dir.path() + "/sub/"},
        {dir.path() + "/link", dir.path() + "/sub/"},
        {dir.path() + "/missing/", dir.path() + "/missing/"},  // a folder that has gone
        {"/", "/"},
    };
    auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    for (const Case& c : cases) {
        options->setRelativePath(fromUtf8(c.path).c_str());
        EXPECT_EQ(utf8(options->getRelativePath()), c.expected) << c.path;
    }
    // Null clears the path to an empty text, not to a null pointer; only reset() brings the
    // current folder back.
    options->setRelativePath(nullptr);
    EXPECT_STREQ(options->getRelativePath(), L"");
    options->reset(ZT_ARCHIVE_TAR_V7);
    EXPECT_EQ(utf8(options->getRelativePath()), currentFolder() + "/");
}

TEST(ItemOptions, RecipientsGoToTheRecipientStore) {
    auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    auto certificate = fakeCertificate("01");
    // Without a recipient store there is nowhere to put the certificate, which gives 103. Once a
    // store is set, a null certificate gives 104 instead.
    EXPECT_EQ(errorCode([&] { options->addRecipient(certificate.get(), 6); }), 103u);
    auto store = cvtest::fakeCertificateStore();
    options->setRecipientList(store.get());
    EXPECT_EQ(errorCode([&] { options->addRecipient(nullptr, 6); }), 104u);
    options->addRecipient(certificate.get(), 6);
    ASSERT_EQ(store->added.size(), 1u);
    EXPECT_EQ(store->added[0].first.get(), certificate.get());
    EXPECT_EQ(store->added[0].second, 6u);
    EXPECT_EQ(options->getRecipientList().get(), store.get());
    options->reset(ZT_ARCHIVE_ZIP);
    EXPECT_FALSE(options->getRecipientList());
    // Only the test's own reference is left, so reset() released the one the options held.
    EXPECT_EQ(store->getRefCount(), 1);
}

// ---- Record -------------------------------------------------------------------------------------

TEST(ItemOptions, GoldenThirtyEightByteRecord) {
    auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // The default path is the folder the test runs in, so it is cleared to give the record the
    // same bytes and length everywhere.
    options->setRelativePath(nullptr);
    EXPECT_EQ(options->sizeMax(0), 38u);
    // Numbers are stored low byte first, so "0300" is 3. The fields before the profile size take
    // 32 bytes, and that size (4) and the path's length (2) bring the total to 38. The later tests
    // rely on these offsets.
    EXPECT_EQ(cvtest::toHex(saveRecord(*options)),
              "02"        // version
              "00"        // authentication method
              "ffffffff"  // attribute mask
              "00000000"  // attribute add
              "02"        // content type
              "0000"      // encryption method
              "0000"      // key length
              "0000"      // encryption flags
              "0300"      // option flags
              "00"
              "00"
              "04"  // end-of-line mode, name conversion, overwrite
              "00"
              "00"
              "07"            // process mode, save actions, time mask
              "01"            // path storage
              "080005000000"  // Deflate, level 5
              "00000000"      // no profile
              "0000");        // no relative path
}

// Every setting away from its default; the folder and the profile's name hold characters above
// U+FFFF.
struct NonDefault {
    // The order of the members matters: the folder's name is built from the directory, which must
    // exist first, and the directory is destroyed last.
    cvtest::TempDir dir;
    // The four bytes are one character in UTF-8 but two units in the record, so a count that mixes
    // up characters and units shows.
    std::string folder = dir.path() + "/rel\xF0\x9F\x98\x80";  // U+1F600
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);

    NonDefault() {
        ::mkdir(folder.c_str(), 0700);
        options->setAuthMethod(2);
        options->setAttributeMask(0x01FF0000);
        options->setAttributeAdd(0x20);
        options->setContentType(ZT_CONTENT_TEXT);
        options->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
        options->setOptionFlags(0x3035);
        options->setEOLMode(ZT_EOL_CRLF);
        options->setNameConvert(ZT_NAME_CONVERT(2));
        options->setOverwrite(ZT_OVERWRITE_NUMBER);
        options->setProcessMode(ZT_PROCESS_NEWER);
        options->setSaveActions(ZT_SAVE_ACTION_DELETE_IF_ENCRYPTED);
        options->setTimeMask(2);
        options->setPathStorage(3);
        options->setCompressMethod(ZT_COMPRESS_LZMA, 0, 0);
        ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
        profile->setName(L"Fotos \U00010000");
        profile->setDescription(L"\U0010FFFF");
        profile->setCompressMethod(ZtCompressMethod(ZT_COMPRESS_BZIP2));
        options->setCompressProfile(profile.get());
        options->setRelativePath(fromUtf8(folder).c_str());
    }
};

TEST(ItemOptions, RoundTripsEveryFieldWithCharactersAboveFFFF) {
    NonDefault nd;
    ASSERT_EQ(utf8(nd.options->getRelativePath()), nd.folder + "/");
    std::vector<u8> record = saveRecord(*nd.options);
    const u32 profileBytes = nd.options->getCompressProfile()->sizeMax(0);
    const u32 units = ztPersistStringUnits(nd.options->getRelativePath());
    // The path is one unit longer than its number of characters because U+1F600 takes a surrogate
    // pair in the record and a single wchar_t here. No closing zero is counted.
    EXPECT_EQ(units, ZtString(nd.options->getRelativePath()).getLength() + 1);  // one pair
    // The 38 bytes already include both length fields, so only the profile's bytes and two bytes
    // for each unit of the path are added.
    EXPECT_EQ(record.size(), 38u + profileBytes + 2 * units);
    EXPECT_EQ(ztGetLE32(record.data() + 32), profileBytes);

    // Starts from another archive type, with a recipient store and a signature in place, so that
    // the load has to overwrite the settings and drop both lists, neither of which the record
    // carries.
    auto back = ItemOptions::create(ZT_ARCHIVE_GZIP);
    back->setRecipientList(cvtest::fakeCertificateStore().get());
    back->addSignature(fakeCertificate("01").get(), ZT_HASH_SHA1, nullptr, 0);
    EXPECT_EQ(back->load(record.data(), u32(record.size()), 0), record.size());
    EXPECT_EQ(describe(*back), describe(*nd.options));
    // describe() gives only the profile's name, so the description, also above U+FFFF, is compared
    // here.
    EXPECT_STREQ(back->getCompressProfile()->getDescription(), L"\U0010FFFF");
    EXPECT_FALSE(back->getRecipientList());
    EXPECT_EQ(back->getSignatureCount(), 0u);
    EXPECT_EQ(saveRecord(*back), record);
}

TEST(ItemOptions, OlderAndUnknownVersions) {
    NonDefault nd;
    std::vector<u8> v2 = saveRecord(*nd.options);
    // Version 1 has no attribute add: the same record without bytes 6..9.
    std::vector<u8> v1(v2);
    // The version (1 byte), the authentication method (1) and the attribute mask (4) come first,
    // which puts the attribute add at bytes 6 to 9. The end of an erased range is not included,
    // hence 10.
    v1.erase(v1.begin() + 6, v1.begin() + 10);
    v1[0] = 1;
    auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setAttributeAdd(0x1234);
    EXPECT_EQ(options->load(v1.data(), u32(v1.size()), 0), v1.size());
    // Version 1 says nothing about this setting, so the value from before the load stays, while
    // the mask next to it is read from the record.
    EXPECT_EQ(options->getAttributeAdd(), 0x1234u);
    EXPECT_EQ(options->getAttributeMask(), 0x01FF0000u);
    EXPECT_EQ(utf8(options->getRelativePath()), nd.folder + "/");

    for (u8 version : {0, 3, 0xFF}) {
        std::vector<u8> record(v2);
        record[0] = version;
        auto o = ItemOptions::create(ZT_ARCHIVE_ZIP);
        o->setCompressProfile(ztCreateCompressProfile().get());
        o->setRecipientList(cvtest::fakeCertificateStore().get());
        o->addSignature(fakeCertificate("01").get(), ZT_HASH_SHA1, nullptr, 0);
        o->setTimeMask(1);
        // Of an unknown version only the version byte is consumed, hence the result 1 and no
        // error. The profile, recipients and signatures are still cleared, but plain settings are
        // left alone.
        EXPECT_EQ(o->load(record.data(), u32(record.size()), 0), 1u) << int(version);
        EXPECT_FALSE(o->getCompressProfile());
        EXPECT_FALSE(o->getRecipientList());
        EXPECT_EQ(o->getSignatureCount(), 0u);
        // The 1 is neither the default 7 nor the 2 in the record, so it proves that the time mask
        // was neither reset nor read.
        EXPECT_EQ(o->getTimeMask(), 1u);
    }
}

TEST(ItemOptions, ShortOrGarbledRecordsAre104) {
    NonDefault nd;
    std::vector<u8> record = saveRecord(*nd.options);
    // Tries every cut from the version byte alone up to one byte short. Length 0 is left out
    // because it gives another error, 102, checked further down.
    for (u32 length = 1; length < record.size(); ++length) {
        // The copy has exactly the shortened length, so the bytes that were cut off are not there
        // to be read by mistake.
        std::vector<u8> shortRecord(record.begin(), record.begin() + length);
        auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        EXPECT_EQ(errorCode([&] { options->load(shortRecord.data(), length, 0); }), 104u) << length;
    }
    struct Case {
        const char* what;
        std::vector<u8> record;
    };
    // Overwrites bytes in a fresh copy and keeps its length, so the bytes must fit between `at`
    // and the end of the record.
    auto patched = [&](size_t at, std::vector<u8> bytes) {
        std::vector<u8> r = record;
        std::copy(bytes.begin(), bytes.end(), r.begin() + at);
        return r;
    };
    // The path comes last: a two-byte length, then two bytes for each unit. Stepping back over
    // both from the end gives the place of the length field.
    const size_t pathAt =
        record.size() - 2 * ztPersistStringUnits(nd.options->getRelativePath()) - 2;
    std::vector<u8> badPath = record;
    badPath.resize(pathAt);
    // The first two bytes are the length, 4 bytes or two units. The units are 0xD800 and 0x78, the
    // letter x, so the first half of a pair has no second half.
    for (u8 b : {4, 0, 0x00, 0xD8, 0x78, 0}) badPath.push_back(b);  // a lone high surrogate
    std::vector<u8> deepMissing = record;
    deepMissing.resize(pathAt);
    // Several folders of this path are missing, unlike the single missing one that setRelativePath
    // accepts above, and here the load fails.
    const std::string missing = "/no/such/place/at/all";
    ZtString missingText(missing.c_str(), u32(missing.size()), 65001);
    deepMissing.resize(pathAt + ztPersistStringSize(missingText));
    // Taken after the resize, so it is exactly the room the saved string needs.
    u32 left = u32(deepMissing.size() - pathAt);
    ztSaveString(deepMissing.data() + pathAt, left, missingText);
    // The size that is one too large moves the start of the path by one byte. It adds 1 to the low
    // byte and writes zeros into the upper two, so the profile must stay below 65536 bytes and its
    // low byte below 0xFF. The path length 0x7FFE is 32766, an even number, so it fails for its
    // size and not for splitting a unit.
    const Case cases[] = {
        {"profile size beyond the record", patched(32, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"profile size one too large", patched(32, {u8(record[32] + 1), record[33], 0, 0})},
        {"path length beyond the record", patched(pathAt, {0xFE, 0x7F})},
        {"path no file name can be made of", badPath},
        {"path under folders that do not exist", deepMissing},
    };
    for (const Case& c : cases) {
        auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        EXPECT_EQ(errorCode([&] { options->load(c.record.data(), u32(c.record.size()), 0); }), 104u)
            << c.what;
    }
    auto options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // A null buffer or a length of 0 gives 102, for load and save alike; a buffer that is there
    // but too small for the record gives 104.
    EXPECT_EQ(errorCode([&] { options->load(nullptr, 38, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { options->load(record.data(), 0, 0); }), 102u);
    std::vector<u8> out(options->sizeMax(0));
    EXPECT_EQ(errorCode([&] { options->save(nullptr, 38, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { options->save(out.data(), 0, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { options->save(out.data(), u32(out.size() - 1), 0); }), 104u);
}

// ---- Copy rules ---------------------------------------------------------------------------------

TEST(ItemOptions, CopyTakesEverySettingAndSharesProfileAndRecipients) {
    NonDefault nd;
    auto store = cvtest::fakeCertificateStore();
    nd.options->setRecipientList(store.get());
    auto a = fakeCertificate("a"), b = fakeCertificate("b");
    // Signed by b first and then by a, so that a copy which sorted or reversed the list would
    // show.
    nd.options->addSignature(b.get(), ZT_HASH_SHA384, nullptr, 0);
    nd.options->addSignature(a.get(), ZT_HASH_SHA1, nullptr, 0);

    // The cast selects the create() that copies from an interface, not the one that takes an
    // archive type.
    auto copy = ItemOptions::create(static_cast<ZtItemOptions*>(nd.options.get()));
    EXPECT_EQ(describe(*copy), describe(*nd.options));
    // Profile and recipient store are compared by address: the copy refers to the same objects, so
    // a change made inside one of them is seen through both options.
    EXPECT_EQ(copy->getCompressProfile().get(), nd.options->getCompressProfile().get());
    EXPECT_EQ(copy->getRecipientList().get(), store.get());
    ASSERT_EQ(copy->getSignatureCount(), 2u);
    u16 hash = 0;
    EXPECT_EQ(copy->getSignature(0, &hash, nullptr).get(), b.get());
    EXPECT_EQ(hash, ZT_HASH_SHA384);
    EXPECT_EQ(copy->getSignature(1, &hash, nullptr).get(), a.get());
    // The copy is its own object from here on.
    copy->setTimeMask(4);
    // Emptying the copy's signature list must leave the source with its two, so the list itself is
    // not shared, unlike the recipient store.
    copy->clearSignatureList();
    EXPECT_EQ(nd.options->getTimeMask(), 2u);
    EXPECT_EQ(nd.options->getSignatureCount(), 2u);

    // A cleared relative path stays cleared.
    nd.options->setRelativePath(nullptr);
    // New options would start with the current folder as their path, so the copy has to take over
    // the empty text as a setting of its own.
    auto cleared = ItemOptions::create(static_cast<ZtItemOptions*>(nd.options.get()));
    EXPECT_STREQ(cleared->getRelativePath(), L"");
    EXPECT_EQ(errorCode([] { ItemOptions::create(static_cast<ZtItemOptions*>(nullptr)); }), 104u);
}

}  // namespace

}  // namespace item_options_test
}  // namespace
