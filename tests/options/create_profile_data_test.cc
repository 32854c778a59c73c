/*
 * Checks CreateProfileData, which holds the settings for creating an archive, in three roles:
 * resetting to defaults, loading from and saving to a create_profile element, and applying itself
 * to archive and item options through initOptions. Built-in filters and the default compression
 * profile come from a FakeOptionSet made by builtInSet(), and reach the profile only when reset or
 * loadXML is given that set. For initOptions, applied() prepares options with known values,
 * settings() reads them back into a map, and changes() turns the differences into one string to
 * compare.
 */
#include "options/create_profile_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "support/fake_option_set.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {
namespace create_profile_data_test {
namespace {

using cvtest::errorCode;
using cvtest::FakeOptionSet;
using cvtest::fakeOptionSet;

// Sets the level explicitly, whereas the ZtCompressMethod constructor that takes only an id picks
// that method's default level.
ZtCompressMethod method(ZT_COMPRESS_METHOD id, u16 level, u16 options) {
    ZtCompressMethod m;
    m.setMethod(id, level, options);
    return m;
}

// A set with the built-in filters a create profile looks for, and a default profile.
ZtPtr<FakeOptionSet> builtInSet() {
    // The second argument is the usage, and findFilter must be asked with the same value to find
    // the filter again. The default profile holds a default-constructed method, which is Deflate
    // at level 5.
    ZtPtr<FakeOptionSet> set = fakeOptionSet();
    set->add(L"{1508-ascii}", 0x10);
    set->add(L"{1510-binary}", 0x20);
    set->add(L"{1504-standard}", 2);
    set->setDefaultCompressProfile(set->addProfile(L"{1520-normal}", ZtCompressMethod()).get());
    return set;
}

// A `create_profile` element with `attributes`, alive as long as the object (an element lives
// only as long as its document).
struct Element {
    explicit Element(const std::string& attributes)
        : document(cvtest::parseXml("<create_profile " + attributes + "/>")),
          element(document ? document->getElement(0) : nullptr) {}
    ZtXMLElement* get() const { return element.get(); }
    ZtXMLElement* operator->() const { return element.get(); }
    // Must stay declared before `element`, whose initialiser reads it.
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> element;
};
// The returned object lives until the end of the full expression, so element("").get() can be
// passed straight to a call. Keep a named Element when the pointer is needed afterwards.
Element element(const std::string& attributes) { return Element(attributes); }

// The constructor alone already applies the defaults. The GUI type differs from the CLI type by
// flag 0x02 (0x1E against 0x1C), by path storage and by overwrite. With no set at hand, the
// compression profile and the select filter stay null.
TEST(CreateProfileData, ResetGivesTheDefaultsOfEachOptionType) {
    struct Case {
        ZT_OPTION_TYPE type;
        u32 flags, pathStorage, overwrite;
    } cases[] = {
        {ZT_OPTION_TYPE_CLI, 0x1C, 0, 3},
        {ZT_OPTION_TYPE_GUI, 0x1E, 1, 4},
    };
    for (const Case& c : cases) {
        CreateProfileData profile(c.type);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(profile.getFlags(), c.flags);
        EXPECT_EQ(profile.getPathStorage(), c.pathStorage);
        EXPECT_EQ(profile.getOverwrite(), c.overwrite);
        EXPECT_EQ(profile.getArchiveEachOverwrite(), 6u);
        EXPECT_EQ(profile.getAttributeMask(), 0xFFFFFFFFu);
        EXPECT_EQ(profile.getSegmentSize(), CreateProfileData::kNoSegmentSize);
        EXPECT_FALSE(profile.getCompressProfile());
        EXPECT_FALSE(profile.getSelectFilter());
    }
}

TEST(CreateProfileData, ResetWithASetTakesItsBuiltInsAndDefaultProfile) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    profile.reset(set.get());
    EXPECT_EQ(profile.getCompressProfile(), set->defaultProfile.get());
    EXPECT_EQ(profile.getTextFilter(), set->findFilter(L"{1508-ascii}", 0x10).get());
    EXPECT_EQ(profile.getBinaryFilter(), set->findFilter(L"{1510-binary}", 0x20).get());
    EXPECT_EQ(profile.getSelectFilter(), set->findFilter(L"{1504-standard}", 2).get());
    // Asked for a filter or a compression profile, the object answers with the one it holds: the
    // select filter, not the text or binary filter, stands for the item filter interface.
    EXPECT_EQ(profile.getInterface(ZT_IID_ITEM_FILTER),
              static_cast<ZtObject*>(profile.getSelectFilter()));
    EXPECT_EQ(profile.getInterface(ZT_IID_COMPRESS_PROFILE),
              static_cast<ZtObject*>(profile.getCompressProfile()));
    EXPECT_EQ(profile.getInterface(ZT_CID_CREATE_PROFILE_DATA), &profile);
    EXPECT_EQ(profile.getInterface(ZT_CID_EXTRACT_PROFILE_DATA), nullptr);
}

// Encryption needs bit 0x4 in the product flags as well as a suitable kind. With the bit set,
// kinds 2, 4, 7 and 9 switch it on and 0, 1, 3 and 10 do not; kind 2 without the bit does not
// either.
TEST(CreateProfileData, ProductRuleSwitchesEncryptionOn) {
    struct Case {
        u64 productFlags;
        u32 kind;  // bits 24-27 of the product id
        bool encrypts;
    } cases[] = {
        {0x4, 2, true},  {0x4, 3, false}, {0x4, 4, true}, {0x4, 9, true},  {0x4, 10, false},
        {0x4, 0, false}, {0x0, 2, false}, {0x5, 7, true}, {0x4, 1, false},
    };
    for (const Case& c : cases) {
        ZtPtr<FakeOptionSet> set = builtInSet();
        set->productFlags = c.productFlags;
        // The low bits 0x123 are noise that the rule has to ignore: kind 2 gives 0x02000123. Both
        // product values must be in place before reset reads them.
        set->productId = (c.kind << 24) | 0x123;
        CreateProfileData profile(ZT_OPTION_TYPE_GUI);
        profile.reset(set.get());
        EXPECT_EQ((profile.getFlags() & ZT_CREATE_ENCRYPT) != 0, c.encrypts)
            << "flags " << c.productFlags << " kind " << c.kind;
    }
}

// Words are matched without regard to case, and an unknown word leaves the reset value. For
// alt_stream the number's lowest bit decides, so "3" is true and "2" false. The mask accepts a
// C-style prefix: "0x10" is hexadecimal, "020" is octal and gives 16, "-1" wraps to all ones, and
// an empty value keeps the default.
TEST(CreateProfileData, LoadKeepsResetValuesForWhatItCannotRead) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    struct Case {
        const char* attributes;
        u32 mode, openWrite;
        bool altStreams;
        u32 attributeMask;
    } cases[] = {
        {"mode=\"FRESHEN\"", 1, 0, false, 0xFFFFFFFF},
        {"mode=\"sometimes\"", 0, 0, false, 0xFFFFFFFF},
        {"mode=\"-Incremental\"", 3, 0, false, 0xFFFFFFFF},
        {"open_write=\"never\"", 0, 0, false, 0xFFFFFFFF},
        {"open_write=\"Prompt\"", 0, 1, false, 0xFFFFFFFF},
        {"open_write=\"ALL\"", 0, 2, false, 0xFFFFFFFF},
        {"open_write=\"dos\"", 0, 0, false, 0xFFFFFFFF},
        {"alt_stream=\"on\"", 0, 0, false, 0xFFFFFFFF},
        {"alt_stream=\"3\"", 0, 0, true, 0xFFFFFFFF},
        {"alt_stream=\"2\"", 0, 0, false, 0xFFFFFFFF},
        {"attribute_mask=\"0x10\"", 0, 0, false, 0x10},
        {"attribute_mask=\"020\"", 0, 0, false, 16},
        {"attribute_mask=\"-1\"", 0, 0, false, 0xFFFFFFFF},
        {"attribute_mask=\"\"", 0, 0, false, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        CreateProfileData profile(ZT_OPTION_TYPE_GUI);
        ASSERT_TRUE(profile.loadXML(element(c.attributes).get(), set.get(), 0));
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(profile.getMode(), c.mode);
        EXPECT_EQ(profile.getOpenWrite(), c.openWrite);
        EXPECT_EQ(profile.getAltStreams(), c.altStreams);
        EXPECT_EQ(profile.getAttributeMask(), c.attributeMask);
        // None of these attributes may disturb the flags, which stay at the GUI default.
        EXPECT_EQ(profile.getFlags(), 0x1Eu);
    }
}

TEST(CreateProfileData, UnsetSegmentSizeIsWrittenWithoutValueAndReadBackUnset) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_CLI);
    // A real size is set first, so the load has something to clear; without it the test would pass
    // even if loadXML left the field alone.
    profile.setSegmentSize(1000);
    Element e = element("");
    profile.loadXML(e.get(), set.get(), 0);
    profile.saveXML(e.get(), 0);
    // The two checks belong together: getAttributeValue is null for this attribute although
    // findAttribute shows that it exists.
    EXPECT_EQ(e->getAttributeValue("segment_size"), nullptr);
    ASSERT_TRUE(e->findAttribute("segment_size"));
    // Sets a size again to prove that reading the attribute without a value also leads back to the
    // unset state.
    profile.setSegmentSize(1000);
    profile.loadXML(e.get(), set.get(), 0);
    EXPECT_EQ(profile.getSegmentSize(), CreateProfileData::kNoSegmentSize);
}

TEST(CreateProfileData, LoadedProfileHasOnlyTheFiltersItsElementNames) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    // Changes the filter object inside the set, which is the one the profile receives when an
    // element names it further down.
    set->findFilter(L"{1504-standard}", 2)->setIncludeFileTypes(0x90);
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    profile.reset(set.get());
    ASSERT_TRUE(profile.getSelectFilter());
    // Unlike reset(set), a load does not leave the built-in filters in place: a filter that the
    // element does not name ends up null.
    profile.loadXML(element("").get(), set.get(), 0);
    EXPECT_FALSE(profile.getTextFilter());
    EXPECT_FALSE(profile.getBinaryFilter());
    EXPECT_FALSE(profile.getSelectFilter());

    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
    // The flag is set beforehand so that its removal by initOptions can be seen. Null archive
    // options are accepted, and then only the item options are filled.
    item->setOptionFlags(ZT_IOPT_REAL_FOLDERS);
    profile.initOptions(nullptr, item.get(), 0);
    EXPECT_EQ(item->getOptionFlags() & ZT_IOPT_REAL_FOLDERS, 0);

    // A select filter that takes folders sets the flag.
    profile.loadXML(element("select_filter=\"{1504-standard}\"").get(), set.get(), 0);
    profile.initOptions(nullptr, item.get(), 0);
    EXPECT_EQ(item->getOptionFlags() & ZT_IOPT_REAL_FOLDERS, ZT_IOPT_REAL_FOLDERS);
}

TEST(CreateProfileData, MissingCompressProfileFallsBackToTheSetsDefault) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    ZtPtr<ZtCompressProfile> maximum =
        set->addProfile(L"{1526-maximum}", method(ZT_COMPRESS_DEFLATE, 9, 0));
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    profile.loadXML(element("compress_profile_ref=\"{1526-maximum}\"").get(), set.get(), 0);
    EXPECT_EQ(profile.getCompressProfile(), maximum.get());

    // A reference that cannot be resolved is not an error. The profile takes the set's default,
    // and the next save writes that default's name, so "gone" is replaced in the element.
    Element e = element("compress_profile_ref=\"gone\"");
    profile.loadXML(e.get(), set.get(), 0);
    EXPECT_EQ(profile.getCompressProfile(), set->defaultProfile.get());
    profile.saveXML(e.get(), 0);
    EXPECT_STREQ(e->getAttributeValue("compress_profile_ref"), "{1520-normal}");
}

TEST(CreateProfileData, ValueWithoutWordIsNotWrittenAndTheOldOneStays) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    Element e = element("mode=\"update\" eol=\"dos\"");
    profile.loadXML(e.get(), set.get(), 0);
    // No word belongs to 77, so saveXML leaves the attribute as it was and the element still says
    // "update". The end-of-line value 3 does have a word and replaces "dos".
    profile.setMode(77);
    profile.setEOL(3);
    profile.saveXML(e.get(), 0);
    EXPECT_STREQ(e->getAttributeValue("mode"), "update");
    EXPECT_STREQ(e->getAttributeValue("eol"), "unix");
}

// loadXML remembers its element. Saving with flag 0x1 writes into another element without changing
// that memory, while saving with 0 makes the target the remembered one.
TEST(CreateProfileData, SaveWithFlagOneKeepsTheRememberedElement) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    Element first = element("");
    Element second = element("");
    profile.loadXML(first.get(), set.get(), 0);
    profile.saveXML(second.get(), 0x1);
    EXPECT_EQ(profile.getElement(), first.get());
    // The loaded element had no name, so the profile's default name is what gets written.
    EXPECT_STREQ(second->getAttributeValue("name"), "{1544-default}");
    profile.saveXML(second.get(), 0);
    EXPECT_EQ(profile.getElement(), second.get());
}

TEST(CreateProfileData, NullArgumentsAreRefused) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    EXPECT_EQ(errorCode([&] { profile.loadXML(nullptr, set.get(), 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { profile.loadXML(element("").get(), nullptr, 0); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { profile.saveXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
}

// Without a select filter and without compatibility there is nothing to filter, so the result is
// null. Compatibility caps sizes at 0x7FFFFFFF (2147483647), and for that cap alone a filter is
// built even when no select filter exists.
TEST(CreateProfileData, AddFileFilterCopiesTheSelectFilterAndCapsSizesInCompatibility) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    ZtPtr<ZtItemFilter> standard = set->findFilter(L"{1504-standard}", 2);
    standard->addIncludePattern(L"*.txt");
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    EXPECT_EQ(profile.getAddFileFilter(), nullptr);
    profile.reset(set.get());
    ZtItemFilter* built = profile.getAddFileFilter();
    ASSERT_TRUE(built);
    // A separate object matters because the size cap would otherwise end up in the filter that the
    // set shares with other users.
    EXPECT_NE(built, standard.get());
    EXPECT_TRUE(built->isNameMatch(L"a.txt"));
    EXPECT_EQ(built->getMaxSize(), ~0ull);
    profile.setFlags(ZT_CREATE_COMPATIBLE);
    // The filter is fetched again after each change, since its content depends on the flags and
    // the select filter at the time of the call.
    EXPECT_EQ(profile.getAddFileFilter()->getMaxSize(), 0x7FFFFFFFu);
    profile.setSelectFilter(nullptr);
    ASSERT_TRUE(profile.getAddFileFilter());
    EXPECT_EQ(profile.getAddFileFilter()->getMaxSize(), 0x7FFFFFFFu);
}

// The expected values add up from parts: 0x04 is present in each row, create flag 0x02 adds 0x11,
// alternate streams add 0x20, and a nonzero open_write adds 0x40. The last row has them together:
// 0x04 + 0x11 + 0x20 + 0x40 = 0x75.
TEST(CreateProfileData, AddFileFlags) {
    struct Case {
        u32 flags;
        bool altStreams;
        u32 openWrite;
        u32 expected;
    } cases[] = {
        {0x1E, false, 0, 0x15}, {0x1C, false, 0, 0x04}, {0x1C, true, 0, 0x24},
        {0x1C, false, 2, 0x44}, {0x02, true, 1, 0x75},
    };
    for (const Case& c : cases) {
        CreateProfileData profile(ZT_OPTION_TYPE_GUI);
        profile.setFlags(c.flags);
        profile.setAltStreams(c.altStreams);
        profile.setOpenWrite(c.openWrite);
        EXPECT_EQ(profile.getAddFileFlags(), c.expected) << c.flags;
    }
}

// ---- initOptions against the engine's option objects -------------------------------------------

// The settings initOptions touches, by name.
std::map<std::string, u64> settings(ZtArchiveOptions* archive, ZtItemOptions* item) {
    std::map<std::string, u64> s;
    // The central directory settings sit behind a second interface of the same archive object. The
    // raw pointer is used only while the caller holds `archive`.
    auto* cd = ztGetInterface<ZtArchiveOptionsCD>(archive, ZT_IID_ARCHIVE_OPTIONS_CD);
    u16 level = 0, options = 0;
    // These only receive output values. Key length and encryption flags are not put into the map,
    // so a change in them would go unnoticed here.
    u32 keyLength = 0, flags = 0;
    s["archiveDate"] = archive->getArchiveDate();
    s["extra"] = archive->getExtraData();
    s["segment"] = archive->getSegmentSize();
    s["format"] = archive->getFormatOption();
    s["archiveFlags"] = archive->getFlags();
    s["archiveAuth"] = archive->getAuthMethod();
    s["itemLimit"] = archive->getItemLimit();
    s["itemSizeLimit"] = archive->getItemSizeLimit();
    s["cdEncrypt"] = cd->getEncryptMethod(&keyLength, &flags);
    s["cdCompress"] = cd->getCompressMethodID(&level, &options);
    s["optionFlags"] = item->getOptionFlags();
    s["attributeAdd"] = item->getAttributeAdd();
    s["attributeMask"] = item->getAttributeMask();
    s["content"] = item->getContentType();
    s["eol"] = item->getEOLMode();
    s["nameConvert"] = item->getNameConvert();
    s["overwrite"] = item->getOverwrite();
    s["pathStorage"] = item->getPathStorage();
    s["saveActions"] = item->getSaveActions();
    s["process"] = item->getProcessMode();
    s["itemAuth"] = item->getAuthMethod();
    s["itemEncrypt"] = item->getEncryptMethod(&keyLength, &flags);
    ZT_COMPRESS_METHOD id = item->getCompressMethodID(&level, &options);
    // Packs method, level and options into one number: LZMA (14) at level 5 without options is
    // 0xe00050000. The id is widened to u64 before the shift, because shifting a 32-bit value by
    // 32 is undefined.
    s["itemCompress"] = (u64(id) << 32) | (u64(level) << 16) | options;
    // Only presence is recorded, since a pointer value would differ from run to run and could not
    // stand in an expected string.
    s["itemProfile"] = item->getCompressProfile() ? 1 : 0;
    return s;
}

// Runs initOptions of `profile` on option objects already set to encrypt, sign and compress
// their own way, and gives the settings it leaves.
std::map<std::string, u64> applied(CreateProfileData& profile, u32 callerFlags) {
    // New option objects are made per call, so nothing carries over from one flag combination to
    // the next. The values set below are markers: in the result they show whether initOptions
    // kept, cleared or replaced what the caller had chosen.
    ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
    archive->setAuthMethod(0x04);
    archive->setEncryptMethod(ZT_ENCRYPT_METHOD(0x6610), 256, 0);
    archive->setCompressMethodID(ZT_COMPRESS_DEFLATE, 9, 0);
    item->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
    item->setAuthMethod(2);
    item->setSaveActions(0x18);
    item->setCompressMethod(ZT_COMPRESS_LZMA, 5, 0);
    profile.initOptions(archive.get(), item.get(), callerFlags);
    return settings(archive.get(), item.get());
}

// "name=0x.." for the settings of `now` that differ from `base` (all of them without a base).
std::string changes(const std::map<std::string, u64>& now,
                    const std::map<std::string, u64>* base = nullptr) {
    // The map is sorted by name, which gives the expected strings a fixed alphabetical order. The
    // order in which settings() fills it does not matter.
    std::string text;
    for (const auto& [name, value] : now) {
        // at() throws if `base` lacks the name, so both maps must come from settings(), which
        // fills the same keys each time.
        if (base && base->at(name) == value) continue;
        if (!text.empty()) text += " ";
        // Large enough for the longest value: "0x", 16 hexadecimal digits and the terminator take
        // 19 characters.
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(value));
        text += name + "=" + hex;
    }
    return text;
}

// A desktop profile with a BZip2 compression profile, no select filter and flags 0.
void bareProfile(CreateProfileData& profile, FakeOptionSet* set) {
    // Has to come first, because reset would overwrite the values set below.
    profile.reset(set);
    profile.setCompressProfile(set->addProfile(L"bzip2", method(ZT_COMPRESS_BZIP2, 9, 0)).get());
    profile.setSelectFilter(nullptr);
    profile.setFlags(0);
}

// With flags 0, encryption and signing are cleared on both objects, while the save actions 0x18
// and the central directory's Deflate stay. The item receives the BZip2 profile (itemProfile=0x1),
// but its own method still reads as LZMA, 0xe00050000.
TEST(CreateProfileData, InitOptionsBaseline) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    bareProfile(profile, set.get());
    EXPECT_EQ(changes(applied(profile, 0)),
              "archiveAuth=0x0 archiveDate=0x0 archiveFlags=0x1 attributeAdd=0x0 "
              "attributeMask=0xffffffff cdCompress=0x8 cdEncrypt=0x0 content=0x2 eol=0x0 "
              "extra=0x1 format=0x0 itemAuth=0x0 itemCompress=0xe00050000 itemEncrypt=0x0 "
              "itemLimit=0xffffffff itemProfile=0x1 itemSizeLimit=0xffffffffffffffff "
              "nameConvert=0x0 optionFlags=0xc2 overwrite=0x4 pathStorage=0x1 process=0x0 "
              "saveActions=0x18 segment=0xffffffffffffffff");
}

// Each create flag bit alone, and the caller's keep bits, against the baseline of flags 0.
TEST(CreateProfileData, InitOptionsForEveryFlagBit) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    CreateProfileData profile(ZT_OPTION_TYPE_GUI);
    bareProfile(profile, set.get());
    const std::map<std::string, u64> baseline = applied(profile, 0);
    // An empty string means that the flag changes none of the recorded settings. Flags 0x1000 and
    // 0x2000 do not start encryption or signing: they keep what the options already had, just as
    // the caller's keep bits do. Others add single bits, so 0x0100 turns saveActions 0x18 into
    // 0x1a. Under 0x0001 the BZip2 profile is dropped for Deflate at level 5 and the limits
    // shrink; 0x2001 gives the same result as 0x0001, because signing is not kept there.
    struct Case {
        u32 flags;
        u32 caller;
        const char* changes;
    } cases[] = {
        {0x0001, 0,
         "cdCompress=0x0 extra=0x3 itemCompress=0x800050000 itemLimit=0x3fff itemProfile=0x0 "
         "itemSizeLimit=0x7fffffff nameConvert=0x1 optionFlags=0x8"},
        {0x0002, 0, ""},
        {0x0004, 0, ""},
        {0x0008, 0, "archiveFlags=0x11"},
        {0x0010, 0, "extra=0x5"},
        {0x0020, 0, ""},
        {0x0040, 0, ""},
        {0x0080, 0, ""},
        {0x0100, 0, "saveActions=0x1a"},
        {0x0200, 0, "saveActions=0x1c"},
        {0x0400, 0, ""},
        {0x0800, 0, ""},
        {0x1000, 0, "cdEncrypt=0x6610 itemEncrypt=0x3"},
        {0x2000, 0, "archiveAuth=0x4 itemAuth=0x2"},
        {0x4000, 0, "optionFlags=0xd2"},
        {0x8000, 0, "optionFlags=0xe2"},
        {0x10000, 0, ""},
        {0x80000000, 0, ""},
        {0, ZT_INIT_KEEP_ENCRYPTION, "cdEncrypt=0x6610 itemEncrypt=0x3"},
        {0, ZT_INIT_KEEP_SIGNING, "archiveAuth=0x4 itemAuth=0x2"},
        // Compatibility with encryption kept: AES becomes traditional encryption, the central
        // directory is neither encrypted nor signed.
        {0x1001, 0,
         "cdCompress=0x0 extra=0x3 itemCompress=0x800050000 itemEncrypt=0x1 itemLimit=0x3fff "
         "itemProfile=0x0 itemSizeLimit=0x7fffffff nameConvert=0x1 optionFlags=0x8"},
        {0x2001, 0,
         "cdCompress=0x0 extra=0x3 itemCompress=0x800050000 itemLimit=0x3fff itemProfile=0x0 "
         "itemSizeLimit=0x7fffffff nameConvert=0x1 optionFlags=0x8"},
    };
    for (const Case& c : cases) {
        // Replaces the whole flag word, so a row does not inherit bits from the row before it.
        profile.setFlags(c.flags);
        EXPECT_EQ(changes(applied(profile, c.caller), &baseline), c.changes)
            << "flags " << std::hex << c.flags << " caller " << c.caller;
    }
}

// A mode reaches the item in one of two ways: modes 1 and 4 set the process mode to 1 and 2, while
// modes 2 and 5 leave it at 0 and set save action 0x1 instead. Modes 0 and 3 do neither.
TEST(CreateProfileData, InitOptionsModesAndFieldsReachTheItemOptions) {
    // Never given an option set, which shows that initOptions also works on constructor defaults,
    // with no filters or compression profile.
    CreateProfileData profile(ZT_OPTION_TYPE_CLI);
    struct Case {
        u32 mode;
        u32 process;
        u16 saveAction;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {4, 2, 0}, {2, 0, 1}, {5, 0, 1}, {3, 0, 0}};
    for (const Case& c : cases) {
        profile.setMode(c.mode);
        // A new object per row keeps the save action of one mode from showing up in the next.
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        profile.initOptions(nullptr, item.get(), 0);
        EXPECT_EQ(item->getProcessMode(), c.process) << c.mode;
        EXPECT_EQ(item->getSaveActions() & 0x1, c.saveAction) << c.mode;
    }
    // These values differ from the CLI defaults where those are known, such as path storage 0 and
    // overwrite 3, so a field that is not passed on makes a check fail. They arrive unchanged, the
    // disk format under the name getFormatOption.
    profile.setEOL(3);
    profile.setNameConvert(2);
    profile.setOverwrite(6);
    profile.setPathStorage(3);
    profile.setAttributeAdd(0x20);
    profile.setAttributeMask(0xFE);
    profile.setArchiveDate(2);
    profile.setDiskFormat(3);
    profile.setSegmentSize(1457664);
    ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
    profile.initOptions(archive.get(), item.get(), 0);
    EXPECT_EQ(item->getEOLMode(), 3u);
    EXPECT_EQ(item->getNameConvert(), 2u);
    EXPECT_EQ(item->getOverwrite(), 6u);
    EXPECT_EQ(item->getPathStorage(), 3u);
    EXPECT_EQ(item->getAttributeAdd(), 0x20u);
    EXPECT_EQ(item->getAttributeMask(), 0xFEu);
    EXPECT_EQ(archive->getArchiveDate(), 2u);
    EXPECT_EQ(archive->getFormatOption(), 3u);
    EXPECT_EQ(archive->getSegmentSize(), 1457664u);
}

// The whole method is compared, not just its id: Deflate at its default level is accepted, while
// Deflate at level 9 is replaced like Deflate64.
TEST(CreateProfileData, CompatibilityKeepsStoreAndDefaultDeflate) {
    struct Case {
        ZtCompressMethod method;
        bool replaced;
    } cases[] = {
        {method(ZT_COMPRESS_STORE, 0, 0), false},
        {ZtCompressMethod(ZT_COMPRESS_DEFLATE), false},
        {method(ZT_COMPRESS_DEFLATE, 9, 0), true},
        {method(ZT_COMPRESS_DEFLATE64, 5, 0), true},
    };
    for (const Case& c : cases) {
        ZtPtr<FakeOptionSet> set = builtInSet();
        CreateProfileData profile(ZT_OPTION_TYPE_GUI);
        profile.setCompressProfile(set->addProfile(L"p", c.method).get());
        profile.setFlags(ZT_CREATE_COMPATIBLE);
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        // LZMA is a marker that no profile in the table uses. Reading it back means initOptions
        // left the item's method alone; reading Deflate means it was replaced.
        item->setCompressMethod(ZT_COMPRESS_LZMA, 5, 0);
        profile.initOptions(nullptr, item.get(), 0);
        EXPECT_EQ(item->getCompressMethodID(nullptr, nullptr),
                  c.replaced ? ZT_COMPRESS_DEFLATE : ZT_COMPRESS_LZMA)
            << c.method.getMethodID();
        // In compatibility mode the item gets no compression profile, whether or not its method
        // was replaced.
        EXPECT_FALSE(item->getCompressProfile());
    }
}

}  // namespace

}  // namespace create_profile_data_test
}  // namespace
