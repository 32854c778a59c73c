/*
 * Checks how a filter record moves between an XML element and the filter object it holds. Elements
 * come from short parsed texts or are added to a new document; the load tests read the filter's
 * rules afterwards, and the save tests compare attributes or the whole text. The static load and
 * save functions deal with the rules alone, while the record adds a usage type and the element it
 * was last saved to. Loading replaces the rules a filter had instead of merging with them, and a
 * value that cannot be read leaves the default.
 */
#include "options/item_filter_data.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/xml_text.h"

namespace {

using cvtest::errorCode;

// A document holding one `filter` element made of `text`.
struct Filter {
    // Members are initialised in the order they are declared, so `document` has to stay above
    // `element`, which is looked up through it. A text that does not parse gives two null pointers
    // instead of a crash here.
    explicit Filter(const std::string& text)
        : document(cvtest::parseXml(text)), element(document ? document->getElement(0) : nullptr) {}
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> element;
};

// The record starts with a filter of its own. A failed load is reported but does not stop the
// test, so callers still get a usable record.
ZtPtr<ItemFilterData> loaded(ZtXMLElement* element) {
    ZtPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    EXPECT_TRUE(record->loadXML(element, 0));
    return record;
}

// The pattern list of a filter as "a|b|".
std::string patterns(const wchar_t* list) {
    std::string text;
    // The list is a run of zero-terminated strings closed by an empty one, so the step is the
    // length plus one for the terminator. A null list gives "", the same as a list without
    // patterns.
    for (const wchar_t* p = list; p && *p; p += ZtString::length(p) + 1)
        text += ZtString(p).toUtf8() + "|";
    return text;
}

TEST(ItemFilterData, AnswersItsFilterAndItself) {
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    ZtPtr<ItemFilterData> record = ItemFilterData::create(filter.get());
    // The filter passed to create is used itself, not copied, so both lookups must lead back to
    // the same object. An interface that neither the record nor its filter has gives null, and a
    // null filter makes create supply one.
    EXPECT_EQ(record->getInterface(ZT_IID_ITEM_FILTER), static_cast<ZtObject*>(filter.get()));
    EXPECT_EQ(ztGetInterface<ZtItemFilter>(record.get(), ZT_IID_ITEM_FILTER), filter.get());
    EXPECT_EQ(record->getInterface(ZT_CID_ITEM_FILTER_DATA), record.get());
    EXPECT_EQ(record->getInterface(ZT_IID_COMPRESS_PROFILE), nullptr);
    EXPECT_EQ(record->getUsage(), 1u);
    EXPECT_TRUE(ItemFilterData::create(nullptr)->getFilter());
}

TEST(ItemFilterData, FilterWithoutTypeIsAStoreFilter) {
    Filter f("<filter name=\"x\"/>");
    EXPECT_EQ(loaded(f.element.get())->getUsage(), 1u);
    Filter typed("<filter type=\"0x20\"/>");
    EXPECT_EQ(loaded(typed.element.get())->getUsage(), 0x20u);
}

TEST(ItemFilterData, LoadingStartsFromEmptyRules) {
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    filter->addIncludePattern(L"*.c");
    filter->setMinSize(10);
    // This date rule is seen again only through the usage mask, which has to be 0 after a load
    // from an element that holds nothing but flags.
    filter->setOlderDate(ZtDateSpan(60), ZT_DATE_CREATE);
    Filter f("<filter flags=\"0x1\"/>");
    ItemFilterData::loadFilter(f.element.get(), filter.get());
    EXPECT_EQ(filter->getIncludePattern(), nullptr);
    EXPECT_EQ(filter->getMinSize(), 0u);
    EXPECT_EQ(filter->getUsageMask(), 0u);
}

TEST(ItemFilterData, BadValuesLeaveTheRuleEmpty) {
    Filter f(
        "<filter flags=\"on\" min_size=\"huge\" max_size=\"-1\" include_filetypes=\"\" "
        "usage=\"many\"><modify_date min=\"yesterday\" max=\"2020-13-40 00:00:00\" "
        "older=\"soon\"/><create_date min=\"12345-01-01 00:00:00\"/></filter>");
    ZtPtr<ItemFilterData> record = loaded(f.element.get());
    ZtItemFilter* filter = record->getFilter();
    // Unreadable flags fall back to the case-sensitive default, not to 0.
    EXPECT_EQ(filter->getFilterFlags(), ZT_FILTER_CASE_SENSITIVE);
    EXPECT_EQ(filter->getMinSize(), 0u);
    // The empty rule for the upper size is the largest 64-bit value, while the lower one is 0;
    // together they let every size pass.
    EXPECT_EQ(filter->getMaxSize(), ~0ull);
    EXPECT_EQ(filter->getIncludeFileTypes(), 0u);
    EXPECT_EQ(filter->getMinDate(ZT_DATE_MODIFY).getStdTime64(), 0u);
    EXPECT_EQ(filter->getMaxDate(ZT_DATE_MODIFY).getStdTime64(), 0u);
    // A year the text form cannot hold again is not taken either.
    EXPECT_EQ(filter->getMinDate(ZT_DATE_CREATE).getStdTime64(), 0u);
    EXPECT_EQ(filter->getUsageMask(), 0u);
}

TEST(ItemFilterData, PatternsSplitAtSingleSemicolonsAndFollowTheCaseFlag) {
    // In the first row "*.C;a;;b" is cut at the single semicolon, and the doubled one stands for a
    // semicolon inside the pattern, giving "*.C" and "a;b". Flag 0x1 keeps the capital C; without
    // it, in the second row, patterns are stored in lower case. A lone ";" has only empty parts
    // and yields no pattern.
    struct Case {
        const char* attributes;
        const char* include;
        const char* exclude;
    } cases[] = {
        {"flags=\"0x1\" include=\"*.C;a;;b\" exclude=\"\"", "*.C|a;b|", ""},
        {"flags=\"0x0\" include=\"*.C;README\"", "*.c|readme|", ""},
        {"include=\"\" exclude=\"~*;*.bak\"", "", "~*|*.bak|"},
        {"include=\";\"", "", ""},
    };
    for (const Case& c : cases) {
        Filter f(std::string("<filter ") + c.attributes + "/>");
        ZtPtr<ItemFilterData> record = loaded(f.element.get());
        ZtItemFilter* filter = record->getFilter();
        EXPECT_EQ(patterns(filter->getIncludePattern()), c.include) << c.attributes;
        EXPECT_EQ(patterns(filter->getExcludePattern()), c.exclude) << c.attributes;
    }
}

// Creation and access rules are written as they were read: a save keeps them.
TEST(ItemFilterData, SaveKeepsCreationAndAccessRules) {
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    filter->setMinDate(ZtDate(2001, 2, 3, 4, 5, 6), ZT_DATE_CREATE);
    filter->setNewerDate(ZtDateSpan(3600), ZT_DATE_CREATE);
    // A span of 0 is a rule, not the absence of one: it must come out as older="0", whereas a rule
    // that is not set has no such attribute.
    filter->setOlderDate(ZtDateSpan(0), ZT_DATE_ACCESS);
    filter->setMaxDate(ZtDate(2030, 1, 1, 0, 0, 0), ZT_DATE_MODIFY);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> element = document->addElement("filter", false);
    ItemFilterData::saveFilter(element.get(), filter.get());
    // The text is compared whole, so the order of attributes and children counts too. Spans are
    // written in seconds and only when set, while min and max appear even when empty.
    EXPECT_EQ(cvtest::xmlText(element.get()),
              "<filter flags=\"0x1\" usage=\"0x412400\" include=\"\" exclude=\"\" "
              "include_filetypes=\"0x0\" exclude_filetypes=\"0x0\" min_size=\"\" max_size=\"\">"
              "<modify_date min=\"\" max=\"2030-01-01 00:00:00\"/>"
              "<create_date min=\"2001-02-03 04:05:06\" max=\"\" newer=\"3600\"/>"
              "<access_date min=\"\" max=\"\" older=\"0\"/></filter>");

    ZtPtr<ZtItemFilter> back = ztCreateItemFilter();
    ItemFilterData::loadFilter(element.get(), back.get());
    EXPECT_EQ(back->getUsageMask(), filter->getUsageMask());
    EXPECT_EQ(back->getMinDate(ZT_DATE_CREATE), filter->getMinDate(ZT_DATE_CREATE));
    EXPECT_EQ(back->getNewerDate(ZT_DATE_CREATE), filter->getNewerDate(ZT_DATE_CREATE));
    EXPECT_EQ(back->getOlderDate(ZT_DATE_ACCESS), filter->getOlderDate(ZT_DATE_ACCESS));
    EXPECT_EQ(back->getMaxDate(ZT_DATE_MODIFY), filter->getMaxDate(ZT_DATE_MODIFY));

    // Rules that are gone take their element with them in a remembered element.
    filter->reset();
    // Saving again into the element that already has all three date children shows the removal:
    // modify_date stays even without a rule, the other two go.
    ItemFilterData::saveFilter(element.get(), filter.get());
    EXPECT_EQ(element->getElementCount(), 1u);
    EXPECT_STREQ(element->getElement(0)->getName(), "modify_date");
}

TEST(ItemFilterData, SizesAtTheirDefaultsAreWrittenWithoutValue) {
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> element = document->addElement("filter", false);
    ItemFilterData::saveFilter(element.get(), filter.get());
    EXPECT_EQ(element->getAttributeValue("min_size"), nullptr);
    EXPECT_EQ(element->getAttributeValue("max_size"), nullptr);
    filter->setMinSize(1);
    // One below the default, so the largest upper limit that is still written with a value.
    filter->setMaxSize(0xFFFFFFFFFFFFFFFEull);
    ItemFilterData::saveFilter(element.get(), filter.get());
    EXPECT_STREQ(element->getAttributeValue("min_size"), "1");
    EXPECT_STREQ(element->getAttributeValue("max_size"), "18446744073709551614");
}

TEST(ItemFilterData, SaveRemembersTheElementUnlessFlagOne) {
    ZtPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> a = document->addElement("filter", false);
    ZtPtr<ZtXMLElement> b = document->addElement("filter", false);
    record->saveXML(a.get(), 0x1);
    EXPECT_EQ(record->getElement(), nullptr);
    record->saveXML(a.get(), 0);
    EXPECT_EQ(record->getElement(), a.get());
    // The flag only stops the record from remembering the element; b is still written, as its type
    // shows.
    record->saveXML(b.get(), 0x1);
    EXPECT_EQ(record->getElement(), a.get());
    EXPECT_STREQ(b->getAttributeValue("type"), "0x1");
}

TEST(ItemFilterData, NullArgumentsAreRefused) {
    ZtPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> e = document->addElement("filter", false);
    // Each call passes a single null beside valid arguments, so the error can only come from that
    // one.
    EXPECT_EQ(errorCode([&] { record->loadXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { record->saveXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { ItemFilterData::loadFilter(e.get(), nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { ItemFilterData::saveFilter(nullptr, record->getFilter()); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] {
                  ItemFilterData::loadDateFilter(nullptr, record->getFilter(), ZT_DATE_MODIFY);
              }),
              ZT_E_BAD_ARGUMENT);
}

}  // namespace
