// The directory client against a slapd that the test starts on loopback ports (entries made with
// ldapadd, results compared with ldapsearch): searches by name, e-mail and raw filter, escaping of
// hostile names, groups that nest and loop, TLS through ldaps and StartTLS with the test CA in the
// key store's anchors/, version 2 binds, the refusal to send a password without TLS, and
// time-outs. The key-server half is in certificate_ldap_hkp_test.cc.
#include "certificates/certificate_ldap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "certificates/x509_cert_apple.h"
#include "platform/key_store.h"
#include "support/ldap_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace certificate_ldap_test {
namespace {

using cvtest::errorCode;

constexpr int kSubtree = 2;  // LDAP_SCOPE_SUBTREE

// Four characters for every three bytes begun, plus one for the zero that EVP_EncodeBlock writes
// at the end. Four bytes need 4 * 2 + 1 = 9, and the resize to the returned length drops the zero,
// leaving 8.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(n);
    return out;
}

// EVP_DecodeBlock counts the padding as decoded zero bytes, so the number of trailing equals signs
// is taken off its result. "TQ==" decodes to 3 bytes with 2 of padding, which leaves 1. Malformed
// text gives an empty string.
std::string unbase64(const std::string& text) {
    std::string out(3 * text.size() / 4 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(n - pad);
    return out;
}

std::string sha1Hex(const std::string& bytes) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return cvtest::toHex(d, sizeof d);
}

std::string thumbprint(ZtCertificate* cert) {
    ZtBuffer b;
    EXPECT_TRUE(cert->getBlob(b, ZT_CERT_SHA1));
    return cvtest::toHex(b.getData(), b.getLength());
}

// The thumbprints an iterator gives, in its order.
std::vector<std::string> thumbprints(ZtCertificateIterator* it) {
    std::vector<std::string> out;
    // A search that finds nothing returns null, so null and an empty list look the same to the
    // callers.
    if (!it) return out;
    it->reset();
    while (ZtPtr<ZtCertificate> c = it->next()) out.push_back(thumbprint(c.get()));
    return out;
}

// Hashes the DER file directly instead of asking a certificate object, which gives the tests a
// value that does not depend on the code that parses certificates.
std::string pkiThumbprint(const std::string& name) {
    return sha1Hex(cvtest::testPkiBytes(name + ".der"));
}

bool isEndEntity(const std::string& der) {
    ZtPtr<X509CertApple> c = X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                                          static_cast<u32>(der.size()));
    return (c->getFlags() & ZT_CERT_FLAG_END_ENTITY) != 0;
}

// A listening socket on 127.0.0.1 that never accepts.
class SilentServer {
public:
    // Leaves port_ at 0 if a step fails. Otherwise the kernel completes connections from the
    // backlog, so a client connects at once and then waits for an answer that does not come.
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(fd_, 4) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Builds one LDIF entry. The double colon marks a base64 value, which binary DER needs, and the
// blank line at the end separates the entry from the next. An empty mail or an empty certificate
// list simply leaves those lines out.
std::string person(const std::string& cn, const std::string& mail,
                   const std::vector<std::string>& certs) {
    std::string ldif = "dn: cn=" + cn +
                       ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n" + "cn: " + cn +
                       "\nsn: Test\n";
    if (!mail.empty()) ldif += "mail: " + mail + "\n";
    for (const std::string& der : certs) ldif += "userCertificate;binary:: " + base64(der) + "\n";
    return ldif + "\n";
}

// Members are plain DNs, so an entry may name a group that is only added later, or itself.
std::string group(const std::string& cn, const std::vector<std::string>& members) {
    std::string ldif = "dn: cn=" + cn +
                       ",ou=groups,dc=example,dc=com\nobjectClass: groupOfNames\n" + "cn: " + cn +
                       "\n";
    for (const std::string& m : members) ldif += "member: " + m + "\n";
    return ldif + "\n";
}

const std::string kAlice = "cn=Alice Leaf,ou=people,dc=example,dc=com";
const std::string kBob = "cn=Bob Leaf,ou=people,dc=example,dc=com";

// One slapd with one set of entries serves the whole suite, and each test gets a fresh session and
// a client that is not yet open. Since the server's log is shared too, tests that read it note its
// size first and look only at what follows.
class CertificateLdapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (cvtest::findProgram("/usr/sbin/slapd").empty() ||
            cvtest::findProgram("openssl").empty()) {
            return;
        }
        server_ = new cvtest::LdapServer();
        // The object stays in server_ even when slapd did not start, so SetUp can report it and
        // TearDownTestSuite can free it.
        if (!server_->ok()) return;
        auto pki = [](const char* name) {
            return cvtest::testPkiBytes(std::string(name) + ".der");
        };
        std::string ldif =
            "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
            "dn: ou=groups,dc=example,dc=com\nobjectClass: organizationalUnit\nou: groups\n\n";
        ldif += person("Alice Leaf", "alice@example.com", {pki("alice")});
        ldif += person("Bob Leaf", "bob@example.com", {pki("bob")});
        // Carol's entry holds a CA certificate and an end-entity one, to show that the first is
        // left out of the results.
        ldif += person("Carol Both", "carol@example.com", {pki("inter"), pki("plain")});
        // The name contains the characters that have a meaning in a search filter.
        ldif += person("Star *)( Name", "star@example.com", {pki("dave")});
        ldif += person("Nocert", "nocert@example.com", {});
        // team and subteam name each other, which makes a cycle of two groups, and loop is a cycle
        // of one. pair has no cycle and serves to check the order of the results.
        ldif += group("team", {kAlice, "cn=subteam,ou=groups,dc=example,dc=com"});
        ldif += group("subteam", {kBob, "cn=team,ou=groups,dc=example,dc=com"});
        ldif += group("loop", {"cn=loop,ou=groups,dc=example,dc=com"});
        ldif += group("pair", {kAlice, kBob});
        const cvtest::RunResult added = server_->add(ldif);
        // Kept for SetUp, so that each test stops there if the entries are missing instead of
        // failing later on empty results.
        addedOk_ = added.status == 0;
        if (!addedOk_) ADD_FAILURE() << "ldapadd: " << added.err;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_PEER("/usr/sbin/slapd");
        REQUIRE_PEER("ldapsearch");
        REQUIRE_PEER("openssl");
        ASSERT_TRUE(server_ && server_->ok()) << "slapd did not start";
        ASSERT_TRUE(addedOk_);
        session_ = ztCreateSession(nullptr, nullptr);
        client_ = CertificateLdap::create(session_.get());
    }

    // An empty key store of our own (no anchors), or one with the test root as anchor.
    void useKeyStore(bool withRoot) {
        // The assignment below builds the new object before it destroys the old one. Resetting
        // first makes sure that the old one's clean-up cannot run after the new setting is in
        // place.
        keyStoreEnv_.reset();
        keyStoreEnv_ = std::make_unique<cvtest::ScopedEnv>("XDG_DATA_HOME", tmp_.path());
        const KeyStore store = KeyStore::user();
        const std::string root = cvtest::testPkiBytes("root.der");
        if (withRoot) {
            store.addAnchor(root.data(), static_cast<u32>(root.size()));
        } else {
            // A test may call this twice, first with the root and then without. Both calls use the
            // same directory, so the anchor from the first call has to be taken out.
            store.removeAnchor(root.data(), static_cast<u32>(root.size()));
        }
    }
    // Null for the user and the password makes an anonymous bind, which needs no TLS. Passing 0
    // for the flags asks for protocol version 2.
    bool openPlain(u32 flags = ZT_LDAP_VERSION3) {
        return client_->open(L"127.0.0.1", static_cast<u32>(server_->port()), nullptr, nullptr, 0,
                             flags);
    }

    // The end-entity thumbprints of the entries ldapsearch finds for `filter` under `base`.
    std::set<std::string> oracle(const std::string& base, const std::string& filter) {
        const cvtest::RunResult r =
            server_->search(base, {filter, "userCertificate;binary", "userCertificate"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> out;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.find(":: ");
            // The prefix test accepts the attribute with and without its binary option. Lines
            // without a double colon carry no base64 value and are skipped.
            if (line.rfind("userCertificate", 0) != 0 || colon == std::string::npos) continue;
            const std::string der = unbase64(line.substr(colon + 3));
            if (isEndEntity(der)) out.insert(sha1Hex(der));
        }
        return out;
    }
    // The set drops order and duplicates, so it answers only which certificates came back. Where
    // the order matters, a test compares the list from thumbprints.
    std::set<std::string> found(const wchar_t* base, u32 kind, const wchar_t* text) {
        const std::vector<std::string> list =
            thumbprints(client_->search(base, kSubtree, kind, text, 0).get());
        return std::set<std::string>(list.begin(), list.end());
    }

    static cvtest::LdapServer* server_;
    static bool addedOk_;
    cvtest::TempDir tmp_;
    std::unique_ptr<cvtest::ScopedEnv> keyStoreEnv_;
    ZtPtr<ZtSession> session_;
    ZtPtr<CertificateLdap> client_;
};

cvtest::LdapServer* CertificateLdapTest::server_ = nullptr;
bool CertificateLdapTest::addedOk_ = false;

TEST_F(CertificateLdapTest, SearchesFindWhatLdapsearchFinds) {
    ASSERT_TRUE(openPlain()) << client_->getError();
    client_->setDefaultBase(L"dc=example,dc=com");
    struct Case {
        u32 kind;
        const wchar_t* text;
        std::string filter;
    };
    const Case cases[] = {
        {ZT_LDAP_SEARCH_CN, L"Alice Leaf", "(cn=Alice Leaf)"},
        {ZT_LDAP_SEARCH_EMAIL, L"bob@example.com", "(mail=bob@example.com)"},
        {ZT_LDAP_SEARCH_FILTER, L"(mail=*@example.com)", "(mail=*@example.com)"},
        {ZT_LDAP_SEARCH_FILTER, L"(|(cn=Carol*)(cn=Bob*))", "(|(cn=Carol*)(cn=Bob*))"},
        {ZT_LDAP_SEARCH_ALL, nullptr, "(objectclass=*)"},
    };
    for (const Case& c : cases) {
        const std::set<std::string> expected = oracle("ou=people,dc=example,dc=com", c.filter);
        // Without this check, a filter that matches nothing on both sides would pass as two equal
        // empty sets.
        EXPECT_FALSE(expected.empty()) << c.filter;
        EXPECT_EQ(found(L"ou=people,dc=example,dc=com", c.kind, c.text), expected) << c.filter;
    }
    EXPECT_EQ(found(nullptr, ZT_LDAP_SEARCH_CN, L"Alice Leaf"),
              std::set<std::string>{pkiThumbprint("alice")});  // the default base
    // No match is not an error: the result is null and the error code stays 0.
    EXPECT_FALSE(client_->search(nullptr, kSubtree, ZT_LDAP_SEARCH_CN, L"Nobody Here", 0));
    EXPECT_EQ(client_->getError(), 0u);
    // This entry exists but holds no certificate, which also gives null.
    EXPECT_FALSE(client_->search(nullptr, kSubtree, ZT_LDAP_SEARCH_CN, L"Nocert", 0));
}

// Search text is escaped for the filter; a raw filter is the caller's.
TEST_F(CertificateLdapTest, HostileNamesAreEscapedForTheFilter) {
    ASSERT_TRUE(openPlain());
    const wchar_t* base = L"dc=example,dc=com";
    // With its special characters escaped, the name is matched literally and finds the one entry
    // that carries it.
    EXPECT_EQ(found(base, ZT_LDAP_SEARCH_CN, L"Star *)( Name"),
              std::set<std::string>{pkiThumbprint("dave")});
    // Escaped, the star is an ordinary character and no entry has it as its name; as a wildcard it
    // would match everyone. The two texts below would close the filter early and widen it if they
    // went in as they are.
    EXPECT_TRUE(found(base, ZT_LDAP_SEARCH_CN, L"*").empty());
    EXPECT_TRUE(found(base, ZT_LDAP_SEARCH_EMAIL, L"nobody)(cn=*").empty());
    EXPECT_TRUE(found(base, ZT_LDAP_SEARCH_EMAIL, L"*)(|(mail=*").empty());
    // The raw filter keeps its wildcard, so at least the four end-entity certificates of Alice,
    // Bob, Carol and the star entry come back.
    EXPECT_GE(found(base, ZT_LDAP_SEARCH_FILTER, L"(cn=*)").size(), 4u);
    const std::string log = server_->log();
    // The server's log shows the filter as it arrived, with star, closing and opening parenthesis
    // as 2A, 29 and 28.
    EXPECT_NE(log.find("\\2A\\29\\28"), std::string::npos);
    // The backslash has to be escaped as well, since it introduces the escapes themselves.
    EXPECT_EQ(CertificateLdap::escapeFilterValue(L"a*b(c)d\\e"), "a\\2Ab\\28c\\29d\\5Ce");
}

// An entry with a CA and an end-entity certificate gives the end-entity one.
TEST_F(CertificateLdapTest, EntryGivesItsEndEntityCertificateOnly) {
    ASSERT_TRUE(openPlain());
    EXPECT_EQ(found(L"dc=example,dc=com", ZT_LDAP_SEARCH_CN, L"Carol Both"),
              std::set<std::string>{pkiThumbprint("plain")});
}

// Values as a server may send them (slapd itself refuses values that are no certificates): DER,
// PEM and a PKCS#12 file (never opened: no passphrase prompt for outside data) as certificate
// values, garbage, and member DNs with and without a zero byte.
TEST(CertificateLdapValues, DirectoryValuesAreReadWithoutPkcs12) {
    REQUIRE_PEER("openssl");
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<CertificateLdap> client = CertificateLdap::create(session.get());
    const std::string alice = cvtest::testPkiBytes("alice.der");
    const std::string bobPem = cvtest::testPkiBytes("bob.pem");
    const std::string inter = cvtest::testPkiBytes("inter.der");
    const std::string p12 = cvtest::testPkiBytes("dave.p12");
    const std::string garbage = cvtest::randomString(300, 5);
    // The values point into `bytes`, which the caller keeps.
    auto values = [](std::vector<berval>& store, const std::vector<std::string>& bytes) {
        store.clear();
        for (const std::string& b : bytes) {
            store.push_back(berval{static_cast<ber_len_t>(b.size()), const_cast<char*>(b.data())});
        }
        std::vector<berval*> list;
        for (berval& v : store) list.push_back(&v);
        list.push_back(nullptr);
        return list;
    };
    std::vector<berval> store;
    std::vector<std::string> members;
    ZtCertificateList found;
    const std::vector<std::string> certificates = {alice, bobPem, inter, p12, garbage};
    std::vector<berval*> list = values(store, certificates);
    // Two of the five count: Alice as DER and Bob as PEM. The CA certificate, the PKCS#12 file and
    // the garbage are passed over without an error, and the order of the values is kept.
    EXPECT_EQ(client->processValues("userCertificate;binary", list.data(), members, found), 2u);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(thumbprint(found[0].get()), pkiThumbprint("alice"));
    EXPECT_EQ(thumbprint(found[1].get()), pkiThumbprint("bob"));
    EXPECT_TRUE(members.empty());

    // The explicit length of 11 keeps the zero byte and what follows it; without it the string
    // would end after "cn=a".
    const std::string withZero("cn=a\0b,dc=x", 11);
    const std::vector<std::string> dns = {"cn=one,dc=x", withZero, "", "cn=two,dc=x"};
    list = values(store, dns);
    // Member values go to the members list and not to found, and the return value counts
    // certificates, hence 0. The name with a zero byte and the empty one are left out.
    EXPECT_EQ(client->processValues("member", list.data(), members, found), 0u);
    EXPECT_EQ(members, (std::vector<std::string>{"cn=one,dc=x", "cn=two,dc=x"}));
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(CertificateLdapTest, GroupsAreExpandedAndLoopsEnd) {
    ASSERT_TRUE(openPlain());
    const wchar_t* groups = L"ou=groups,dc=example,dc=com";
    // team -> Alice, subteam -> Bob, team again (searched once).
    EXPECT_EQ(found(groups, ZT_LDAP_SEARCH_CN, L"team"),
              (std::set<std::string>{pkiThumbprint("alice"), pkiThumbprint("bob")}));
    // The only member of this group is the group itself, so the expansion ends with no certificate
    // and the result is null.
    EXPECT_FALSE(client_->search(groups, kSubtree, ZT_LDAP_SEARCH_CN, L"loop", 0));

    // Two members: the second is searched first.
    const size_t before = server_->log().size();
    // Alice is listed first in the group but comes back second, which is why this compares lists
    // and not sets.
    EXPECT_EQ(thumbprints(client_->search(groups, kSubtree, ZT_LDAP_SEARCH_CN, L"pair", 0).get()),
              (std::vector<std::string>{pkiThumbprint("bob"), pkiThumbprint("alice")}));
    const std::string log = server_->log().substr(before);
    // Each member is looked up by a search that has the member's DN as its base, so the positions
    // of these lines in the log give the order of the lookups.
    const size_t bob = log.find("SRCH base=\"cn=Bob Leaf");
    const size_t alice = log.find("SRCH base=\"cn=Alice Leaf");
    ASSERT_NE(bob, std::string::npos) << log;
    ASSERT_NE(alice, std::string::npos) << log;
    EXPECT_LT(bob, alice);
}

TEST_F(CertificateLdapTest, BadArgumentsAndState) {
    // A search before any open fails because of the missing connection, before its kind or text
    // matter.
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, 0, nullptr, 0); }),
              u32(ZT_E_NOT_AVAILABLE));
    // An unknown flag throws, whereas a server name that cannot be used, further below, makes open
    // return false.
    EXPECT_EQ(errorCode([&] { client_->open(nullptr, 0, nullptr, nullptr, 0, 0x20); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] { CertificateLdap::create(nullptr); }), u32(ZT_E_BAD_ARGUMENT));
    ASSERT_TRUE(openPlain());
    // Over LDAP a kind the client does not know throws, while the HKP client in the other test
    // returns null for kind 7.
    for (u32 kind : {0x80u, 4u, 7u}) {
        EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, kind, L"x", 0); }),
                  u32(ZT_E_BAD_ARGUMENT))
            << kind;
    }
    // These kinds build their filter from the text, so null and an empty string are both refused.
    for (u32 kind : {1u, 2u, 3u}) {
        EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, kind, nullptr, 0); }),
                  u32(ZT_E_BAD_ARGUMENT))
            << kind;
        EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, kind, L"", 0); }),
                  u32(ZT_E_BAD_ARGUMENT))
            << kind;
    }
    client_->setDefaultBase(L"ou=people,dc=example,dc=com");
    EXPECT_STREQ(client_->getDefaultBase(), L"ou=people,dc=example,dc=com");
    // Closing drops the connection but not the default base, so the client can be opened again
    // without setting it anew.
    client_->close();
    EXPECT_STREQ(client_->getDefaultBase(), L"ou=people,dc=example,dc=com");  // kept
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, 0, nullptr, 0); }),
              u32(ZT_E_NOT_AVAILABLE));
    // A server name that would change the URL is refused.
    for (const wchar_t* bad : {L"a b", L"host/x", L"u@host", L"h?q", L"h#f"}) {
        EXPECT_FALSE(client_->open(bad, 389, nullptr, nullptr, 0, 1)) << ZtString(bad).toUtf8();
    }
}

TEST_F(CertificateLdapTest, UrlsOfAnOpen) {
    struct Case {
        const wchar_t* server;
        u32 port;
        u32 flags;
        const char* url;
    };
    // Either the secure flag or port 636 alone selects ldaps. Port 0 becomes 636 with the secure
    // flag and 389 without it, any other port is kept, and a null or empty server name means
    // 127.0.0.1.
    const Case cases[] = {
        {L"dir", 0, ZT_LDAP_SECURE, "ldaps://dir:636"},
        {L"dir", 636, 0, "ldaps://dir:636"},
        {L"dir", 0, 0, "ldap://dir:389"},
        {L"dir", 1389, ZT_LDAP_SECURE, "ldaps://dir:1389"},
        {nullptr, 0, 0, "ldap://127.0.0.1:389"},
        {L"", 0, 0, "ldap://127.0.0.1:389"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CertificateLdap::ldapUrl(c.server, c.port, c.flags), c.url);
    }
}

// Version 2 needs the server's "allow bind_v2"; flags 0x1 and 0x2 speak version 3.
TEST_F(CertificateLdapTest, ProtocolVersions) {
    EXPECT_TRUE(openPlain(0)) << client_->getError();  // version 2, allowed by this server
    EXPECT_EQ(found(L"dc=example,dc=com", ZT_LDAP_SEARCH_CN, L"Alice Leaf"),
              std::set<std::string>{pkiThumbprint("alice")});

    // This server refuses version 2 binds, unlike the suite's own, so the same open with flags 0
    // now fails.
    cvtest::LdapServer strict(cvtest::LdapServer::Options{false, false});
    ASSERT_TRUE(strict.ok());
    const u32 port = static_cast<u32>(strict.port());
    EXPECT_FALSE(client_->open(L"127.0.0.1", port, nullptr, nullptr, 0, 0));
    EXPECT_EQ(client_->getError(), 2u);  // protocol error
    // A failed open leaves the client without a connection, so a search reports that instead of
    // using the one from the earlier successful open.
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, 0, nullptr, 0); }),
              u32(ZT_E_NOT_AVAILABLE));
    EXPECT_TRUE(client_->open(L"127.0.0.1", port, nullptr, nullptr, 0, ZT_LDAP_VERSION3));
    EXPECT_TRUE(client_->open(L"127.0.0.1", port, nullptr, nullptr, 0, ZT_LDAP_VERSION3_TOO));
}

// No password goes out without TLS: over ldap:// StartTLS comes first, and when it fails there
// is no bind at all.
TEST_F(CertificateLdapTest, PasswordIsNeverSentWithoutTls) {
    useKeyStore(true);
    // This server cannot do StartTLS, so an open with a password has to stop before the bind.
    cvtest::LdapServer plain(cvtest::LdapServer::Options{false, true});
    ASSERT_TRUE(plain.ok());
    const size_t setUp = plain.log().size();  // ldapadd's own bind is in there
    EXPECT_FALSE(client_->open(L"127.0.0.1", static_cast<u32>(plain.port()),
                               L"cn=admin,dc=example,dc=com", L"secret", 0, ZT_LDAP_VERSION3));
    EXPECT_NE(client_->getError(), 0u);
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, 0, nullptr, 0); }),
              u32(ZT_E_NOT_AVAILABLE));
    const std::string log = plain.log().substr(setUp);
    EXPECT_EQ(log.find("BIND dn=\"cn=admin"), std::string::npos) << log;
    // This OID names the StartTLS request. Finding it in the log shows that the client tried to
    // start TLS and gave up afterwards, and did not fail for some earlier reason.
    EXPECT_NE(log.find("EXT oid=1.3.6.1.4.1.1466.20037"), std::string::npos) << log;

    // A server whose certificate we cannot check gets no password either.
    useKeyStore(false);
    const size_t before = server_->log().size();
    EXPECT_FALSE(client_->open(L"127.0.0.1", static_cast<u32>(server_->port()),
                               L"cn=admin,dc=example,dc=com", L"secret", 0, ZT_LDAP_VERSION3));
    // The search starts at the size noted before the open, because the log also holds binds from
    // setting up the entries and from other tests.
    EXPECT_EQ(server_->log().find("BIND dn=\"cn=admin", before), std::string::npos);
}

TEST_F(CertificateLdapTest, StartTlsWithTheTestCaInAnchors) {
    useKeyStore(true);
    const size_t before = server_->log().size();
    ASSERT_TRUE(client_->open(L"127.0.0.1", static_cast<u32>(server_->port()),
                              L"cn=admin,dc=example,dc=com", L"secret", 0, ZT_LDAP_VERSION3))
        << client_->getError();
    const std::string log = server_->log().substr(before);
    const size_t tls = log.find("STARTTLS");
    // Method 128 is the simple bind, which carries the password itself. That is why its place
    // after STARTTLS in the log matters.
    const size_t bind = log.find("BIND dn=\"cn=admin,dc=example,dc=com\" method=128");
    ASSERT_NE(tls, std::string::npos) << log;
    ASSERT_NE(bind, std::string::npos) << log;
    EXPECT_LT(tls, bind);
    EXPECT_EQ(found(L"dc=example,dc=com", ZT_LDAP_SEARCH_EMAIL, L"bob@example.com"),
              std::set<std::string>{pkiThumbprint("bob")});

    // A wrong password: invalid credentials, and no connection is left behind.
    EXPECT_FALSE(client_->open(L"127.0.0.1", static_cast<u32>(server_->port()),
                               L"cn=admin,dc=example,dc=com", L"wrong", 0, ZT_LDAP_VERSION3));
    EXPECT_EQ(client_->getError(), 49u);
    // The wrong password came after a successful open on the same client, so this also shows that
    // the earlier connection is gone.
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, kSubtree, 0, nullptr, 0); }),
              u32(ZT_E_NOT_AVAILABLE));
}

TEST_F(CertificateLdapTest, LdapsWithTheTestCaInAnchors) {
    const u32 port = static_cast<u32>(server_->securePort());
    // With ldaps the certificate is checked even for an anonymous open, so without the anchor the
    // connection fails although no password is involved.
    useKeyStore(false);
    EXPECT_FALSE(client_->open(L"127.0.0.1", port, nullptr, nullptr, 0, ZT_LDAP_SECURE | 1));
    useKeyStore(true);
    ASSERT_TRUE(client_->open(L"127.0.0.1", port, nullptr, nullptr, 0, ZT_LDAP_SECURE | 1))
        << client_->getError();
    EXPECT_EQ(found(L"dc=example,dc=com", ZT_LDAP_SEARCH_CN, L"Alice Leaf"),
              std::set<std::string>{pkiThumbprint("alice")});
    // TLS is in place from the first byte here, so the password can go out without a StartTLS
    // request.
    ASSERT_TRUE(client_->open(L"127.0.0.1", port, L"cn=admin,dc=example,dc=com", L"secret", 0,
                              ZT_LDAP_SECURE | 1))
        << client_->getError();
}

TEST_F(CertificateLdapTest, SilentServerTimesOut) {
    SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    // The connection itself succeeds, so it is the wait for the first reply that the 300
    // milliseconds must end. The limit of 5 seconds below leaves room for a slow machine but still
    // catches a client that hangs.
    EXPECT_FALSE(client_->open(L"127.0.0.1", static_cast<u32>(silent.port()), nullptr, nullptr, 300,
                               ZT_LDAP_VERSION3));
    EXPECT_NE(client_->getError(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CertificateLdapTest, SessionMakesTheClient) {
    // Goes through the session's object factory by interface id instead of calling create
    // directly. The object is held in this scope for as long as the plain client pointer is used.
    ZtPtr<ZtObject> object = session_->createObject(ZT_IID_CERTIFICATE_LDAP, nullptr);
    ASSERT_TRUE(object);
    auto* client = ztGetInterface<ZtCertificateLdap>(object.get(), ZT_IID_CERTIFICATE_LDAP);
    ASSERT_TRUE(client);
    // The same object must also answer to its class id, not just to the interface id it was made
    // by.
    EXPECT_TRUE(object->getInterface(ZT_CID_CERTIFICATE_LDAP));
    EXPECT_TRUE(
        client->open(L"127.0.0.1", static_cast<u32>(server_->port()), nullptr, nullptr, 0, 1));
    ZtPtr<ZtCertificateIterator> it =
        client->search(L"dc=example,dc=com", kSubtree, ZT_LDAP_SEARCH_CN, L"Bob Leaf", 0);
    EXPECT_EQ(thumbprints(it.get()), std::vector<std::string>{pkiThumbprint("bob")});
}

}  // namespace

}  // namespace certificate_ldap_test
}  // namespace
