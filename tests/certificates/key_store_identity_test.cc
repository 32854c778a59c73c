/*
 * Takes PKCS#12 identities through import, storage, unlocking, signing and removal, and lets the
 * openssl program judge the signatures and the stored files. A test usually imports a file, wraps
 * the identity in an X509CertApple, adds that to the user's key store, then reopens it by name and
 * signs. The passphrase for a reopened key comes from the listener set on the session, and the
 * listener's record shows how often it was asked. The fixture points XDG_DATA_HOME at a temporary
 * folder, so KeyStore::user() works on an empty store in every test.
 */
#include "certificates/key_store_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api/zt_session.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_stat.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace key_store_identity_test {
namespace {

using cvtest::errorCode;
using cvtest::testPki;

// Answers passphrase requests from a script of answers and records each request.
class ScriptedKeyListener : public ZtSmartObject<ZtPasswordListener> {
public:
    struct Answer {
        u32 code;
        std::string passphrase;
    };
    // Answers are taken by position: the nth request since `asked` was last cleared gets script[n
    // - 1].
    std::vector<Answer> script;
    struct Asked {
        u32 request, method, attempt;
        std::string item;
    };
    // Also serves as the script's cursor, so clearing it starts the script again from its first
    // answer.
    std::vector<Asked> asked;

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat& item, u32 request, u32 method,
                       u32 attempt, ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        // Recorded before the answer is picked, so on the first request size() is already 1 and
        // the index below is 0.
        asked.push_back({request, method, attempt, ZtString(item.getName()).toUtf8()});
        // A request beyond the script's end gets code 4 and no passphrase, the same answer the
        // cancel test scripts, instead of a read past the vector.
        const Answer a = asked.size() <= script.size() ? script[asked.size() - 1] : Answer{4, ""};
        // Only code 0 comes with a passphrase; for other codes the caller's buffer stays
        // untouched.
        if (a.code == 0)
            passphrase.assign(a.passphrase.data(), static_cast<u32>(a.passphrase.size()));
        return a.code;
    }
};

// Two kinds of failure must be kept apart by callers: a wrong passphrase gives an empty pointer,
// while input that holds no identity raises error 104. If `chain` is given, it receives the
// certificates that came along besides the identity's own.
ZtPtr<KeyStoreIdentity> import(const std::string& file, const std::string& pass,
                               std::vector<ZtBuffer>* chain = nullptr) {
    const std::string p12 = cvtest::readFile(file);
    return KeyStoreIdentity::importPKCS12(
        reinterpret_cast<const u8*>(p12.data()), static_cast<u32>(p12.size()),
        reinterpret_cast<const u8*>(pass.data()), static_cast<u32>(pass.size()), chain);
}

std::string hexOf(const ZtBuffer& b) { return cvtest::toHex(b.getData(), b.getLength()); }

// Keeps the permission bits and drops the file type. A path that cannot be read gives 0xFFFF,
// which no real mode can equal because the mask stops at 0xFFF.
u32 modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

class KeyStoreIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without openssl the session and listener stay empty, so each test must begin with
        // REQUIRE_PEER before it touches them.
        if (cvtest::findProgram("openssl").empty()) return;
        session = ztCreateSession(nullptr, nullptr);
        listener = ZtPtr<ScriptedKeyListener>(ztNew<ScriptedKeyListener>());
    }

    // Signs a digest with the certificate and checks it with openssl.
    bool signsVerifiably(ZtCertificate* cert, const std::string& name) {
        // This hash id has to agree with the "digest:sha256" option given to openssl below; change
        // both together.
        ZtPtr<ZtHash> h = cert->createHash(0x800C);
        h->calculate("data", 4);
        ZtBuffer signature;
        // A refusal to sign and a signature that openssl rejects both end as false.
        if (!cert->signHash(session.get(), h.get(), signature, 0)) return false;
        ZtBuffer digest;
        h->getHashValue(digest);
        // pkeyutl takes the finished digest, not the text "data", so the hash value is what goes
        // into the file.
        cvtest::writeFile(
            tmp.file("digest"),
            std::string(static_cast<const char*>(digest.getData()), digest.getLength()));
        std::string sig(static_cast<const char*>(signature.getData()), signature.getLength());
        // signHash delivers the least significant byte first, while openssl reads RSA signatures
        // most significant byte first, hence the reversal.
        cvtest::writeFile(tmp.file("sig"), std::string(sig.rbegin(), sig.rend()));
        auto r = cvtest::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                              testPki(name + ".pub.pem"), "-pkeyopt", "digest:sha256", "-in",
                              tmp.file("digest"), "-sigfile", tmp.file("sig")});
        return r.status == 0;
    }

    cvtest::TempDir tmp;
    cvtest::TempDir data;
    // Must stay below `data`: members are initialised in declaration order, and this one reads
    // data.path().
    cvtest::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    ZtPtr<ZtSession> session;
    ZtPtr<ScriptedKeyListener> listener;
};

TEST_F(KeyStoreIdentityTest, ImportOpensPkcs12WithAndWithoutLegacyAlgorithms) {
    REQUIRE_PEER("openssl");
    for (const char* file : {"alice.p12", "alice-legacy.p12"}) {
        SCOPED_TRACE(file);
        std::vector<ZtBuffer> chain;
        ZtPtr<KeyStoreIdentity> identity =
            import(testPki(file), cvtest::kTestPkiPassphrase, &chain);
        ASSERT_TRUE(identity);
        EXPECT_FALSE(identity->isStored());
        EXPECT_EQ(hexOf(identity->getCertificate()),
                  cvtest::toHex(cvtest::testPkiBytes("alice.der")));
        // The chain holds one certificate, inter.der; alice's own is available from the identity
        // and is not repeated here.
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(hexOf(chain[0]), cvtest::toHex(cvtest::testPkiBytes("inter.der")));
        EXPECT_FALSE(import(testPki(file), "wrong"));
    }
    EXPECT_TRUE(KeyStoreIdentity::isPKCS12(
        reinterpret_cast<const u8*>(cvtest::testPkiBytes("bob.p12").data()),
        static_cast<u32>(cvtest::testPkiBytes("bob.p12").size())));
    const std::string der = cvtest::testPkiBytes("bob.der");
    EXPECT_FALSE(KeyStoreIdentity::isPKCS12(reinterpret_cast<const u8*>(der.data()),
                                            static_cast<u32>(der.size())));
    // A bare certificate is not PKCS#12 at all, so this raises an error where the wrong passphrase
    // above gave an empty pointer.
    EXPECT_EQ(errorCode([&] { import(testPki("bob.der"), "x"); }), 104u);

    // A file with certificates only is no identity.
    auto certsOnly =
        cvtest::run({"openssl", "pkcs12", "-export", "-nokeys", "-in", testPki("bob.pem"),
                     "-passout", "pass:p", "-out", tmp.file("certs.p12")});
    ASSERT_EQ(certsOnly.status, 0) << certsOnly.err;
    EXPECT_EQ(errorCode([&] { import(tmp.file("certs.p12"), "p"); }), 104u);
}

// Both passes use the same certificate and therefore the same stored name. The second pass relies
// on the removal at the end of the first, since it expects the store to list exactly one identity.
TEST_F(KeyStoreIdentityTest, IdentitiesSurviveANewSessionAndAskOnce) {
    REQUIRE_PEER("openssl");
    for (const char* file : {"alice.p12", "alice-legacy.p12"}) {
        SCOPED_TRACE(file);
        const KeyStore store = KeyStore::user();
        // Worked out from the certificate bytes alone, so finding the files under this name proves
        // that the store files them by thumbprint.
        const std::string name =
            KeyStore::thumbprintName(cvtest::testPkiBytes("alice.der").data(),
                                     static_cast<u32>(cvtest::testPkiBytes("alice.der").size()));
        {
            // The inner scope drops the identity and its unlocked key, so the later signatures
            // have to come from the stored files.
            ZtPtr<KeyStoreIdentity> identity = import(testPki(file), cvtest::kTestPkiPassphrase);
            ZtPtr<X509CertApple> cert = X509CertApple::create(identity.get());
            EXPECT_TRUE(signsVerifiably(cert.get(), "alice"));  // unlocked in memory
            // The same certificate object comes back, not a copy.
            EXPECT_EQ(cert->addToKeychain().get(), cert.get());
        }
        const std::string p12 = store.path(KeyStore::IDENTITIES, name);
        // Only the owner may read or write the files (0600) or enter the folders (0700).
        EXPECT_EQ(modeOf(p12), 0600u);
        EXPECT_EQ(modeOf(store.path(KeyStore::CERTIFICATES, name)), 0600u);
        EXPECT_EQ(modeOf(store.root()), 0700u);
        EXPECT_EQ(modeOf(store.folder(KeyStore::IDENTITIES)), 0700u);
        EXPECT_EQ(cvtest::readFile(store.path(KeyStore::CERTIFICATES, name)),
                  cvtest::testPkiBytes("alice.der"));
        // Whatever protected the imported file, the stored one uses AES-256 and PBKDF2.
        auto info = cvtest::run({"openssl", "pkcs12", "-info", "-noout", "-in", p12, "-passin",
                                 std::string("pass:") + cvtest::kTestPkiPassphrase});
        // Status 0 also shows that the stored file still opens with the passphrase of the imported
        // one. openssl writes its algorithm report to the error stream, so that is the text
        // searched.
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.err.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info.err;
        EXPECT_EQ(info.err.find("RC2"), std::string::npos) << info.err;
        EXPECT_EQ(info.err.find("3DES"), std::string::npos) << info.err;
        EXPECT_NE(info.err.find("MAC: sha256"), std::string::npos) << info.err;

        // A new session finds the identity and asks for its passphrase once.
        session = ztCreateSession(nullptr, nullptr);
        // On the second pass the record still holds the two requests of the first; without
        // clearing, the next request would be the third and find no answer.
        listener->asked.clear();
        listener->script = {{0, cvtest::kTestPkiPassphrase}};
        session->setKeyPasswordListener(listener.get());
        EXPECT_EQ(store.list(KeyStore::IDENTITIES), std::vector<std::string>{name});
        ZtPtr<KeyStoreIdentity> stored = KeyStoreIdentity::openStored(store, name);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->isStored());
        ZtPtr<X509CertApple> cert = X509CertApple::create(stored.get());
        EXPECT_TRUE(cert->hasPrivateKey());
        EXPECT_TRUE(signsVerifiably(cert.get(), "alice"));
        EXPECT_TRUE(signsVerifiably(cert.get(), "alice"));
        // One request covers hasPrivateKey and both signatures, so the key stays unlocked after
        // its first use.
        ASSERT_EQ(listener->asked.size(), 1u);
        EXPECT_EQ(listener->asked[0].request, 0x201u);
        EXPECT_EQ(listener->asked[0].method, 1u);
        // Attempts are counted from 0.
        EXPECT_EQ(listener->asked[0].attempt, 0u);
        EXPECT_EQ(listener->asked[0].item, "Jürgen Müller");

        // After clearPrivateKey the next use asks again.
        cert->clearPrivateKey();
        // The record is not cleared here, so the second request reads script[1], the answer
        // appended now.
        listener->script.push_back({0, cvtest::kTestPkiPassphrase});
        EXPECT_TRUE(signsVerifiably(cert.get(), "alice"));
        EXPECT_EQ(listener->asked.size(), 2u);

        EXPECT_TRUE(cert->removeFromKeychain());
        // A second removal finds nothing left and reports false without raising an error.
        EXPECT_FALSE(cert->removeFromKeychain());
        EXPECT_TRUE(store.list(KeyStore::IDENTITIES).empty());
        EXPECT_TRUE(store.list(KeyStore::CERTIFICATES).empty());
    }
}

TEST_F(KeyStoreIdentityTest, CancelWrongPassphraseAndNoListener) {
    REQUIRE_PEER("openssl");
    {
        ZtPtr<KeyStoreIdentity> identity = import(testPki("bob.p12"), cvtest::kTestPkiPassphrase);
        X509CertApple::create(identity.get())->addToKeychain();
    }
    const KeyStore store = KeyStore::user();
    const std::vector<std::string> names = store.list(KeyStore::IDENTITIES);
    ASSERT_EQ(names.size(), 1u);
    // The pointer from openStored is a temporary that ends with this statement; the signatures
    // below work because the certificate keeps its own hold on the identity.
    ZtPtr<X509CertApple> cert =
        X509CertApple::create(KeyStoreIdentity::openStored(store, names[0]).get());

    // No listener: no key.
    EXPECT_FALSE(signsVerifiably(cert.get(), "bob"));

    session->setKeyPasswordListener(listener.get());
    // Code 4 ends the unlocking at once: one request and no retry.
    listener->script = {{4, ""}};
    EXPECT_FALSE(signsVerifiably(cert.get(), "bob"));
    EXPECT_EQ(listener->asked.size(), 1u);

    listener->asked.clear();
    // A wrong passphrase leads to another request, so the attempts run 0, 1, 2 and the third
    // succeeds.
    listener->script = {{0, "wrong"}, {0, "also wrong"}, {0, cvtest::kTestPkiPassphrase}};
    EXPECT_TRUE(signsVerifiably(cert.get(), "bob"));
    ASSERT_EQ(listener->asked.size(), 3u);
    EXPECT_EQ(listener->asked[2].attempt, 2u);

    // Needed because the success above left the key unlocked, and an unlocked key would sign
    // without asking.
    cert->clearPrivateKey();
    listener->asked.clear();
    // The correct passphrase is fourth and is never reached. Together with the success on the
    // third try above, this fixes kMaxAttempts at 3.
    listener->script = {{0, "a"}, {0, "b"}, {0, "c"}, {0, cvtest::kTestPkiPassphrase}};
    EXPECT_FALSE(signsVerifiably(cert.get(), "bob"));
    EXPECT_EQ(listener->asked.size(), KeyStoreIdentity::kMaxAttempts);

    // Key unwrapping asks the same way.
    listener->asked.clear();
    listener->script = {{1, ""}};
    const u8 blob[12 + 512] = {1};
    // A refused passphrase surfaces here as error 506, whereas signHash reports failure by
    // returning false.
    EXPECT_EQ(errorCode([&] { cert->importKey(session.get(), blob, sizeof(blob), 0); }), 506u);
    EXPECT_EQ(listener->asked.size(), 1u);
}

TEST_F(KeyStoreIdentityTest, StoredFilesThatDoNotBelongTogetherGiveNoKey) {
    REQUIRE_PEER("openssl");
    const KeyStore store = KeyStore::user();
    {
        X509CertApple::create(import(testPki("alice.p12"), cvtest::kTestPkiPassphrase).get())
            ->addToKeychain();
        X509CertApple::create(import(testPki("bob.p12"), cvtest::kTestPkiPassphrase).get())
            ->addToKeychain();
    }
    std::vector<std::string> names = store.list(KeyStore::IDENTITIES);
    ASSERT_EQ(names.size(), 2u);
    // Swap the two key files: each certificate now sits beside the other's key.
    const std::string a = store.path(KeyStore::IDENTITIES, names[0]);
    const std::string b = store.path(KeyStore::IDENTITIES, names[1]);
    // Both files are read before either is written, otherwise the first write would destroy the
    // bytes needed for the second.
    const std::string aBytes = cvtest::readFile(a), bBytes = cvtest::readFile(b);
    cvtest::writeFile(a, bBytes);
    cvtest::writeFile(b, aBytes);
    session->setKeyPasswordListener(listener.get());
    // Both files were imported with this passphrase, so it is the right one even after the swap,
    // and the failure below comes from the mismatch of key and certificate.
    listener->script = {{0, cvtest::kTestPkiPassphrase}};
    ZtPtr<X509CertApple> cert =
        X509CertApple::create(KeyStoreIdentity::openStored(store, names[0]).get());
    ZtPtr<ZtHash> h = cert->createHash(0x8004);
    ZtBuffer signature;
    EXPECT_FALSE(cert->signHash(session.get(), h.get(), signature, 0));

    // A certificate file that is not the thumbprint's gives no identity at all.
    cvtest::writeFile(store.path(KeyStore::CERTIFICATES, names[1]),
                      cvtest::testPkiBytes("root.der"));
    EXPECT_FALSE(KeyStoreIdentity::openStored(store, names[1]));
    // A name with no files behind it gives an empty pointer as well, not an error.
    EXPECT_FALSE(KeyStoreIdentity::openStored(store, std::string(40, 'a')));
}

TEST_F(KeyStoreIdentityTest, FailedStoreWritesAreErrors) {
    REQUIRE_PEER("openssl");
    const KeyStore store = KeyStore::user();
    ZtPtr<X509CertApple> cert =
        X509CertApple::create(import(testPki("alice.p12"), cvtest::kTestPkiPassphrase).get());
    // A file where the identities folder belongs.
    ASSERT_EQ(::mkdir((data.path() + "/cindervox").c_str(), 0700), 0);
    // mkdir creates one level only, so the parent folder has to be made first.
    ASSERT_EQ(::mkdir(store.root().c_str(), 0700), 0);
    // A plain file at this path keeps the identities folder from being created, so the key file
    // cannot be written.
    cvtest::writeFile(store.folder(KeyStore::IDENTITIES), "in the way");
    EXPECT_NE(errorCode([&] { cert->addToKeychain(); }), 0u);
    EXPECT_TRUE(store.list(KeyStore::CERTIFICATES).empty());  // nothing half-added

    ZtPtr<X509CertApple> plain = X509CertApple::createFromDER(
        reinterpret_cast<const u8*>(cvtest::testPkiBytes("plain.der").data()),
        static_cast<u32>(cvtest::testPkiBytes("plain.der").size()));
    // A certificate without a key needs only the certificates folder, so it can be added although
    // the identities path is still blocked.
    plain->addToKeychain();
    EXPECT_EQ(store.list(KeyStore::CERTIFICATES).size(), 1u);
    EXPECT_TRUE(plain->removeFromKeychain());
    EXPECT_FALSE(plain->removeFromKeychain());
}

}  // namespace

}  // namespace key_store_identity_test
}  // namespace
