/*
 * Checks a profile for extracting files against a fake option set and small parsed XML elements.
 * The path runs from reset values through loading and saving XML to what extraction takes from the
 * profile: a word of file flags, a filter, and the archive and item options that initOptions
 * fills. Table rows each get a fresh profile, so no row sees state left by another. The filters
 * that reset and loadXML look up come from builtInSet, and the set or element has to exist before
 * the profile call that uses it.
 */
#include "options/extract_profile_data.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_option_set.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {
namespace extract_profile_data_test {
namespace {

using cvtest::errorCode;
using cvtest::FakeOptionSet;
using cvtest::fakeOptionSet;

// An `extract_profile` element, alive as long as the object.
struct Element {
    // A failed parse leaves element null instead of dereferencing a null document, so get() then
    // returns null.
    explicit Element(const std::string& attributes)
        : document(cvtest::parseXml("<extract_profile " + attributes + "/>")),
          element(document ? document->getElement(0) : nullptr) {}
    ZtXMLElement* get() const { return element.get(); }
    // Keep document before element: members are initialized in declaration order, and element is
    // read out of document. Destruction runs in reverse, so element is released first.
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> element;
};

ZtPtr<FakeOptionSet> builtInSet() {
    ZtPtr<FakeOptionSet> set = fakeOptionSet();
    // The same id is entered under two numbers. The tests expect the entry under 4, so a lookup
    // that went by the id alone could return the wrong object and fail.
    set->add(L"{1506-advanced}", 2);
    set->add(L"{1506-advanced}", 4);
    return set;
}

TEST(ExtractProfileData, ResetTakesTheAdvancedFilterOnlyInACommandLineSet) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    ExtractProfileData cli(ZT_OPTION_TYPE_CLI);
    ExtractProfileData gui(ZT_OPTION_TYPE_GUI);
    // Construction alone sets no filter; it arrives with reset, which looks it up in the set
    // passed in.
    EXPECT_FALSE(cli.getSelectFilter());
    cli.reset(set.get());
    gui.reset(set.get());
    EXPECT_EQ(cli.getSelectFilter(), set->findFilter(L"{1506-advanced}", 4).get());
    EXPECT_FALSE(gui.getSelectFilter());
    EXPECT_EQ(cli.getInterface(ZT_IID_ITEM_FILTER), static_cast<ZtObject*>(cli.getSelectFilter()));
    EXPECT_EQ(gui.getInterface(ZT_IID_ITEM_FILTER), nullptr);
    EXPECT_EQ(gui.getInterface(ZT_CID_EXTRACT_PROFILE_DATA), &gui);
    EXPECT_EQ(gui.getInterface(ZT_IID_COMPRESS_PROFILE), nullptr);
    // Apart from the filter, both types get the same reset values. The mask 0xF1FFFFFF has bits 25
    // to 27 clear.
    for (ExtractProfileData* p : {&cli, &gui}) {
        EXPECT_EQ(p->getFlags(), 1u);
        EXPECT_EQ(p->getAttributeMask(), 0xF1FFFFFFu);
        EXPECT_EQ(p->getOverwrite(), 4u);
        EXPECT_EQ(p->getTimeMask(), 7u);
        EXPECT_EQ(p->getAltStreams(), 1u);
        EXPECT_TRUE(p->getExtendedAttributes());
    }
}

TEST(ExtractProfileData, LoadReadsEachAttributeAndKeepsResetValuesForBadOnes) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    // Words match in any case, so UPDATE gives 2, while incremental and EBCDIC are not accepted
    // and leave 0. An alt_stream of 6 comes back as 2, its low two bits, and a time_mask of
    // 0x10003 is cut to 16 bits, giving 3. An extended_attrib of 2 is a number and turns the
    // setting off; yes is not a number and keeps the reset value true.
    struct Case {
        const char* attributes;
        u32 mode, altStreams, eol;
        bool extended;
        u16 timeMask;
    } cases[] = {
        {"", 0, 1, 0, true, 7},
        {"mode=\"UPDATE\" alt_stream=\"3\" eol=\"ebcdic_crnl\" extended_attrib=\"2\"", 2, 3, 9,
         false, 7},
        {"mode=\"incremental\" alt_stream=\"on\" eol=\"EBCDIC\" time_mask=\"0x10003\"", 0, 1, 0,
         true, 3},
        {"alt_stream=\"6\" extended_attrib=\"yes\" time_mask=\"-\"", 0, 2, 0, true, 7},
    };
    for (const Case& c : cases) {
        ExtractProfileData profile(ZT_OPTION_TYPE_GUI);
        Element e(c.attributes);
        ASSERT_TRUE(profile.loadXML(e.get(), set.get(), 0));
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(profile.getMode(), c.mode);
        EXPECT_EQ(profile.getAltStreams(), c.altStreams);
        EXPECT_EQ(profile.getEOL(), c.eol);
        EXPECT_EQ(profile.getExtendedAttributes(), c.extended);
        EXPECT_EQ(profile.getTimeMask(), c.timeMask);
        EXPECT_EQ(profile.getElement(), e.get());
    }
}

// One profile is loaded three times, so each load has to replace the filter of the one before.
// Unlike reset, loading an element without the attribute leaves even a command line profile with
// no filter, and an id that the set does not hold clears the filter found earlier.
TEST(ExtractProfileData, LoadedSelectFilterIsOnlyTheOneTheElementNames) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    ExtractProfileData profile(ZT_OPTION_TYPE_CLI);
    Element none("");
    profile.loadXML(none.get(), set.get(), 0);
    EXPECT_FALSE(profile.getSelectFilter());
    Element named("select_filter=\"{1506-advanced}\"");
    profile.loadXML(named.get(), set.get(), 0);
    EXPECT_EQ(profile.getSelectFilter(), set->findFilter(L"{1506-advanced}", 4).get());
    Element unknown("select_filter=\"{1504-standard}\"");
    profile.loadXML(unknown.get(), set.get(), 0);
    EXPECT_FALSE(profile.getSelectFilter());
}

TEST(ExtractProfileData, SaveWritesTheKeysAndRemembersUnlessAskedNotTo) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    ExtractProfileData profile(ZT_OPTION_TYPE_GUI);
    Element first(""), second("");
    profile.loadXML(first.get(), set.get(), 0);
    profile.setEOL(12);  // no word: the attribute is left out
    // Flag 0x1 writes into second but leaves the profile tied to first, the element it was loaded
    // from.
    profile.saveXML(second.get(), 0x1);
    EXPECT_EQ(profile.getElement(), first.get());
    // Mode 0 and overwrite 4 are written as words, masks and flags in hex. An absent filter still
    // gives an empty select_filter, whereas an eol without a word gives no attribute.
    EXPECT_EQ(cvtest::xmlAttributes(second.get()),
              "name={1546-default}\ndescription={1547-default}\nmode=all\nalt_stream=1\n"
              "attribute_add=0x0\nattribute_mask=0xf1ffffff\nextended_attrib=1\n"
              "overwrite=prompt\ntime_mask=0x7\nflags=0x1\nselect_filter=\n");
    EXPECT_EQ(errorCode([&] { profile.saveXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { profile.loadXML(nullptr, set.get(), 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { profile.loadXML(first.get(), nullptr, 0); }), ZT_E_BAD_ARGUMENT);
}

TEST(ExtractProfileData, ExtractFileFlags) {
    // The expected word is a union: 0x01 for flag 0x1, 0x02 for flag 0x8 or the GUI type, 0x04 for
    // the CLI type, 0x20 for altStreams 1 and 0x40 for 2. A CLI profile with flags 0x8 and
    // altStreams 2 thus gives 0x04 + 0x02 + 0x40 = 0x46. Type 5 adds nothing itself, and
    // altStreams 0 and 3 add nothing either.
    struct Case {
        u32 type;
        u32 flags;
        u32 altStreams;
        u32 expected;
    } cases[] = {
        {ZT_OPTION_TYPE_CLI, 1, 1, 0x25},
        {ZT_OPTION_TYPE_GUI, 1, 1, 0x23},
        {ZT_OPTION_TYPE_CLI, 0x8, 2, 0x46},
        {ZT_OPTION_TYPE_GUI, 0x8, 0, 0x02},
        {ZT_OPTION_TYPE_CLI, 0, 3, 0x04},
        {5, 0x9, 1, 0x23},
        {5, 0x0, 0, 0x00},
    };
    for (const Case& c : cases) {
        ExtractProfileData profile(static_cast<ZT_OPTION_TYPE>(c.type));
        profile.setFlags(c.flags);
        profile.setAltStreams(c.altStreams);
        EXPECT_EQ(profile.getExtractFileFlags(), c.expected)
            << c.type << " " << c.flags << " " << c.altStreams;
    }
}

TEST(ExtractProfileData, ExtractFileFilterIsACopyOfTheSelectFilter) {
    ZtPtr<FakeOptionSet> set = builtInSet();
    ExtractProfileData profile(ZT_OPTION_TYPE_GUI);
    EXPECT_EQ(profile.getExtractFileFilter(), nullptr);
    ZtPtr<ZtItemFilter> select = set->findFilter(L"{1506-advanced}", 4);
    // The pattern goes in before the copy is taken, so a new filter that lacked the rules of the
    // selected one would fail the name checks below.
    select->addExcludePattern(L"*.tmp");
    profile.setSelectFilter(select.get());
    ZtItemFilter* copy = profile.getExtractFileFilter();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, select.get());
    EXPECT_FALSE(copy->isNameMatch(L"x.tmp"));
    EXPECT_TRUE(copy->isNameMatch(L"x.txt"));
}

// Each extract flag bit alone against the engine's option objects.
TEST(ExtractProfileData, InitOptionsForEveryFlagBit) {
    struct Case {
        u32 flags;
        u16 optionFlags;  // with the item options' own flags 0x3 beforehand
        u32 archiveFlags;
    } cases[] = {
        {0x0, 0x03, 0x1},
        {0x0001, 0x03, 0x1},
        {0x0002, 0x07, 0x1},
        {0x0004, 0x0B, 0x1},
        {0x0008, 0x03, 0x1},
        {0x0010, 0x43, 0x1},
        {0x0020, 0x83, 0x1},
        {0x0040, 0x03, 0x1},
        {0x4000, 0x13, 0x1},
        {0x8000, 0x23, 0x1},
        {0x10000, 0x03, 0x101},
        {0x20000, 0x03, 0x1},
        {0x8000003E, 0x0F | 0xC0, 0x1},
    };
    for (const Case& c : cases) {
        ExtractProfileData profile(ZT_OPTION_TYPE_GUI);
        profile.setFlags(c.flags);
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        // Starting from 0x3 shows that initOptions adds its bits to those present; plain
        // assignment would already fail the row with flags 0. In the last row 0x8000003E adds
        // 0x04, 0x08, 0x40 and 0x80, giving 0xCF.
        item->setOptionFlags(0x3);
        profile.initOptions(archive.get(), item.get(), 0);
        EXPECT_EQ(item->getOptionFlags(), c.optionFlags) << std::hex << c.flags;
        EXPECT_EQ(archive->getFlags(), c.archiveFlags) << std::hex << c.flags;
    }
}

TEST(ExtractProfileData, InitOptionsCarriesTheFields) {
    ExtractProfileData profile(ZT_OPTION_TYPE_CLI);
    profile.setAttributeAdd(0x1);
    profile.setAttributeMask(0xFFFF);
    profile.setEOL(7);
    profile.setTimeMask(3);
    profile.setMode(2);
    profile.setOverwrite(6);
    ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
    archive->setExtraData(0x1);
    profile.initOptions(archive.get(), item.get(), 0);
    // Extended attributes are on by default and add bit 0x4 to the 0x1 already there.
    EXPECT_EQ(archive->getExtraData(), 0x5);
    EXPECT_EQ(item->getAttributeAdd(), 0x1u);
    EXPECT_EQ(item->getAttributeMask(), 0xFFFFu);
    EXPECT_EQ(item->getEOLMode(), 7u);
    EXPECT_EQ(item->getTimeMask(), 3u);
    EXPECT_EQ(item->getProcessMode(), ZT_PROCESS_NEWER);
    EXPECT_EQ(item->getOverwrite(), ZT_OVERWRITE_NUMBER);
    profile.setExtendedAttributes(false);
    // The archive still holds 0x5 from the first call, so reading 0x1 proves that the bit is
    // cleared and not just left unset. Either object may be null, and the other is still handled.
    profile.initOptions(archive.get(), nullptr, 0);
    EXPECT_EQ(archive->getExtraData(), 0x1);
    profile.initOptions(nullptr, item.get(), 0);
}

}  // namespace

}  // namespace extract_profile_data_test
}  // namespace
