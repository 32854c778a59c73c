// The PEM bundle of trusted roots handed to GnuTLS: the system bundle's certificates and every
// anchor (DER or PEM), in a private file that goes with the object.
#include "platform/trust_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

// The search resumes one character after each match starts, so overlapping matches count too: "aa"
// is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(TrustBundle, HoldsTheSystemBundleAndEveryAnchor) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir tmp;
    const std::string bundle = tmp.file("system.pem");
    cvtest::writeFile(bundle, cvtest::testPkiBytes("alice.pem") + cvtest::testPkiBytes("bob.pem"));
    // Must be set before the TrustBundle is built; it replaces the machine's own bundle, so the
    // count below is the same everywhere.
    cvtest::ScopedEnv systemBundle("SSL_CERT_FILE", bundle);
    const KeyStore store(tmp.file("keystore"));
    const std::string root = cvtest::testPkiBytes("root.der");
    store.addAnchor(root.data(), static_cast<u32>(root.size()));
    const std::string inter = cvtest::testPkiBytes("inter.pem");  // a PEM anchor
    // The name is taken from the first byte only. Any well-formed thumbprint will do, as put does
    // not check it against the contents.
    store.put(KeyStore::ANCHORS, KeyStore::thumbprintName(inter.data(), 1), inter.data(),
              static_cast<u32>(inter.size()));

    // Declared outside the block so that the path can still be checked once the TrustBundle is
    // gone.
    std::string path;
    {
        TrustBundle roots(store);
        path = roots.path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = cvtest::readFile(path);
        // Two from the system bundle, alice and bob, plus the root and inter anchors.
        EXPECT_EQ(countOf(text, "-----BEGIN CERTIFICATE-----"), 4u);
        // The root went in as DER, so finding its PEM text shows that it was converted, with the
        // same line breaks as root.pem.
        EXPECT_NE(text.find(cvtest::testPkiBytes("root.pem")), std::string::npos);
        EXPECT_NE(text.find(inter), std::string::npos);
        cvtest::RunResult r = cvtest::run(
            {"openssl", "verify", "-CAfile", path, "-partial_chain", cvtest::testPki("alice.pem")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_FALSE(cvtest::fileExists(path));
}

}  // namespace
