// Strong encryption to recipient certificates: the master key handed to each recipient by
// saveKey and found again through the user's own certificate by findKey, also through a real
// certificate store's selection.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "api/zt_session.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_method.h"
#include "support/fake_certificate.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace crypto_method_recipients_test {
namespace {

using cvtest::errorCode;

constexpr u32 kAes256 = 0x6610;

using ListStore = cvtest::SelectAllCertStore;

using Refusing = cvtest::RefusingCertificate;

std::string keyBytes(ZtCryptoKey* key) {
    auto* data =
        static_cast<BaseCryptoKey*>(ztGetInterface<ZtCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY));
    const ZtBuffer& b = data->getKeyData();
    return std::string(static_cast<const char*>(b.getData()), b.getLength());
}

class Recipients : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        session = ztCreateSession(nullptr, nullptr);
    }
    ZtPtr<CryptoMethod> writer(u32 flags, ZtCertificateStore* to, ZtCertificateStore* failed) {
        ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
        m->init(flags, kAes256, 256);
        m->setRecipientInfo(1, to);
        if (failed) m->setRecipientInfo(4, failed);
        return m;
    }
    // The form-3 record of a writer after its first item, as the reader gets it.
    std::string record(CryptoMethod* m) {
        ZtPtr<ZtCryptoMethod> file = m->adjustKey(iv, sizeof iv);
        file->createEncryptor(iv, sizeof iv);
        std::string r(file->sizeMax(3), '\0');
        r.resize(file->save(r.data(), u32(r.size()), 3));
        return r;
    }
    ZtPtr<ZtSession> session;
    const u8 iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(Recipients, MasterKeyRoundTripsWithAndWithoutKeyTransportFlag) {
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<X509CertApple> bob = cvtest::testPkiIdentity("bob");
    for (u32 flags : {0x0102u, 0x4102u}) {
        SCOPED_TRACE(flags);
        ZtPtr<ListStore> to = ListStore::create();
        to->push(alice.get());
        to->push(bob.get());
        ZtPtr<CryptoMethod> w = writer(flags, to.get(), nullptr);
        EXPECT_EQ(w->deriveKey(nullptr, 0), 0u);
        ASSERT_EQ(w->getRecipientCount(), 2u);
        EXPECT_EQ(w->getRecipientHashSize(), 20u);
        // 20-byte hash, 12-byte blob header, then the RSA block (256 and 512 bytes).
        EXPECT_EQ(w->getRecipientEntrySize(0), 20u + 12u + 256u);
        EXPECT_EQ(w->getRecipientEntrySize(1), 20u + 12u + 512u);
        const std::string r = record(w.get());
        if (flags == 0x0102) {
            // openssl deciphers alice's key block (reversed to big-endian) into the master key.
            const u8* entry = w->getRecipientHash(0);
            std::string block(reinterpret_cast<const char*>(entry) + 32, 256);
            block.assign(block.rbegin(), block.rend());
            cvtest::TempDir tmp;
            cvtest::writeFile(tmp.file("block"), block);
            cvtest::RunResult d = cvtest::run({"openssl", "pkeyutl", "-decrypt", "-inkey",
                                               cvtest::testPki("alice.key"), "-in",
                                               tmp.file("block"), "-out", tmp.file("key")});
            ASSERT_EQ(d.status, 0) << d.err;
            EXPECT_EQ(cvtest::readFile(tmp.file("key")), keyBytes(w->getKey()));
        }

        for (ZtCertificate* own :
             {static_cast<ZtCertificate*>(bob.get()), static_cast<ZtCertificate*>(alice.get())}) {
            ZtPtr<ListStore> mine = ListStore::create();
            mine->push(own);
            ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
            m->load(r.data(), u32(r.size()), 0);
            m->setRecipientInfo(0, mine.get());
            EXPECT_EQ(m->deriveKey(nullptr, 0), 0u);
            ASSERT_TRUE(m->getKey());
            EXPECT_EQ(keyBytes(m->getKey()), keyBytes(w->getKey()));
            EXPECT_EQ(m->getKey()->getAlgorithm()->id(), flags & 0x4000 ? 0x6603u : kAes256);
        }
    }
}

TEST_F(Recipients, NoMatchingCertificateFindsNoKey) {
    ZtPtr<ListStore> to = ListStore::create();
    to->push(cvtest::testPkiIdentity("alice").get());
    ZtPtr<CryptoMethod> w = writer(0x0102, to.get(), nullptr);
    w->deriveKey(nullptr, 0);
    const std::string r = record(w.get());
    ZtPtr<ListStore> mine = ListStore::create();
    mine->push(cvtest::testPkiIdentity("bob").get());
    ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
    m->load(r.data(), u32(r.size()), 0);
    m->setRecipientInfo(0, mine.get());
    EXPECT_EQ(m->deriveKey(nullptr, 0), 0u);  // certificate mode: the failure shows later
    EXPECT_FALSE(m->getKey());
    EXPECT_EQ(errorCode([&] { m->adjustKey(iv, sizeof iv); }), 103u);
}

TEST_F(Recipients, RefusedExportsAndFailureStore) {
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<X509CertApple> bob = cvtest::testPkiIdentity("bob");
    ZtPtr<Refusing> refusing(ztNew<Refusing>());
    struct Case {
        const char* name;
        u32 flags;
        bool failureStore;
        u32 recipients;  // entries made; ~0u: the export's exception reaches the caller
        u32 failed;
        u32 status;
    } cases[] = {
        // Without 0x0100 the key store's certificates refuse the key-transport flag.
        {"key transport, failure store", 0x0002, true, 0, 3, 7},
        {"one refusing, failure store", 0x0102, true, 2, 1, 0},
        {"one refusing, no failure store", 0x0102, false, ~0u, 0, 0},
        {"passphrase fallback", 0x0003, true, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZtPtr<ListStore> to = ListStore::create();
        to->push(alice.get());
        to->push(refusing.get());
        to->push(bob.get());
        ZtPtr<ListStore> failed = ListStore::create();
        ZtPtr<CryptoMethod> w = writer(c.flags, to.get(), c.failureStore ? failed.get() : nullptr);
        const std::string pass = "secret";
        const bool withPass = c.flags & 1;
        if (c.recipients == ~0u) {
            EXPECT_EQ(errorCode([&] { w->deriveKey(nullptr, 0); }), 505u);
            EXPECT_EQ(w->getRecipientCount(), 0u);
            continue;
        }
        EXPECT_EQ(w->deriveKey(withPass ? pass.data() : nullptr, withPass ? 6 : 0), c.status);
        EXPECT_EQ(w->getRecipientCount(), c.recipients);
        EXPECT_EQ(failed->added.size(), c.failed);
        for (u32 mode : failed->modes) EXPECT_EQ(mode, 2u);
        if (withPass) {
            EXPECT_EQ(w->getFlags() & 0xFF, 1u);  // passphrase only now
        }
    }
}

TEST_F(Recipients, ObjectsWithoutTheCertificateInterfaceMakeNoEntries) {
    class Opaque : public cvtest::CertificateStub {
    public:
        ZtObject* getInterface(u32 id) override {
            return id == ZT_IID_CERTIFICATE ? static_cast<ZtCertificate*>(this) : nullptr;
        }
    };
    ZtPtr<Opaque> opaque(ztNew<Opaque>());
    ZtPtr<ListStore> to = ListStore::create();
    to->push(opaque.get());
    ZtPtr<CryptoMethod> w = writer(0x0102, to.get(), nullptr);
    EXPECT_EQ(w->deriveKey(nullptr, 0), 7u);
    EXPECT_EQ(w->getRecipientCount(), 0u);
}

TEST_F(Recipients, FailedImportMovesToTheNextEntry) {
    // The same certificate twice in the list: the first entry's key block is spoiled.
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<ListStore> to = ListStore::create();
    to->push(alice.get());
    to->push(alice.get());
    ZtPtr<CryptoMethod> w = writer(0x0102, to.get(), nullptr);
    w->deriveKey(nullptr, 0);
    ASSERT_EQ(w->getRecipientCount(), 2u);
    std::string r = record(w.get());
    // ERD 144 bytes after the 10-byte head, then RCount, HashAlg, HSize, then entry 1's size and
    // hash: its key block's first byte (the blob type) is spoiled.
    const size_t first = 10 + 144 + 4 + 4 + 2 + 20;
    r[first] = 9;
    ZtPtr<ListStore> mine = ListStore::create();
    mine->push(alice.get());
    ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
    m->load(r.data(), u32(r.size()), 0);
    m->setRecipientInfo(0, mine.get());
    EXPECT_EQ(m->deriveKey(nullptr, 0), 0u);
    ASSERT_TRUE(m->getKey());
    EXPECT_EQ(keyBytes(m->getKey()), keyBytes(w->getKey()));
}

TEST_F(Recipients, ArgumentsOfSaveKeyAndFindKey) {
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<ListStore> to = ListStore::create();
    to->push(alice.get());
    ZtPtr<CryptoMethod> w = writer(0x0102, to.get(), nullptr);
    ASSERT_EQ(w->deriveKey(nullptr, 0), 0u);
    ASSERT_EQ(w->getRecipientCount(), 1u);
    const std::string entry(reinterpret_cast<const char*>(w->getRecipientHash(0)),
                            w->getRecipientEntrySize(0));
    ZtPtr<cvtest::CertStoreStub> nothing(ztNew<cvtest::CertStoreStub>());

    EXPECT_EQ(errorCode([&] { w->saveKey(nullptr); }), 104u);
    // A store without an iterator (and without a selection).
    w->setRecipientInfo(1, nothing.get());
    EXPECT_EQ(errorCode([&] { w->saveKey(w->getKey()); }), 102u);
    // A second round that makes no entry keeps the list it has: every recipient refused, or none.
    ZtPtr<Refusing> refusing(ztNew<Refusing>());
    ZtPtr<ListStore> refusers = ListStore::create();
    refusers->push(refusing.get());
    ZtPtr<ListStore> failed = ListStore::create();
    w->setRecipientInfo(4, failed.get());
    ZtPtr<ListStore> empty = ListStore::create();
    for (ListStore* store : {refusers.get(), empty.get()}) {
        w->setRecipientInfo(1, store);
        w->saveKey(w->getKey());
        ASSERT_EQ(w->getRecipientCount(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w->getRecipientHash(0)),
                              w->getRecipientEntrySize(0)),
                  entry);
    }
    EXPECT_EQ(failed->added.size(), 1u);
    // A store that holds fewer certificates by the time the entries are made (its iterator's
    // second pass ends early): as many entries as certificates came.
    class Shrinking : public ZtObjectImpl<ZtCertificateIterator> {
    public:
        ZtObject* getInterface(u32) override { return nullptr; }
        void reset() override {
            position = 0;
            if (certs.size() > 1) certs.pop_back();
        }
        ZtPtr<ZtCertificate> next() override {
            return position < certs.size() ? certs[position++] : nullptr;
        }
        std::vector<ZtPtr<ZtCertificate>> certs;
        size_t position = 0;
    };
    class ShrinkingStore : public ListStore {
    public:
        ZtPtr<ZtCertificateIterator> getIterator(u32) override { return iterator; }
        ZtPtr<Shrinking> iterator{ztNew<Shrinking>()};
    };
    ZtPtr<ShrinkingStore> shrinking(ztNew<ShrinkingStore>());
    ZtPtr<X509CertApple> bob = cvtest::testPkiIdentity("bob");
    shrinking->iterator->certs = {ZtPtr<ZtCertificate>(bob.get()),
                                  ZtPtr<ZtCertificate>(alice.get())};
    w->setRecipientInfo(1, shrinking.get());
    w->saveKey(w->getKey());
    ASSERT_EQ(w->getRecipientCount(), 1u);
    EXPECT_EQ(w->getRecipientEntrySize(0), 20u + 12u + 512u);  // bob's

    w->setRecipientInfo(1, nullptr);
    EXPECT_EQ(errorCode([&] { w->saveKey(w->getKey()); }), 104u);

    // Reading: a store and entries are needed, and a store that selects nothing at all is an
    // error, not a miss.
    const std::string r = record(w.get());
    ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
    EXPECT_EQ(errorCode([&] { m->findKey(); }), 103u);
    m->load(r.data(), u32(r.size()), 0);
    EXPECT_EQ(errorCode([&] { m->findKey(); }), 103u);
    m->setRecipientInfo(0, nothing.get());
    EXPECT_EQ(errorCode([&] { m->findKey(); }), 102u);
    EXPECT_EQ(errorCode([&] { m->deriveKey(nullptr, 0); }), 102u);
}

// The user's store is a real certificate store: its selection hands out only certificates with a
// private key whose public-key hash is listed, and the one that opened the key is remembered.
TEST_F(Recipients, TheUsersStoreSelectsListedIdentitiesOnly) {
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<X509CertApple> bob = cvtest::testPkiIdentity("bob");
    const ZtPtr<X509CertApple> others[] = {cvtest::testPkiIdentity("twinold"),
                                           cvtest::testPkiIdentity("dave")};
    ZtPtr<ListStore> to = ListStore::create();
    to->push(alice.get());
    to->push(bob.get());
    for (u32 mode : {2u, 3u}) {
        SCOPED_TRACE(mode);
        ZtPtr<CryptoMethod> w = writer(0x0100 | mode, to.get(), nullptr);
        const std::string pass = "pw";
        ASSERT_EQ(w->deriveKey(mode == 3 ? pass.data() : nullptr, mode == 3 ? 2 : 0), 0u);
        const std::string r = record(w.get());

        const std::string pem = cvtest::testPkiBytes("alice.pem");
        // alice's certificate without its key (listed, but no key), two identities that are not
        // listed (RSA and DSA), then bob's identity (listed, with its key).
        const struct {
            const char* what;
            std::vector<ZtPtr<ZtCertificate>> certs;
            ZtCertificate* opens;
        } rows[] = {
            {"public certificate and a foreign identity", {}, nullptr},
            {"and a listed identity", {ZtPtr<ZtCertificate>(bob.get())}, bob.get()},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            ZtPtr<ZtCertificateStore> mine =
                ztCreateCertificateStore(session.get(), 0, nullptr);  // a new memory store
            ZtPtr<ZtCertificateStore> file =
                ztCreateCertificate(session.get(), reinterpret_cast<const u8*>(pem.data()),
                                    u32(pem.size()), nullptr, 0);
            ZtPtr<ZtCertificate> publicAlice = file->getIterator(0)->next();
            ASSERT_TRUE(publicAlice && !publicAlice->hasPrivateKey());
            ASSERT_TRUE(mine->add(publicAlice.get(), 4, nullptr));
            for (const ZtPtr<X509CertApple>& other : others)
                ASSERT_TRUE(mine->add(other.get(), 4, nullptr));
            for (const ZtPtr<ZtCertificate>& c : row.certs)
                ASSERT_TRUE(mine->add(c.get(), 4, nullptr));

            ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
            m->load(r.data(), u32(r.size()), 0);
            m->setRecipientInfo(0, mine.get());
            const u32 state = m->deriveKey(nullptr, 0);
            if (row.opens) {
                EXPECT_EQ(state, 0u);
                ASSERT_TRUE(m->getKey());
                EXPECT_EQ(keyBytes(m->getKey()), keyBytes(w->getKey()));
                EXPECT_TRUE(m->getMatchedCertificate() &&
                            m->getMatchedCertificate()->isEqual(row.opens));
            } else {
                // Nobody holds the key: a passphrase is asked where the record allows one.
                EXPECT_EQ(state, mode == 3 ? 6u : 0u);
                EXPECT_FALSE(m->getKey());
                EXPECT_EQ(m->getMatchedCertificate(), nullptr);
            }
        }
    }
}

// A certificate that holds no key after all (its import gives nothing, or fails with something
// other than an engine error, say a key whose unlocking was cancelled) is passed over, and the
// next one still opens the key.
TEST_F(Recipients, ImportThatGivesNothingMovesToTheNextCertificate) {
    class Failing : public cvtest::CertificateStub {
    public:
        explicit Failing(bool foreign) : foreign(foreign) {}
        bool getBlob(ZtBuffer& out, u32 kind) override {
            if (kind != ZT_CERT_KEY_SHA1) return false;
            out = hash;
            return true;
        }
        ZtPtr<ZtCryptoKey> importKey(ZtSession*, const u8*, u32, u32) override {
            ++imports;
            if (foreign) throw std::runtime_error("key code failed");
            return nullptr;
        }
        bool foreign;
        ZtBuffer hash;
        int imports = 0;
    };
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<ListStore> to = ListStore::create();
    to->push(alice.get());
    ZtPtr<CryptoMethod> w = writer(0x0102, to.get(), nullptr);
    w->deriveKey(nullptr, 0);
    const std::string r = record(w.get());

    for (bool foreign : {true, false}) {
        SCOPED_TRACE(foreign ? "foreign exception" : "no key");
        ZtPtr<Failing> failing(ztNew<Failing>(foreign));
        ASSERT_TRUE(alice->getBlob(failing->hash, ZT_CERT_KEY_SHA1));
        ZtPtr<ListStore> mine = ListStore::create();
        mine->push(failing.get());
        mine->push(alice.get());
        ZtPtr<CryptoMethod> m = CryptoMethod::create(session.get());
        m->load(r.data(), u32(r.size()), 0);
        m->setRecipientInfo(0, mine.get());
        EXPECT_EQ(m->deriveKey(nullptr, 0), 0u);
        EXPECT_EQ(failing->imports, 1);
        ASSERT_TRUE(m->getKey());
        EXPECT_EQ(keyBytes(m->getKey()), keyBytes(w->getKey()));
        EXPECT_EQ(m->getMatchedCertificate(), alice.get());
    }
}

}  // namespace

}  // namespace crypto_method_recipients_test
}  // namespace
