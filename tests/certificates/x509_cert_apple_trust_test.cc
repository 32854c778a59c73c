// The trust check at chosen dates against `openssl verify -attime`, as one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/x509_cert_apple.h"
#include "platform/key_store.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace x509_cert_apple_trust_test {
namespace {

using cvtest::testPki;

ZtPtr<X509CertApple> load(const std::string& name) {
    const std::string der = cvtest::testPkiBytes(name + ".der");
    return X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                        static_cast<u32>(der.size()));
}

struct Row {
    const char* leaf;
    const char* date;  // UTC, YYYY-MM-DD
    bool anchor;       // the root is in the key store's anchors
    u32 status;
    u32 detail;
};

const Row kRows[] = {
    {"alice", "2021-06-01", true, 0x0, 0},
    {"alice", "2021-06-01", false, 0x20, 0},
    {"alice", "2019-06-01", true, 0x20, 0},  // not yet valid
    {"alice", "2091-06-01", true, 0x20, 0},  // expired, the intermediate still valid
    {"bob", "2089-12-31", true, 0x0, 0},     // its last day
    {"dave", "2025-01-01", true, 0x0, 0},
    {"expired", "2013-06-01", true, 0x0, 0},  // valid at that date
    {"expired", "2016-06-01", true, 0x20, 0},
    {"nested", "2020-06-01", true, 0x2, 0},   // the intermediate ends before the leaf
    {"nested", "2026-06-01", true, 0x20, 0},  // the intermediate has expired
    {"inter", "2021-06-01", true, 0x0, 0},
    {"root", "2021-06-01", true, 0x0, 0x8},
    {"root", "2021-06-01", false, 0x20, 0x8},
    {"selfleaf", "2021-06-01", false, 0x20, 0x8},
    {"selfleaf", "2091-06-01", false, 0x20, 0x8},
};

ZtDate dateOf(const std::string& ymd) {
    return ZtDate(static_cast<i16>(std::stoi(ymd.substr(0, 4))),
                  static_cast<i16>(std::stoi(ymd.substr(5, 2))),
                  static_cast<i16>(std::stoi(ymd.substr(8, 2))), 12, 0, 0);
}

TEST(X509CertAppleTrustTest, CheckAtChosenDatesAgreesWithOpensslVerify) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg("XDG_DATA_HOME", data.path());
    const std::string rootDer = cvtest::testPkiBytes("root.der");
    cvtest::writeFile(data.file("helpers.pem"),
                      cvtest::testPkiBytes("inter.pem") + cvtest::testPkiBytes("badinter.pem"));

    ZtPtr<cvtest::VectorCertStore> helpers = cvtest::VectorCertStore::create();
    helpers->push(load("inter").get());
    helpers->push(load("badinter").get());

    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.leaf) + " at " + row.date + (row.anchor ? " anchored" : ""));
        if (row.anchor)
            KeyStore::user().addAnchor(rootDer.data(), static_cast<u32>(rootDer.size()));
        else
            KeyStore::user().removeAnchor(rootDer.data(), static_cast<u32>(rootDer.size()));

        ZtPtr<X509CertApple> cert = load(row.leaf);
        cert->setValidationStore(helpers.get());
        ZtDate when = dateOf(row.date);
        u32 detail = 0xFFFF;
        const u32 status = cert->checkEx(0, &when, &detail);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(detail, row.detail);

        std::vector<std::string> verify = {"openssl",    "verify",
                                           "-attime",    std::to_string(when.getStdTime64()),
                                           "-untrusted", data.file("helpers.pem")};
        if (row.anchor) {
            verify.push_back("-CAfile");
            verify.push_back(testPki("root.pem"));
        }
        verify.push_back(testPki(std::string(row.leaf) + ".pem"));
        const cvtest::RunResult peer = cvtest::run(verify);
        EXPECT_EQ(peer.status == 0, (status & 0x20) == 0) << peer.out << peer.err;
    }
}

TEST(X509CertAppleTrustTest, CheckWithoutDateIsNow) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg("XDG_DATA_HOME", data.path());
    ZtPtr<X509CertApple> expired = load("expired");
    u32 detail = 5;
    EXPECT_EQ(expired->check(0, &detail), 0x20u);
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(expired->checkEx(0, nullptr, nullptr), 0x20u);
}

TEST(X509CertAppleTrustTest, ChainTimeCheckWalksUpwards) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir data;
    const std::string rootDer = cvtest::testPkiBytes("root.der");
    KeyStore store(data.path() + "/keystore");
    store.addAnchor(rootDer.data(), static_cast<u32>(rootDer.size()));
    ZtPtr<X509CertApple> nested = load("nested"), badinter = load("badinter");
    TrustEvaluation trust(store);
    EXPECT_EQ(trust.evaluate(nested->getX509(), {badinter->getX509()},
                             ZtDate(2020, 6, 1, 0, 0, 0).getStdTime64()),
              TrustEvaluation::PROCEED);
    ASSERT_EQ(trust.getCertificateCount(), 3);

    ZtDate after(2090, 1, 1, 0, 0, 0), before(2016, 1, 1, 0, 0, 0);
    u32 status = 0;
    X509CertApple::chainTimeCheck(status, trust, 3, after, before);
    EXPECT_EQ(status, 0x2u);

    // A period inside the intermediate's passes and moves up to the intermediate's own.
    ZtDate innerAfter(2024, 1, 1, 0, 0, 0), innerBefore(2016, 1, 1, 0, 0, 0);
    status = 0;
    X509CertApple::chainTimeCheck(status, trust, 3, innerAfter, innerBefore);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(innerAfter, ZtDate(2099, 12, 31, 23, 59, 59));
    EXPECT_EQ(innerBefore, ZtDate(2000, 1, 1, 0, 0, 0));
}

}  // namespace

}  // namespace x509_cert_apple_trust_test
}  // namespace
