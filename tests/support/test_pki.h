// The test PKI of the certificate tests, made by test_pki.sh (openssl req, ca and pkcs12; see the
// script for what it holds). It is made once per build folder by the first test process that needs
// it (under a file lock, so parallel test processes wait for one another) and reused until the
// script changes. Callers check REQUIRE_PEER("openssl") first.
#pragma once

#include <string>

#include "api/zt_certificate.h"
#include "certificates/x509_cert_apple.h"

namespace cvtest {

// The folder holding the PKI; the first call in a build folder makes it (a few seconds). A failed
// script fails the calling test.
const std::string& testPkiDir();
// testPkiDir() + "/" + name
std::string testPki(const std::string& name);
// The bytes of a PKI file.
std::string testPkiBytes(const std::string& name);
// The passphrase of the PKI's PKCS#12 files.
inline constexpr const char* kTestPkiPassphrase = "cindervox test";

// The certificate of NAME.p12 with its private key (a signer or a recipient that can open), or of
// NAME.der without one. A failed import fails the calling test and gives null.
ZtPtr<X509CertApple> testPkiIdentity(const std::string& name);
ZtPtr<ZtCertificate> testPkiSigner(const std::string& name);
ZtPtr<ZtCertificate> testPkiCertificate(const std::string& name);

}  // namespace cvtest
