/*
 * Checks how CompressProfileData moves a compression profile between a ZtCompressProfile object
 * and a compress_profile XML element. The tests parse or build a small element, load or save it,
 * then compare compact strings such as "8/5/0" instead of single fields. loadMethod and saveMethod
 * are tested alone first, because loadXML and saveXML use the same attributes for the profile and
 * for its compress_filter children. References to filters are resolved through a FakeOptionSet,
 * which has to be filled before loadXML runs.
 */
#include "options/compress_profile_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_option_set.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {
namespace compress_profile_data_test {
namespace {

using cvtest::errorCode;
using cvtest::FakeOptionSet;

// Keeps the parsed document next to its first element, since an element must not outlive its
// document. If parsing fails, both pointers are null.
struct Profile {
    explicit Profile(const std::string& text)
        : document(cvtest::parseXml(text)), element(document ? document->getElement(0) : nullptr) {}
    // Has to stay declared before `element`: members are initialised in declaration order, and the
    // initialiser of `element` reads `document`.
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> element;
};

// "method/level/options" of a method record.
std::string text(const ZtCompressMethod& m) {
    return std::to_string(m.getMethodID()) + "/" + std::to_string(m.getLevel()) + "/" +
           std::to_string(m.getOptions());
}

// The exceptions of a profile as "filter name=method/level/options;".
std::string exceptions(ZtCompressProfile* profile) {
    // Gives the exceptions in iterator order and keeps duplicates. The name is read through
    // getItemFilter() without a check, so call this only on profiles whose exceptions have an item
    // filter.
    std::string out;
    ZtPtr<ZtCompressFilterIterator> it = profile->getFilterIterator();
    for (ZtPtr<ZtCompressFilter> f = it->next(); f; f = it->next())
        out += ZtString(f->getItemFilter()->getName()).toUtf8() + "=" +
               text(f->getCompressMethod()) + ";";
    return out;
}

TEST(CompressProfileData, AnswersItsProfileAndItself) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    ZtPtr<CompressProfileData> record = CompressProfileData::create(profile.get());
    EXPECT_EQ(ztGetInterface<ZtCompressProfile>(record.get(), ZT_IID_COMPRESS_PROFILE),
              profile.get());
    EXPECT_EQ(record->getInterface(ZT_CID_COMPRESS_PROFILE_DATA), record.get());
    EXPECT_EQ(record->getInterface(ZT_IID_ITEM_FILTER), nullptr);
    // Given null, create() supplies a profile of its own; later tests rely on this when they call
    // getProfile() on such a record.
    EXPECT_TRUE(CompressProfileData::create(nullptr)->getProfile());
}

TEST(CompressProfileData, MethodAttributesWithTheirDefaults) {
    // The rows show the fallbacks. An unknown word such as "zstd" becomes Deflate (8) but its
    // level 3 is still used, while "store" drops its level 9. A missing level gives BZip2 its 9,
    // an unreadable "seven" gives 0, and the case of the word does not matter.
    struct Case {
        const char* attributes;
        const char* method;
    } cases[] = {
        {"", "8/5/0"},  // Deflate; level 0 is Deflate's default level
        {"alg=\"bzip2\"", "12/9/0"},
        {"alg=\"BZip2\" level=\"3\"", "12/3/0"},
        {"alg=\"zstd\" level=\"3\"", "8/3/0"},
        {"alg=\"store\" level=\"9\" options=\"0x0\"", "0/0/0"},
        {"alg=\"lzma\" level=\"seven\" options=\"0x1\"", "14/0/1"},
        {"alg=\"ppmd\" level=\"8\" options=\"0x100\"", "98/8/256"},
        {"alg=\"implode\" level=\"2048\"", "6/2048/0"},
        {"alg=\"x3\" level=\"1\"", "13/1/0"},
    };
    for (const Case& c : cases) {
        Profile p(std::string("<compress_profile ") + c.attributes + "/>");
        ZtCompressMethod method;
        CompressProfileData::loadMethod(p.element.get(), method);
        EXPECT_EQ(text(method), c.method) << c.attributes;
    }
}

TEST(CompressProfileData, OptionsAreWrittenInHexadecimalAndReadBack) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> e = document->addElement("compress_profile", false);
    CompressProfileData::saveMethod(e.get(), ZtCompressMethod());
    EXPECT_EQ(cvtest::xmlAttributes(e.get()), "alg=deflate\nlevel=5\noptions=0x0\n");
    // Starts as LZMA so that the comparison below can succeed only if loadMethod really overwrites
    // the method.
    ZtCompressMethod back(ZT_COMPRESS_LZMA);
    CompressProfileData::loadMethod(e.get(), back);
    EXPECT_EQ(back, ZtCompressMethod());
    // A method without a word leaves `alg` out.
    ZtPtr<ZtXMLElement> other = document->addElement("compress_profile", false);
    ZtCompressMethod wavpack;
    // Leaving `alg` out matters because a wrong word would name another method; an element without
    // `alg` reads as Deflate.
    wavpack.setMethod(ZT_COMPRESS_WAVPACK, 0, 0);
    CompressProfileData::saveMethod(other.get(), wavpack);
    EXPECT_EQ(other->findAttribute("alg"), nullptr);
}

// Of the six children only the first and the last survive. "Pictures" exists but with usage 2,
// "gone" is not in the set, one child has no filter_ref, and `other` is not an exception element.
// Skipped children do not make loadXML fail.
TEST(CompressProfileData, ExceptionsNeedAFilterOfUsageOneInTheSet) {
    ZtPtr<FakeOptionSet> set = cvtest::fakeOptionSet();
    set->add(L"{1500-store}", 1);
    set->add(L"Pictures", 2);  // not a store filter
    Profile p(
        "<compress_profile name=\"p\" alg=\"deflate\" level=\"9\">"
        "<compress_filter alg=\"store\" filter_ref=\"{1500-store}\"/>"
        "<compress_filter alg=\"bzip2\" level=\"1\" filter_ref=\"Pictures\"/>"
        "<compress_filter alg=\"lzma\" filter_ref=\"gone\"/>"
        "<compress_filter alg=\"lzma\"/>"
        "<other filter_ref=\"{1500-store}\"/>"
        "<compress_filter alg=\"deflate64\" level=\"7\" filter_ref=\"{1500-store}\"/>"
        "</compress_profile>");
    ZtPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    ASSERT_TRUE(record->loadXML(p.element.get(), set.get(), 0));
    // The same filter may occur twice: both exceptions stay, in document order, as 0/0/0 and
    // 9/7/0.
    EXPECT_EQ(exceptions(record->getProfile()), "{1500-store}=0/0/0;{1500-store}=9/7/0;");
    // The profile's own method comes from its own attributes and is not touched by those of the
    // children.
    EXPECT_EQ(text(record->getProfile()->getCompressMethod()), "8/9/0");
}

TEST(CompressProfileData, LoadingStartsFromAnEmptyProfile) {
    ZtPtr<FakeOptionSet> set = cvtest::fakeOptionSet();
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"old");
    profile->setDescription(L"old text");
    ZtCompressMethod bzip2(ZT_COMPRESS_BZIP2);
    profile->setCompressMethod(bzip2);
    // This exception has no item filter, so exceptions() below could not name it; the load has to
    // remove it first.
    profile->addFilter(ztCreateCompressFilter(nullptr).get());
    Profile p("<compress_profile/>");
    // The record works on the given profile, not on a copy, so the result can be read from
    // `profile` after the temporary record is gone.
    CompressProfileData::create(profile.get())->loadXML(p.element.get(), set.get(), 0);
    EXPECT_STREQ(profile->getName(), L"");
    EXPECT_STREQ(profile->getDescription(), L"");
    EXPECT_EQ(text(profile->getCompressMethod()), "8/5/0");
    EXPECT_EQ(exceptions(profile.get()), "");
}

TEST(CompressProfileData, SaveReplacesTheExceptionsAndSkipsUnnamedFilters) {
    ZtPtr<FakeOptionSet> set = cvtest::fakeOptionSet();
    ZtPtr<ZtItemFilter> store = set->add(L"{1500-store}", 1);
    // The exception "old" is not in the set and so never reaches the profile, yet saving must
    // still remove its element. The unknown attribute and the unknown child have to survive.
    Profile p(
        "<compress_profile name=\"p\" unknown_a=\"1\"><compress_filter alg=\"lzma\" "
        "filter_ref=\"old\"/><unknown_b/></compress_profile>");
    ZtPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    record->loadXML(p.element.get(), set.get(), 0);
    ZtPtr<ZtCompressFilter> named = ztCreateCompressFilter(store.get());
    named->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
    record->getProfile()->addFilter(named.get());
    // Without an item filter there is no name to put into filter_ref, so saveXML writes no element
    // for this one.
    record->getProfile()->addFilter(ztCreateCompressFilter(nullptr).get());
    record->getProfile()->setDescription(nullptr);
    record->saveXML(p.element.get(), 0);
    // Attributes already present keep their place and new ones follow. The new exception is
    // appended after `unknown_b`, and the null description is written as an empty value.
    EXPECT_EQ(cvtest::xmlText(p.element.get()),
              "<compress_profile name=\"p\" unknown_a=\"1\" description=\"\" alg=\"deflate\" "
              "level=\"5\" options=\"0x0\"><unknown_b/><compress_filter alg=\"store\" "
              "level=\"0\" options=\"0x0\" filter_ref=\"{1500-store}\"/></compress_profile>");
}

TEST(CompressProfileData, NullArgumentsAreRefused) {
    ZtPtr<FakeOptionSet> set = cvtest::fakeOptionSet();
    ZtPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
    Profile p("<compress_profile/>");
    EXPECT_EQ(errorCode([&] { record->loadXML(nullptr, set.get(), 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { record->loadXML(p.element.get(), nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { record->saveXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    ZtCompressMethod m;
    EXPECT_EQ(errorCode([&] { CompressProfileData::loadMethod(nullptr, m); }), ZT_E_BAD_ARGUMENT);
    // Built directly with null, the record has no profile, unlike one from create(nullptr). The
    // arguments below are valid, so the different error code comes from the missing profile alone.
    CompressProfileData empty(nullptr);
    EXPECT_EQ(errorCode([&] { empty.loadXML(p.element.get(), set.get(), 0); }), ZT_E_NO_OBJECT);
    EXPECT_EQ(errorCode([&] { empty.saveXML(p.element.get(), 0); }), ZT_E_NO_OBJECT);
}

}  // namespace

}  // namespace compress_profile_data_test
}  // namespace
