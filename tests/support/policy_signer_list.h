// The fixture of the security policy's file tests: a real session (its key store in a folder of
// its own), signer lists written by the shell from the test PKI as an administrator's export would
// be, the PKI's certificates and a way to trust its root for the strict checks. The signer-list
// folder is a temporary folder that the test user owns.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "options/policy_cert_data.h"
#include "platform/key_store.h"
#include "support/common_option_set.h"
#include "support/test_pki.h"

namespace cvtest {

inline const std::string kSignerListHeader =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvex\\ORBIK80\\Policy]";

class PolicySignerListTest : public CommonOptionSetTest {
protected:
    void SetUp() override {
        PolicyCertData::setExpectedOwnerForTesting(getuid());
        ::chmod(dir.path().c_str(), 0755);
    }
    void TearDown() override { PolicyCertData::resetExpectedOwnerForTesting(); }

    static std::wstring wideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    // A signer list of the test PKI's certificates `names` (or of the PEM files `names` when they
    // hold a '/'), written by the shell as an administrator's export would be.
    std::string signerList(const std::vector<std::string>& names, const std::string& flags,
                           const std::string& strictLine = "") {
        std::string certs;
        for (const std::string& n : names)
            certs +=
                " -certfile '" + (n.find('/') == std::string::npos ? testPki(n + ".pem") : n) + "'";
        const std::string path = dir.path() + "/policy_cert.dat";
        const std::string command =
            "{ printf '%s\\r\\n\"Flags\"=dword:" + flags + "\\r\\n" + strictLine +
            "\"Certificates\"=hex:' '" + kSignerListHeader + "'; openssl crl2pkcs7 -nocrl" + certs +
            " -outform DER | xxd -p -c 25 | sed 's/\\(..\\)/\\1,/g; s/,$/,\\\\/'; } > '" + path +
            "' && chmod 644 '" + path + "'";
        const RunResult r = runShell(command);
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    ZtPtr<ZtCertificate> pki(const std::string& name) {
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateFromFile(
            session.get(), wideOf(testPki(name + ".pem")).c_str(), nullptr);
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        return it->next();
    }
    void trustTestRoot() {
        for (const char* name : {"root.der", "inter.der"}) {
            const std::string der = testPkiBytes(name);
            KeyStore::user().addAnchor(der.data(), static_cast<u32>(der.size()));
        }
    }
    ZtPtr<PolicyCertData> loaded(const std::string& path) {
        ZtPtr<PolicyCertData> list = PolicyCertData::create(session.get());
        EXPECT_EQ(list->load(wideOf(path).c_str()), 0u);
        return list;
    }

    TempDir dir;
};

}  // namespace cvtest
