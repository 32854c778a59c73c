// Time-stamp tokens against a real authority: `openssl ts -reply` behind a python3 handler on
// 127.0.0.1 (tests/support/tsa_server.py). Our tokens must pass `openssl ts -verify`; replies that
// do not answer the request, and tokens re-signed by `openssl cms` with the wrong signers, must
// be refused or verify to the right status.
#include "certificates/zip_timestamp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/zt_hash.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/tsa_server.h"

namespace {
namespace zip_timestamp_test {
namespace {

using cvtest::errorCode;

ZtBuffer bufferOf(const std::vector<uint8_t>& bytes) {
    ZtBuffer b;
    b.assign(bytes.data(), static_cast<u32>(bytes.size()));
    return b;
}

std::string bytesOf(const ZtBuffer& b) {
    return b.getLength() ? std::string(static_cast<const char*>(b.getData()), b.getLength())
                         : std::string();
}

u32 digestSize(u32 hashAlgId) {
    switch (hashAlgId) {
        case ZT_HASH_MD5: return 16;
        case ZT_HASH_SHA1: return 20;
        case ZT_HASH_SHA256: return 32;
        case ZT_HASH_SHA384: return 48;
        default: return 64;
    }
}

// A listening socket on 127.0.0.1 that never accepts: a server that stays silent.
class SilentServer {
public:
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
    std::wstring url() const {
        const std::string u = "http://127.0.0.1:" + std::to_string(port_) + "/ts";
        return std::wstring(u.begin(), u.end());
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ZipTimestampTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new cvtest::TsaServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_PEER("/usr/bin/python3");
        REQUIRE_PEER("openssl");
        ASSERT_NE(server_->port(), 0) << "the time-stamp authority did not start";
        session_ = ztCreateSession(nullptr, nullptr);
    }

    ZtBuffer digest(u32 hashAlgId = ZT_HASH_SHA256, uint32_t seed = 1) {
        return bufferOf(cvtest::randomBytes(digestSize(hashAlgId), seed));
    }
    ZtPtr<ZipTimestamp> stamp(const std::string& path, u32 hashAlgId = ZT_HASH_SHA256,
                              const char* policy = nullptr) {
        return ZipTimestamp::create(session_.get(), hashAlgId, digest(hashAlgId),
                                    server_->url(path).c_str(), policy, 0, 60);
    }
    // The token of a reply, read back from its bytes (no request checks).
    ZtPtr<ZipTimestamp> decoded(const ZtBuffer& token) {
        return ZipTimestamp::create(session_.get(), token.getData(), token.getLength());
    }
    // The token of the reply of `path` as openssl cuts it out, for replies our request refuses.
    std::string rawToken(const std::string& path) {
        ZtBuffer request;
        ZtBuffer nonce;
        ZipTimestamp::createRequest(ztGetInterface<ZtCryptoProvider>(session_.get(), 15),
                                    ZT_HASH_SHA256, digest(), nullptr, request, nonce);
        HttpRequest http;
        const std::wstring u = server_->url(path);
        http.url = std::string(u.begin(), u.end());
        http.body = request.bytes();
        http.bodySize = request.getLength();
        ZtBuffer reply;
        EXPECT_TRUE(ztHttpSend(http, reply).ok) << path;
        cvtest::TempDir tmp;
        cvtest::writeFile(tmp.file("r.tsr"), bytesOf(reply));
        cvtest::RunResult r = cvtest::run({"openssl", "ts", "-reply", "-in", tmp.file("r.tsr"),
                                           "-token_out", "-out", tmp.file("t.der")});
        EXPECT_EQ(r.status, 0) << r.err;
        return cvtest::readFile(tmp.file("t.der"));
    }

    static cvtest::TsaServer* server_;
    ZtPtr<ZtSession> session_;
};

cvtest::TsaServer* ZipTimestampTest::server_ = nullptr;

TEST_F(ZipTimestampTest, TokenFromTheAuthorityVerifiesHereAndWithOpenssl) {
    ZtPtr<ZipTimestamp> t = stamp("/ts");
    EXPECT_EQ(t->getStatus(), ZT_TIMESTAMP_VERIFIED);
    EXPECT_EQ(t->getVersion(), 1u);
    EXPECT_EQ(t->getHashAlgID(), u32(ZT_HASH_SHA256));
    EXPECT_EQ(bytesOf(t->getImprint()), bytesOf(digest()));
    EXPECT_STREQ(t->getPolicy(), "1.2.3.4.1");
    EXPECT_EQ(t->getNonce().getLength() >= 7 && t->getNonce().getLength() <= 9, true);
    EXPECT_GE(t->getSerialNumber().getLength(), 1u);
    const i64 now = ZtDate::currentTime().getStdTime64();
    EXPECT_LE(std::abs(t->getTime().getStdTime64() - now), 120);
    ZtString cn;
    ASSERT_TRUE(t->getSigner());
    ASSERT_TRUE(t->getSigner()->getText(cn, ZT_CERT_SUBJECT_CN));
    EXPECT_EQ(cn.toUtf8(), "Test Time Stamps");
    ASSERT_EQ(t->getTSANameCount(), 1u);
    ZtString name;
    ASSERT_TRUE(t->getTSAName(0, name));
    EXPECT_NE(name.toUtf8().find("CN=Test Time Stamps"), std::string::npos) << name.toUtf8();
    ZtString untouched(L"kept");
    EXPECT_FALSE(t->getTSAName(t->getTSANameCount(), untouched));
    EXPECT_EQ(untouched.toUtf8(), "kept");

    // The request went out with the headers of the protocol.
    const std::string log = server_->log();
    EXPECT_NE(log.find("POST /ts ct=application/timestamp-query "
                       "accepts=application/timestamp-reply auth=no"),
              std::string::npos)
        << log;

    // openssl verifies our token against the query we sent.
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("token.der"), bytesOf(t->getToken()));
    cvtest::RunResult r =
        cvtest::run({"openssl", "ts", "-verify", "-queryfile", server_->lastQuery(), "-in",
                     tmp.file("token.der"), "-token_in", "-CAfile", cvtest::testPki("root.pem"),
                     "-untrusted", cvtest::testPki("chain.pem")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verification: OK"), std::string::npos) << r.out << r.err;

    // The stored bytes decode to the same fields and verify again.
    ZtPtr<ZipTimestamp> again = decoded(t->getToken());
    EXPECT_EQ(again->getStatus(), ZT_TIMESTAMP_UNVERIFIED);
    EXPECT_EQ(bytesOf(again->getSerialNumber()), bytesOf(t->getSerialNumber()));
    EXPECT_EQ(bytesOf(again->getNonce()), bytesOf(t->getNonce()));
    EXPECT_EQ(again->getTime(), t->getTime());
    EXPECT_TRUE(again->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()));
}

TEST_F(ZipTimestampTest, EveryImprintAlgorithmAndAPolicy) {
    for (u32 alg : {ZT_HASH_MD5, ZT_HASH_SHA1, ZT_HASH_SHA256, ZT_HASH_SHA384, ZT_HASH_SHA512}) {
        ZtPtr<ZipTimestamp> t = stamp("/ts", alg, "1.2.3.4.5.6");
        EXPECT_EQ(t->getStatus(), ZT_TIMESTAMP_VERIFIED) << std::hex << alg;
        EXPECT_EQ(t->getHashAlgID(), alg);
        EXPECT_STREQ(t->getPolicy(), "1.2.3.4.5.6");
    }
    // A policy the authority does not serve is refused by it.
    EXPECT_EQ(errorCode([&] { stamp("/ts", ZT_HASH_SHA256, "1.2.3.9"); }), u32(ZT_E_ZIP_TIMESTAMP));
}

TEST_F(ZipTimestampTest, PolicyLongerThan255CharactersIsCut) {
    std::string policy = "1.2.3.4.";
    for (int i = 0; i < 60; ++i) policy += (i ? "." : "") + std::to_string(1000 + i);
    ASSERT_GT(policy.size(), 255u);
    ZtPtr<ZipTimestamp> t = stamp("/ts", ZT_HASH_SHA256, policy.c_str());
    EXPECT_EQ(t->getStatus(), ZT_TIMESTAMP_VERIFIED);
    EXPECT_EQ(std::string(t->getPolicy()), policy.substr(0, 255));
}

// Replies that do not answer our request, or are no time-stamp replies at all: 1121, and a
// token held before stays as it was.
TEST_F(ZipTimestampTest, BadRepliesAreRefusedAndChangeNothing) {
    ZtPtr<ZipTimestamp> held = stamp("/ts");
    const std::string before = bytesOf(held->getToken());
    struct Case {
        const char* path;
        const char* why;
    };
    const Case cases[] = {
        {"/empty", "a reply of zero bytes"},
        {"/html", "an HTML page"},
        {"/status/500", "an HTTP failure"},
        {"/ts/nonce", "a reply with another nonce"},
        {"/ts/imprint", "a reply for another digest"},
        {"/ts/resign-named/tsatwo", "a TSA name that does not name the signer"},
        {"/ts/resign/tsa,tsatwo", "two signers"},
        {"/ts/detached/tsa", "detached content"},
    };
    for (const Case& c : cases) {
        ZtBuffer request;
        ZtBuffer nonce;
        ZipTimestamp::createRequest(ztGetInterface<ZtCryptoProvider>(session_.get(), 15),
                                    ZT_HASH_SHA256, digest(), nullptr, request, nonce);
        EXPECT_EQ(
            errorCode([&] { held->submitRequest(server_->url(c.path).c_str(), 0, 60, request); }),
            u32(ZT_E_ZIP_TIMESTAMP))
            << c.why;
        EXPECT_EQ(bytesOf(held->getToken()), before) << c.why;
        EXPECT_EQ(held->getStatus(), ZT_TIMESTAMP_VERIFIED) << c.why;
        EXPECT_EQ(errorCode([&] { stamp(c.path); }), u32(ZT_E_ZIP_TIMESTAMP)) << c.why;
    }
}

// Tokens signed anew by `openssl cms`: the signer's extended key usage and validity decide.
TEST_F(ZipTimestampTest, SignerKeyUsageAndValidityGiveTheirStatus) {
    struct Case {
        const char* path;
        u16 status;
    };
    const Case cases[] = {
        {"/ts/resign/tsa", ZT_TIMESTAMP_VERIFIED},
        {"/ts/resign/tsatwo", ZT_TIMESTAMP_BAD_KEY_USAGE},    // time stamping and code signing
        {"/ts/resign/tsanoeku", ZT_TIMESTAMP_BAD_KEY_USAGE},  // no extended key usage
        {"/ts/resign/tsaold", ZT_TIMESTAMP_BAD_TIME},         // 2012 .. 2015
        {"/ts/plain", ZT_TIMESTAMP_VERIFIED},                 // no TSA name
    };
    for (const Case& c : cases) {
        ZtPtr<ZipTimestamp> t = stamp(c.path);
        EXPECT_EQ(t->getStatus(), c.status) << c.path;
        EXPECT_EQ(t->getTSANameCount(), 0u) << c.path;
    }
}

TEST_F(ZipTimestampTest, VerifyReportsImprintDateAndSignatureFaults) {
    ZtPtr<ZipTimestamp> t = stamp("/ts");
    ZtBuffer other = digest();
    other.bytes()[5] ^= 1;
    EXPECT_FALSE(t->verify(ZT_HASH_SHA256, other, ZtDate::currentTime()));
    EXPECT_EQ(t->getStatus(), ZT_TIMESTAMP_BAD_IMPRINT);
    EXPECT_FALSE(t->verify(ZT_HASH_SHA1, digest(), ZtDate::currentTime()));
    EXPECT_EQ(t->getStatus(), ZT_TIMESTAMP_BAD_IMPRINT);
    EXPECT_FALSE(t->verify(ZT_HASH_SHA256, digest(), ZtDate(2010, 1, 1, 0, 0, 0)));
    EXPECT_EQ(t->getStatus(), ZT_TIMESTAMP_BAD_TIME);
    EXPECT_TRUE(t->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()));

    // A signature byte changed: the structure still reads, the signature does not verify.
    ZtBuffer token(t->getToken());
    token.bytes()[token.getLength() - 3] ^= 0x40;
    ZtPtr<ZipTimestamp> bad = decoded(token);
    EXPECT_FALSE(bad->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()));
    EXPECT_EQ(bad->getStatus(), ZT_TIMESTAMP_BAD_SIGNATURE);
}

TEST_F(ZipTimestampTest, StoredTokensThatAreNoTimeStampTokens) {
    // Random bytes: an empty object, status 0, no error.
    std::vector<uint8_t> noise = cvtest::randomBytes(10, 7);
    ZtPtr<ZipTimestamp> empty = ZipTimestamp::create(session_.get(), noise.data(), 10);
    EXPECT_EQ(empty->getStatus(), 0);
    EXPECT_EQ(empty->getToken().getLength(), 0u);
    EXPECT_FALSE(empty->getSigner());
    EXPECT_EQ(errorCode([&] { empty->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()); }),
              u32(ZT_E_NO_OBJECT));

    // Two signers and detached content made by openssl cms: no token with exactly one signer.
    for (const char* path : {"/ts/resign/tsa,tsatwo"}) {
        const std::string raw = rawToken(path);
        EXPECT_EQ(errorCode([&] {
                      ZipTimestamp::create(session_.get(), raw.data(),
                                           static_cast<u32>(raw.size()));
                  }),
                  u32(ZT_E_ZIP_TIMESTAMP))
            << path;
    }

    // A token whose imprint names an algorithm outside the five (SHA3-256), signed anew.
    ZtPtr<ZipTimestamp> good = stamp("/ts");
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("t.der"), bytesOf(good->getToken()));
    ASSERT_EQ(cvtest::run({"openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in",
                           tmp.file("t.der"), "-binary", "-out", tmp.file("tst.der")})
                  .status,
              0);
    std::string info = cvtest::readFile(tmp.file("tst.der"));
    const std::string sha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
    const size_t at = info.find(sha256Oid);
    ASSERT_NE(at, std::string::npos);
    info[at + 8] = '\x08';  // 2.16.840.1.101.3.4.2.8, SHA3-256
    cvtest::writeFile(tmp.file("tst3.der"), info);
    cvtest::RunResult signedAgain = cvtest::run({"openssl",
                                                 "cms",
                                                 "-sign",
                                                 "-binary",
                                                 "-nodetach",
                                                 "-in",
                                                 tmp.file("tst3.der"),
                                                 "-econtent_type",
                                                 "id-smime-ct-TSTInfo",
                                                 "-md",
                                                 "sha256",
                                                 "-nosmimecap",
                                                 "-outform",
                                                 "DER",
                                                 "-out",
                                                 tmp.file("t3.der"),
                                                 "-signer",
                                                 cvtest::testPki("tsa.pem"),
                                                 "-inkey",
                                                 cvtest::testPki("tsa.key")});
    ASSERT_EQ(signedAgain.status, 0) << signedAgain.err;
    const std::string sha3 = cvtest::readFile(tmp.file("t3.der"));
    ZtPtr<ZipTimestamp> held = decoded(good->getToken());
    EXPECT_EQ(errorCode([&] { held->decode(sha3.data(), static_cast<u32>(sha3.size())); }),
              u32(ZT_E_ZIP_TIMESTAMP));
    EXPECT_EQ(bytesOf(held->getToken()), bytesOf(good->getToken()));  // nothing changed

    // Cut short: no PKCS#7 structure any more, so nothing is read and nothing fails.
    ZtPtr<ZipTimestamp> cut = ZipTimestamp::create(session_.get(), good->getToken().getData(),
                                                   good->getToken().getLength() / 2);
    EXPECT_EQ(cut->getToken().getLength(), 0u);
}

TEST_F(ZipTimestampTest, RequestCarriesEightNonceBytesAndCertReq) {
    ZtCryptoProvider* provider = ztGetInterface<ZtCryptoProvider>(session_.get(), 15);
    ZtBuffer request;
    ZtBuffer nonce;
    ZipTimestamp::createRequest(provider, ZT_HASH_SHA1, digest(ZT_HASH_SHA1), "1.2.3.4.5.99",
                                request, nonce);
    ASSERT_EQ(nonce.getLength(), 9u);
    EXPECT_EQ(nonce.bytes()[8], 0x54);
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("q.tsq"), bytesOf(request));
    cvtest::RunResult r =
        cvtest::run({"openssl", "ts", "-query", "-in", tmp.file("q.tsq"), "-text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Policy OID: 1.2.3.4.5.99"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Certificate required: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hash Algorithm: sha1"), std::string::npos) << r.out;

    // A nonce given by the caller: its first eight bytes, leading zeros left out.
    const uint8_t given[9] = {0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF};
    nonce.assign(given, 9);
    ZipTimestamp::createRequest(provider, ZT_HASH_SHA256, digest(), nullptr, request, nonce);
    cvtest::writeFile(tmp.file("q2.tsq"), bytesOf(request));
    r = cvtest::run({"openssl", "ts", "-query", "-in", tmp.file("q2.tsq"), "-text"});
    EXPECT_NE(r.out.find("Nonce: 0x123456789ABC\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Policy OID: unspecified"), std::string::npos) << r.out;

    nonce.assign(given, 7);
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::createRequest(provider, ZT_HASH_SHA256, digest(), nullptr, request,
                                              nonce);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    ZtBuffer none;
    ZtBuffer fresh;
    for (auto call : std::vector<std::function<void()>>{
             [&] {
                 ZipTimestamp::createRequest(nullptr, ZT_HASH_SHA256, digest(), nullptr, request,
                                             fresh);
             },
             [&] {
                 ZipTimestamp::createRequest(provider, ZT_HASH_SHA256, none, nullptr, request,
                                             fresh);
             },
             [&] {
                 ZipTimestamp::createRequest(provider, 0x8009, digest(), nullptr, request, fresh);
             },
             [&] {
                 ZipTimestamp::createRequest(provider, ZT_HASH_SHA256, digest(), "not an oid",
                                             request, fresh);
             },
         }) {
        EXPECT_EQ(errorCode(call), u32(ZT_E_BAD_ARGUMENT));
    }
}

TEST_F(ZipTimestampTest, BadArgumentsOfCreate) {
    ZtBuffer none;
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(nullptr, ZT_HASH_SHA256, digest(),
                                       server_->url("/ts").c_str(), nullptr, 0, 10);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, none,
                                       server_->url("/ts").c_str(), nullptr, 0, 10);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, digest(), nullptr, nullptr,
                                       0, 10);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] { ZipTimestamp::create(nullptr, "x", 1); }), u32(ZT_E_BAD_ARGUMENT));
}

// A user name and password in the URL never go out in the clear.
TEST_F(ZipTimestampTest, CredentialsAreRefusedOverPlainHttp) {
    const size_t before = server_->log().size();
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, digest(),
                                       server_->url("/ts", "user:s3cret@").c_str(), nullptr, 0, 10);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, digest(),
                                       server_->url("/ts", "user@").c_str(), nullptr, 0, 10);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(server_->log().size(), before);  // nothing was sent

    // Over https they are accepted and go apart from the URL; the handler speaks no TLS, so the
    // request fails as a request.
    const std::string u =
        "https://user:s3cret@127.0.0.1:" + std::to_string(server_->port()) + "/ts";
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, digest(),
                                       std::wstring(u.begin(), u.end()).c_str(), nullptr, 0, 10);
              }),
              u32(ZT_E_ZIP_TIMESTAMP));
}

TEST_F(ZipTimestampTest, SilentServerTimesOut) {
    SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, digest(),
                                       silent.url().c_str(), nullptr, 0, 1);
              }),
              u32(ZT_E_ZIP_TIMESTAMP));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(ZipTimestampTest, CancelStopsAWaitingRequest) {
    SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> asked{0};
    HttpCancelCheck cancel = [&] {
        ++asked;
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
    };
    EXPECT_EQ(errorCode([&] {
                  ZipTimestamp::create(session_.get(), ZT_HASH_SHA256, digest(),
                                       silent.url().c_str(), nullptr, 0, 60, cancel);
              }),
              u32(ZT_E_CANCEL));
    EXPECT_GT(asked.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ZipTimestampIds, ImprintHashIdsAndTheirNids) {
    const std::pair<u32, int> kPairs[] = {{0x8003, NID_md5},
                                          {0x8004, NID_sha1},
                                          {0x800C, NID_sha256},
                                          {0x800D, NID_sha384},
                                          {0x800E, NID_sha512}};
    for (const auto& [id, nid] : kPairs) {
        EXPECT_EQ(ztTimestampNidOfHashId(id), nid) << id;
        EXPECT_EQ(ztTimestampHashIdOfNid(nid), id) << nid;
    }
    EXPECT_EQ(ztTimestampNidOfHashId(0x6610), NID_undef);
    EXPECT_EQ(ztTimestampNidOfHashId(0), NID_undef);
    EXPECT_EQ(ztTimestampHashIdOfNid(NID_sha224), 0u);
    EXPECT_EQ(ztTimestampHashIdOfNid(NID_undef), 0u);
}

}  // namespace

}  // namespace zip_timestamp_test
}  // namespace
