// The directory client as an HKP key-server client, against a python3 handler on 127.0.0.1 that
// serves a key exported by `gpg --armor --export`: the armoured block goes whole (and nothing
// else) to the key-ring reader, the request path carries the search text percent-encoded, and
// replies without a whole armour block, empty replies and HTTP failures give null.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "certificates/certificate_ldap.h"
#include "certificates/key_ring_reader.h"
#include "support/child_process.h"
#include "support/fake_certificate.h"
#include "support/session_services_stand_in.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;

// An OpenPGP key as the key-ring reader would make it: an end-entity "certificate" of type 2.
class FakeKey : public cvtest::CertificateStub {
public:
    // The parameter hides the member of the same name, so the move takes from the parameter and
    // fills the member.
    explicit FakeKey(std::string id) : id(std::move(id)) {}
    u32 getType() override { return ZT_CERT_OPENPGP; }
    u32 getFlags() override { return ZT_CERT_FLAG_END_ENTITY; }
    // The same value for each key, so a container that hashes keys has to rely on isEqual to tell
    // them apart.
    u32 getHashMapId() override { return 7; }
    // The cast gives null for a null pointer or another kind of certificate, and both then compare
    // as unequal.
    bool isEqual(ZtCertificate* other) override {
        auto* key = dynamic_cast<FakeKey*>(other);
        return key && key->id == id;
    }
    std::string id;
};

// What the installed reader was given, and what it answers.
std::vector<std::string> g_blocks;
// When not zero, recordingReader throws this code after it has recorded the block.
u32 g_readerFails = 0;

// Drains the stream until read returns 0, since a block may be longer than one chunk. The block is
// recorded before the possible throw, so a test can see it either way. Keys are named by the
// number of blocks so far: the first is "key1", the second "key2".
void recordingReader(ZtSession*, ZtStream* stream, std::vector<ZtPtr<ZtCertificate>>& keys) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const u32 n = stream->read(chunk, sizeof chunk);
        if (n == 0) break;
        bytes.append(chunk, n);
    }
    g_blocks.push_back(bytes);
    if (g_readerFails) throw ZtException(g_readerFails);
    keys.push_back(ZtPtr<ZtCertificate>(ztNew<FakeKey>("key" + std::to_string(g_blocks.size()))));
}

class RecordingServices : public cvtest::StandInServices {
public:
    void readKeyRing(ZtSession* session, ZtStream* stream,
                     std::vector<ZtPtr<ZtCertificate>>& keys) override {
        recordingReader(session, stream, keys);
    }
};

// The key, the server and its request log are shared by the whole suite, while each test gets its
// own session and client. Tests therefore look at the end of the log or at its growth, not at its
// full content.
class CertificateLdapHkpTest : public ::testing::Test {
protected:
    // When a program is missing this returns with key_ still null. SetUp checks for the same
    // programs before it asserts on key_, so a missing tool is not reported as a failed key
    // export.
    static void SetUpTestSuite() {
        if (cvtest::findProgram("gpg").empty() || cvtest::findProgram("/usr/bin/python3").empty()) {
            return;
        }
        dir_ = new cvtest::TempDir();
        const std::string home = dir_->file("gnupg");
        // gpg warns about a home directory that others can read, hence mode 700.
        cvtest::runShell("mkdir -m 700 '" + home + "'");
        // Batch mode, loopback pinentry and an empty passphrase let the key be made without a
        // prompt.
        const cvtest::RunResult made = cvtest::run(
            {"gpg", "--homedir", home, "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
             "--quick-gen-key", "HKP Test <hkp@example.com>", "ed25519", "sign", "never"});
        const cvtest::RunResult exported =
            cvtest::run({"gpg", "--homedir", home, "--armor", "--export", "hkp@example.com"});
        // gpg starts an agent for this home directory, which would otherwise keep running after
        // the test.
        cvtest::run({"gpgconf", "--homedir", home, "--kill", "all"});
        if (made.status != 0 || exported.out.empty()) {
            ADD_FAILURE() << "gpg: " << made.err << exported.err;
            return;
        }
        key_ = new std::string(exported.out);
        cvtest::writeFile(dir_->file("key.asc"), *key_);
        server_ = new cvtest::ChildProcess();
        server_->start({"/usr/bin/python3", cvtest::sourceDir() + "/tests/support/hkp_server.py",
                        dir_->path(), dir_->file("key.asc")},
                       dir_->file("server.err"));
        // The server prints the port it listens on as its first line. An empty line leaves port_
        // at 0, which SetUp reports as a server that did not start.
        const std::string line = server_->firstLine();
        port_ = line.empty() ? 0 : std::stoi(line);
    }
    // The server goes first because it works on files in the temporary directory. The pointers are
    // cleared so that nothing stale is left for another run of the suite.
    static void TearDownTestSuite() {
        delete server_;
        delete key_;
        delete dir_;
        server_ = nullptr;
        key_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_PEER("gpg");
        REQUIRE_PEER("/usr/bin/python3");
        ASSERT_TRUE(key_);
        ASSERT_NE(port_, 0) << "the key server did not start";
        session_ = ztCreateSession(nullptr, nullptr);
        client_ = CertificateLdap::create(session_.get());
        g_blocks.clear();
        g_readerFails = 0;
        // Installed after the globals are cleared, so the reader's record starts empty for each
        // test. TearDown takes the services out again while the session and services_ still exist.
        installed_ = std::make_unique<cvtest::ScopedSessionServices>(session_.get(), &services_);
    }
    void TearDown() override { installed_.reset(); }

    // Port 0 stands for the suite's own server; TimeOutAndCancel passes the port of its silent
    // socket instead. The time-out is in milliseconds.
    bool openHkp(u32 timeout = 0, u32 port = 0) {
        return client_->open(L"127.0.0.1", port ? port : static_cast<u32>(port_), nullptr, nullptr,
                             timeout, ZT_LDAP_HTTP | ZT_LDAP_HKP);
    }
    // One entry for each line of the log the server writes. No file yet means that no request has
    // come in, which gives an empty list.
    std::vector<std::string> requests() {
        std::vector<std::string> lines;
        if (!cvtest::fileExists(dir_->file("requests.log"))) return lines;
        std::string text = cvtest::readFile(dir_->file("requests.log"));
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    // A null iterator, which is what a search without a result gives, counts as 0. The reset makes
    // the count cover the whole list wherever the iterator stood.
    static u32 count(ZtCertificateIterator* it) {
        u32 n = 0;
        if (!it) return 0;
        it->reset();
        while (it->next()) ++n;
        return n;
    }

    static cvtest::TempDir* dir_;
    static cvtest::ChildProcess* server_;
    static std::string* key_;
    static int port_;
    ZtPtr<ZtSession> session_;
    RecordingServices services_;
    std::unique_ptr<cvtest::ScopedSessionServices> installed_;
    ZtPtr<CertificateLdap> client_;
};

cvtest::TempDir* CertificateLdapHkpTest::dir_ = nullptr;
cvtest::ChildProcess* CertificateLdapHkpTest::server_ = nullptr;
std::string* CertificateLdapHkpTest::key_ = nullptr;
int CertificateLdapHkpTest::port_ = 0;

TEST_F(CertificateLdapHkpTest, KeyBlockGoesToTheKeyRingReader) {
    ASSERT_TRUE(openHkp());
    EXPECT_STREQ(client_->getDefaultBase(), L"/pks/lookup?op=get&exact=off&options=mr&search=");
    // Earlier tests may have logged requests already, so the test checks that exactly one line was
    // added.
    const size_t before = requests().size();
    ZtPtr<ZtCertificateIterator> it =
        client_->search(nullptr, 0, ZT_LDAP_SEARCH_EMAIL, L"hkp@example.com", 0);
    ASSERT_TRUE(it);
    EXPECT_EQ(count(it.get()), 1u);
    ASSERT_EQ(g_blocks.size(), 1u);
    // The block from its header line to the tail's closing hyphens: gpg's output without its
    // last line end, and nothing of the text around it.
    std::string expected = *key_;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(g_blocks[0], expected);
    const std::vector<std::string> lines = requests();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(),
              "/pks/lookup?op=get&exact=off&options=mr&search=hkp%40example.com "
              "accept=application/pgp-keys");
}

TEST_F(CertificateLdapHkpTest, SearchTextIsPercentEncoded) {
    ASSERT_TRUE(openHkp());
    // The space becomes %20 and not a plus sign, and the accented letter is encoded as its two
    // UTF-8 bytes, C3 A9.
    client_->search(nullptr, 0, ZT_LDAP_SEARCH_CN, L"a b&c=d#e/\u00e9*)(+%", 0);
    client_->search(nullptr, 0, ZT_LDAP_SEARCH_KEY_ID, L"DEADBEEF", 0);
    // Even text of the filter kind is encoded here, so its ampersand cannot add a second op
    // parameter to the request.
    client_->search(nullptr, 0, ZT_LDAP_SEARCH_FILTER, L"x&op=index", 0);
    const std::vector<std::string> lines = requests();
    ASSERT_GE(lines.size(), 3u);
    const std::string prefix = "/pks/lookup?op=get&exact=off&options=mr&search=";
    const std::string suffix = " accept=application/pgp-keys";
    EXPECT_EQ(lines[lines.size() - 3],
              prefix + "a%20b%26c%3Dd%23e%2F%C3%A9%2A%29%28%2B%25" + suffix);
    // A key id gets the 0x prefix from the client; the caller passes bare hex digits.
    EXPECT_EQ(lines[lines.size() - 2], prefix + "0xDEADBEEF" + suffix);
    EXPECT_EQ(lines[lines.size() - 1], prefix + "x%26op%3Dindex" + suffix);
}

TEST_F(CertificateLdapHkpTest, RepliesWithoutAWholeBlockGiveNull) {
    ASSERT_TRUE(openHkp());
    for (const wchar_t* text : {L"noarmour", L"notail", L"empty", L"fail"}) {
        EXPECT_FALSE(client_->search(nullptr, 0, ZT_LDAP_SEARCH_CN, text, 0))
            << ZtString(text).toUtf8();
    }
    EXPECT_TRUE(g_blocks.empty());  // nothing reached the reader
    // An unknown kind asks nothing and finds nothing.
    EXPECT_FALSE(client_->search(nullptr, 0, 7, L"x", 0));
    // Null text is an error for these kinds and throws, unlike a search that merely finds nothing.
    for (u32 kind : {1u, 2u, 3u, 0x80u}) {
        EXPECT_EQ(errorCode([&] { client_->search(nullptr, 0, kind, nullptr, 0); }),
                  u32(ZT_E_BAD_ARGUMENT))
            << kind;
    }
}

TEST_F(CertificateLdapHkpTest, ReaderFailurePropagates) {
    ASSERT_TRUE(openHkp());
    // The search text "key" brings back a whole block, so the reader is reached and its exception
    // must pass through search unchanged.
    g_readerFails = 1009;
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, 0, ZT_LDAP_SEARCH_CN, L"key", 0); }), 1009u);
}

// Without the HKP flag the request still goes out, with the base set by the caller, but the reply
// is not handed to the reader and search gives null.
TEST_F(CertificateLdapHkpTest, PlainKeyServerReadsNoReply) {
    ASSERT_TRUE(
        client_->open(L"127.0.0.1", static_cast<u32>(port_), nullptr, nullptr, 0, ZT_LDAP_HTTP));
    client_->setDefaultBase(L"/pks/lookup?op=get&search=");
    EXPECT_FALSE(client_->search(nullptr, 0, ZT_LDAP_SEARCH_CN, L"hkp@example.com", 0));
    EXPECT_TRUE(g_blocks.empty());
    EXPECT_EQ(requests().back(),
              "/pks/lookup?op=get&search=hkp%40example.com "
              "accept=application/pgp-keys");
}

TEST_F(CertificateLdapHkpTest, UrlsAndBases) {
    struct Case {
        u32 port;
        u32 flags;
        const char* url;
    };
    // In HKP mode port 0 and a port above 65535 both become 11371, while a usable port such as
    // 8080 is kept. Plain HTTP with port 0 leaves the port out of the URL.
    const Case cases[] = {
        {0, ZT_LDAP_HTTP | ZT_LDAP_HKP, "http://dir:11371"},
        {70000, ZT_LDAP_HTTP | ZT_LDAP_HKP, "http://dir:11371"},
        {8080, ZT_LDAP_HTTP | ZT_LDAP_HKP | ZT_LDAP_SECURE, "https://dir:8080"},
        {0, ZT_LDAP_HTTP, "http://dir"},
        {81, ZT_LDAP_HTTP, "http://dir:81"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(client_->open(L"dir", c.port, nullptr, nullptr, 0, c.flags));
        EXPECT_EQ(client_->getUrl().toUtf8(), c.url);
    }
    ASSERT_TRUE(client_->open(nullptr, 0, nullptr, nullptr, 0, ZT_LDAP_HTTP | ZT_LDAP_HKP));
    EXPECT_EQ(client_->getUrl().toUtf8(), "http://127.0.0.1:11371");
    // HKP mode keeps its own base whatever the caller sets; the plain mode opened below takes the
    // new one.
    client_->setDefaultBase(L"/other");
    EXPECT_STREQ(client_->getDefaultBase(), L"/pks/lookup?op=get&exact=off&options=mr&search=");
    ASSERT_TRUE(client_->open(L"dir", 0, nullptr, nullptr, 0, ZT_LDAP_HTTP));
    client_->setDefaultBase(L"/other");
    EXPECT_STREQ(client_->getDefaultBase(), L"/other");
}

// A listening socket that never answers: the time-out (milliseconds) ends the request, and a
// cancel ends it sooner.
TEST_F(CertificateLdapHkpTest, TimeOutAndCancel) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port is still 0 here, so the kernel picks a free one and getsockname reads it back.
    // Connections complete from the listen backlog though nothing accepts them, so the client gets
    // as far as waiting for a reply.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const u32 silent = ntohs(a.sin_port);

    auto start = std::chrono::steady_clock::now();
    // Opening succeeds although the server never answers; the time-out takes effect in the search,
    // which then gives null.
    ASSERT_TRUE(openHkp(400, silent));
    EXPECT_FALSE(client_->search(nullptr, 0, ZT_LDAP_SEARCH_CN, L"x", 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // With a time-out of 60 seconds, an end within the 10 seconds checked below can only come from
    // the cancel.
    ASSERT_TRUE(openHkp(60000, silent));
    start = std::chrono::steady_clock::now();
    std::atomic<int> asked{0};
    // Starts to say yes after 200 milliseconds. A cancelled search throws ZT_E_CANCEL, whereas a
    // timed-out one returns null, so callers can tell them apart.
    client_->setCancelCheck([&] {
        ++asked;
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
    });
    EXPECT_EQ(errorCode([&] { client_->search(nullptr, 0, ZT_LDAP_SEARCH_CN, L"x", 0); }),
              u32(ZT_E_CANCEL));
    EXPECT_GT(asked.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(fd);
}

}  // namespace
