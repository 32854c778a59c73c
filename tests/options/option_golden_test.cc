// The option records against the hand-written files of tests/fixtures/options: every record loads
// from its file and saves back into the loaded document without changing it (attributes and
// elements it does not know included), saves into a fresh element with the same attributes in
// the same order, and the output is well-formed for xmllint and reads as expected in xmlstarlet.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options/cert_config_data.h"
#include "options/compress_profile_data.h"
#include "options/create_profile_data.h"
#include "options/extract_profile_data.h"
#include "options/item_filter_data.h"
#include "options/sfx_option_data.h"
#include "support/fake_option_set.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {

using cvtest::xmlText;

// Loads a record from an element, and saves it (flags as for saveXML).
struct Record {
    // The record kinds have different load signatures, and two of them need the option set, so
    // closures give the tests one form for all. Both closures share ownership of the record, which
    // lives as long as either does.
    std::function<void(ZtXMLElement*)> load;
    std::function<void(ZtXMLElement*, u32)> save;
};

// The names here are the ones the records write for their references, so renaming an entry or
// changing its usage also changes expected texts. In the reset test, usage 0x10 comes back as
// ascii_filter "{1508-ascii}" and 4 as the extract profile's select_filter "{1506-advanced}".
ZtPtr<cvtest::FakeOptionSet> goldenSet() {
    ZtPtr<cvtest::FakeOptionSet> set = cvtest::fakeOptionSet();
    set->add(L"{1500-store}", 1);
    set->add(L"Pictures", 1);
    set->add(L"{1504-standard}", 2);
    set->add(L"{1506-advanced}", 4);
    set->add(L"{1508-ascii}", 0x10);
    set->add(L"{1510-binary}", 0x20);
    // A reset create profile takes its compress_profile_ref from this default, so "{1520-normal}"
    // is expected there.
    set->setDefaultCompressProfile(set->addProfile(L"{1520-normal}", ZtCompressMethod()).get());
    set->addProfile(L"{1526-maximum}", ZtCompressMethod());
    return set;
}

// The hosts of the built-in directories in cert_config.xml (the build's own ship empty).
DirectoryHosts goldenHosts() {
    return {L"ldap.global.test", L"ldap.old.test", L"ldap.authority.test", L"o=Global"};
}

// A fresh record of the kind the element names.
Record recordFor(const std::string& name, ZtCommonOptionData* set) {
    if (name == "filter") {
        ZtPtr<ItemFilterData> r = ItemFilterData::create(nullptr);
        return {[r](ZtXMLElement* e) { r->loadXML(e, 0); },
                [r](ZtXMLElement* e, u32 f) { r->saveXML(e, f); }};
    }
    if (name == "compress_profile") {
        ZtPtr<CompressProfileData> r = CompressProfileData::create(nullptr);
        // The set is captured as a plain pointer and is not kept alive by the closure; the caller
        // has to hold it for as long as the record is used.
        return {[r, set](ZtXMLElement* e) { r->loadXML(e, set, 0); },
                [r](ZtXMLElement* e, u32 f) { r->saveXML(e, f); }};
    }
    if (name == "sfx_option") {
        ZtPtr<SfxOptionData> r = SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI);
        return {[r](ZtXMLElement* e) { r->loadXML(e, 0); },
                [r](ZtXMLElement* e, u32 f) { r->saveXML(e, f); }};
    }
    if (name == "create_profile") {
        // This kind, like the extract profile, is a plain class without a counted create function,
        // so a shared_ptr lets the two closures own it together.
        auto r = std::make_shared<CreateProfileData>(ZT_OPTION_TYPE_GUI);
        return {[r, set](ZtXMLElement* e) { r->loadXML(e, set, 0); },
                [r](ZtXMLElement* e, u32 f) { r->saveXML(e, f); }};
    }
    if (name == "extract_profile") {
        auto r = std::make_shared<ExtractProfileData>(ZT_OPTION_TYPE_GUI);
        return {[r, set](ZtXMLElement* e) { r->loadXML(e, set, 0); },
                [r](ZtXMLElement* e, u32 f) { r->saveXML(e, f); }};
    }
    if (name == "cert_config") {
        ZtPtr<CertConfigData> r = CertConfigData::create(
            ZT_OPTION_TYPE_GUI, 0, CertConfigData::kProductOtherDirectories, goldenHosts());
        return {[r](ZtXMLElement* e) { r->loadXML(e, 0); },
                [r](ZtXMLElement* e, u32 f) { r->saveXML(e, f); }};
    }
    // The function returns a value, so it cannot use the fatal FAIL(), which returns without one.
    // The empty Record that follows holds empty functions, and calling one throws
    // std::bad_function_call.
    ADD_FAILURE() << "no record for " << name;
    return {};
}

using cvtest::knownAttributes;
using cvtest::knownChildren;

void expectEquivalent(ZtXMLElement* golden, ZtXMLElement* saved, const std::string& where) {
    cvtest::expectEquivalentXml(golden, saved, where);
}

// The records of a golden file: the top element itself, or each child of a list element. The
// XML declaration is an element of the document that holds the rest.
std::vector<ZtPtr<ZtXMLElement>> recordElements(ZtXMLElement* document) {
    std::vector<ZtPtr<ZtXMLElement>> records;
    for (ZtPtr<ZtXMLElement>& element : knownChildren(document)) {
        std::string name = element->getName();
        // The declaration wraps the real top element, so the search goes one level down and adds
        // what it finds there.
        if (name == "xml") {
            std::vector<ZtPtr<ZtXMLElement>> inner = recordElements(element.get());
            records.insert(records.end(), inner.begin(), inner.end());
        } else if (name.size() > 5 && name.compare(name.size() - 5, 5, "_list") == 0) {
            // The length test above keeps the subtraction from wrapping and demands something
            // before the suffix: "filter_list" has 11 characters and matches from position 6,
            // while a bare "_list" would count as a record. Children of a list are taken as they
            // are, without looking for lists inside them.
            for (ZtPtr<ZtXMLElement>& child : knownChildren(element.get()))
                records.push_back(child);
        } else {
            records.push_back(element);
        }
    }
    return records;
}

class OptionGolden : public cvtest::TempDirTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The parameter is the base name of the fixture; which record is built depends on the element
    // names inside it.
    std::string golden() const {
        return cvtest::sourceDir() + "/tests/fixtures/options/" + GetParam() + ".xml";
    }
};

TEST_P(OptionGolden, SavesBackIntoTheLoadedDocumentUnchanged) {
    ZtPtr<cvtest::FakeOptionSet> set = goldenSet();
    ZtPtr<ZtXMLElement> document = cvtest::parseXml(cvtest::readFile(golden()));
    ASSERT_TRUE(document);
    // Taken from the parsed document, not from the file's bytes, so differences in layout between
    // the file and the writer do not count, only what the saves change.
    const std::string before = xmlText(document.get(), true);
    std::vector<ZtPtr<ZtXMLElement>> elements = recordElements(document.get());
    ASSERT_FALSE(elements.empty());
    for (ZtPtr<ZtXMLElement>& element : elements) {
        Record record = recordFor(element->getName(), set.get());
        record.load(element.get());
        // Saving goes into the very element that was loaded, so attributes and children the record
        // does not know are still there and must survive. The comparison comes after the last
        // record and covers the whole document.
        record.save(element.get(), 0);
    }
    EXPECT_EQ(xmlText(document.get(), true), before);
}

TEST_P(OptionGolden, SavesTheSameRecordIntoAFreshElement) {
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("xmlstarlet");
    ZtPtr<cvtest::FakeOptionSet> set = goldenSet();
    ZtPtr<ZtXMLElement> document = cvtest::parseXml(cvtest::readFile(golden()));
    ASSERT_TRUE(document);
    std::vector<ZtPtr<ZtXMLElement>> elements = recordElements(document.get());
    ASSERT_FALSE(elements.empty());
    // The count names both the failure message and the output file, so records of one fixture do
    // not overwrite each other: the second filter is "filter #2" and "2.xml".
    int n = 0;
    for (ZtPtr<ZtXMLElement>& element : elements) {
        std::string where = std::string(GetParam()) + " #" + std::to_string(++n);
        Record record = recordFor(element->getName(), set.get());
        record.load(element.get());
        // Each record gets a document of its own, which makes its element the root and lets the
        // path "/" plus the name find it below. An empty target also shows attributes the record
        // fails to write, which saving into the loaded element would hide.
        ZtPtr<ZtXMLElement> fresh = ztCreateXMLDocument(nullptr);
        ZtPtr<ZtXMLElement> target = fresh->addElement(element->getName(), false);
        record.save(target.get(), 0);
        expectEquivalent(element.get(), target.get(), where);

        // What xmlstarlet reads from the saved file is what the golden says, in the same order.
        std::string file = tmp.file(std::to_string(n) + ".xml");
        cvtest::writeFile(file, xmlText(fresh.get(), true));
        cvtest::RunResult lint = cvtest::run({"xmllint", "--noout", file});
        EXPECT_EQ(lint.status, 0) << where << ": " << lint.err;
        std::string expected;
        // One attribute to a line, each with a line end, to match the text built from xmlstarlet's
        // answer; a changed order fails as well as a changed value.
        for (const std::string& line : knownAttributes(element.get())) expected += line + "\n";
        EXPECT_EQ(cvtest::xmlstarletAttributes(file, "/" + std::string(element->getName())),
                  expected)
            << where;
    }
}

TEST_P(OptionGolden, GoldenIsWellFormed) {
    REQUIRE_PEER("xmllint");
    // Checks the fixture itself with a parser other than the library's, so a damaged file shows up
    // here and not just as a puzzling difference in the tests above.
    cvtest::RunResult lint = cvtest::run({"xmllint", "--noout", golden()});
    EXPECT_EQ(lint.status, 0) << lint.err;
}

// Each name runs all three tests above. A new kind of record needs its fixture named here and a
// branch in recordFor for its element name.
INSTANTIATE_TEST_SUITE_P(Records, OptionGolden,
                         ::testing::Values("filter", "compress_profile", "sfx_option",
                                           "create_profile", "extract_profile", "cert_config"));

// Records in their reset state, saved and read back by xmlstarlet: hexadecimal words as "0x%x",
// sizes and dates without a value where the tables say so, attributes where the tables put them.
class OptionGoldenForms : public cvtest::TempDirTest {};

TEST_F(OptionGoldenForms, ResetRecordsWriteTheTablesForms) {
    REQUIRE_PEER("xmlstarlet");
    ZtPtr<cvtest::FakeOptionSet> set = goldenSet();
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    // One root holds all the records, so a single file serves every query below.
    ZtPtr<ZtXMLElement> root = document->addElement("common", false);
    ItemFilterData::create(nullptr)->saveXML(root->addElement("filter", false).get(), 0);
    CompressProfileData::create(nullptr)->saveXML(root->addElement("compress_profile", false).get(),
                                                  0);
    SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI)
        ->saveXML(root->addElement("sfx_option", false).get(), 0);
    CreateProfileData create(ZT_OPTION_TYPE_GUI);
    // These two profiles take their names from the option set, so they are reset with it before
    // saving; the records above are saved just as create returns them.
    create.reset(set.get());
    create.saveXML(root->addElement("create_profile", false).get(), 0);
    ExtractProfileData extract(ZT_OPTION_TYPE_CLI);
    extract.reset(set.get());
    extract.saveXML(root->addElement("extract_profile", false).get(), 0);
    ZtPtr<CertConfigData> certConfig = CertConfigData::create(
        ZT_OPTION_TYPE_GUI, 0, CertConfigData::kProductOtherDirectories, goldenHosts());
    // Store 1 is the first ldap_connect element in the output, behind the local store, so the
    // queries on ldap_connect[1] see this login.
    auto* global =
        ztGetInterface<ZtLdapConnectData>(certConfig->getStore(1).get(), ZT_IID_LDAP_CONNECT_DATA);
    // The password is set only to show that it is left out: the user must appear in the file, and
    // the count of password attributes must be 0.
    global->setLogin(L"cn=me", L"secret");
    certConfig->saveXML(root->addElement("cert_config", false).get(), 0);
    std::string file = tmp.file("reset.xml");
    cvtest::writeFile(file, xmlText(document.get(), true));

    // Several answers are joined into one string, so the expected texts need reading piece by
    // piece. "10" is a count of 1 and a length of 0: the attribute is there but empty. "||21" is
    // two empty dates, then 2 attributes and 1 child, and "50" is 5 children without text. The
    // five filter values starting with 0x are flags, usage, the two file type masks and type.
    struct Case {
        const char* xpath;
        const char* expected;
    } cases[] = {
        {"concat(name(/common/filter/@*[1]), ' ', name(/common/filter/@*[last()]))", "flags type"},
        {"count(/common/filter/@*[starts-with(., '0x')])", "5"},
        {"concat(/common/filter/@flags, ' ', /common/filter/@type)", "0x1 0x1"},
        {"concat(count(/common/filter/@min_size), string-length(/common/filter/@min_size))", "10"},
        {"concat(count(/common/filter/@max_size), string-length(/common/filter/@max_size))", "10"},
        {"concat(count(/common/filter/@include), string-length(/common/filter/@include))", "10"},
        {"concat(/common/filter/modify_date/@min, '|', /common/filter/modify_date/@max, '|', "
         "count(/common/filter/modify_date/@*), count(/common/filter/*))",
         "||21"},
        {"concat(/common/compress_profile/@alg, ' ', /common/compress_profile/@level, ' ', "
         "/common/compress_profile/@options)",
         "deflate 5 0x0"},
        {"concat(/common/sfx_option/@engine_id, ' ', /common/sfx_option/@flags, ' ', "
         "/common/sfx_option/@ui_type)",
         "0x4000001 0x1 {01D04DD2-61E7-11d1-8807-0000E8C9F421}"},
        {"concat(count(/common/sfx_option/*), string-length(normalize-space(/common/sfx_option)))",
         "50"},
        {"concat(/common/create_profile/@flags, ' ', /common/create_profile/@attribute_mask, ' ', "
         "/common/create_profile/@path_storage, ' ', /common/create_profile/@overwrite)",
         "0x1e 0xffffffff relative prompt"},
        {"concat(count(/common/create_profile/@segment_size), "
         "string-length(/common/create_profile/@segment_size))",
         "10"},
        {"concat(name(/common/create_profile/@*[1]), ' ', "
         "name(/common/create_profile/@*[last()]))",
         "name select_filter"},
        {"concat(/common/create_profile/@compress_profile_ref, ' ', "
         "/common/create_profile/@ascii_filter)",
         "{1520-normal} {1508-ascii}"},
        {"concat(/common/extract_profile/@time_mask, ' ', /common/extract_profile/@attribute_mask, "
         "' ', /common/extract_profile/@alt_stream, ' ', /common/extract_profile/@select_filter)",
         "0x7 0xf1ffffff 1 {1506-advanced}"},
        {"concat(/common/cert_config/@flags, ' ', count(/common/cert_config/*), ' ', "
         "name(/common/cert_config/*[1]), ' ', /common/cert_config/local_store/@flags)",
         "0x0 3 local_store 0x1"},
        {"concat(/common/cert_config/ldap_connect[1]/@port, ' ', "
         "/common/cert_config/ldap_connect[1]/@user, ' ', "
         "count(/common/cert_config//@password), ' ', "
         "name(/common/cert_config/ldap_connect[1]/@*[last()]))",
         "389 cn=me 0 connect_flags"},
    };
    for (const Case& c : cases) {
        // Each query runs in its own process over the same file, so a failing one does not keep
        // the rest from being checked.
        cvtest::RunResult r = cvtest::run({"xmlstarlet", "sel", "-t", "-v", c.xpath, file});
        EXPECT_EQ(r.status, 0) << c.xpath << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.xpath;
    }
}

}  // namespace
