// The encrypt and sign profiles: loading as one table (AES and 3DES lengths, password clamps,
// product rules, smart_card and win2k, the URL forms of the time-stamp authority), what a save
// writes, and what initOptions puts on real archive and item options: the method, the recipient
// list, the signer lists and the authentication methods.
#include <gtest/gtest.h>

#include <string>

#include "api/zt_archive_options.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_item_options.h"
#include "options/encrypt_profile_data.h"
#include "options/option_helpers.h"
#include "options/sign_profile_data.h"
#include "support/common_option_set.h"
#include "support/fake_option_set.h"
#include "support/test_pki.h"
#include "support/xml_text.h"

namespace {
namespace encrypt_sign_profile_test {
namespace {

using cvtest::parseXml;

// A profile element parsed from `attributes` (and `children`), quoted with ' for reading.
ZtPtr<ZtXMLElement> element(ZtPtr<ZtXMLElement>& document, const std::string& attributes,
                            const std::string& children = "") {
    // Written with single quotes for reading; the parser takes double quotes.
    std::string text = "<p " + attributes + ">" + children + "</p>";
    // Every single quote is turned, including those in the children, so an attribute value cannot
    // contain a quote of either kind.
    for (char& c : text)
        if (c == '\'') c = '"';
    // The document goes back through the caller's pointer, so it stays alive for as long as the
    // element is used. Text that does not parse gives a null element, which the table tests catch
    // with ASSERT_TRUE.
    document = parseXml(text);
    return document ? document->getElement(0) : nullptr;
}

// Gives the stored form of a text, for use in attributes and in expected output. The result is
// read as a C string, so it depends on the buffer being zero-terminated.
std::string scrambled(const wchar_t* text) {
    ZtBuffer out;
    ztScrambleString(out, text);
    return reinterpret_cast<const char*>(out.bytes());
}

// One loading case: the kind of profile, the product, the attributes, and the values expected
// afterwards. The defaulted members at the end are the values after a plain load, so a row spells
// them out only when it is about password limits or rules.
struct EncryptRow {
    const char* what;
    bool openPGP;
    ZT_OPTION_TYPE type;
    u32 productId;
    u64 productFlags;
    std::string attributes;
    u32 method, length, options;
    u32 minLength = 8, maxLength = 260;
    u32 upper = 0, upperOption = 0, repeat = 0;
};

class EncryptProfileLoadTest : public cvtest::CommonOptionSetTest {};

// Each row loads one element into a new profile and checks the complete result, so a row about one
// attribute also shows that the others kept their reset values.
TEST_F(EncryptProfileLoadTest, LoadingTable) {
    constexpr auto CLI = ZT_OPTION_TYPE_CLI;
    constexpr auto GUI = ZT_OPTION_TYPE_GUI;
    // Product limits take hold in the rows with a product id. With id 7, options 0x3 come out as
    // 0x1 under product flags 0x40, as 0x2 under 0x04, as 0x3 under 0x44 and as neither under
    // 0x800. With id 0 the password rules are ignored even though 0x800 is set.
    const EncryptRow rows[] = {
        {"AES 128", false, CLI, 0, 0, "alg='AES' length='128'", 0x660E, 128, 0x4100},
        {"AES 192", false, CLI, 0, 0, "alg='aes' length='192'", 0x660F, 192, 0x4100},
        {"AES without length", false, CLI, 0, 0, "alg='AES'", 0x6610, 256, 0x4100},
        {"AES odd length", false, CLI, 0, 0, "alg='AES' length='100'", 0x6610, 100, 0x4100},
        {"3DES 112", false, CLI, 0, 0, "alg='3DES' length='112'", 0x6609, 112, 0x4100},
        {"3DES 168", false, CLI, 0, 0, "alg='3des' length='168'", 0x6603, 168, 0x4100},
        {"AE-2 keeps options", false, CLI, 0, 0, "alg='AE2' options='0x2f7'", 3, 0, 0x4303},
        {"traditional drops 1 and 2", false, CLI, 0, 0, "alg='talvex' options='0x3'", 1, 0, 0x4100},
        {"OpenPGP traditional is AES", true, CLI, 0, 0, "alg='talvex'", 0x6610, 256, 0x4100},
        {"unknown word keeps reset", false, CLI, 0, 0, "alg='Blowfish' length='x'", 1, 0, 0x4100},
        {"bad number keeps reset", true, CLI, 0, 0, "length='twelve' options='?'", 0x6610, 256,
         0x4100},
        {"smart_card and win2k off", false, CLI, 0, 0, "smart_card='0' win2k='0'", 1, 0, 0},
        {"smart_card and win2k on", false, CLI, 0, 0, "options='0x0' smart_card='5' win2k='1'", 1,
         0, 0x4100},
        {"desktop OpenPGP encrypts with a passphrase", true, GUI, 0, 0, "options='0x0'", 0x6610,
         256, 0x4101},
        {"desktop OpenPGP with recipients", true, GUI, 0, 0, "options='0x2'", 0x6610, 256, 0x4102},
        {"desktop reset by product", false, GUI, 0, 0x04, "", 0x6610, 256, 0x4103},
        {"min 0 is 1", false, CLI, 0, 0, "min_pwd_len='0'", 1, 0, 0x4100, 1},
        {"min above 260", false, CLI, 0, 0, "min_pwd_len='300'", 1, 0, 0x4100, 260},
        {"max below min", false, CLI, 0, 0, "min_pwd_len='8' max_pwd_len='5'", 1, 0, 0x4100, 8, 8},
        {"max above 260", false, CLI, 0, 0, "max_pwd_len='1000'", 1, 0, 0x4100, 8, 260},
        {"rules need a product", false, CLI, 0, 0x800,
         "min_pwd_ucase='3' pwd_ucase_opt='0x1' max_pwd_repeat='2'", 1, 0, 0x4100},
        {"rules of the product", false, CLI, 7, 0x844,
         "min_pwd_ucase='5' min_pwd_digit='6' pwd_ucase_opt='0x12345' max_pwd_repeat='2'", 1, 0,
         0x4100, 11, 260, 5, 0x2345, 2},
        {"product without strong encryption", false, GUI, 7, 0x40,
         "alg='AES' length='128' options='0x3'", 0x660E, 128, 0x4101},
        {"product without OpenPGP", true, GUI, 7, 0x04, "alg='AES' options='0x3'", 0x6610, 256,
         0x4102},
        {"product with both", true, GUI, 7, 0x44, "alg='AES' options='0x3'", 0x6610, 256, 0x4103},
        {"product with neither", true, GUI, 7, 0x800, "alg='AES' length='128' options='0x3'",
         0x6610, 0, 0x4100},
    };
    for (const EncryptRow& row : rows) {
        SCOPED_TRACE(row.what);
        ZtPtr<CommonOptionData> set = makeSet(row.type, row.productId, row.productFlags);
        EncryptProfileData profile(row.openPGP);
        ZtPtr<ZtXMLElement> document;
        ZtPtr<ZtXMLElement> e = element(document, row.attributes);
        ASSERT_TRUE(e);
        // Loading succeeds even where a value is unreadable: an unknown algorithm word or a
        // malformed number leaves the reset value in place and is not an error.
        EXPECT_TRUE(profile.loadXML(e.get(), set.get(), 0));
        // For AES the length selects the method: 128 gives 0x660E, 192 gives 0x660F, and anything
        // else in the table, a missing length included, gives 0x6610. An OpenPGP profile turns the
        // traditional method into 0x6610 as well.
        EXPECT_EQ(profile.getMethod(), row.method);
        // A length that fits no method is kept as written: 100 stays 100 beside method 0x6610,
        // while a missing length becomes 256.
        EXPECT_EQ(profile.getKeyLength(), row.length);
        // The attribute is masked and the smart_card and win2k bits, together 0x4100, are added.
        // Example: 0x2f7 keeps 0x203 and ends as 0x4303. With both attributes '0' the result is 0;
        // with both non-zero, options 0x0 becomes 0x4100.
        EXPECT_EQ(profile.getOptions(), row.options);
        // The minimum is held between 1 and 260, so 0 becomes 1 and 300 becomes 260. It also rises
        // to the sum of the required character counts: 5 upper case and 6 digits make 11, above
        // the default of 8.
        EXPECT_EQ(profile.getMinLength(), row.minLength);
        // The maximum is capped at 260 and never ends below the minimum: min 8 with max 5 gives 8.
        EXPECT_EQ(profile.getMaxLength(), row.maxLength);
        EXPECT_EQ(profile.getRule(0), row.upper);
        // Index 4 is pwd_ucase_opt, of which the low 16 bits survive: 0x12345 is read back as
        // 0x2345. Index 0 above is the upper-case count and index 8 below the repeat limit.
        EXPECT_EQ(profile.getRule(4), row.upperOption);
        EXPECT_EQ(profile.getRule(8), row.repeat);
        // No row sets these attributes, so this and the next two checks pin the reset values.
        EXPECT_EQ(profile.getStrictFlags(), 0xFFu);
        EXPECT_EQ(profile.getCrlFlags(), 2u);
        EXPECT_TRUE(profile.getEnforcePassword());
        EXPECT_EQ(profile.getElement(), e.get());
    }
}

TEST_F(EncryptProfileLoadTest, OtherFieldsAndCertificateIds) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
    EncryptProfileData profile(false);
    // Set before loading, to show that loadXML resets the other fields but leaves a held
    // passphrase alone.
    profile.setPassphrase(reinterpret_cast<const u8*>("kept"), 4);
    ZtPtr<ZtXMLElement> document;
    const std::string issuer = scrambled(L"Cindervox Test Intermediate");
    ZtPtr<ZtXMLElement> e =
        element(document,
                "flags='0x3' strict_flags='0x7' crl_flags='0x18' enforce_pwd='9' "
                "personal_filter_issuer='" +
                    issuer + "' personal_filter_subject='" + scrambled(L"Entwicklung") + "'",
                "<cert_id issuer='AQID' serial='BAU='/><cert_id issuer='CgsM' serial='DQ4='/>");
    profile.loadXML(e.get(), set.get(), 0);
    EXPECT_EQ(profile.getFlags(), 3u);
    EXPECT_EQ(profile.getStrictFlags(), 7u);
    EXPECT_EQ(profile.getCrlFlags(), 0x18u);
    // The attribute was '9': any non-zero number would read as true here, and the save below
    // writes it back as 1.
    EXPECT_TRUE(profile.getEnforcePassword());
    EXPECT_STREQ(profile.getPersonalIssuer().c_str(), L"Cindervox Test Intermediate");
    EXPECT_STREQ(profile.getPersonalSubject().c_str(), L"Entwicklung");
    EXPECT_TRUE(profile.hasRecipientID());
    // A passphrase held before stays when the element has none.
    ZtSimpleSecureBuffer out;
    profile.getPassphrase(out);
    EXPECT_EQ(out.getLength(), 4u);

    // Saved: the last cert_id, scrambled filters, no passphrase.
    ZtPtr<ZtXMLElement> fresh = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> saved = fresh->addElement("encrypt_profile", false);
    // With flag 1 the profile stays attached to the element it was loaded from. The saves without
    // that flag move it to the element written, as the check after the 0x10 save shows.
    profile.saveXML(saved.get(), 1);
    EXPECT_EQ(profile.getElement(), e.get());
    // The complete list is compared, so an added, missing or reordered attribute fails. The
    // options read 0x0 although the profile holds 0x4100, because those bits are written as
    // smart_card=1 and win2k=1. No passphrase attribute appears, even though one is held.
    EXPECT_EQ(cvtest::xmlAttributes(saved.get()),
              "name={1540-default}\ndescription={1541-default}\nalg=talvex\nlength=0\n"
              "flags=0x3\noptions=0x0\nsmart_card=1\nwin2k=1\nstrict_flags=0x7\ncrl_flags=0x18\n"
              "personal_filter_issuer=" +
                  issuer + "\npersonal_filter_subject=" + scrambled(L"Entwicklung") +
                  "\nenforce_pwd=1\nmin_pwd_len=8\nmax_pwd_len=260\nmin_pwd_ucase=0\n"
                  "min_pwd_lcase=0\nmin_pwd_digit=0\nmin_pwd_symbol=0\npwd_ucase_opt=0x0\n"
                  "pwd_lcase_opt=0x0\npwd_digit_opt=0x0\npwd_symbol_opt=0x0\nmax_pwd_repeat=0\n");
    // Two cert_id children were loaded and one is written, the second: a profile holds a single
    // recipient id and the later one replaces the earlier.
    ASSERT_EQ(saved->getElementCount(), 1u);
    EXPECT_STREQ(saved->getElement(0)->getAttributeValue("issuer"), "CgsM");
    EXPECT_STREQ(saved->getElement(0)->getAttributeValue("serial"), "DQ4=");

    // Flags 0x10: no cert_id, and existing ones go.
    profile.saveXML(saved.get(), 0x10);
    EXPECT_EQ(saved->getElementCount(), 0u);
    EXPECT_EQ(profile.getElement(), saved.get());

    // 0x660E is written as AES with its length; empty filters remove their attributes.
    profile.setMethod(0x660E);
    profile.setKeyLength(128);
    // Null clears the filter. The attribute is still on the element from the earlier saves, so
    // saving has to remove it; otherwise the old issuer would return at the next load.
    profile.setPersonalIssuer(nullptr);
    profile.saveXML(saved.get(), 0);
    EXPECT_STREQ(saved->getAttributeValue("alg"), "AES");
    EXPECT_STREQ(saved->getAttributeValue("length"), "128");
    EXPECT_EQ(saved->findAttribute("personal_filter_issuer"), nullptr);

    // A null element or a null option set is refused with error 104, in loading and in saving.
    EXPECT_EQ(cvtest::errorCode([&] { profile.loadXML(nullptr, set.get(), 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { profile.loadXML(e.get(), nullptr, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { profile.saveXML(nullptr, 0); }), 104u);
}

// The fake set carries product flags 0x44 but is no CommonOptionData. The profile must not derive
// desktop defaults from those flags: the options stay 0x4100, where a desktop set in the loading
// table reaches 0x4103.
TEST_F(EncryptProfileLoadTest, ResetWithoutAnOwningSetTakesCommandLineDefaults) {
    ZtPtr<cvtest::FakeOptionSet> fake = cvtest::fakeOptionSet();
    fake->productFlags = 0x44;
    EncryptProfileData x509(false), pgp(true);
    x509.reset(fake.get());
    pgp.reset(fake.get());
    EXPECT_EQ(x509.getMethod(), 1u);
    EXPECT_EQ(pgp.getMethod(), 0x6610u);
    // Reset leaves the length at 0 for 0x6610; the 256 seen in the loading table is there after
    // loadXML.
    EXPECT_EQ(pgp.getKeyLength(), 0u);
    EXPECT_EQ(pgp.getOptions(), 0x4100u);
}

// The sign profile's counterpart of EncryptRow. Methods 6 and hash 0x8004 are what the row without
// attributes yields, so other rows repeat them where they are not the subject.
struct SignRow {
    const char* what;
    u32 productId;
    u64 productFlags;
    std::string attributes;
    u32 methods, hash, flags;
    const wchar_t* url;
    bool hasId;
};

TEST_F(EncryptProfileLoadTest, SignLoadingTable) {
    // Every row gets the same certificate id, so a difference in hasId comes from the product: id
    // 7 with flags 0x44 lacks the signing bit 0x02 and the id is not taken over.
    const std::string certId = "<cert_id issuer='AQID' serial='BAU='/>";
    const SignRow rows[] = {
        {"defaults", 0, 0, "", 6, 0x8004, 0, L"", true},
        {"hash words", 0, 0, "methods='0xe' hash='SHA256' flags='0x3'", 0xE, 0x800C, 3, L"", true},
        {"unknown hash", 0, 0, "hash='sha3'", 6, 0x8004, 0, L"", true},
        {"plain https URL", 0, 0, "timestamp_url='HTTPS://tsa.example/ts'", 6, 0x8004, 0,
         L"HTTPS://tsa.example/ts", true},
        {"plain http URL", 0, 0, "timestamp_url='http://tsa.example:8080/'", 6, 0x8004, 0,
         L"http://tsa.example:8080/", true},
        {"scrambled URL", 0, 0,
         "timestamp_url='" + scrambled(L"https://user:pw@tsa.example/") + "'", 6, 0x8004, 0,
         L"https://user:pw@tsa.example/", true},
        {"neither", 0, 0, "timestamp_url='ftp://x'", 6, 0x8004, 0, L"", true},
        {"product without signing", 7, 0x44, "", 6, 0x8004, 0, L"", false},
        {"product with signing", 7, 0x02, "", 6, 0x8004, 0, L"", true},
    };
    for (const SignRow& row : rows) {
        SCOPED_TRACE(row.what);
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, row.productId, row.productFlags);
        SignProfileData profile(false);
        ZtPtr<ZtXMLElement> document;
        ZtPtr<ZtXMLElement> e = element(document, row.attributes, certId);
        ASSERT_TRUE(e);
        profile.loadXML(e.get(), set.get(), 0);
        EXPECT_EQ(profile.getMethods(), row.methods);
        EXPECT_EQ(profile.getHash(), row.hash);
        EXPECT_EQ(profile.getFlags(), row.flags);
        EXPECT_STREQ(profile.getTimestampURL().c_str(), row.url);
        EXPECT_EQ(profile.hasCertificateID(), row.hasId);
    }

    // Saved: the URL scrambled, never plain.
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    SignProfileData profile(false);
    // This profile was never loaded, so methods=0x6 and strict_flags=0xff in the output come from
    // its construction; the URL and the hash are what the test sets.
    profile.setTimestampURL(L"https://tsa.example/");
    profile.setHash(0x800E);
    ZtPtr<ZtXMLElement> fresh = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> saved = fresh->addElement("sign_profile", false);
    profile.saveXML(saved.get(), 0);
    EXPECT_EQ(cvtest::xmlAttributes(saved.get()),
              "methods=0x6\nhash=sha512\nflags=0x0\nstrict_flags=0xff\ntimestamp_url=" +
                  scrambled(L"https://tsa.example/") + "\n");
    // A second, empty profile reads the element back, so the URL it answers can only have come
    // from the scrambled attribute.
    SignProfileData back(false);
    back.loadXML(saved.get(), set.get(), 0);
    EXPECT_STREQ(back.getTimestampURL().c_str(), L"https://tsa.example/");
}

// Profiles applied to real options, with test PKI identities as signers and recipients.
class ProfileInitOptionsTest : public cvtest::CommonOptionSetTest {
protected:
    void SetUp() override { REQUIRE_PEER("openssl"); }

    // The PKI's PEM certificate `name` (no private key).
    ZtPtr<ZtCertificate> pem(const std::string& name) {
        // PEM carries the certificate without its key, which is enough here because the profiles
        // only place it in lists and nothing is signed or decrypted.
        const std::string bytes = cvtest::testPkiBytes(name + ".pem");
        ZtPtr<ZtCertificateStore> store =
            ztCreateCertificate(session.get(), reinterpret_cast<const u8*>(bytes.data()),
                                static_cast<u32>(bytes.size()), nullptr, 0);
        kept.push_back(store);
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        return it ? it->next() : nullptr;
    }

    // Holds the stores that pem() reads from until the test ends, so a certificate handed out
    // never outlives its store.
    std::vector<ZtPtr<ZtCertificateStore>> kept;
};

struct Signers {
    u32 count;
    u16 hash;
    ZtPtr<ZtCertificate> first;
};

// Serves archive and item options alike, since both are signature lists. An empty list leaves the
// hash at 0 and the certificate null, and getSignature is not called with an index that does not
// exist.
Signers signersOf(ZtSignatureList* list) {
    Signers s{list->getSignatureCount(), 0, nullptr};
    if (s.count) s.first = list->getSignature(0, &s.hash, nullptr);
    return s;
}

TEST_F(ProfileInitOptionsTest, SignerListsAndAuthMethods) {
    ZtPtr<ZtCertificate> alice = pem("alice");
    ASSERT_TRUE(alice);
    // Bit 2 signs the items, 4 the archive and 8 adds time stamps. Bit 8 needs a URL: 0xE without
    // one is applied as 6, with one as 0xE. Each side gets its methods only if it is signed at
    // all, so 2 gives the archive 0 and 4 gives the items 0. Without a signer both get 0.
    struct Case {
        u32 methods;
        const wchar_t* url;
        u32 callerFlags;
        bool signer;
        u16 archiveAuth, itemAuth;
    } cases[] = {
        {6, nullptr, 0, true, 6, 6},
        {0xE, nullptr, 0, true, 6, 6},
        {0xE, L"https://tsa/", 0, true, 0xE, 0xE},
        {2, nullptr, 0, true, 0, 2},  // items only: the items are still signed
        {4, nullptr, 0, true, 4, 0},
        {0, nullptr, 0x200, true, 0, 0},
        {0x8, L"https://tsa/", 0, true, 8, 8},
        {6, nullptr, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.methods);
        SignProfileData profile(false);
        profile.setMethods(c.methods);
        profile.setHash(0x800C);
        profile.setTimestampURL(c.url);
        if (c.signer) profile.setCertificate(session.get(), alice.get());
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        // Whatever was there before goes.
        archive->addSignature(alice.get(), 0x8004, nullptr, 0);
        // Both lists start with a signature under hash 0x8004. If initOptions appended instead of
        // replacing, the count would be 2, and the hash 0x800C checked below tells the new entry
        // from the old.
        item->addSignature(alice.get(), 0x8004, nullptr, 0);
        // The old URL has to go even when the profile has none, so a row with a null URL expects
        // an empty string and not this one.
        archive->setTimestampURL(L"https://old/");
        profile.initOptions(session.get(), nullptr, archive.get(), item.get(), c.callerFlags);
        EXPECT_EQ(archive->getAuthMethod(), c.archiveAuth);
        EXPECT_EQ(item->getAuthMethod(), c.itemAuth);
        // The archive is signed for bits 4 or 8, the items for 2 or 8. Caller flags sign both even
        // with methods 0: the 0x200 row puts the signer in both lists while the authentication
        // methods stay 0.
        const bool archiveSigns = c.signer && ((c.methods & 0xC) || c.callerFlags);
        const bool itemSigns = c.signer && ((c.methods & 0xA) || c.callerFlags);
        Signers a = signersOf(archive.get()), i = signersOf(item.get());
        EXPECT_EQ(a.count, archiveSigns ? 1u : 0u);
        EXPECT_EQ(i.count, itemSigns ? 1u : 0u);
        if (archiveSigns) {
            EXPECT_EQ(a.hash, 0x800C);
            EXPECT_TRUE(a.first->isEqual(alice.get()));
        }
        if (itemSigns) {
            EXPECT_TRUE(i.first->isEqual(alice.get()));
        }
        EXPECT_STREQ(archive->getTimestampURL(), c.url ? c.url : L"");
    }
}

TEST_F(ProfileInitOptionsTest, RecipientsAndMethod) {
    ZtPtr<ZtCertificate> bob = pem("bob");
    ASSERT_TRUE(bob);
    // Option bit 0x2 asks for recipients. With method 0x6610, having the bit and a recipient
    // installs the profile's own store, while lacking the bit (0x4101) clears the list. With the
    // bit but no recipient a list remains. Method 1 leaves a list in place although its options
    // lack the bit.
    struct Case {
        u32 method, options;
        bool recipient;
        bool listAfter;  // the item options' recipient list after initOptions (one set before)
        bool isProfileStore;
    } cases[] = {
        {0x6610, 0x4103, true, true, true},   {0x6610, 0x4101, true, false, false},
        {0x6610, 0x4103, false, true, false}, {1, 0x4100, true, true, false},
        {2, 0x4102, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EncryptProfileData profile(false);
        profile.setMethod(c.method);
        profile.setKeyLength(c.method == 0x6610 ? 256 : 0);
        profile.setOptions(c.options);
        if (c.recipient) profile.setRecipient(session.get(), bob.get());
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        ZtPtr<ZtCertificateStore> before = ztCreateCertificateStore(session.get(), 32, nullptr);
        // A list is present from the start, so a null list afterwards is the work of initOptions
        // and not just the initial state.
        item->setRecipientList(before.get());
        profile.initOptions(session.get(), nullptr, nullptr, item.get(), 0);
        u32 length = 0, flags = 0;
        EXPECT_EQ(item->getEncryptMethod(&length, &flags), c.method);
        ZtPtr<ZtCertificateStore> list = item->getRecipientList();
        EXPECT_EQ(list != nullptr, c.listAfter);
        if (c.isProfileStore) {
            ASSERT_TRUE(list);
            // A different store that contains bob: the profile must put in its own list and not
            // add to the one it found.
            EXPECT_NE(list.get(), before.get());
            ZtPtr<ZtCertificateIterator> it = list->getIterator(0);
            ZtPtr<ZtCertificate> first = it->next();
            ASSERT_TRUE(first);
            EXPECT_TRUE(first->isEqual(bob.get()));
        }
    }
    // The OpenPGP profile takes no X.509 recipient; the X.509 sign profile no OpenPGP key.
    EncryptProfileData pgp(true);
    // The certificate is ignored without an error, and its id is not stored either, so a later
    // search could not bring it back.
    pgp.setRecipient(session.get(), bob.get());
    EXPECT_EQ(pgp.getRecipient(session.get(), nullptr), nullptr);
    EXPECT_FALSE(pgp.hasRecipientID());
    SignProfileData pgpSign(true);
    pgpSign.setCertificate(session.get(), bob.get());
    EXPECT_EQ(pgpSign.getCertificate(session.get(), nullptr), nullptr);
}

TEST_F(ProfileInitOptionsTest, StoredIdsAreLookedUpThroughTheSearch) {
    ZtPtr<ZtCertificate> alice = pem("alice");
    ASSERT_TRUE(alice);
    ZtPtr<ZtCertificateSearch> search = ztCreateCertificateSearch(session.get(), 0);
    ZtPtr<ZtCertificateStore> extra = ztCreateCertificateStore(session.get(), 32, nullptr);
    extra->add(alice.get(), 4, nullptr);
    // alice is reachable through this extra store alone; the test puts her in no personal store.
    search->addStore(extra.get());

    ZtBuffer issuer, serial;
    // The id is taken from the certificate itself and written as a cert_id element, the form in
    // which a saved profile refers to its recipient.
    ztGetCertificateID(alice.get(), issuer, serial);
    ZtPtr<ZtXMLElement> fresh = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> e = fresh->addElement("encrypt_profile", false);
    ZtPtr<ZtXMLElement> id = e->addElement("cert_id", false);
    ztSaveCertificateID(id.get(), issuer, serial);

    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    EncryptProfileData profile(false);
    profile.loadXML(e.get(), set.get(), 0);
    // Loading stores just the id; the certificate is looked up here, on first use. The result is a
    // raw pointer that the profile keeps, so the caller does not release it.
    ZtCertificate* found = profile.getRecipient(session.get(), search.get());
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isEqual(alice.get()));
    EXPECT_EQ(profile.getRecipient(session.get(), search.get()), found);  // kept
    // Without a search nothing is looked up, but the kept one is answered.
    EXPECT_EQ(profile.getRecipient(session.get(), nullptr), found);
    // An id that nothing has.
    serial.bytes()[0] ^= 0xFF;
    // One changed byte in the serial number is enough to match nothing. The same cert_id element
    // is overwritten, so the profile still sees a single id.
    ztSaveCertificateID(id.get(), issuer, serial);
    // Loading again must also drop the recipient kept from the first lookup; otherwise
    // getRecipient would go on answering alice for an id that is not hers.
    profile.loadXML(e.get(), set.get(), 0);
    EXPECT_EQ(profile.getRecipient(session.get(), search.get()), nullptr);
}

}  // namespace

}  // namespace encrypt_sign_profile_test
}  // namespace
