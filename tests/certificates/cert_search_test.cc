// The search across stores: the caller's stores (the last added first), the session's three
// standard stores in their order over a key store of the test PKI, the flags that choose them,
// and clearing the caller's stores.

#include "certificates/cert_search.h"

#include <gtest/gtest.h>

#include <string>

#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "certificates/cert_store_apple.h"
#include "certificates/certificate_factories.h"
#include "core/zt_stat.h"
#include "platform/key_store.h"
#include "support/configurable_certificate.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace cert_search_test {
namespace {

using cvtest::ConfigurableCertificate;
using cvtest::errorCode;
using cvtest::testPkiBytes;

// Answers a question for a key password with the passphrase of the test PKI, whatever archive,
// stat or flags it concerns. The length comes from the string, so no terminating zero gets into
// the buffer.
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

const u8* bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

class CertSearchTest : public ::testing::Test {
protected:
    // The lookups below expect the issuer "CN=Issuer" from make(), so two of these with one serial
    // are the same to findByID and differ only in their name.
    ZtPtr<ConfigurableCertificate> labelled(const std::string& serial, const wchar_t* cn) {
        ZtPtr<ConfigurableCertificate> c = ConfigurableCertificate::make(serial);
        c->texts[ZT_CERT_SUBJECT_CN] = cn;
        return c;
    }
    // Mode 4 adds without conditions. The tests pass the result on as a temporary, so the search
    // has to hold its own reference to the store for later lookups to work.
    ZtPtr<ZtCertificateStore> storeWith(ZtCertificate* cert) {
        ZtPtr<ZtCertificateStore> s = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        s->add(cert, 4, nullptr);
        return s;
    }
    // Puts name and key into one string: alice's certificate can be found with or without its
    // private key, and the name alone would not tell which store answered.
    std::string cnOf(const ZtPtr<ZtCertificate>& c) {
        if (!c) return "null";
        ZtString cn;
        c->getText(cn, ZT_CERT_SUBJECT_CN);
        return cn.toUtf8() + (c->hasPrivateKey() ? " (key)" : "");
    }

    // Members are built in this order: the folder, the variables that point to it, then the
    // session. A session placed higher up would be created under the surrounding environment.
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    cvtest::ScopedEnv home{"HOME", data.path()};
    cvtest::ScopedEnv pub{"ZT_OPENPGP_PUBLIC_RING", std::nullopt};
    cvtest::ScopedEnv sec{"ZT_OPENPGP_SECRET_RING", std::nullopt};
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
};

TEST_F(CertSearchTest, CallersStoresLastAddedFirst) {
    EXPECT_EQ(errorCode([&] { ztCreateCertificateSearch(session.get(), 1); }), 104u);
    EXPECT_EQ(errorCode([&] { ztCreateCertificateSearch(nullptr, 0); }), 104u);
    ZtPtr<ZtCertificateSearch> search = ztCreateCertificateSearch(session.get(), 0);
    EXPECT_NE(search->getInterface(ZT_CID_CERT_SEARCH), nullptr);
    EXPECT_EQ(search->getInterface(ZT_IID_CERTIFICATE_STORE), nullptr);

    // The shared serial makes both match one findByID, so the order of the stores decides. By
    // subject only the store added first matches "First", so the search must go on past a store
    // without a match.
    ZtPtr<ConfigurableCertificate> first = labelled("S", L"First"),
                                   second = labelled("S", L"Second");
    search->addStore(storeWith(first.get()).get());
    search->addStore(storeWith(second.get()).get());
    EXPECT_EQ(cnOf(search->findByID(bytes("CN=Issuer"), 9, bytes("S"), 1, 0)), "Second");
    EXPECT_EQ(cnOf(search->findBySubject(L"First", 0)), "First");
    // Flag 0x8 leaves out the caller's stores and no standard store is chosen beside it, so the
    // lookup that has just succeeded finds nothing.
    EXPECT_EQ(search->findByID(bytes("CN=Issuer"), 9, bytes("S"), 1, 0x8), nullptr);
    EXPECT_EQ(errorCode([&] { search->findByID(nullptr, 9, bytes("S"), 1, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { search->findBySubject(nullptr, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { search->findByPublicKeyHash(nullptr, 20, ZT_HASH_SHA1, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { search->addStore(nullptr); }), 104u);
    search->clearStoreList();
    EXPECT_EQ(search->findByID(bytes("CN=Issuer"), 9, bytes("S"), 1, 0), nullptr);
}

TEST_F(CertSearchTest, StandardStoresInTheirOrder) {
    REQUIRE_PEER("openssl");
    // The key store: alice's identity, bob's certificate.
    ZtPtr<PassphraseListener> listener(ztNew<PassphraseListener>());
    session->setKeyPasswordListener(listener.get());
    const std::string p12 = testPkiBytes("alice.p12");
    ZtPtr<ZtCertificateStore> imported = CreateCertificate(
        session.get(), bytes(p12.data()), static_cast<u32>(p12.size()), nullptr, 0, nullptr);
    // 0x10 passes only certificates with a private key, so the first one is alice's identity even
    // if the file brings other certificates along.
    ZtPtr<ZtCertificate> identity = imported->getIterator(0x10)->next();
    ASSERT_TRUE(identity);
    CertStoreApple::create(session.get(), 1, nullptr)->add(identity.get(), 6, nullptr);
    const std::string bob = testPkiBytes("bob.der");
    KeyStore::user().addCertificate(bob.data(), static_cast<u32>(bob.size()));

    ZtPtr<ZtCertificateSearch> search = ztCreateCertificateSearch(session.get(), 0);
    // Has alice's name but no private key, so the "(key)" suffix shows whether the decoy or the
    // stored identity was found.
    ZtPtr<ConfigurableCertificate> decoy = labelled("D", L"Jürgen Müller");
    search->addStore(storeWith(decoy.get()).get());
    EXPECT_EQ(cnOf(search->findBySubject(L"Jürgen Müller", 0x7)), "Jürgen Müller");  // added first
    EXPECT_FALSE(search->findBySubject(L"Jürgen Müller", 0x7)->hasPrivateKey());
    // 0xF is 0x7, the three standard stores, plus 0x8, which skips the decoy's store. The own
    // identities come first among the three, hence the key; 0xC keeps only the third store, which
    // gives the certificate without one.
    EXPECT_EQ(cnOf(search->findBySubject(L"Jürgen Müller", 0xF)), "Jürgen Müller (key)");
    EXPECT_EQ(cnOf(search->findBySubject(L"Jürgen Müller", 0xC)), "Jürgen Müller");  // key store
    EXPECT_EQ(cnOf(search->findBySubject(L"Bob Four Thousand", 0x9)), "null");  // own: keys only
    EXPECT_EQ(cnOf(search->findBySubject(L"Bob Four Thousand", 0xA)), "Bob Four Thousand");
    // 0x20000 on top of 0x9 matches the e-mail address, which is not the common name the other
    // lookups use.
    EXPECT_EQ(cnOf(search->findBySubject(L"juergen@example.com", 0x20009)), "Jürgen Müller (key)");
    ZtBuffer keyHash;
    ASSERT_TRUE(identity->getBlob(keyHash, ZT_CERT_KEY_SHA1));
    EXPECT_EQ(
        cnOf(search->findByPublicKeyHash(keyHash.bytes(), keyHash.getLength(), ZT_HASH_SHA1, 0x9)),
        "Jürgen Müller (key)");
    ZtBuffer issuer, serial;
    identity->getBlob(issuer, ZT_CERT_ISSUER);
    identity->getBlob(serial, ZT_CERT_SERIAL);
    EXPECT_EQ(cnOf(search->findByID(issuer.bytes(), issuer.getLength(), serial.bytes(),
                                    serial.getLength(), 0xC)),
              "Jürgen Müller");
    // Clearing the caller's stores changes nothing for the standard ones.
    search->clearStoreList();
    // The same call with 0x7 gave the decoy before the list was cleared. With flags 0 there is now
    // no store left to ask.
    EXPECT_EQ(cnOf(search->findBySubject(L"Jürgen Müller", 0x7)), "Jürgen Müller (key)");
    EXPECT_EQ(search->findBySubject(L"Jürgen Müller", 0), nullptr);
}

}  // namespace

}  // namespace cert_search_test
}  // namespace
