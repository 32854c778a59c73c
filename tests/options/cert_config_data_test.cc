/*
 * Checks the certificate search configuration: a list holding one local store plus LDAP
 * directories, some built in and some added by the user. Most tests build a configuration from
 * fixed test hosts, change it by reset, loading, flags or list calls, and compare the whole list
 * as a short string, so order, kind and entry flags are checked at once. The rest cover which
 * object an entry is, the fields of one LDAP entry, and the XML forms: saving into an existing
 * element and the stand-alone text. Nothing here contacts a directory.
 */
#include "options/cert_config_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "options/option_helpers.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {

using cvtest::errorCode;

constexpr u64 kOthers = CertConfigData::kProductOtherDirectories;

// Hosts for the built-in directories (the build's own ship empty).
DirectoryHosts testHosts() {
    // The order matters, because the members are filled by position: current global host, former
    // global host, authority host, and the search base that the built-in global entry gets. The
    // former host must differ from the current one, or the cases that move one to the other would
    // prove nothing.
    return {L"ldap.global.test", L"ldap.old.test", L"ldap.authority.test", L"o=Global"};
}

// The list is already in its reset state when this returns, so tests can look at entries without
// calling reset() first. Pass DirectoryHosts::configured() to see the behaviour with the hosts the
// build carries.
ZtPtr<CertConfigData> config(ZT_OPTION_TYPE type, u64 productFlags,
                             const DirectoryHosts& hosts = testHosts()) {
    return CertConfigData::create(type, 0x5000000, productFlags, hosts);
}

// The entries as "L1" (local store), "G1" (the global directory's host), "A0" (the authority's
// host) or "O:server1" (any other server), each with its entry flags.
std::string entries(CertConfigData& c) {
    std::string out;
    for (u32 i = 0; i < c.getStoreCount(); ++i) {
        ZtPtr<ZtCertStoreData> entry = c.getStore(i);
        std::string item;
        if (entry->getType() == ZT_CERT_STORE_ENTRY_LOCAL) {
            item = "L";
        } else {
            // Anything that is not local has to offer the LDAP interface, since the pointer is
            // used unchecked. The raw pointer is good for this pass because entry holds the
            // object.
            auto* ldap = ztGetInterface<ZtLdapConnectData>(entry.get(), ZT_IID_LDAP_CONNECT_DATA);
            std::string server = ZtString(ldap->getServer()).toUtf8();
            // The former host has no letter of its own on purpose: if it is not moved to the
            // current host, the entry shows up as "O:ldap.old.test1" instead of "G1". An empty
            // server gives "O:" followed directly by the flags.
            item = server == "ldap.global.test"      ? "G"
                   : server == "ldap.authority.test" ? "A"
                                                     : "O:" + server;
        }
        out += (out.empty() ? "" : " ") + item + std::to_string(entry->getFlags());
    }
    return out;
}

// Without a flags attribute in `more` the loaded entry gets flags 1, which is why
// ldap("ldap.global.test") is expected as "G1" and the variant with flags="0x0" as "G0". The
// server is pasted in unescaped, so it must not contain quotes or markup.
std::string ldap(const char* server, const char* more = "") {
    return std::string("<ldap_connect name=\"n\" server=\"") + server + "\" " + more + "/>";
}

// Reset gives a command-line configuration the local store alone, whatever the product flag. A GUI
// one also gets the global directory, and the authority's only with the product flag; that last
// entry starts with flags 0, hence "A0".
TEST(CertConfigData, ResetByTypeAndProductFlag) {
    struct Case {
        ZT_OPTION_TYPE type;
        u64 productFlags;
        bool configuredHosts;
        const char* expected;
    } cases[] = {
        {ZT_OPTION_TYPE_GUI, kOthers, false, "L1 G1 A0"},
        {ZT_OPTION_TYPE_GUI, 0, false, "L1 G1"},
        {ZT_OPTION_TYPE_CLI, kOthers, false, "L1"},
        {ZT_OPTION_TYPE_CLI, 0, false, "L1"},
        // The build's hosts are empty: no built-in directory is offered.
        {ZT_OPTION_TYPE_GUI, kOthers, true, "L1"},
    };
    for (const Case& c : cases) {
        ZtPtr<CertConfigData> cc =
            c.configuredHosts ? config(c.type, c.productFlags, DirectoryHosts::configured())
                              : config(c.type, c.productFlags);
        EXPECT_EQ(entries(*cc), c.expected) << c.type << " " << c.productFlags;
        EXPECT_EQ(cc->getFlags(), 0u);
    }
}

TEST(CertConfigData, BuiltInEntriesCarryTheirNamesAndHosts) {
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_GUI, kOthers);
    // The temporary ZtPtr ends with this statement. The raw pointer stays usable because the list
    // inside cc still holds the same entry, so the list must not be reset or cleared while global
    // and authority are in use.
    auto* global = ztGetInterface<ZtLdapConnectData>(cc->getStore(1).get(), 2012);
    auto* authority = ztGetInterface<ZtLdapConnectData>(cc->getStore(2).get(), 2012);
    ASSERT_TRUE(global && authority);
    EXPECT_STREQ(global->getName(), L"Cindervox Global Directory");
    EXPECT_STREQ(global->getDescription(), L"Cindervox Global Directory LDAP");
    EXPECT_STREQ(global->getBase(), L"o=Global");
    EXPECT_EQ(global->getPort(), 389u);
    EXPECT_EQ(global->getConnectFlags(), 1u);
    EXPECT_STREQ(authority->getName(), L"VeriSign");
    EXPECT_STREQ(authority->getDescription(), L"VeriSign public LDAP");
    EXPECT_STREQ(authority->getBase(), L"");
    // The second argument decides how the global directory counts: with true even the untouched
    // built-in is custom, with false it is not. The local entry is not custom even with true, and
    // null answers false.
    EXPECT_FALSE(cc->isCustomStore(cc->getStore(0).get(), true));
    EXPECT_FALSE(cc->isCustomStore(cc->getStore(1).get(), false));
    EXPECT_FALSE(cc->isCustomStore(cc->getStore(2).get(), false));
    EXPECT_TRUE(cc->isCustomStore(cc->getStore(1).get(), true));
    EXPECT_FALSE(cc->isCustomStore(nullptr, true));
    // Host and base are still the built-in ones here, so the new name alone is enough to turn the
    // entry into a custom one.
    global->setName(L"renamed");
    EXPECT_TRUE(cc->isCustomStore(cc->getStore(1).get(), false));
}

TEST(CertConfigData, LoadCases) {
    struct Case {
        ZT_OPTION_TYPE type;
        u64 productFlags;
        // The text continues an open start tag, so each body must contain the ">" that closes it.
        // For example " flags=\"0x3\">" becomes <cert_config flags="0x3"></cert_config>.
        std::string body;  // the children of cert_config; attributes first
        const char* expected;
        u32 flags;
    } cases[] = {
        {ZT_OPTION_TYPE_GUI, kOthers, ">", "L1 G1 A0", 0},
        {ZT_OPTION_TYPE_GUI, 0, ">", "L1 G1", 0},
        {ZT_OPTION_TYPE_CLI, kOthers, ">", "L1", 0},
        // The former host moves to the current one, and counts as the global directory.
        {ZT_OPTION_TYPE_GUI, 0, ">" + ldap("ldap.old.test", "flags=\"0x0\""), "G0 L1", 0},
        // After the global directory, a second one is dropped only when it names the former host.
        {ZT_OPTION_TYPE_GUI, 0, ">" + ldap("ldap.global.test") + ldap("ldap.old.test"), "G1 L1", 0},
        {ZT_OPTION_TYPE_GUI, 0, ">" + ldap("ldap.old.test") + ldap("ldap.global.test"), "G1 G1 L1",
         0},
        // Other directories exist only with product flag 0x20.
        {ZT_OPTION_TYPE_GUI, 0, ">" + ldap("ldap.example.com"), "L1 G1", 0},
        {ZT_OPTION_TYPE_GUI, kOthers, ">" + ldap("ldap.example.com") + "<local_store/>",
         "O:ldap.example.com1 L1 G1 A0", 0},
        {ZT_OPTION_TYPE_CLI, 0, ">" + ldap("ldap.global.test") + ldap("ldap.example.com"), "L1", 0},
        {ZT_OPTION_TYPE_CLI, kOthers, ">" + ldap("ldap.old.test") + ldap("ldap.example.com"),
         "O:ldap.old.test1 O:ldap.example.com1 L1", 0},
        // Drop bits: the built-in entry is neither kept nor added.
        {ZT_OPTION_TYPE_GUI, kOthers, " flags=\"0x1\">" + ldap("ldap.global.test"), "L1 A0", 1},
        {ZT_OPTION_TYPE_GUI, kOthers, " flags=\"0x1\">" + ldap("ldap.old.test"), "L1 A0", 1},
        {ZT_OPTION_TYPE_GUI, kOthers, " flags=\"2\">" + ldap("ldap.authority.test"), "L1 G1", 2},
        {ZT_OPTION_TYPE_GUI, kOthers, " flags=\"0x3\">", "L1", 3},
        {ZT_OPTION_TYPE_GUI, kOthers, " flags=\"many\">", "L1 G1 A0", 0},
        // One local entry, where its first element stands.
        {ZT_OPTION_TYPE_GUI, 0,
         "><local_store name=\"a\"/>" + ldap("ldap.global.test") + "<local_store name=\"b\"/>",
         "L1 G1", 0},
        {ZT_OPTION_TYPE_GUI, 0, "><unknown_entry/><local_store flags=\"0x0\"/>", "L0 G1", 0},
    };
    // Entries from the file keep their order, and whatever built-ins are still missing are
    // appended behind them. With one foreign directory and the product flag set, the file gives
    // "O:ldap.example.com1 L1", then "G1" and "A0" follow.
    for (const Case& c : cases) {
        std::string text = "<cert_config" + c.body + "</cert_config>";
        ZtPtr<ZtXMLElement> document = cvtest::parseXml(text);
        ZtPtr<CertConfigData> cc = config(c.type, c.productFlags);
        // Loading succeeds even for the odd inputs in the table: a flags value that is no number
        // reads as 0, and an unknown child element is passed over.
        ASSERT_TRUE(cc->loadXML(document->getElement(0).get(), 0));
        EXPECT_EQ(entries(*cc), c.expected) << c.type << " " << c.productFlags << " " << text;
        EXPECT_EQ(cc->getFlags(), c.flags) << text;
    }
}

// The configuration owns one local entry object and reuses it. Callers may hold a pointer to it
// across reset() and loadXML(), so these checks compare addresses and not just contents.
TEST(CertConfigData, LocalEntryIsKeptAcrossResetAndLoading) {
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_GUI, 0);
    ZtPtr<ZtCertStoreData> local = cc->getStore(0);
    local->setName(L"mine");
    cc->reset();
    EXPECT_EQ(cc->getStore(0).get(), local.get());
    EXPECT_STREQ(cc->getStore(0)->getName(), L"mine");
    // With no local_store element in the file, the entry is put back untouched and keeps the name
    // "mine".
    ZtPtr<ZtXMLElement> document = cvtest::parseXml("<cert_config/>");
    cc->loadXML(document->getElement(0).get(), 0);
    EXPECT_EQ(cc->findStore(L"mine", ZT_CERT_STORE_ENTRY_LOCAL, nullptr).get(), local.get());
    ZtPtr<ZtXMLElement> named = cvtest::parseXml("<cert_config><local_store/></cert_config>");
    cc->loadXML(named->getElement(0).get(), 0);
    EXPECT_EQ(cc->getStore(0).get(), local.get());
    // A local_store element is read into the same object, and its missing name attribute
    // overwrites the old name with an empty one.
    EXPECT_STREQ(local->getName(), L"");
    // Clearing takes the local entry off the list but does not give it up: the next reset() brings
    // back the same object.
    cc->clearStoreList();
    EXPECT_EQ(cc->getStoreCount(), 0u);
    cc->reset();
    EXPECT_EQ(cc->getStore(0).get(), local.get());
}

// Bit 1 stands for the global directory and bit 2 for the authority's; a set bit removes the entry
// and a clear one restores it. Restored entries go to the end with flags 0, so 1 and then 0 turns
// "L1 G1 A0" into "L1 A0" and then "L1 A0 G0".
TEST(CertConfigData, SetFlagsRemovesAndAddsBuiltIns) {
    struct Step {
        u32 flags;
        const char* expected;
    };
    struct Case {
        u64 productFlags;
        ZT_OPTION_TYPE type;
        // The steps run one after another on the same object, so each expected list builds on the
        // one before. Repeating a value must change nothing, and an unrelated bit such as 4 is
        // stored without touching the list.
        std::vector<Step> steps;
    } cases[] = {
        {kOthers, ZT_OPTION_TYPE_GUI, {{1, "L1 A0"}, {0, "L1 A0 G0"}, {2, "L1 G0"}}},
        // Neither the product flag nor the option type is consulted here: a clear bit adds its
        // built-in when none is left.
        {0, ZT_OPTION_TYPE_GUI, {{1, "L1 A0"}, {0, "L1 A0 G0"}, {0, "L1 A0 G0"}}},
        {0, ZT_OPTION_TYPE_CLI, {{3, "L1"}, {3, "L1"}, {0, "L1 G0 A0"}, {4, "L1 G0 A0"}}},
        {kOthers, ZT_OPTION_TYPE_GUI, {{3, "L1"}, {1, "L1 A0"}}},
    };
    for (const Case& c : cases) {
        ZtPtr<CertConfigData> cc = config(c.type, c.productFlags);
        for (const Step& step : c.steps) {
            cc->setFlags(step.flags);
            EXPECT_EQ(entries(*cc), step.expected) << c.productFlags << " " << step.flags;
            EXPECT_EQ(cc->getFlags(), step.flags);
        }
    }
    // An entry the user pointed at the former host is the global directory too.
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_GUI, 0);
    // createStore() only makes the entry; it joins the list with addStore() below.
    ZtPtr<ZtCertStoreData> old = cc->createStore(L"old", ZT_CERT_STORE_ENTRY_LDAP);
    ztGetInterface<ZtLdapConnectData>(old.get(), 2012)->setServer(L"ldap.old.test");
    cc->addStore(old.get(), ZT_ALL);
    EXPECT_EQ(cc->removeFlagOf(old.get()), 1u);
    // Two entries count as the global directory at this point, the built-in one and the user's,
    // and both must go. The authority's entry is added in the same call because its bit is clear.
    cc->setFlags(1);
    EXPECT_EQ(entries(*cc), "L1 A0");
}

// The free function compares with the build's own hosts, which are empty, while removeFlagOf()
// uses the hosts given to the configuration. An empty host must match nothing; otherwise an entry
// without a server would pass for a built-in and be dropped.
TEST(CertConfigData, RemoveFlagsWithTheBuildsEmptyHostsMatchNothing) {
    ZtPtr<LdapConnectData> entry = LdapConnectData::create();
    EXPECT_EQ(ztGetRemoveFlagStoreLDAP(entry.get()), 0u);
    entry->setServer(L"ldap.global.test");
    EXPECT_EQ(ztGetRemoveFlagStoreLDAP(entry.get()), 0u);
    EXPECT_EQ(ztGetRemoveFlagStoreLDAP(nullptr), 0u);
    EXPECT_EQ(ztGetRemoveFlagStoreLDAP(CertStoreLocalData::create().get()), 0u);
    // An entry with an empty server is no built-in either, whatever is configured.
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_GUI, kOthers, DirectoryHosts::configured());
    entry->setServer(L"");
    EXPECT_EQ(cc->removeFlagOf(entry.get()), 0u);
    // The product flag passed above matters here: without it the entry would be dropped as a
    // foreign directory, and its survival would say nothing about empty hosts.
    ZtPtr<ZtXMLElement> document = cvtest::parseXml("<cert_config>" + ldap("") + "</cert_config>");
    cc->loadXML(document->getElement(0).get(), 0);
    EXPECT_EQ(entries(*cc), "O:1 L1");
}

TEST(CertConfigData, ListOperations) {
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_CLI, 0);
    // Both entries share the name "Dir" and differ only in type, so the lookup further down has to
    // compare both.
    ZtPtr<ZtCertStoreData> a = cc->createStore(L"Dir", ZT_CERT_STORE_ENTRY_LDAP);
    ZtPtr<ZtCertStoreData> b = cc->createStore(L"Dir", ZT_CERT_STORE_ENTRY_LOCAL);
    EXPECT_EQ(a->getType(), ZT_CERT_STORE_ENTRY_LDAP);
    EXPECT_EQ(a->getFlags(), 1u);
    EXPECT_EQ(ztGetInterface<ZtLdapConnectData>(a.get(), 2012)->getPort(), 389u);
    EXPECT_EQ(b->getType(), ZT_CERT_STORE_ENTRY_LOCAL);
    EXPECT_EQ(cc->getStoreCount(), 1u);
    EXPECT_EQ(errorCode([&] { cc->createStore(L"x", ZT_CERT_STORE_ENTRY_TYPE(2)); }),
              ZT_E_BAD_ARGUMENT);
    // A position past the end appends. The list goes from [local] to [local, a], and inserting b
    // at 0 then makes it [b, local, a], which puts a at index 2.
    cc->addStore(a.get(), 1000);
    cc->addStore(b.get(), 0);
    EXPECT_EQ(cc->getStore(0).get(), b.get());
    EXPECT_EQ(cc->getStore(2).get(), a.get());
    // An index equal to the count is already out of range and throws; it does not return an empty
    // pointer.
    EXPECT_EQ(errorCode([&] { cc->getStore(cc->getStoreCount()); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { cc->addStore(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    // Starts at a value no entry has here, so the check for 2 shows that findStore() really wrote
    // it.
    u32 index = 99;
    EXPECT_EQ(cc->findStore(L"Dir", ZT_CERT_STORE_ENTRY_LDAP, &index).get(), a.get());
    EXPECT_EQ(index, 2u);
    // Names are compared with regard to case, and a miss gives an empty pointer rather than an
    // error.
    EXPECT_FALSE(cc->findStore(L"dir", ZT_CERT_STORE_ENTRY_LDAP, nullptr));
    EXPECT_TRUE(cc->removeStore(a.get()));
    EXPECT_FALSE(cc->removeStore(a.get()));
    EXPECT_FALSE(cc->removeStore(nullptr));
    // Each id an object supports must lead back to that very object, and an id it does not support
    // gives null, which callers use to tell LDAP entries from local ones.
    EXPECT_EQ(cc->getInterface(ZT_IID_PERSIST_MEMORY), static_cast<ZtObject*>(cc.get()));
    EXPECT_EQ(cc->getInterface(ZT_IID_CERT_CONFIG_DATA), static_cast<ZtObject*>(cc.get()));
    EXPECT_EQ(cc->getInterface(ZT_CID_CERT_CONFIG_DATA), static_cast<ZtObject*>(cc.get()));
    EXPECT_EQ(cc->getInterface(ZT_IID_CERT_STORE_DATA), nullptr);
    EXPECT_EQ(a->getInterface(ZT_CID_LDAP_CONNECT_DATA), static_cast<ZtObject*>(a.get()));
    EXPECT_EQ(a->getInterface(ZT_IID_CERT_STORE_LOCAL_DATA), nullptr);
    EXPECT_EQ(b->getInterface(ZT_CID_CERT_STORE_LOCAL_DATA), static_cast<ZtObject*>(b.get()));
    EXPECT_EQ(b->getInterface(ZT_IID_LDAP_CONNECT_DATA), nullptr);
}

// The setter and the loader treat port 0 differently: setPort(0) falls back to 389, while a 0 read
// from a file is kept.
TEST(CertConfigData, LdapEntryFields) {
    ZtPtr<LdapConnectData> entry = LdapConnectData::create();
    entry->setPort(0);
    EXPECT_EQ(entry->getPort(), 389u);
    entry->setLogin(L"cn=reader", L"s3cret");
    ZtString user;
    ZtSimpleSecureString password;
    entry->getLogin(user, password);
    EXPECT_STREQ(user.c_str(), L"cn=reader");
    EXPECT_STREQ(password.c_str(), L"s3cret");
    // Setting from its own values keeps them.
    entry->setLogin(user.c_str(), password.c_str());
    entry->getLogin(user, password);
    EXPECT_STREQ(password.c_str(), L"s3cret");
    // A port of 0 in a file stays 0.
    ZtPtr<ZtXMLElement> document = cvtest::parseXml("<ldap_connect port=\"0\" flags=\"x\"/>");
    entry->loadXML(document->getElement(0).get(), 0);
    EXPECT_EQ(entry->getPort(), 0u);
    EXPECT_EQ(entry->getFlags(), 0u);  // "x" reads as a hexadecimal 0
    // The element has neither user nor password, and loading clears the login set earlier instead
    // of leaving it in place.
    entry->getLogin(user, password);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
}

// A scrambled password of an older file is read into wiped memory and never written again.
TEST(CertConfigData, PasswordIsReadButNeverWritten) {
    ZtBuffer scrambled;
    ztScrambleString(scrambled, L"p\u00e4ss");
    // The scrambled bytes are taken as a C string and placed between the quotes as they are, so
    // they have to be zero-terminated and free of characters that would end the attribute.
    std::string text =
        "<cert_config>" +
        ldap("ldap.example.com",
             ("password=\"" + std::string(reinterpret_cast<const char*>(scrambled.bytes())) +
              "\" user=\"u\"")
                 .c_str()) +
        "</cert_config>";
    ZtPtr<ZtXMLElement> document = cvtest::parseXml(text);
    // The product flag keeps this foreign directory from being dropped on a command-line
    // configuration, so it stands at index 0, ahead of the local entry.
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_CLI, kOthers);
    cc->loadXML(document->getElement(0).get(), 0);
    auto* entry = ztGetInterface<ZtLdapConnectData>(cc->getStore(0).get(), 2012);
    ASSERT_TRUE(entry);
    ZtString user;
    ZtSimpleSecureString password;
    entry->getLogin(user, password);
    EXPECT_STREQ(password.c_str(), L"p\u00e4ss");
    // Saved back into the same document: the attribute is gone.
    cc->saveXML(document->getElement(0).get(), 0);
    std::string saved = cvtest::xmlText(document.get());
    // Saving keeps attributes it does not know, so leaving the password out of the written ones
    // would not be enough: the one already in the element has to be removed.
    EXPECT_EQ(saved.find("password"), std::string::npos) << saved;
    EXPECT_NE(saved.find("user=\"u\""), std::string::npos) << saved;
    std::string standalone(cc->sizeMax(0), '\0');
    cc->save(standalone.data(), static_cast<u32>(standalone.size()), 0);
    EXPECT_EQ(standalone.find("password"), std::string::npos);
}

TEST(CertConfigData, EntriesAreWrittenInOrderWithTheirForms) {
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_GUI, kOthers);
    ZtPtr<ZtCertStoreData> custom = cc->createStore(L"Corporate", ZT_CERT_STORE_ENTRY_LDAP);
    auto* ldapEntry = ztGetInterface<ZtLdapConnectData>(custom.get(), 2012);
    ldapEntry->setServer(L"ldap.example.com");
    ldapEntry->setPort(636);
    ldapEntry->setTimeout(30);
    ldapEntry->setConnectFlags(2);
    cc->addStore(custom.get(), 0);
    // Drops the authority's entry, which leaves the custom directory, the local store and the
    // global directory, in that order.
    cc->setFlags(2);
    ZtPtr<ZtXMLElement> document = cvtest::parseXml("<cert_config a=\"1\"><keep/></cert_config>");
    ZtPtr<ZtXMLElement> element = document->getElement(0);
    cc->saveXML(element.get(), 0);
    // Saving merges into the element: the foreign attribute and child stay in front, and the
    // entries follow in list order. Flags are written in hexadecimal, port, timeout and connect
    // flags in decimal, and no password attribute appears.
    EXPECT_EQ(
        cvtest::xmlText(element.get()),
        "<cert_config a=\"1\" flags=\"0x2\"><keep/><ldap_connect name=\"Corporate\" "
        "description=\"\" flags=\"0x1\" server=\"ldap.example.com\" port=\"636\" user=\"\" "
        "base=\"\" timeout=\"30\" connect_flags=\"2\"/><local_store name=\"\" description=\"\" "
        "flags=\"0x1\" open_flags=\"0x0\" location=\"\"/><ldap_connect name=\"Cindervox Global "
        "Directory\" description=\"Cindervox Global Directory LDAP\" flags=\"0x1\" "
        "server=\"ldap.global.test\" port=\"389\" user=\"\" base=\"o=Global\" timeout=\"0\" "
        "connect_flags=\"1\"/></cert_config>");
    EXPECT_EQ(errorCode([&] { cc->saveXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { cc->loadXML(nullptr, 0); }), ZT_E_BAD_ARGUMENT);
}

TEST(CertConfigData, StandAloneText) {
    ZtPtr<CertConfigData> cc = config(ZT_OPTION_TYPE_GUI, kOthers);
    cc->getStore(0)->setName(L"Local");
    const u32 size = cc->sizeMax(0);
    // The filler shows that save() writes the last byte too: the size includes the terminating
    // zero, which is removed again before the text comparisons.
    std::string text(size, '*');
    EXPECT_EQ(cc->save(text.data(), size, 0), size);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    EXPECT_EQ(text.rfind("<cert_config flags=\"0x0\">\n\t<local_store name=\"Local\"", 0), 0u)
        << text;
    // A buffer too small gets the text cut, terminated, and the full size answered.
    char small[8];
    // Of the 8 bytes, 7 hold text and the last the terminator. The return value is still the full
    // size, so a caller can see the cut and retry with enough room.
    EXPECT_EQ(cc->save(small, sizeof small, 0), size);
    EXPECT_EQ(std::string(small), text.substr(0, 7));

    ZtPtr<CertConfigData> other = config(ZT_OPTION_TYPE_GUI, 0);
    // Sets a flag that the loaded text must overwrite with 0; otherwise the later check could pass
    // on the initial value.
    other->setFlags(1);
    // Not terminated: exactly `length` bytes are read.
    std::string unterminated = text + "garbage";
    EXPECT_EQ(other->load(unterminated.data(), static_cast<u32>(text.size()), 0), text.size());
    // The saved text also lists the authority's directory, but this configuration lacks the
    // product flag, so loading drops it.
    EXPECT_EQ(entries(*other), "L1 G1");
    EXPECT_STREQ(other->getStore(0)->getName(), L"Local");
    EXPECT_EQ(other->getFlags(), 0u);

    // Gives the object a state worth keeping, "L1 A0" with flags 1. Both failed loads below answer
    // 0 and must leave it as it is.
    other->setFlags(1);
    const char* notXml = "<cert_config flags=\"0x0></cert_config>";
    EXPECT_EQ(other->load(notXml, static_cast<u32>(std::strlen(notXml)), 0), 0u);
    const char* noConfig = "<common><filter/></common>";
    EXPECT_EQ(other->load(noConfig, static_cast<u32>(std::strlen(noConfig)), 0), 0u);
    EXPECT_EQ(other->getFlags(), 1u);
    EXPECT_EQ(entries(*other), "L1 A0");
    // The element need not be the root: it is found below another one, and the answer is again the
    // full length read.
    const char* nested = "<?xml version=\"1.0\"?><common><cert_config flags=\"0x1\"/></common>";
    EXPECT_EQ(other->load(nested, static_cast<u32>(std::strlen(nested)), 0), std::strlen(nested));
    // A null pointer or a length of 0 is a caller's mistake and throws, unlike unusable text,
    // which only answers 0.
    EXPECT_EQ(errorCode([&] { other->load(nullptr, 5, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(errorCode([&] { other->load("x", 0, 0); }), ZT_E_BAD_ARGUMENT);
}

}  // namespace
