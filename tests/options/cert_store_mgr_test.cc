// The certificate store manager against a slapd on loopback (plain LDAP and LDAPS, certificates
// as userCertificate;binary from LDIF): search-text prefixes and bare texts, first hit wins,
// disabled entries untouched, failed entries skipped without a new attempt (slapd's log), hostile
// names escaped, directory certificates refused unless they chain to the anchors now, carry the
// key usage and name the address searched for, and entries without a server never contacted.
#include "options/cert_store_mgr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "options/cert_config_data.h"
#include "platform/key_store.h"
#include "support/ldap_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace cert_store_mgr_test {
namespace {

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a zero that its result
// does not count. For 4 bytes the buffer is 4 * 2 + 1 = 9, the result is 8, and the resize cuts
// off the zero.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(n);
    return out;
}

// Builds one LDIF record; the blank line at the end separates it from the next. The name goes into
// the dn unescaped, so it must not contain characters special there, such as a comma. The brackets
// and star used below are special only in search filters.
std::string person(const std::string& cn, const std::string& mail, const std::string& pki) {
    std::string ldif = "dn: cn=" + cn +
                       ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n" + "cn: " + cn +
                       "\nsn: Test\nmail: " + mail + "\n";
    // The double colon tells the LDIF reader that the value is base64, which binary DER needs.
    if (!pki.empty())
        ldif += "userCertificate;binary:: " + base64(cvtest::testPkiBytes(pki + ".der")) + "\n";
    return ldif + "\n";
}

// Widens byte by byte, which is right for ASCII such as file paths but would garble UTF-8.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A loopback port with nothing listening on it.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    // The port in the address is still 0, so bind() lets the kernel choose a free one and
    // getsockname() reads it back. The socket never listens, so connections to that port are
    // refused. If either call fails, the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Collects the status reports in the order they arrive. Its address is handed to the manager as
// the user pointer, so it must live as long as searches may report.
struct Told {
    std::vector<std::pair<CertStoreMgr::CERT_STORE_ENTRY*, u32>> calls;
};
u32 record(CertStoreMgr::CERT_STORE_ENTRY* entry, u32 status, void* user) {
    static_cast<Told*>(user)->calls.emplace_back(entry, status);
    return 0;
}

// One server serves the whole suite, while the data directory, session, configuration and manager
// are new for each test. A test fills config_ through directory() and add(), calls
// mgr_.initialize(), and then searches with subjects().
class CertStoreMgrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without these programs server_ stays null, and SetUp() deals with that before it touches
        // the server.
        if (cvtest::findProgram("/usr/sbin/slapd").empty() ||
            cvtest::findProgram("openssl").empty())
            return;
        server_ = new cvtest::LdapServer();
        if (!server_->ok()) return;
        // The parent entry has to come first, because the server refuses a person whose parent
        // does not exist yet.
        std::string ldif =
            "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\n"
            "ou: people\n\n";
        ldif += person("Alice Leaf", "alice@example.com", "alice");
        ldif += person("Bob Leaf", "bob@example.com", "bob");
        ldif += person("Dave Leaf", "dave@example.com", "dave");
        // Alice's certificate under another address: an e-mail search for it must not take it.
        ldif += person("Mallory", "mallory@example.com", "alice");
        ldif += person("Self Leaf", "self@example.com", "selfleaf");
        ldif += person("Old Leaf", "old@example.com", "expired");
        ldif += person("Star *)( Name", "star@example.com", "alice");
        addedOk_ = server_->add(ldif).status == 0;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // These checks must precede the assertions below: where a program is missing there is no
        // server, and the assertion would report that as a failure.
        REQUIRE_PEER("/usr/sbin/slapd");
        REQUIRE_PEER("openssl");
        ASSERT_TRUE(server_ && server_->ok());
        ASSERT_TRUE(addedOk_);
        const std::string root = cvtest::testPkiBytes("root.der");
        KeyStore::user().addAnchor(root.data(), static_cast<u32>(root.size()));
        // The directory holds end-entity certificates only, so their issuing CA is an anchor too.
        const std::string inter = cvtest::testPkiBytes("inter.der");
        KeyStore::user().addAnchor(inter.data(), static_cast<u32>(inter.size()));
        config_ = CertConfigData::create(ZT_OPTION_TYPE_GUI, 0, 0);
        // Starts from an empty list, so a test's entries have the same indexes in mgr_.entries()
        // as the order in which it added them.
        config_->clearStoreList();
    }

    // Makes an enabled directory entry without adding it to the list, so a test can still change
    // it or hand it to the manager directly. Pass flags 0 for a disabled one.
    ZtPtr<ZtLdapConnectData> directory(const wchar_t* name, const std::wstring& server, int port,
                                       u32 flags = ZT_CERT_STORE_ENTRY_SEARCHED,
                                       u32 connect = ZT_LDAP_VERSION3) {
        ZtPtr<ZtCertStoreData> data = config_->createStore(name, ZT_CERT_STORE_ENTRY_LDAP);
        auto* ldap = static_cast<ZtLdapConnectData*>(data->getInterface(ZT_IID_LDAP_CONNECT_DATA));
        ldap->setServer(server.c_str());
        ldap->setPort(static_cast<u32>(port));
        ldap->setBase(L"dc=example,dc=com");
        ldap->setTimeout(5);
        ldap->setConnectFlags(connect);
        ldap->setFlags(flags);
        // The returned ZtPtr takes its own reference before data lets go of the object, so the
        // entry survives this function even though no list holds it yet.
        return ldap;
    }
    // The position lies past the end, so entries are appended and searched in the order of the
    // calls.
    void add(ZtCertStoreData* data) { config_->addStore(data, 0xFFFFFFFF); }
    // Returns the subject names found inside the certificates, not the names in the directory, so
    // a test sees which certificate was accepted. The default flags search for encryption; the
    // tests pass 0x4 to search for signing.
    std::vector<std::string> subjects(const wchar_t* text, u32 flags = 5) {
        std::vector<ZtPtr<ZtCertificate>> out;
        const u32 n = mgr_.findPublicCert(text, out, flags, 0);
        EXPECT_EQ(n, out.size());
        std::vector<std::string> names;
        for (auto& c : out) {
            ZtString cn;
            c->getText(cn, ZT_CERT_SUBJECT_CN);
            names.push_back(cn.toUtf8());
        }
        return names;
    }

    static cvtest::LdapServer* server_;
    static bool addedOk_;
    cvtest::TempDir data_;
    // Members are built in this order: the directory has to exist before its path goes into the
    // environment, and the variable has to be set before the session is created. Destruction runs
    // the other way round.
    cvtest::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path()};
    ZtPtr<ZtSession> session_ = ztCreateSession(nullptr, nullptr);
    ZtPtr<CertConfigData> config_;
    CertStoreMgr mgr_;
};

cvtest::LdapServer* CertStoreMgrTest::server_ = nullptr;
bool CertStoreMgrTest::addedOk_ = false;

// The subject name in the certificate stored for Alice, as UTF-8. It differs from the directory's
// "Alice Leaf", so a match proves that the certificate itself was read.
const std::string kAlice = "J\xC3\xBCrgen M\xC3\xBCller";

TEST_F(CertStoreMgrTest, SearchKinds) {
    struct Case {
        const wchar_t* text;
        u32 kind;
        const wchar_t* rest;
    };
    const Case cases[] = {
        {L"e=a@b.c", 3, L"a@b.c"},         {L"cn=Name", 2, L"Name"},
        {L"f=(cn=x)", 1, L"(cn=x)"},       {L"kid=0x1234", 0x80, L"1234"},
        {L"kid=1234", 0x80, L"1234"},      {L"0xABCD", 0x80, L"ABCD"},
        {L"a@b.c", 3, L"a@b.c"},           {L"a@b", 2, L"a@b"},
        {L"x.y@b", 2, L"x.y@b"},           {L"E=a@b.c", 3, L"E=a@b.c"},
        {L"plain name", 2, L"plain name"},
    };
    for (const Case& c : cases) {
        const wchar_t* rest = nullptr;
        EXPECT_EQ(CertStoreMgr::searchKind(c.text, &rest), c.kind) << wide("").size();
        EXPECT_STREQ(rest, c.rest);
    }
}

TEST_F(CertStoreMgrTest, FindsValidatedDirectoryCertificates) {
    add(directory(L"plain", L"127.0.0.1", server_->port()).get());
    mgr_.initialize(session_.get(), config_.get(), nullptr, nullptr);
    EXPECT_EQ(subjects(L"cn=Alice Leaf"), std::vector<std::string>{kAlice});
    EXPECT_EQ(subjects(L"Alice Leaf"), std::vector<std::string>{kAlice});
    EXPECT_EQ(subjects(L"alice@example.com"), std::vector<std::string>{kAlice});
    EXPECT_EQ(subjects(L"e=alice@example.com"), std::vector<std::string>{kAlice});
    EXPECT_EQ(subjects(L"f=(mail=alice@example.com)"), std::vector<std::string>{kAlice});
    EXPECT_EQ(subjects(L"Bob Leaf"), std::vector<std::string>{"Bob Four Thousand"});
    // The hostile name is a name, not filter syntax.
    EXPECT_EQ(subjects(L"Star *)( Name"), std::vector<std::string>{kAlice});
    // Once escaped, this text is just a name that no entry has. Pasted into the filter unescaped,
    // it would break the syntax.
    EXPECT_TRUE(subjects(L"*)(").empty());
    // Finding nothing is no failure. The status has to stay 0, because an entry with an error
    // status is left out of later searches.
    EXPECT_EQ(mgr_.entries()[0].status, 0u);
}

TEST_F(CertStoreMgrTest, RefusesForeignCertificates) {
    add(directory(L"plain", L"127.0.0.1", server_->port()).get());
    mgr_.initialize(session_.get(), config_.get(), nullptr, nullptr);
    // Another address than the certificate names.
    EXPECT_TRUE(subjects(L"mallory@example.com").empty());
    // Not chaining to the anchors, or not valid now.
    EXPECT_TRUE(subjects(L"Self Leaf").empty());
    EXPECT_TRUE(subjects(L"Old Leaf").empty());
    // DSA for encryption; keyEncipherment only for signing.
    EXPECT_TRUE(subjects(L"Dave Leaf").empty());
    EXPECT_TRUE(subjects(L"Bob Leaf", 0x4).empty());
    // The counterpart to the refusals above: the same search for signing works when the
    // certificate allows it, so Bob's was refused for its key usage and not for the flags.
    EXPECT_EQ(subjects(L"Alice Leaf", 0x4), std::vector<std::string>{kAlice});
    // Without the test root among the anchors nothing from the directory is offered.
    for (const char* name : {"root.der", "inter.der"}) {
        // An anchor is removed by the same DER bytes it was added with. Both have to go, since
        // SetUp() made the issuing CA an anchor in its own right.
        const std::string der = cvtest::testPkiBytes(name);
        KeyStore::user().removeAnchor(der.data(), static_cast<u32>(der.size()));
    }
    EXPECT_TRUE(subjects(L"Alice Leaf").empty());
    // Refusing a certificate says nothing about the directory, so its status stays 0 and later
    // searches still ask it.
    EXPECT_EQ(mgr_.entries()[0].status, 0u);
}

TEST_F(CertStoreMgrTest, FirstHitWinsDisabledUntouchedFailedSkipped) {
    // The order is the point of this test: disabled, refusing, without a server, working, and one
    // more working entry that must not be reached once the fourth has answered.
    add(directory(L"disabled", L"127.0.0.1", server_->port(), 0).get());
    add(directory(L"refused", L"127.0.0.1", closedPort()).get());
    add(directory(L"empty", L"", server_->port()).get());
    add(directory(L"plain", L"127.0.0.1", server_->port()).get());
    add(directory(L"secure", L"127.0.0.1", server_->securePort(), ZT_CERT_STORE_ENTRY_SEARCHED,
                  ZT_LDAP_VERSION3 | ZT_LDAP_SECURE)
            .get());
    Told told;
    mgr_.initialize(session_.get(), config_.get(), record, &told);
    auto& e = mgr_.entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(subjects(L"Alice Leaf"), std::vector<std::string>{kAlice});
    EXPECT_FALSE(e[0].client);
    EXPECT_EQ(e[0].status, 0u);
    EXPECT_NE(e[1].status, 0u);
    EXPECT_NE(e[2].status, 0u);
    EXPECT_FALSE(e[2].client);  // no server: no client was even made
    EXPECT_TRUE(e[3].client);
    EXPECT_FALSE(e[4].client);  // never reached
    // One report for each entry tried: the two failures first, then the success with status 0. The
    // disabled entry and the one never reached report nothing.
    ASSERT_EQ(told.calls.size(), 3u);
    EXPECT_EQ(told.calls[0].first, &e[1]);
    EXPECT_EQ(told.calls[1].first, &e[2]);
    EXPECT_EQ(told.calls[2].second, 0u);

    // A failed entry is not tried again.
    const ZtCertificateLdap* refusedClient = e[1].client.get();
    // Emptied so that only reports from the second search can show up. The working directory is
    // already connected and the failed ones are skipped, so none is expected.
    told.calls.clear();
    EXPECT_EQ(subjects(L"Bob Leaf"), std::vector<std::string>{"Bob Four Thousand"});
    // The same client object is still in place, so no new connection was prepared for the failed
    // entry.
    EXPECT_EQ(e[1].client.get(), refusedClient);
    EXPECT_TRUE(told.calls.empty());

    // Encryption searches with 0x10 take local entries only.
    EXPECT_TRUE(subjects(L"Alice Leaf", 0x11).empty());
}

TEST_F(CertStoreMgrTest, LdapsAndFailedBindNotRetried) {
    add(directory(L"secure", L"127.0.0.1", server_->securePort(), ZT_CERT_STORE_ENTRY_SEARCHED,
                  ZT_LDAP_VERSION3 | ZT_LDAP_SECURE)
            .get());
    mgr_.initialize(session_.get(), config_.get(), nullptr, nullptr);
    EXPECT_EQ(subjects(L"e=alice@example.com"), std::vector<std::string>{kAlice});

    // A bind refused by the server: its status stays and the server sees one attempt only.
    config_->clearStoreList();
    ZtPtr<ZtLdapConnectData> bad =
        directory(L"badbind", L"127.0.0.1", server_->securePort(), ZT_CERT_STORE_ENTRY_SEARCHED,
                  ZT_LDAP_VERSION3 | ZT_LDAP_SECURE);
    bad->setLogin(L"cn=admin,dc=example,dc=com", L"wrong");
    add(bad.get());
    // The manager works on the entries it took over at initialize(), so the changed configuration
    // counts only after this call, which also replaces the earlier entries.
    mgr_.initialize(session_.get(), config_.get(), nullptr, nullptr);
    // The log belongs to the server shared by the suite, so the test compares with the count
    // before its searches instead of expecting exactly one line.
    const size_t before = count(server_->log(), "BIND dn=\"cn=admin");
    EXPECT_TRUE(subjects(L"Alice Leaf").empty());
    EXPECT_EQ(mgr_.entries()[0].status, 49u);  // invalid credentials
    // Repeats the search on purpose: the stored status has to keep the manager from binding again,
    // so the log grows by one line for two searches.
    EXPECT_TRUE(subjects(L"Alice Leaf").empty());
    EXPECT_EQ(count(server_->log(), "BIND dn=\"cn=admin"), before + 1);
}

TEST_F(CertStoreMgrTest, DefaultConfigurationContactsNobody) {
    // The built-in directories have no server here: searching them sends nothing anywhere.
    ZtPtr<CertConfigData> defaults = CertConfigData::create(ZT_OPTION_TYPE_GUI, 0, 0);
    mgr_.initialize(session_.get(), defaults.get(), nullptr, nullptr);
    std::vector<ZtPtr<ZtCertificate>> out;
    EXPECT_EQ(mgr_.findPublicCert(L"nobody@example.com", out, 5, 0), 0u);
    // No client object means that a connection was not even prepared, which is a stronger check
    // than an empty result.
    for (auto& entry : mgr_.entries()) EXPECT_FALSE(entry.client);
}

TEST_F(CertStoreMgrTest, AddLdapConnectReplacesByName) {
    add(directory(L"one", L"127.0.0.1", server_->port()).get());
    add(directory(L"two", L"127.0.0.1", server_->port()).get());
    mgr_.initialize(session_.get(), config_.get(), nullptr, nullptr);
    // Has the name of an existing entry but is not added to config_, so only addLdapConnect() can
    // bring it into the manager.
    ZtPtr<ZtLdapConnectData> again = directory(L"one", L"127.0.0.1", server_->port());
    EXPECT_TRUE(mgr_.addLdapConnect(again.get(), false));
    ASSERT_EQ(mgr_.entries().size(), 2u);
    // The old entry with that name is removed and the new one goes to the end, so [one, two]
    // becomes [two, one], with the count still 2.
    EXPECT_STREQ(mgr_.entries()[0].data->getName(), L"two");
    EXPECT_EQ(mgr_.entries()[1].data.get(), static_cast<ZtCertStoreData*>(again.get()));
    EXPECT_FALSE(mgr_.entries()[1].client);
    EXPECT_TRUE(
        mgr_.addLdapConnect(directory(L"three", L"127.0.0.1", server_->port()).get(), true));
    // With true as the second argument the entry is connected at once; with false, as above, it
    // has no client yet.
    EXPECT_TRUE(mgr_.entries()[2].client);
    EXPECT_EQ(cvtest::errorCode([&] { mgr_.connect(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { mgr_.initialize(nullptr, nullptr, nullptr, nullptr); }),
              104u);
    // Closing drops the entries themselves and not just their connections, so another initialize()
    // is needed before searching again.
    mgr_.close();
    EXPECT_TRUE(mgr_.entries().empty());
}

TEST_F(CertStoreMgrTest, LocalEntryGoesThroughTheSessionStores) {
    const std::string alice = cvtest::testPkiBytes("alice.der");
    // The same certificate is also in the directory, so the result alone cannot tell which entry
    // answered; the missing client below does.
    KeyStore::user().addCertificate(alice.data(), static_cast<u32>(alice.size()));
    ZtPtr<ZtCertStoreData> local = config_->createStore(L"local", ZT_CERT_STORE_ENTRY_LOCAL);
    local->setFlags(ZT_CERT_STORE_ENTRY_SEARCHED);
    add(local.get());
    add(directory(L"plain", L"127.0.0.1", server_->port()).get());
    mgr_.initialize(session_.get(), config_.get(), nullptr, nullptr);
    EXPECT_EQ(subjects(L"alice@example.com"), std::vector<std::string>{kAlice});
    EXPECT_FALSE(mgr_.entries()[1].client);  // the local entry answered first
    // A raw filter is for directories only.
    EXPECT_EQ(subjects(L"f=(mail=bob@example.com)"), std::vector<std::string>{"Bob Four Thousand"});
    // The raw filter search passed over the local entry and made the first contact with the
    // directory.
    EXPECT_TRUE(mgr_.entries()[1].client);
}

TEST_F(CertStoreMgrTest, SigningSearchWithBothTypesAcceptsX509) {
    const std::string pem = cvtest::testPki("alice.pem");
    ZtPtr<ZtCertificateStore> store =
        ztCreateCertificateFromFile(session_.get(), wide(pem).c_str(), nullptr);
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    ZtPtr<ZtCertificate> alice = it->next();
    // The checks below are calls to a static method on this one certificate, with no directory
    // involved, so it must have loaded before they mean anything.
    ASSERT_TRUE(alice);
    EXPECT_TRUE(CertStoreMgr::isValidCert(0xC, alice.get()));
    EXPECT_TRUE(CertStoreMgr::isValidCert(0x5, alice.get()));
    // Unlike the two accepted values, 0x9 lacks the bit 0x4, and so this X.509 certificate is
    // refused. In 0xC the additional bit 0x8 does no harm.
    EXPECT_FALSE(CertStoreMgr::isValidCert(0x9, alice.get()));
    EXPECT_FALSE(CertStoreMgr::isValidCert(0x5, nullptr));
}

}  // namespace

}  // namespace cert_store_mgr_test
}  // namespace
