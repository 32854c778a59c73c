// The `common` element of option documents: an empty one yields the built-in filters and
// compression profiles, and the whole element as saved is the hand-written golden
// (tests/fixtures/options/common_default.xml); save flags 0 update a loaded document in place
// while flags 1 append fresh elements; unknown attributes and elements survive; passphrases of
// older files are read into the set but never written; hostile elements are repaired, never
// crash; and the output is well-formed for xmllint and reads as expected in xmlstarlet.
#include <gtest/gtest.h>

#include <string>

#include "streams/xml_attribute_base64.h"
#include "support/common_option_set.h"
#include "support/xml_text.h"

namespace {
namespace common_option_xml_test {
namespace {

using cvtest::parseXml;
using cvtest::xmlText;

// Reads a golden file from the source tree, so the tests do not depend on the directory they are
// run in.
std::string fixture(const std::string& name) {
    return cvtest::readFile(cvtest::sourceDir() + "/tests/fixtures/options/" + name);
}

// The first element named `name` below `element`, looking through the XML declaration (which
// the parser makes an element holding the rest of the document).
ZtPtr<ZtXMLElement> findDeep(ZtXMLElement* element, const char* name) {
    // Searches depth first: each child is compared, then everything below it, before its next
    // sibling. The element passed in is not compared itself, so a search from a `common` element
    // finds only what lies inside it.
    for (u32 i = 0; i < element->getElementCount(); ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        const char* own = child->getName();
        // An element may have no name, and building a std::string from a null pointer is
        // undefined, so the pointer is tested first.
        if (own && std::string(own) == name) return child;
        if (ZtPtr<ZtXMLElement> found = findDeep(child.get(), name)) return found;
    }
    return nullptr;
}

// Counts direct children only, unlike findDeep, so an entry nested deeper in the list does not
// raise the number.
u32 countNamed(ZtXMLElement* element, const char* name) {
    u32 n = 0;
    for (u32 i = 0; i < element->getElementCount(); ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (child->getName() && std::string(child->getName()) == name) ++n;
    }
    return n;
}

// Keeps one current document and its `common` element next to the sets made from it. Most tests
// load text, change or save the set, and then look at these two members. Each call of loaded
// replaces both, so a save that names them goes to the latest document.
class CommonOptionXmlTest : public cvtest::CommonOptionSetTest {
protected:
    // A set loaded from `text` (its `common` element); the document is kept in `document`.
    ZtPtr<CommonOptionData> loaded(const std::string& text,
                                   ZT_OPTION_TYPE type = ZT_OPTION_TYPE_GUI, u32 productId = 0,
                                   u64 productFlags = 0) {
        document = parseXml(text);
        // Text that does not parse gives a null set, which is why callers check the result with
        // ASSERT_TRUE before using it.
        if (!document) return nullptr;
        common = findDeep(document.get(), "common");
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(common);
        ZtPtr<CommonOptionData> set = makeSet(type, productId, productFlags);
        EXPECT_TRUE(set->loadXML(common.get(), 0, document.get()));
        return set;
    }

    // Writes the current `document`, not a set, so saveXML has to run first for changes in a set
    // to reach the file.
    std::string saveToFile(const std::string& name) {
        const std::string file = data.file(name);
        cvtest::writeFile(file, xmlText(document.get(), true));
        return file;
    }

    // Both are replaced together, because `common` is an element inside `document`.
    ZtPtr<ZtXMLElement> document;
    ZtPtr<ZtXMLElement> common;
};

constexpr const char* kEmpty = "<orbik version=\"7.0\"><common/></orbik>";

TEST_F(CommonOptionXmlTest, EmptyCommonYieldsTheBuiltInFiltersAndProfiles) {
    ZtPtr<CommonOptionData> set = loaded(kEmpty);
    ASSERT_TRUE(set);
    // A filter is identified by name and usage together: the advanced one is listed under usage 2
    // and again under usage 4 with other file types. Usage 2 therefore has two filters and the
    // other usages here have one, six in all.
    struct Filter {
        const wchar_t* name;
        u32 usage;
        u32 includeTypes;
    } filters[] = {{L"{1504-standard}", 2, 0x80},   {L"{1506-advanced}", 2, 0x80},
                   {L"{1506-advanced}", 4, 0x3F80}, {L"{1508-ascii}", 0x10, 0},
                   {L"{1510-binary}", 0x20, 0},     {L"{1500-store}", 1, 0}};
    for (const Filter& f : filters) {
        ZtPtr<ZtItemFilter> filter = set->findFilter(f.name, f.usage);
        ASSERT_TRUE(filter) << f.usage;
        EXPECT_EQ(filter->getIncludeFileTypes(), f.includeTypes);
        EXPECT_EQ(set->getFilterCount(f.usage), f.usage == 2 ? 2u : 1u);
    }
    const wchar_t* profiles[] = {L"{1520-normal}", L"{1522-speed}", L"{1524-fast}",
                                 L"{1526-maximum}", L"{1528-custom}"};
    // An ASSERT, because getCompressProfile throws for an index that does not exist and the loop
    // below reads five.
    ASSERT_EQ(set->getCompressProfileCount(), 5u);
    // In the order of the names above: normal 5, speed 1, fast 2, maximum 9, custom 5.
    const u16 levels[] = {5, 1, 2, 9, 5};
    for (u32 i = 0; i < 5; ++i) {
        ZtPtr<ZtCompressProfile> profile = set->getCompressProfile(i);
        EXPECT_STREQ(profile->getName(), profiles[i]);
        EXPECT_EQ(profile->getCompressMethod().getMethodID(), ZT_COMPRESS_DEFLATE);
        EXPECT_EQ(profile->getCompressMethod().getLevel(), levels[i]);
    }
    // Compares addresses: the default has to be the listed object itself and not a copy with the
    // same name.
    EXPECT_EQ(set->getDefaultCompressProfile().get(), set->getCompressProfile(0).get());
    // The profiles kept from before the load refer to the listed objects.
    void* object = nullptr;
    EXPECT_EQ(set->getObject(20, &object), ZT_OPTION_DEFAULT);
    EXPECT_EQ(set->getObject(21, &object), ZT_OPTION_DEFAULT);
    EXPECT_EQ(set->getObject(23, &object), ZT_OPTION_DEFAULT);
    // `object` holds the result of the latest call, the one for id 23.
    EXPECT_EQ(object, set->findFilter(L"{1504-standard}", 2).get());
    EXPECT_EQ(set->getCompressProfileCount(), 5u);
    // Five profiles have the indices 0 to 4. An index past the end throws here, while getFilter
    // answers it with null.
    EXPECT_THROW(set->getCompressProfile(5), ZtException);
}

TEST_F(CommonOptionXmlTest, SavedEmptyCommonIsTheGolden) {
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("xmlstarlet");
    ZtPtr<CommonOptionData> set = loaded(kEmpty);
    ASSERT_TRUE(set);
    set->saveXML(common.get(), 0, document.get());

    ZtPtr<ZtXMLElement> golden = parseXml(fixture("common_default.xml"));
    ASSERT_TRUE(golden);
    // The inner findDeep returns a temporary pointer object, which lives until the end of the
    // whole statement, so the raw pointer taken from it stays valid during the comparison.
    cvtest::expectEquivalentXml(findDeep(golden.get(), "common").get(), common.get(), "common");

    const std::string file = saveToFile("common.xml");
    cvtest::RunResult lint = cvtest::run({"xmllint", "--noout", file});
    EXPECT_EQ(lint.status, 0) << lint.err;
    // Prints four values with single spaces between them: the number of filters, the number of
    // compression profiles, the default profile and the profile that the create profile refers to.
    // This also proves that another XML tool can follow the structure.
    cvtest::RunResult count = cvtest::run(
        {"xmlstarlet", "sel", "-t", "-v", "count(/orbik/common/filter_list/filter)", "-o", " ",
         "-v", "count(/orbik/common/compress_profile_list/compress_profile)", "-o", " ", "-v",
         "/orbik/common/compress_profile_list/@default", "-o", " ", "-v",
         "/orbik/common/create_profile_list/create_profile/@compress_profile_ref", file});
    EXPECT_EQ(count.out, "6 5 {1520-normal} {1520-normal}");
    EXPECT_EQ(cvtest::xmlstarletAttributes(file, "/orbik/common/sign_profile_list/sign_profile"),
              "methods=0x6\nhash=sha1\nflags=0x0\nstrict_flags=0xff\n");

    // The golden reads back into a set and saves in place. Loading applies the OpenPGP
    // profile's rules (AES without a length is AES-256; a desktop OpenPGP profile encrypts with
    // a passphrase at least), so the second round is the one that must not change anything.
    ZtPtr<CommonOptionData> again = loaded(fixture("common_default.xml"));
    // Saves into the document that was just loaded, so the rules applied during loading become
    // visible in its attributes.
    again->saveXML(common.get(), 0, document.get());
    ZtPtr<ZtXMLElement> pgp =
        findDeep(findDeep(common.get(), "encrypt_pgp_profile_list").get(), "encrypt_profile");
    EXPECT_STREQ(pgp->getAttributeValue("length"), "256");
    EXPECT_STREQ(pgp->getAttributeValue("options"), "0x1");
    // The text has to be taken before the next call of loaded, which replaces `document`. The
    // second round loads this text, saves it and must give the same text again.
    const std::string first = xmlText(document.get(), true);
    again = loaded(first);
    again->saveXML(common.get(), 0, document.get());
    EXPECT_EQ(xmlText(document.get(), true), first);
}

TEST_F(CommonOptionXmlTest, SaveFlagsZeroUpdateInPlaceAndOneAppends) {
    ZtPtr<CommonOptionData> set = loaded(fixture("common_default.xml"));
    ASSERT_TRUE(set);
    // Counts the entries of the first list of each kind, in the order filters, compression
    // profiles, encrypt profiles, create profiles. Because only the first list is looked at,
    // entries appended under a new list would not be counted.
    auto counts = [&] {
        ZtPtr<ZtXMLElement> filters = findDeep(common.get(), "filter_list");
        ZtPtr<ZtXMLElement> profiles = findDeep(common.get(), "compress_profile_list");
        ZtPtr<ZtXMLElement> encrypt = findDeep(common.get(), "encrypt_profile_list");
        ZtPtr<ZtXMLElement> create = findDeep(common.get(), "create_profile_list");
        return std::to_string(countNamed(filters.get(), "filter")) + " " +
               std::to_string(countNamed(profiles.get(), "compress_profile")) + " " +
               std::to_string(countNamed(encrypt.get(), "encrypt_profile")) + " " +
               std::to_string(countNamed(create.get(), "create_profile"));
    };
    EXPECT_EQ(counts(), "6 5 1 1");
    // Option 9 is the mode of the create profile, and 4 is written as "update". The change shows
    // that the save really rewrote the existing element, which the counts alone could not tell.
    set->setInt32(9, 4);
    // Saved twice on purpose: a save that added elements only on its second run would show in the
    // counts.
    set->saveXML(common.get(), 0, document.get());
    set->saveXML(common.get(), 0, document.get());
    EXPECT_EQ(counts(), "6 5 1 1");
    EXPECT_STREQ(findDeep(common.get(), "create_profile")->getAttributeValue("mode"), "update");

    // With flags 1 no document is needed, while flags 0 refuse a null one. Each such save adds a
    // full set of entries to the same lists: 6 + 6 filters and 5 + 5 profiles give 12 and 10, and
    // the next save gives 18 and 15.
    set->saveXML(common.get(), 1, nullptr);
    EXPECT_EQ(counts(), "12 10 2 2");
    set->saveXML(common.get(), 1, nullptr);
    EXPECT_EQ(counts(), "18 15 3 3");
    // Flags 1 remember nothing: flags 0 still write into the first elements.
    set->saveXML(common.get(), 0, document.get());
    EXPECT_EQ(counts(), "18 15 3 3");
}

TEST_F(CommonOptionXmlTest, UnknownAttributesAndElementsSurvive) {
    // Puts something unknown at each level: on `common`, on a list, on an entry and inside an
    // entry, and also next to `common`, where the set does not write at all.
    const std::string text =
        "<orbik version=\"7.0\"><common unknown_site=\"hq\">"
        "<unknown_block a=\"1\"><x/></unknown_block>"
        "<filter_list unknown_n=\"2\"><unknown_filter/>"
        "<filter name=\"Mine\" type=\"0x2\" unknown_colour=\"red\"><unknown_child/></filter>"
        "</filter_list>"
        "<encrypt_profile_list><encrypt_profile alg=\"AES\" length=\"128\" unknown_k=\"v\">"
        "<unknown_inner/></encrypt_profile></encrypt_profile_list>"
        "<create_profile_list><create_profile unknown_c=\"c\"/></create_profile_list>"
        "</common><unknown_sibling/></orbik>";
    ZtPtr<CommonOptionData> set = loaded(text);
    ASSERT_TRUE(set);
    // Flags 0 are needed here, since only they write back into the loaded elements that carry the
    // unknown parts.
    set->saveXML(common.get(), 0, document.get());
    const std::string saved = xmlText(document.get());
    for (const char* kept :
         {"unknown_site=\"hq\"", "<unknown_block a=\"1\">", "<x/>", "unknown_n=\"2\"",
          "<unknown_filter/>", "unknown_colour=\"red\"", "<unknown_child/>", "unknown_k=\"v\"",
          "<unknown_inner/>", "unknown_c=\"c\"", "<unknown_sibling/>"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
    // The known attributes must come back in the same spelling, "AES" and "128", and not be lost
    // among the kept ones.
    EXPECT_STREQ(findDeep(common.get(), "encrypt_profile")->getAttributeValue("alg"), "AES");
    EXPECT_STREQ(findDeep(common.get(), "encrypt_profile")->getAttributeValue("length"), "128");
}

TEST_F(CommonOptionXmlTest, PassphrasesAreReadButNeverWritten) {
    REQUIRE_PEER("xmlstarlet");
    // "secret" and "key" as held: xor_buff of the bytes, in Base64.
    auto held = [](const std::string& clear) {
        std::string bytes = clear;
        const size_t n = bytes.size();
        // Each byte is combined with its distance from the end, so the first gets n and the last
        // gets 1. For "key", n is 3: 'k' ^ 3 is 'h', 'e' ^ 2 is 'g' and 'y' ^ 1 is 'x', and "hgx"
        // is then encoded in Base64. XOR undoes itself, so the same step restores the text.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(bytes[i] ^ (n - i));
        ZtBuffer out;
        ztEncodeBase64(out, reinterpret_cast<const u8*>(bytes.data()),
                       static_cast<u32>(bytes.size()));
        // Takes the text up to the first zero byte, so this relies on the encoder ending its
        // output with one.
        return std::string(reinterpret_cast<const char*>(out.bytes()));
    };
    const std::string text =
        "<orbik version=\"7.0\"><common><encrypt_profile_list>"
        "<encrypt_profile alg=\"AES\" passphrase=\"" +
        held("secret") + "\" key_passphrase=\"" + held("key") +
        "\"/></encrypt_profile_list></common></orbik>";
    ZtPtr<CommonOptionData> set = loaded(text);
    ASSERT_TRUE(set);
    void* object = nullptr;
    ASSERT_EQ(set->getObject(46, &object), ZT_OPTION_ON);
    auto* buffer = static_cast<ZtBuffer*>(object);
    // The length comes from the buffer, so bytes too many or too few would be noticed as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->bytes()), buffer->getLength()),
              "secret");
    ASSERT_EQ(set->getObject(47, &object), ZT_OPTION_ON);
    buffer = static_cast<ZtBuffer*>(object);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->bytes()), buffer->getLength()),
              "key");

    // The loaded element already has both attributes. Flags 0 write into that same element, so it
    // is not enough to leave the attributes out: the save has to remove them.
    for (u32 flags : {0u, 1u, 0x10u}) {
        SCOPED_TRACE(flags);
        set->saveXML(common.get(), flags, document.get());
        const std::string file = saveToFile("saved.xml");
        // A plain search for "passphrase" also finds "key_passphrase", which contains it. The
        // query below asks the same of the parsed document.
        EXPECT_EQ(cvtest::readFile(file).find("passphrase"), std::string::npos);
        cvtest::RunResult r = cvtest::run(
            {"xmlstarlet", "sel", "-t", "-v", "count(//@passphrase|//@key_passphrase)", file});
        EXPECT_EQ(r.out, "0");
    }
    // The set still holds them for the session.
    EXPECT_EQ(set->getObject(46, &object), ZT_OPTION_ON);
}

TEST_F(CommonOptionXmlTest, FIPSWordAndGroupFile) {
    // Each row gives the values held before a load and those expected after it. The FIPS words are
    // matched without regard to case, and an unknown word such as "maybe" leaves the old value,
    // here 1. Without a group_file element the old name stays; an element with a missing or empty
    // name clears it. The bytes C3 A4 are the UTF-8 form of U+00E4.
    struct Case {
        const char* common;
        u32 fipsBefore, fipsAfter;
        const wchar_t* groupBefore;
        const wchar_t* groupAfter;
    } cases[] = {
        {"<common fips140=\"ENABLE\"/>", 0, 1, L"old", L"old"},
        {"<common fips140=\"Disable\"/>", 1, 0, L"old", L"old"},
        {"<common fips140=\"maybe\"/>", 1, 1, nullptr, nullptr},
        {"<common fips140=\"\"/>", 0, 0, nullptr, nullptr},
        {"<common><group_file name=\"g\xC3\xA4.grp\"/></common>", 0, 0, L"old", L"g\u00e4.grp"},
        {"<common><group_file/></common>", 0, 0, L"old", nullptr},
        {"<common><group_file name=\"\"/></common>", 0, 0, L"old", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.common);
        document = parseXml(std::string("<orbik>") + c.common + "</orbik>");
        common = findDeep(document.get(), "common");
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
        // Has to come before loadXML, as the rows describe what a load does to values that are
        // already there.
        set->setStatus(135, c.fipsBefore ? ZT_OPTION_ON : ZT_OPTION_DEFAULT, 0);
        set->setString(193, c.groupBefore);
        set->loadXML(common.get(), 0, document.get());
        // 9 is not an expected result in any row, so a getter that wrote nothing would be noticed.
        u32 fips = 9;
        set->getInt32(135, &fips);
        EXPECT_EQ(fips, c.fipsAfter);
        const wchar_t* group = nullptr;
        set->getString(193, &group);
        if (c.groupAfter) {
            EXPECT_STREQ(group, c.groupAfter);
        } else {
            // A cleared name reads back as null and not as an empty string.
            EXPECT_EQ(group, nullptr);
        }
    }
}

TEST_F(CommonOptionXmlTest, LoadingInFIPSModeSwitchesCompatibilityOff) {
    ZtPtr<CommonOptionData> set = loaded(
        "<common fips140=\"enable\"><create_profile_list><create_profile flags=\"0x1f\"/>"
        "</create_profile_list></common>");
    // Both documents have the same create flags, 0x1f. With FIPS enabled option 0 must read 0, and
    // without it 1, so the difference comes from the FIPS word alone.
    u32 value = 9;
    set->getInt32(0, &value);
    EXPECT_EQ(value, 0u);
    set = loaded(
        "<common><create_profile_list><create_profile flags=\"0x1f\"/></create_profile_list>"
        "</common>");
    set->getInt32(0, &value);
    EXPECT_EQ(value, 1u);
}

TEST_F(CommonOptionXmlTest, UserEntriesStandForTheBuiltIns) {
    ZtPtr<CommonOptionData> set = loaded(
        "<common><filter_list>"
        "<filter name=\"{1504-standard}\" include=\"*.doc\" type=\"0x2\"/>"
        "<filter name=\"{1504-standard}\" include=\"*.xls\" type=\"0x2\"/>"
        "</filter_list><compress_profile_list default=\"{1526-maximum}\">"
        "<compress_profile name=\"{1526-maximum}\" alg=\"bzip2\" level=\"9\"/>"
        "</compress_profile_list></common>");
    ASSERT_TRUE(set);
    // Two entries from the document plus the built-in advanced filter make 3. The built-in
    // standard filter is not added, because its name and usage are already taken, and the two
    // entries of equal name are both kept.
    EXPECT_EQ(set->getFilterCount(2), 3u);  // both user filters and the advanced one
    // With several filters of one name the look-up returns the first in the list, here the one for
    // *.doc.
    ZtPtr<ZtItemFilter> standard = set->findFilter(L"{1504-standard}", 2);
    ASSERT_NE(standard->getIncludePattern(), nullptr);
    EXPECT_STREQ(standard->getIncludePattern(), L"*.doc");
    ZtPtr<ZtCompressProfile> maximum = set->findCompressProfile(L"{1526-maximum}");
    // The user's entry replaces the built-in deflate profile of that name completely, and the
    // default attribute leads to the same object.
    EXPECT_EQ(maximum->getCompressMethod().getMethodID(), ZT_COMPRESS_BZIP2);
    EXPECT_EQ(set->getDefaultCompressProfile().get(), maximum.get());
    // One profile from the document and the four built-ins whose names were still free.
    EXPECT_EQ(set->getCompressProfileCount(), 5u);
    // Entries from the document come before the added built-ins, so index 0 is not the normal
    // profile here, as it is after an empty document. Code that wants a certain profile has to
    // look for its name.
    EXPECT_STREQ(set->getCompressProfile(0)->getName(), L"{1526-maximum}");
}

TEST_F(CommonOptionXmlTest, DefaultCompressionProfileThatNamesNothing) {
    // With a default before: the listed profile of the old default's name.
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    // The fast profile is chosen because it is not the fallback: if the load simply reset the
    // default, the normal profile would appear and the check would fail.
    set->setDefaultCompressProfile(set->findCompressProfile(L"{1524-fast}").get());
    document = parseXml("<common><compress_profile_list default=\"Nothing\"/></common>");
    common = findDeep(document.get(), "common");
    set->loadXML(common.get(), 0, document.get());
    EXPECT_EQ(set->getDefaultCompressProfile().get(),
              set->findCompressProfile(L"{1524-fast}").get());
    // Without one: the normal profile.
    set->setDefaultCompressProfile(nullptr);
    // Loads the same element into the same set again. Only the cleared default differs from the
    // first load, so the other result comes from that.
    set->loadXML(common.get(), 0, document.get());
    EXPECT_EQ(set->getDefaultCompressProfile().get(),
              set->findCompressProfile(L"{1520-normal}").get());
}

TEST_F(CommonOptionXmlTest, FirstChildOfAProfileListIsTheProfileWhateverItsName) {
    ZtPtr<CommonOptionData> set = loaded(
        "<common><encrypt_profile_list>\n<sign_profile alg=\"3DES\" length=\"112\"/>"
        "<encrypt_profile alg=\"AES\"/></encrypt_profile_list>"
        "<sign_profile_list><bogus methods=\"0xe\"/></sign_profile_list>"
        "<sign_pgp_profile_list/></common>");
    u32 value = 0;
    set->getInt32(26, &value);
    // 0x6609 belongs to the 3DES entry, although that element is called sign_profile. The
    // encrypt_profile after it is not used, and the line break in front does not count as a first
    // child.
    EXPECT_EQ(value, 0x6609u);
    set->getInt32(48, &value);
    // The element named bogus supplies the methods 0xe in the same way.
    EXPECT_EQ(value, 0xEu);
}

TEST_F(CommonOptionXmlTest, HostileCommonElementsAreRepaired) {
    // Each text breaks something different: repeated attributes, numbers that are negative, too
    // large or no numbers at all, impossible dates, references to nothing, broken Base64, and
    // lists nested in themselves.
    const char* cases[] = {
        "<common fips140=\"enable\" fips140=\"disable\"/>",
        "<common><filter_list>text<filter/><filter type=\"zz\" min_size=\"-1\"/></filter_list>"
        "</common>",
        "<common><filter_list><filter name=\"{1508-ascii}\" type=\"0x10\">"
        "<modify_date min=\"99999-99-99 99:99:99\" max=\"x\" older=\"y\"/></filter></filter_list>"
        "</common>",
        "<common><compress_profile_list default=\"\"><compress_profile/><compress_profile "
        "name=\"a\" alg=\"nonsense\" level=\"999999999999\"><compress_filter filter_ref=\"none\"/>"
        "</compress_profile></compress_profile_list></common>",
        "<common><encrypt_profile_list><encrypt_profile alg=\"\" length=\"x\" "
        "options=\"0xffffffff\" "
        "min_pwd_len=\"4294967295\" max_pwd_len=\"0\" passphrase=\"!!!\" key_passphrase=\"\">"
        "<cert_id issuer=\"%%\" serial=\"\"/><cert_id/></encrypt_profile></encrypt_profile_list>"
        "</common>",
        "<common><sign_profile_list><sign_profile methods=\"\" hash=\"sha3\" "
        "timestamp_url=\"@@@\"><cert_id issuer=\"AAAA\"/></sign_profile></sign_profile_list>"
        "</common>",
        "<common><create_profile_list><create_profile mode=\"x\" "
        "segment_size=\"18446744073709551616\" "
        "compress_profile_ref=\"nope\" select_filter=\"nope\"/></create_profile_list>"
        "<extract_profile_list><extract_profile eol=\"EBCDIC\" alt_stream=\"-5\"/>"
        "</extract_profile_list></common>",
        "<common><sfx_option engine_id=\"q\"><title><b/></title></sfx_option>"
        "<cert_config flags=\"0xffffffff\"><ldap_connect port=\"x\"/><local_store/><local_store/>"
        "</cert_config></common>",
        "<common><filter_list><filter_list><filter_list/></filter_list></filter_list>"
        "<common><common/></common></common>",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        document = parseXml(std::string("<orbik>") + text + "</orbik>");
        ASSERT_TRUE(document);
        common = findDeep(document.get(), "common");
        // A new set for each text, so damage done by one cannot hide or cause a failure in the
        // next.
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0x02000000, 0xFFF);
        // The result is not checked, because a load may report failure for such input. What counts
        // is the state of the set afterwards.
        set->loadXML(common.get(), 0, document.get());
        EXPECT_TRUE(set->findFilter(L"{1504-standard}", 2));
        EXPECT_TRUE(set->findFilter(L"{1510-binary}", 0x20));
        EXPECT_TRUE(set->findCompressProfile(L"{1528-custom}"));
        // This must hold even for the text with an empty default name and a nameless profile, as
        // other code reads the default profile.
        EXPECT_TRUE(set->getDefaultCompressProfile());
        set->saveXML(common.get(), 0, document.get());
        set->saveXML(common.get(), 1, nullptr);
        // Both ways of saving have now written to the document, and the text it gives must still
        // parse.
        EXPECT_TRUE(parseXml(xmlText(document.get(), true)));
        u32 value = 0;
        set->getInt32(34, &value);
        // One text has a min_pwd_len of 4294967295 and a max_pwd_len of 0. Option 34 must still
        // read a value from 1 to 260, for that text and for all the others.
        EXPECT_GE(value, 1u);
        EXPECT_LE(value, 260u);
    }
}

TEST_F(CommonOptionXmlTest, ALaterDocumentNeverSavesIntoAnEarlierOne) {
    ZtPtr<CommonOptionData> set = loaded(fixture("common_default.xml"));
    ASSERT_TRUE(set);
    // A second document without the profile lists: the profiles keep their values and are
    // written into the new document, whose first document may then go away.
    ZtPtr<ZtXMLElement> second = parseXml("<orbik><common/></orbik>");
    ZtPtr<ZtXMLElement> secondCommon = findDeep(second.get(), "common");
    // Changed after the first load and before the second, so the value exists only in the set. It
    // can reach the second document only if loading one without profile lists leaves it alone.
    set->setInt32(9, 4);
    set->loadXML(secondCommon.get(), 0, second.get());
    // Drops this test's references to the first document before the save. A set that still wrote
    // to its old elements would leave the new document without the create profile.
    document.reset();
    common.reset();
    set->saveXML(secondCommon.get(), 0, second.get());
    ZtPtr<ZtXMLElement> create = findDeep(secondCommon.get(), "create_profile");
    // An ASSERT, since the next check reads an attribute through this pointer.
    ASSERT_TRUE(create);
    EXPECT_STREQ(create->getAttributeValue("mode"), "update");

    // Saving into a third document makes every record write there.
    ZtPtr<ZtXMLElement> third = parseXml("<orbik><common/></orbik>");
    ZtPtr<ZtXMLElement> thirdCommon = findDeep(third.get(), "common");
    // The same step once more, this time with no load in between: the third document is known to
    // the set only through the arguments of saveXML.
    second.reset();
    secondCommon.reset();
    set->saveXML(thirdCommon.get(), 0, third.get());
    // All six built-in filters must appear, although this document never had a filter list of its
    // own.
    EXPECT_EQ(countNamed(findDeep(thirdCommon.get(), "filter_list").get(), "filter"), 6u);
    EXPECT_TRUE(findDeep(thirdCommon.get(), "extract_profile"));
}

TEST_F(CommonOptionXmlTest, RemovedEntriesLeaveNothingInTheSavedDocument) {
    ZtPtr<CommonOptionData> set = loaded(fixture("common_default.xml"));
    ZtPtr<ZtItemFilter> binary = set->findFilter(L"{1510-binary}", 0x20);
    set->removeFilter(binary.get(), 0x10);  // other usage: nothing
    EXPECT_EQ(set->getFilterCount(0x20), 1u);
    // Removal needs both the object and its usage to match, as the call with usage 0x10 above
    // showed by removing nothing.
    set->removeFilter(binary.get(), 0x20);
    EXPECT_EQ(set->getFilterCount(0x20), 0u);
    set->removeCompressProfile(set->findCompressProfile(L"{1528-custom}").get());
    // Five built-in profiles less the custom one.
    EXPECT_EQ(set->getCompressProfileCount(), 4u);
    set->saveXML(common.get(), 0, document.get());
    const std::string saved = xmlText(document.get(), true);
    EXPECT_EQ(saved.find("{1511-binary}"), std::string::npos);
    EXPECT_EQ(saved.find("{1529-custom}"), std::string::npos);
    EXPECT_TRUE(parseXml(saved));
    // Reset brings the built-ins back.
    set->reset();
    EXPECT_TRUE(set->findFilter(L"{1510-binary}", 0x20));
    EXPECT_TRUE(set->findCompressProfile(L"{1528-custom}"));
}

// Each call has exactly the arguments that make it invalid and must throw an exception with code
// 104, which errorCode returns. The set comes from a valid load, so the error cannot be due to its
// state.
TEST_F(CommonOptionXmlTest, NullArgumentsAreRefused) {
    ZtPtr<CommonOptionData> set = loaded(kEmpty);
    EXPECT_EQ(cvtest::errorCode([&] { set->loadXML(nullptr, 0, document.get()); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->loadXML(common.get(), 0, nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->saveXML(nullptr, 1, nullptr); }), 104u);
    // Flags 0 need the document as well as the element. With flags 1 a null document is allowed,
    // so only the element is tested there.
    EXPECT_EQ(cvtest::errorCode([&] { set->saveXML(common.get(), 0, nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->addFilter(nullptr, 2); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->removeFilter(nullptr, 2); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->addCompressProfile(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { set->removeCompressProfile(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { CommonOptionData::create(ZT_OPTION_TYPE_GUI, nullptr, nullptr, 0, 0); }),
              104u);
}

TEST_F(CommonOptionXmlTest, ListsKeepDuplicatesOfFiltersButNotOfProfiles) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
    ZtPtr<ZtItemFilter> first = ztCreateItemFilter();
    first->setName(L"Same");
    ZtPtr<ZtItemFilter> second = ztCreateItemFilter();
    second->setName(L"Same");
    // No built-in filter has usage 8, so the counts below include only what this test adds.
    set->addFilter(first.get(), 8);
    set->addFilter(second.get(), 8);
    EXPECT_EQ(set->getFilterCount(8), 2u);
    EXPECT_EQ(set->findFilter(L"Same", 8).get(), first.get());
    // Names are compared exactly: "same" does not find "Same".
    EXPECT_EQ(set->findFilter(L"same", 8).get(), nullptr);
    EXPECT_EQ(set->getFilter(1, 8).get(), second.get());
    // Index 2 is one past the end and gives null, where getCompressProfile would throw.
    EXPECT_EQ(set->getFilter(2, 8).get(), nullptr);

    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"{1520-normal}");
    const u32 count = set->getCompressProfileCount();
    // A profile whose name is already listed is dropped without an error. The count stays the same
    // and the look-up still returns the earlier object, so a caller cannot replace a profile by
    // adding another of that name.
    set->addCompressProfile(profile.get());
    EXPECT_EQ(set->getCompressProfileCount(), count);
    EXPECT_NE(set->findCompressProfile(L"{1520-normal}").get(), profile.get());
}

TEST_F(CommonOptionXmlTest, InterfacesOfTheSet) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    // The cast matters because a class with several bases can have each base part at its own
    // address. What is compared is the address of the ZtCommonOptionData part and not that of the
    // whole object.
    EXPECT_EQ(set->getInterface(2024), static_cast<ZtCommonOptionData*>(set.get()));
    EXPECT_EQ(set->getInterface(2100), static_cast<ZtCommonOptionData*>(set.get()));
    // The set passes some ids on to objects it holds. 40 goes to the default compression profile,
    // 43 gives the certificate search, 2010 and 48 go to the SFX options, 2013 to the certificate
    // configuration and 30 to the session.
    EXPECT_EQ(set->getInterface(40), set->getDefaultCompressProfile()->getInterface(40));
    EXPECT_EQ(set->getInterface(43), set->getSearch());
    EXPECT_EQ(set->getInterface(2010), set->getSfxOptions()->getInterface(2010));
    EXPECT_EQ(set->getInterface(48), set->getSfxOptions()->getInterface(48));
    EXPECT_EQ(set->getInterface(2013), set->getCertConfig()->getInterface(2013));
    EXPECT_EQ(set->getInterface(30), session->getInterface(30));
    // An id that neither the set nor its parts know gives null and does not throw.
    EXPECT_EQ(set->getInterface(9999), nullptr);
    set->setDefaultCompressProfile(nullptr);
    // The profile is looked up at the time of the call, so without a default the answer is null,
    // although the same id worked before.
    EXPECT_EQ(set->getInterface(40), nullptr);
}

}  // namespace

}  // namespace common_option_xml_test
}  // namespace
