// Evidence records: chains of time-stamp tokens from the test authority (`openssl ts -reply`
// behind a python3 handler), their encoding byte for byte (read back by `openssl asn1parse`),
// renewal, verification of every link, and hostile encodings.
#include "certificates/zip_evidence_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tsa_server.h"

namespace {
namespace zip_evidence_record_test {
namespace {

using cvtest::errorCode;

ZtBuffer bufferOf(const std::string& bytes) {
    ZtBuffer b;
    if (!bytes.empty()) b.assign(bytes.data(), static_cast<u32>(bytes.size()));
    return b;
}

std::string bytesOf(const ZtBuffer& b) {
    return b.getLength() ? std::string(static_cast<const char*>(b.getData()), b.getLength())
                         : std::string();
}

std::string hexOf(const std::string& bytes) { return cvtest::toHex(bytes); }

// A DER header (tag and definite length) in front of `content`.
std::string der(u8 tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string raw;
        for (size_t v = n; v; v >>= 8) raw.insert(raw.begin(), static_cast<char>(v & 0xFF));
        out += static_cast<char>(0x80 + raw.size());
        out += raw;
    }
    return out + content;
}

const std::string kSha1Algorithm("\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00", 11);
const std::string kSha256Algorithm("\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00",
                                   15);

// The record layout around `tokens`, written independently of the code under test.
std::string recordOf(const std::string& algorithm, const std::vector<std::string>& tokens,
                     const std::string& version = std::string("\x02\x01\x01", 3)) {
    std::string list;
    for (const std::string& t : tokens) list += t;
    return der(0x30, version + algorithm + der(0x30, der(0x30, der(0x30, list))));
}

class ZipEvidenceRecordTest : public ::testing::Test {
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

    ZtBuffer digest(u32 size = 32, uint32_t seed = 3) {
        std::vector<uint8_t> d = cvtest::randomBytes(size, seed);
        ZtBuffer b;
        b.assign(d.data(), size);
        return b;
    }
    ZtPtr<ZipEvidenceRecord> record(u32 alg = ZT_HASH_SHA256, u32 size = 32, uint32_t seed = 3,
                                    const char* path = "/ts", const char* policy = nullptr) {
        return ZipEvidenceRecord::create(session_.get(), alg, digest(size, seed),
                                         server_->url(path).c_str(), policy, 0, 60);
    }
    std::string tokenOf(ZipEvidenceRecord* r, u32 index) {
        ZtPtr<ZtZipTimestamp> t = r->getTimestamp(index);
        return bytesOf(static_cast<ZipTimestamp*>(t.get())->getToken());
    }
    ZtPtr<ZipEvidenceRecord> decoded(const std::string& bytes) {
        return ZipEvidenceRecord::create(session_.get(), bufferOf(bytes));
    }

    static cvtest::TsaServer* server_;
    ZtPtr<ZtSession> session_;
};

cvtest::TsaServer* ZipEvidenceRecordTest::server_ = nullptr;

// One SHA-1 token of exactly 1,500 bytes (its length steered through the length of the policy
// OID it asks for) encodes as the 1,530-byte example.
TEST_F(ZipEvidenceRecordTest, OneTokenOf1500BytesEncodesAsTheExample) {
    ZtPtr<ZipEvidenceRecord> r;
    int extra = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::string policy = "1.2.3.4.7";
        for (int i = 0; i < extra; ++i) policy += ".1";
        r = record(ZT_HASH_SHA1, 20, 3, "/ts/any", policy.c_str());
        const int length = static_cast<int>(tokenOf(r.get(), 0).size());
        if (length == 1500) break;
        // The random nonce may take a byte more or less; move towards 1,500 a byte at a time
        // once close.
        const int step = 1500 - length;
        extra = std::max(0, extra + (std::abs(step) > 2 ? step : (step > 0 ? 1 : -1)));
    }
    ASSERT_EQ(tokenOf(r.get(), 0).size(), 1500u) << "no 1,500-byte token could be made";
    EXPECT_EQ(r->getVersion(), 1u);
    EXPECT_EQ(r->getStatus(), 1u);

    const ZtBuffer& first = r->encode();
    const std::string bytes = bytesOf(first);
    ASSERT_EQ(bytes.size(), 1530u);
    EXPECT_EQ(hexOf(bytes.substr(0, 34)),
              "308205f6020101300906052b0e03021a0500308205e4308205e0308205dc" +
                  hexOf(tokenOf(r.get(), 0).substr(0, 4)));
    EXPECT_EQ(bytes.substr(30), tokenOf(r.get(), 0));
    EXPECT_EQ(bytes, recordOf(kSha1Algorithm, {tokenOf(r.get(), 0)}));

    // Encoding again returns the kept bytes.
    const ZtBuffer& second = r->encode();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.getData(), second.getData());

    // openssl reads the whole structure.
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("er.der"), bytes);
    cvtest::RunResult parsed =
        cvtest::run({"openssl", "asn1parse", "-inform", "DER", "-in", tmp.file("er.der")});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_NE(parsed.out.find("0:d=0  hl=4 l=1526 cons: SEQUENCE"), std::string::npos)
        << parsed.out;
    EXPECT_NE(parsed.out.find("d=1  hl=2 l=   1 prim: INTEGER           :01"), std::string::npos);
    EXPECT_NE(parsed.out.find(":sha1"), std::string::npos);
    EXPECT_NE(parsed.out.find("d=4  hl=4 l=1496 cons: SEQUENCE"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find(":pkcs7-signedData"), std::string::npos);

    // And it decodes back to the same token.
    ZtPtr<ZipEvidenceRecord> back = decoded(bytes);
    ASSERT_EQ(back->getTimestampCount(), 1u);
    EXPECT_EQ(tokenOf(back.get(), 0), tokenOf(r.get(), 0));
    EXPECT_TRUE(back->verify(ZT_HASH_SHA1, digest(20, 3), ZtDate::currentTime()));
}

TEST_F(ZipEvidenceRecordTest, ThreeTokenChainVerifiesAndSurvivesItsEncoding) {
    ZtPtr<ZipEvidenceRecord> r = record();
    r->update(ZT_HASH_SHA256, server_->url("/ts").c_str(), nullptr, 0, 60);
    r->update(ZT_HASH_SHA256, server_->url("/ts").c_str(), nullptr, 0, 60);
    ASSERT_EQ(r->getTimestampCount(), 3u);
    EXPECT_FALSE(r->getTimestamp(3));
    EXPECT_TRUE(r->getInterface(ZT_IID_ZIP_EVIDENCE_RECORD));
    EXPECT_FALSE(r->getInterface(ZT_IID_ZIP_TIMESTAMP));
    EXPECT_TRUE(r->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()));
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(r->getTimestamp(i)->getStatus(), 1) << i;

    const std::string bytes = bytesOf(r->encode());
    EXPECT_EQ(bytes, recordOf(kSha256Algorithm,
                              {tokenOf(r.get(), 0), tokenOf(r.get(), 1), tokenOf(r.get(), 2)}));
    ZtPtr<ZipEvidenceRecord> back = decoded(bytes);
    ASSERT_EQ(back->getTimestampCount(), 3u);
    EXPECT_TRUE(back->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()));
    EXPECT_FALSE(back->verify(ZT_HASH_SHA256, digest(32, 4), ZtDate::currentTime()));
    EXPECT_EQ(bytesOf(back->encode()), bytes);

    // Renewing empties the kept encoding.
    r->update(ZT_HASH_SHA256, server_->url("/ts").c_str(), nullptr, 0, 60);
    EXPECT_EQ(r->encode().getLength(), bytes.size() + tokenOf(r.get(), 3).size());
}

// The second token stamps something else than the first token: the walk stops there.
TEST_F(ZipEvidenceRecordTest, BrokenSecondLinkFailsAndTheThirdIsNotExamined) {
    ZtPtr<ZipEvidenceRecord> first = record();
    ZtPtr<ZipEvidenceRecord> other = record(ZT_HASH_SHA256, 32, 9);
    other->update(ZT_HASH_SHA256, server_->url("/ts").c_str(), nullptr, 0, 60);
    ZtPtr<ZipEvidenceRecord> broken =
        decoded(recordOf(kSha256Algorithm, {tokenOf(first.get(), 0), tokenOf(other.get(), 0),
                                            tokenOf(other.get(), 1)}));
    ASSERT_EQ(broken->getTimestampCount(), 3u);
    EXPECT_FALSE(broken->verify(ZT_HASH_SHA256, digest(), ZtDate::currentTime()));
    EXPECT_EQ(broken->getTimestamp(0)->getStatus(), ZT_TIMESTAMP_VERIFIED);
    EXPECT_EQ(broken->getTimestamp(1)->getStatus(), ZT_TIMESTAMP_BAD_IMPRINT);
    EXPECT_EQ(broken->getTimestamp(2)->getStatus(), ZT_TIMESTAMP_UNVERIFIED);
}

TEST_F(ZipEvidenceRecordTest, UpdateRefusesAnotherHashAlgorithm) {
    ZtPtr<ZipEvidenceRecord> r = record(ZT_HASH_SHA1, 20);
    EXPECT_EQ(
        errorCode([&] { r->update(ZT_HASH_SHA256, server_->url("/ts").c_str(), nullptr, 0, 60); }),
        u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(r->getTimestampCount(), 1u);
    EXPECT_EQ(errorCode([&] { r->update(ZT_HASH_SHA1, nullptr, nullptr, 0, 60); }),
              u32(ZT_E_BAD_ARGUMENT));
    // A failing authority adds nothing either.
    EXPECT_EQ(
        errorCode([&] { r->update(ZT_HASH_SHA1, server_->url("/html").c_str(), nullptr, 0, 60); }),
        u32(ZT_E_ZIP_TIMESTAMP));
    EXPECT_EQ(r->getTimestampCount(), 1u);
    // An empty record has nothing to renew.
    ZtPtr<ZipEvidenceRecord> empty(ztNew<ZipEvidenceRecord>(session_.get()));
    EXPECT_EQ(errorCode([&] {
                  empty->update(ZT_HASH_SHA1, server_->url("/ts").c_str(), nullptr, 0, 60);
              }),
              u32(ZT_E_BAD_ARGUMENT));
}

TEST_F(ZipEvidenceRecordTest, BadArgumentsOfCreate) {
    const std::wstring url = server_->url("/ts");
    ZtBuffer none;
    EXPECT_EQ(errorCode([&] {
                  ZipEvidenceRecord::create(nullptr, ZT_HASH_SHA1, digest(20), url.c_str(), nullptr,
                                            0, 9);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ZipEvidenceRecord::create(session_.get(), ZT_HASH_SHA1, none, url.c_str(),
                                            nullptr, 0, 9);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ZipEvidenceRecord::create(session_.get(), ZT_HASH_SHA1, digest(20), nullptr,
                                            nullptr, 0, 9);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] {
                  ZipEvidenceRecord::create(session_.get(), 0x8009, digest(20), url.c_str(),
                                            nullptr, 0, 9);
              }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(errorCode([&] { ZipEvidenceRecord::create(session_.get(), none); }),
              u32(ZT_E_BAD_ARGUMENT));
}

// Malformed encodings: 104 (or the token's 1121), never a read past the buffer, and a record
// that held something keeps it.
TEST_F(ZipEvidenceRecordTest, HostileEncodingsAreRefusedAndChangeNothing) {
    ZtPtr<ZipEvidenceRecord> r = record(ZT_HASH_SHA1, 20);
    const std::string token = tokenOf(r.get(), 0);
    const std::string good = bytesOf(r->encode());
    ASSERT_EQ(good, recordOf(kSha1Algorithm, {token}));

    // Every cut, at any byte.
    for (size_t n = 1; n < good.size(); ++n) {
        ASSERT_EQ(errorCode([&] { r->decode(bufferOf(good.substr(0, n))); }),
                  u32(ZT_E_BAD_ARGUMENT))
            << n;
    }

    std::string ripemd = good;
    const size_t at = ripemd.find(std::string("\x2B\x0E\x03\x02\x1A", 5));
    ASSERT_NE(at, std::string::npos);
    ripemd.replace(at, 5, std::string("\x2B\x24\x03\x02\x01", 5));  // 1.3.36.3.2.1 RIPEMD-160

    const std::string sequenceOfGarbage = der(0x30, std::string("\x01\x02\x03", 3));
    struct Case {
        std::string bytes;
        u32 code;
        const char* why;
    };
    const std::vector<Case> cases = {
        {ripemd, ZT_E_BAD_ARGUMENT, "RIPEMD-160 algorithm"},
        {std::string("\x31\x03\x02\x01\x01", 5), ZT_E_BAD_ARGUMENT, "a SET outside"},
        {der(0x30, std::string("\x04\x01\x01", 3) + kSha1Algorithm), ZT_E_BAD_ARGUMENT,
         "no INTEGER version"},
        {der(0x30, std::string("\x02\x00", 2)), ZT_E_BAD_ARGUMENT, "an empty INTEGER"},
        {der(0x30, std::string("\x02\x01\x01", 3) + kSha1Algorithm), ZT_E_BAD_ARGUMENT,
         "no time-stamp sequence"},
        {der(0x30, std::string("\x02\x01\x01", 3) + kSha1Algorithm +
                       der(0x30, der(0x31, der(0x30, token)))),
         ZT_E_BAD_ARGUMENT, "a chain that is a SET"},
        {recordOf(kSha1Algorithm, {sequenceOfGarbage}), ZT_E_BAD_ARGUMENT,
         "a token that is no PKCS#7 structure"},
        {recordOf(kSha1Algorithm, {token + std::string("\x04\x00", 2)}), ZT_E_BAD_ARGUMENT,
         "an OCTET STRING among the tokens"},
        {std::string("\x30\x80\x02\x01\x01\x00\x00", 7), ZT_E_BAD_ARGUMENT, "indefinite length"},
        {std::string("\x30\x85\x00\x00\x00\x00\x05", 7), ZT_E_BAD_ARGUMENT, "a 5-byte length"},
        {std::string("\x30\x84\xFF\xFF\xFF\xFF\x02", 7), ZT_E_BAD_ARGUMENT, "a huge length"},
    };
    // A token whose length runs past the token SEQUENCE (the parents still hold it).
    std::string overrun = good;
    overrun[30 + 3] = static_cast<char>(static_cast<u8>(overrun[30 + 3]) + 1);
    std::vector<Case> all = cases;
    all.push_back({overrun, ZT_E_BAD_ARGUMENT, "a token longer than its SEQUENCE"});

    ZtPtr<ZipEvidenceRecord> held = decoded(good);
    for (const Case& c : all) {
        EXPECT_EQ(errorCode([&] { held->decode(bufferOf(c.bytes)); }), c.code) << c.why;
        EXPECT_EQ(held->getTimestampCount(), 1u) << c.why;
        EXPECT_EQ(bytesOf(held->encode()), good) << c.why;
        EXPECT_EQ(held->getVersion(), 1u) << c.why;
    }
    EXPECT_EQ(errorCode([&] { held->decode(ZtBuffer()); }), u32(ZT_E_BAD_ARGUMENT));
}

TEST_F(ZipEvidenceRecordTest, QuietEndsAndOtherVersions) {
    ZtPtr<ZipEvidenceRecord> r = record(ZT_HASH_SHA1, 20);
    const std::string token = tokenOf(r.get(), 0);

    // An AlgorithmIdentifier that does not parse: read quietly as a record without tokens.
    ZtPtr<ZipEvidenceRecord> quiet =
        decoded(recordOf(der(0x30, std::string("\x02\x01\x00", 3)), {token}));
    EXPECT_EQ(quiet->getTimestampCount(), 0u);
    EXPECT_FALSE(quiet->verify(ZT_HASH_SHA1, digest(20), ZtDate::currentTime()));

    // Version 2 reads, but neither encodes nor verifies.
    ZtPtr<ZipEvidenceRecord> v2 =
        decoded(recordOf(kSha1Algorithm, {token}, std::string("\x02\x01\x02", 3)));
    EXPECT_EQ(v2->getVersion(), 2u);
    EXPECT_EQ(v2->getTimestampCount(), 1u);
    EXPECT_EQ(errorCode([&] { v2->encode(); }), u32(ZT_E_BAD_ARGUMENT));
    EXPECT_FALSE(v2->verify(ZT_HASH_SHA1, digest(20), ZtDate::currentTime()));

    // Only the first chain is read; a second one is ignored.
    const std::string twoChains =
        der(0x30, std::string("\x02\x01\x01", 3) + kSha1Algorithm +
                      der(0x30, der(0x30, der(0x30, token)) + der(0x30, der(0x30, std::string()))));
    ZtPtr<ZipEvidenceRecord> one = decoded(twoChains);
    EXPECT_EQ(one->getTimestampCount(), 1u);
    EXPECT_TRUE(one->verify(ZT_HASH_SHA1, digest(20), ZtDate::currentTime()));

    // No digest, no tokens: false.
    EXPECT_FALSE(one->verify(ZT_HASH_SHA1, ZtBuffer(), ZtDate::currentTime()));
    ZtPtr<ZipEvidenceRecord> none = decoded(recordOf(kSha1Algorithm, {}));
    EXPECT_EQ(none->getTimestampCount(), 0u);
    EXPECT_FALSE(none->verify(ZT_HASH_SHA1, digest(20), ZtDate::currentTime()));
}

TEST(DerDecodeData, ReadsHeadersWithinTheirBuffer) {
    struct Case {
        std::string bytes;
        bool ok;
        u32 tag;
        u32 length;
        u32 headerSize;
    };
    const Case cases[] = {
        {std::string("\x30\x03\x02\x01\x01", 5), true, 16, 3, 2},
        {std::string("\x30\x81\x80", 3) + std::string(128, 'x'), true, 16, 128, 3},
        {std::string("\x04\x82\x01\x00", 4) + std::string(256, 'x'), true, 4, 256, 4},
        {std::string("\x9F\x81\x01\x01\x00", 5), true, 31, 1, 4},  // high tag number
        {std::string("\x30\x04\x02\x01\x01", 5), false, 0, 0, 0},  // content past the end
        {std::string("\x30", 1), false, 0, 0, 0},
        {std::string("\x30\x82\x01", 3), false, 0, 0, 0},  // cut length
        {std::string("\x9F\x81\x81", 3), false, 0, 0, 0},  // cut tag
        {std::string("\x30\x80\x00\x00", 4), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DerElement e;
        const bool ok = DERDecodeData(reinterpret_cast<const u8*>(c.bytes.data()),
                                      static_cast<u32>(c.bytes.size()), e);
        EXPECT_EQ(ok, c.ok) << hexOf(c.bytes);
        if (!ok || !c.ok) continue;
        EXPECT_EQ(e.tag, c.tag) << hexOf(c.bytes);
        EXPECT_EQ(e.length, c.length) << hexOf(c.bytes);
        EXPECT_EQ(static_cast<u32>(e.content - e.start), c.headerSize) << hexOf(c.bytes);
    }
}

}  // namespace

}  // namespace zip_evidence_record_test
}  // namespace
