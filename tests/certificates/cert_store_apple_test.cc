// The key-store store: its forms, the add modes as one table over a memory store and the key
// store (checked again through a new session's snapshot), identities in the "MY" form, and
// failing key-store steps that must leave both the key store and the snapshot as they were.

#include "certificates/cert_store_apple.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_password_listener.h"
#include "api/zt_session.h"
#include "certificates/certificate_factories.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_stat.h"
#include "platform/key_store.h"
#include "support/fake_pgp_key.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace cert_store_apple_test {
namespace {

using cvtest::errorCode;
using cvtest::testPkiBytes;

// Needed twice: when a PKCS#12 file of the test PKI is read, and when a later session signs with
// an identity it has loaded from the key store.
class PassphraseListener : public ZtSmartObject<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& out,
                       ZtPtr<ZtCertificateStore>*) override {
        const std::string pass = cvtest::kTestPkiPassphrase;
        out.assign(pass.data(), static_cast<u32>(pass.size()));
        return 0;
    }
};

// Gives the name under which the key store files this certificate, so that certificate objects can
// be compared with folder listings. The thumbprint covers the whole buffer, so it matches only if
// sizeMax(0) is the exact DER size and not just an upper bound.
std::string entryOf(ZtCertificate* cert) {
    ZtBuffer der;
    der.allocate(cert->sizeMax(0), false);
    cert->save(der.getData(), der.getLength(), 0);
    return KeyStore::thumbprintName(der.getData(), der.getLength());
}

class CertStoreAppleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test PKI depends on openssl. Returning here keeps the test of the forms running
        // without it; the other tests ask for openssl themselves.
        if (cvtest::findProgram("openssl").empty()) return;
        const std::string root = testPkiBytes("root.der");
        // The root becomes a trust anchor before any test adds a certificate. Without it no chain
        // would be trusted, and the key store would turn down the later twin in mode 6.
        KeyStore::user().addAnchor(root.data(), static_cast<u32>(root.size()));
        session->setKeyPasswordListener(listener.get());
    }

    // A certificate of the test PKI, read together with the intermediate (its validation store
    // holds the chain, so that a trust check can succeed). With `identity`, its PKCS#12 file.
    ZtPtr<ZtCertificate> pki(const std::string& name, bool identity = false) {
        const std::string bytes = identity
                                      ? testPkiBytes(name + ".p12")
                                      : testPkiBytes(name + ".pem") + testPkiBytes("inter.pem");
        ZtPtr<ZtCertificateStore> store =
            CreateCertificate(session.get(), reinterpret_cast<const u8*>(bytes.data()),
                              static_cast<u32>(bytes.size()), nullptr, 0, nullptr);
        // A certificate holds its validation store only weakly. Were the store not kept here, it
        // would go when this method returns, and the intermediate needed for the trust check with
        // it.
        sources.push_back(store);
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        while (ZtPtr<ZtCertificate> c = it->next()) {
            ZtString cn;
            c->getText(cn, ZT_CERT_SUBJECT_CN);
            // Skips the intermediate by its name, so the answer does not depend on the order in
            // which the store lists the two. The loop ends with null if there is nothing else.
            if (cn != L"Cindervox Test Intermediate") return c;
        }
        return nullptr;
    }
    // The entries of a key-store folder, sorted.
    static std::vector<std::string> entries(KeyStore::FOLDER folder) {
        return KeyStore::user().list(folder);
    }
    // The entries a new session's snapshot of the form holds, sorted.
    static std::vector<std::string> snapshot(u32 kind) {
        // A session of its own has none of the test session's state, so the result shows what the
        // key store really kept and not what an open store object remembers.
        ZtPtr<ZtSession> fresh = ztCreateSession(nullptr, nullptr);
        ZtPtr<CertStoreApple> store = CertStoreApple::create(fresh.get(), kind, nullptr);
        std::vector<std::string> names;
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        while (ZtPtr<ZtCertificate> c = it->next()) names.push_back(entryOf(c.get()));
        // The iterator's order is not that of the file names; sorting makes the list comparable
        // with entries() and with the expected lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The folder and the variable come before the session, so that the session and each
    // KeyStore::user() call work in the temporary folder. The sources are declared last and
    // therefore released first, while the session still exists.
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<PassphraseListener> listener{ztNew<PassphraseListener>()};
    std::vector<ZtPtr<ZtCertificateStore>> sources;
};

TEST_F(CertStoreAppleTest, FormsByKindAndName) {
    // Kind 0 goes by the name, in which case does not matter; an unknown or missing name is
    // refused. For kinds 1 to 5 the name plays no part: "ignored" with kind 2 still gives form 2.
    // Kind 6 is refused, and 0x40001 gives the same form as 1.
    struct Case {
        u32 kind;
        const wchar_t* name;
        u32 type;  // 0: refused with 104
    } cases[] = {{0, L"my", 1},      {0, L"AddressBook", 2}, {0, L"ADDRESSBOOK", 2},
                 {0, L"CA", 0},      {0, nullptr, 0},        {1, nullptr, 1},
                 {2, L"ignored", 2}, {3, nullptr, 2},        {4, nullptr, 2},
                 {5, nullptr, 2},    {6, nullptr, 0},        {0x40001, nullptr, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind));
        if (c.type == 0) {
            EXPECT_EQ(errorCode([&] { CertStoreApple::create(session.get(), c.kind, c.name); }),
                      104u);
            continue;
        }
        ZtPtr<CertStoreApple> store = CertStoreApple::create(session.get(), c.kind, c.name);
        // The type is the form, not the kind asked for: kinds 3, 4 and 5 all report 2.
        EXPECT_EQ(store->getType(), c.type);
        EXPECT_EQ(store->getInterface(35), nullptr);
        EXPECT_NE(ztCertificateStoreUpdateOf(store.get()), nullptr);
        EXPECT_FALSE(ztCertificateStoreUpdateOf(store.get())->setFriendlyName(nullptr, L"x"));
    }
}

TEST_F(CertStoreAppleTest, AddModesOverMemoryAndKeyStores) {
    REQUIRE_PEER("openssl");
    // The twins count as the same certificate to a store although their DER differs. In the row "1
    // new only" both stores keep twinold, but the memory store answers with the held certificate
    // and the key store with null. In "4 always" both twins stay in the folder, while the next
    // session shows only twinnew.
    struct Case {
        const char* what;
        u32 mode;
        const char* held;
        const char* added;
        // The answer ("held", "new" or "null") and the certificates kept afterwards.
        const char* memoryAnswer;
        const char* memoryKeeps;
        const char* keyAnswer;
        const char* keyKeeps;
        // A new session's snapshot keeps the newer of equal certificates.
        const char* nextSession;
    } cases[] = {
        {"1 new only", 1, "twinold", "twinnew", "held", "twinold", "null", "twinold", "twinold"},
        {"2 use held", 2, "twinold", "twinnew", "held", "twinold", "held", "twinold", "twinold"},
        {"3 replace", 3, "twinnew", "twinold", "new", "twinold", "new", "twinold", "twinold"},
        {"3 same certificate", 3, "twinold", "twinold", "new", "twinold", "new", "twinold",
         "twinold"},
        {"4 always", 4, "twinold", "twinnew", "new", "twinold twinnew", "new", "twinold twinnew",
         "twinnew"},
        {"0 beside", 0, "twinold", "twinnew", "held", "twinold", "new", "twinold twinnew",
         "twinnew"},
        {"6 later", 6, "twinold", "twinnew", "new", "twinnew", "new", "twinnew", "twinnew"},
        {"6 earlier", 6, "twinnew", "twinold", "held", "twinnew", "held", "twinnew", "twinnew"},
        // The key store takes only trusted replacements; memory stores judge by date alone.
        {"6 forged later", 6, "twinold", "twinforged", "new", "twinforged", "held", "twinold",
         "twinold"},
        {"6 same certificate", 6, "twinold", "twinold", "new", "twinold", "held", "twinold",
         "twinold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one temporary data folder, so what the row before left must go first. The
        // list is a copy of the names, so removing entries while walking it does no harm.
        for (const std::string& f : entries(KeyStore::CERTIFICATES))
            KeyStore::user().remove(KeyStore::CERTIFICATES, f);
        ZtPtr<ZtCertificate> held = pki(c.held), added = pki(c.added);
        ASSERT_TRUE(held && added);
        // Compares addresses, because to the store the two certificates are equal, and in the rows
        // with the same certificate even their bytes are. A question mark would mean that the
        // store answered with some third object.
        auto answerOf = [&](const ZtPtr<ZtCertificate>& a) -> std::string {
            return !a                       ? "null"
                   : a.get() == held.get()  ? "held"
                   : a.get() == added.get() ? "new"
                                            : "?";
        };
        // Turns a list of names into sorted entry names. For "twinold twinnew" the first name runs
        // from 0 to 7 and the second from 8 to 15, where no further space is found and the end of
        // the text is used; then at is 16 and the loop stops.
        auto keeps = [&](const char* names) {
            std::vector<std::string> out;
            std::string list = names;
            for (size_t at = 0; at < list.size();) {
                size_t end = list.find(' ', at);
                if (end == std::string::npos) end = list.size();
                out.push_back(entryOf(pki(list.substr(at, end - at)).get()));
                at = end + 1;
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        auto heldBy = [&](ZtCertificateStore* store) {
            std::vector<std::string> out;
            ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
            while (ZtPtr<ZtCertificate> cert = it->next()) out.push_back(entryOf(cert.get()));
            std::sort(out.begin(), out.end());
            return out;
        };

        ZtPtr<CertStoreCollection> memory = CertStoreCollection::create(session.get(), 32);
        memory->add(held.get(), 4, nullptr);
        EXPECT_EQ(answerOf(memory->add(added.get(), c.mode, nullptr)), c.memoryAnswer);
        EXPECT_EQ(heldBy(memory.get()), keeps(c.memoryKeeps));

        // Created after the folder was emptied, so its snapshot starts with nothing and holds only
        // what the two additions below bring.
        ZtPtr<CertStoreApple> keyStore = CertStoreApple::create(session.get(), 2, nullptr);
        keyStore->add(held.get(), 4, nullptr);
        // 99 is neither of the two answers, so the check also shows that add writes the flag when
        // it adds nothing.
        u32 flag = 99;
        EXPECT_EQ(answerOf(keyStore->add(added.get(), c.mode, &flag)), c.keyAnswer);
        EXPECT_EQ(flag, std::string(c.keyAnswer) == "new" ? 1u : 0u);
        // Three views of one addition: the open store's snapshot, the files in the folder, and
        // what a new session makes of those files. The first two must agree; the third may hold
        // fewer, as it drops the older of equal certificates.
        EXPECT_EQ(heldBy(keyStore.get()), keeps(c.keyKeeps));
        EXPECT_EQ(entries(KeyStore::CERTIFICATES), keeps(c.keyKeeps));
        EXPECT_EQ(snapshot(2), keeps(c.nextSession));
    }
}

TEST_F(CertStoreAppleTest, IdentitiesGoToTheMyFormOnly) {
    REQUIRE_PEER("openssl");
    ZtPtr<CertStoreApple> my = CertStoreApple::create(session.get(), 1, nullptr);
    ZtPtr<CertStoreApple> book = CertStoreApple::create(session.get(), 2, nullptr);
    ZtPtr<ZtCertificate> oldId = pki("twinold", true), newId = pki("twinnew", true);
    ASSERT_TRUE(oldId && oldId->hasPrivateKey());
    EXPECT_EQ(my->add(pki("alice").get(), 6, nullptr), nullptr);  // no private key
    EXPECT_EQ(book->add(oldId.get(), 6, nullptr), nullptr);       // has one
    ZtPtr<cvtest::FakePgpKey> pgp = cvtest::FakePgpKey::make("k");
    // With a private key the OpenPGP key meets the condition that alice's plain certificate
    // failed, so this refusal must come from its type.
    pgp->privateKey = true;
    EXPECT_EQ(my->add(pgp.get(), 6, nullptr), nullptr);  // not a key-store certificate
    EXPECT_TRUE(entries(KeyStore::CERTIFICATES).empty());

    EXPECT_EQ(my->add(oldId.get(), 6, nullptr).get(), oldId.get());
    EXPECT_EQ(entries(KeyStore::IDENTITIES), std::vector<std::string>{entryOf(oldId.get())});
    // A renewed identity replaces the old one: its key file and certificate go.
    EXPECT_EQ(my->add(newId.get(), 6, nullptr).get(), newId.get());
    EXPECT_EQ(entries(KeyStore::IDENTITIES), std::vector<std::string>{entryOf(newId.get())});
    // Looks at both folders: a replacement that dropped only the key file would leave the old
    // certificate behind here.
    EXPECT_EQ(entries(KeyStore::CERTIFICATES), std::vector<std::string>{entryOf(newId.get())});
    EXPECT_EQ(snapshot(1), std::vector<std::string>{entryOf(newId.get())});
    // The next session's identity asks for its passphrase when its key is used.
    ZtPtr<ZtSession> next = ztCreateSession(nullptr, nullptr);
    next->setKeyPasswordListener(listener.get());
    ZtPtr<CertStoreApple> again = CertStoreApple::create(next.get(), 1, nullptr);
    ZtPtr<ZtCertificate> stored = again->getIterator(0)->next();
    ASSERT_TRUE(stored && stored->hasPrivateKey());
    // Signing proves more than hasPrivateKey does: the stored key file can be opened in a session
    // that never read the PKCS#12 file, with the passphrase from that session's own listener.
    ZtPtr<ZtHash> hash = stored->createHash(ZT_HASH_SHA256);
    hash->calculate("x", 1);
    ZtBuffer signature;
    EXPECT_TRUE(stored->signHash(next.get(), hash.get(), signature, 0));

    // Removes the identity through the store that added it; afterwards both the key file and the
    // entry in the snapshot must be gone.
    EXPECT_TRUE(my->remove(newId.get(), 0));
    EXPECT_TRUE(entries(KeyStore::IDENTITIES).empty());
    EXPECT_FALSE(my->getIterator(0)->next());
}

TEST_F(CertStoreAppleTest, FailingKeyStoreStepsChangeNothing) {
    REQUIRE_PEER("openssl");
    ZtPtr<ZtCertificate> oldCert = pki("twinold"), newCert = pki("twinnew");
    ZtPtr<CertStoreApple> store = CertStoreApple::create(session.get(), 2, nullptr);
    store->add(oldCert.get(), 4, nullptr);
    const KeyStore keyStore = KeyStore::user();
    const std::string oldName = entryOf(oldCert.get()), newName = entryOf(newCert.get());
    // Checks the lookup by issuer and serial as well as the walk, both by address. A step undone
    // only in part, or a copy put in place of the old object, would show in one of them.
    auto holdsOld = [&] {
        ZtBuffer issuer, serial;
        oldCert->getBlob(issuer, ZT_CERT_ISSUER);
        oldCert->getBlob(serial, ZT_CERT_SERIAL);
        ZtPtr<ZtCertificate> found =
            store->findByID(issuer.bytes(), issuer.getLength(), serial.bytes(), serial.getLength());
        return found.get() == oldCert.get() && store->getIterator(0)->next().get() == oldCert.get();
    };

    // The new certificate cannot be written (its entry is taken by a folder): nothing changes.
    const std::string newPath = keyStore.path(KeyStore::CERTIFICATES, newName);
    ASSERT_EQ(::mkdir(newPath.c_str(), 0700), 0);
    // The file inside keeps the folder from being empty, so that it cannot simply be removed or
    // replaced by a file of the same name.
    cvtest::writeFile(newPath + "/x", "");
    EXPECT_NE(errorCode([&] { store->add(newCert.get(), 6, nullptr); }), 0u);
    EXPECT_TRUE(holdsOld());
    EXPECT_TRUE(keyStore.contains(KeyStore::CERTIFICATES, oldName));
    // The entry has to be free again, or the next case would fail while writing the new
    // certificate and never reach the removal of the old one.
    cvtest::runShell("rm -rf '" + newPath + "'");

    // The old one cannot be removed (a folder stands in its place): the new one is taken out
    // again and the snapshot keeps the old one.
    const std::string oldPath = keyStore.path(KeyStore::CERTIFICATES, oldName);
    ASSERT_EQ(::unlink(oldPath.c_str()), 0);
    ASSERT_EQ(::mkdir(oldPath.c_str(), 0700), 0);
    cvtest::writeFile(oldPath + "/x", "");
    // Mode 3 replaces whatever the dates or the trust, so the addition certainly gets as far as
    // removing the old certificate. The new file is already written by then and must be taken
    // back.
    EXPECT_EQ(errorCode([&] { store->add(newCert.get(), 3, nullptr); }), 317u);
    EXPECT_FALSE(keyStore.contains(KeyStore::CERTIFICATES, newName));
    EXPECT_TRUE(holdsOld());
    EXPECT_EQ(errorCode([&] { store->remove(oldCert.get(), 0); }), 317u);
    EXPECT_TRUE(holdsOld());
    // This leaves the old certificate without a file, present only in the snapshot, so the removal
    // below meets an entry that is already missing.
    cvtest::runShell("rm -rf '" + oldPath + "'");

    // Removing works once the key store allows it; a removal of a certificate not in the key
    // store is no failure.
    EXPECT_TRUE(store->remove(oldCert.get(), 0));
    EXPECT_FALSE(store->getIterator(0)->next());
    ZtPtr<cvtest::FakePgpKey> pgp = cvtest::FakePgpKey::make("k");
    ZtPtr<CertStoreApple> book = CertStoreApple::create(session.get(), 2, nullptr);
    EXPECT_EQ(errorCode([&] { book->add(pgp.get(), 4, nullptr); }), 103u);  // no DER to convert
    // Where adding the OpenPGP key raises an error, removing it just answers false: it cannot be
    // in this store.
    EXPECT_FALSE(book->remove(pgp.get(), 0));
}

TEST_F(CertStoreAppleTest, SnapshotPassesOverFilesThatAreNoCertificates) {
    REQUIRE_PEER("openssl");
    const KeyStore keyStore = KeyStore::user();
    const std::string alice = testPkiBytes("alice.der");
    keyStore.addCertificate(alice.data(), static_cast<u32>(alice.size()));
    const std::string junk = "not a certificate";
    // The name is the proper thumbprint of the 17 bytes, so only the content can be the reason why
    // the snapshot leaves this file out.
    keyStore.put(KeyStore::CERTIFICATES, KeyStore::thumbprintName(junk.data(), 17), junk.data(),
                 17);
    EXPECT_EQ(snapshot(2).size(), 1u);
    // The snapshot's certificates find their issuers among the key store's certificates.
    const std::string inter = testPkiBytes("inter.der");
    keyStore.addCertificate(inter.data(), static_cast<u32>(inter.size()));
    // A snapshot is read when its store is created, so this has to come after the intermediate was
    // written. The certificates were stored directly, without pki(), so the issuer can come only
    // from the key store.
    ZtPtr<CertStoreApple> store = CertStoreApple::create(session.get(), 2, nullptr);
    ZtPtr<ZtCertificate> leaf = store->findBySubject(L"Jürgen Müller", 0);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->checkEx(0, nullptr, nullptr) & 0x20, 0u);  // chained to the anchored root
    // Its store file is the memory store's.
    std::string file(store->sizeMax(0), '\0');
    store->save(file.data(), static_cast<u32>(file.size()), 0);
    ZtPtr<CertStoreApple> other = CertStoreApple::create(session.get(), 2, nullptr);
    EXPECT_EQ(other->load(file.data(), static_cast<u32>(file.size()), 0), file.size());
    // Alice and the intermediate: the junk file is still passed over, and loading the store file
    // has added nothing to the folder.
    EXPECT_EQ(snapshot(2).size(), 2u);
}

}  // namespace

}  // namespace cert_store_apple_test
}  // namespace
