#include "support/test_pki.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "support/test_support.h"

namespace cvtest {

namespace {

// FNV-1a of the script, so that a changed script makes a new PKI.
std::string scriptTag(const std::string& script) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : script) h = (h ^ c) * 1099511628211ull;
    char tag[17];
    std::snprintf(tag, sizeof(tag), "%016llx", static_cast<unsigned long long>(h));
    return tag;
}

std::string makePki() {
    const std::string scriptPath = sourceDir() + "/tests/support/test_pki.sh";
    const std::string base = std::string(CINDERVOX_BINARY_DIR) + "/test-pki";
    const std::string dir = base + "-" + scriptTag(readFile(scriptPath));
    if (fileExists(dir + "/done")) return dir;

    const std::string lockPath = base + ".lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << lockPath;
        if (lock >= 0) ::close(lock);
        return dir;
    }
    if (!fileExists(dir + "/done")) {
        runShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
        RunResult made = run({"sh", scriptPath}, "", dir);
        if (made.status == 0)
            writeFile(dir + "/done", "");
        else
            ADD_FAILURE() << "test_pki.sh failed: " << made.err;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return dir;
}

}  // namespace

const std::string& testPkiDir() {
    static std::string dir;
    static std::once_flag once;
    std::call_once(once, [] { dir = makePki(); });
    return dir;
}

std::string testPki(const std::string& name) { return testPkiDir() + "/" + name; }

std::string testPkiBytes(const std::string& name) { return readFile(testPki(name)); }

ZtPtr<X509CertApple> testPkiIdentity(const std::string& name) {
    // An import re-encodes the key under many PBKDF2 iterations (most of a second under the
    // sanitizers), and an imported identity never changes: each is imported once per process and
    // every call gets a certificate of its own around it. The identities stay until the process
    // ends (never destroyed after OpenSSL's own clean-up at exit).
    static std::mutex mutex;
    static auto* imported = new std::map<std::string, ZtPtr<KeyStoreIdentity>>;
    std::lock_guard<std::mutex> lock(mutex);
    ZtPtr<KeyStoreIdentity>& identity = (*imported)[name];
    if (!identity) {
        const std::string p12 = testPkiBytes(name + ".p12");
        const std::string pass = kTestPkiPassphrase;
        identity = KeyStoreIdentity::importPKCS12(
            reinterpret_cast<const u8*>(p12.data()), static_cast<u32>(p12.size()),
            reinterpret_cast<const u8*>(pass.data()), static_cast<u32>(pass.size()));
    }
    EXPECT_TRUE(identity) << name;
    return identity ? X509CertApple::create(identity.get()) : nullptr;
}

ZtPtr<ZtCertificate> testPkiSigner(const std::string& name) {
    return ZtPtr<ZtCertificate>(testPkiIdentity(name).get());
}

ZtPtr<ZtCertificate> testPkiCertificate(const std::string& name) {
    const std::string der = testPkiBytes(name + ".der");
    return ZtPtr<ZtCertificate>(
        X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                     static_cast<u32>(der.size()))
            .get());
}

}  // namespace cvtest
