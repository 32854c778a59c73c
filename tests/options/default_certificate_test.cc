// The user's own certificate the profiles fall back on, chosen from stores of certificates made by
// openssl (`openssl ca -startdate -enddate` in the test PKI, `openssl req -x509` here): with and
// without a private key, expired, with each key usage, through the personal filters, strict or
// not; then the personal store itself (the key store), the recipient and signer repairs of
// verifyCertificates, and signing being possible.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "platform/key_store.h"
#include "support/common_option_set.h"
#include "support/fake_pgp_key.h"
#include "support/test_pki.h"

namespace {

using cvtest::testPki;
using cvtest::testPkiBytes;

// Answers a password request with the passphrase of the test PKI, whatever archive or item it is
// asked for. One fixed answer is enough because load() and sales() export their PKCS#12 files
// under that same passphrase.
class PassphraseListener : public ZtSmartObject<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& out,
                       ZtPtr<ZtCertificateStore>*) override {
        const std::string pass = cvtest::kTestPkiPassphrase;
        // The buffer gets the characters without a terminating zero; size() carries the length. A
        // terminator counted in would make it a different passphrase from the one given to
        // openssl.
        out.assign(pass.data(), static_cast<u32>(pass.size()));
        return 0;
    }
};

// A null certificate becomes "(none)", so an expectation about a choice that came out empty prints
// something readable instead of crashing on the null pointer.
std::wstring commonName(ZtCertificate* certificate) {
    if (!certificate) return L"(none)";
    ZtString cn;
    certificate->getText(cn, ZT_CERT_SUBJECT_CN);
    return cn.toWString();
}

// Gives the tests certificates by short name and the stores to put them in. pki() caches what
// load() makes, load() exports a PKCS#12 file or reads a PEM, and read() turns the bytes into
// certificates. The PKCS#12 path depends on the listener that SetUp puts on the session.
class DefaultCertificateTest : public cvtest::CommonOptionSetTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        // This has to come before the first pki() call: read() hands over no passphrase of its
        // own, so opening a PKCS#12 file depends on the listener.
        session->setKeyPasswordListener(listener.get());
        // Root and intermediate both become anchors in the user key store, given as DER like the
        // self-signed certificate in sales().
        for (const char* anchor : {"root.der", "inter.der"}) {
            const std::string der = testPkiBytes(anchor);
            KeyStore::user().addAnchor(der.data(), static_cast<u32>(der.size()));
        }
    }

    // The certificates of `bytes` other than the intermediate.
    std::vector<ZtPtr<ZtCertificate>> read(const std::string& bytes) {
        ZtPtr<ZtCertificateStore> store =
            ztCreateCertificate(session.get(), reinterpret_cast<const u8*>(bytes.data()),
                                static_cast<u32>(bytes.size()), nullptr, 0);
        std::vector<ZtPtr<ZtCertificate>> out;
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        while (ZtPtr<ZtCertificate> c = it->next()) {
            // load() packs chain.pem into each PKCS#12 file, so the intermediate comes back beside
            // the leaf. Dropping it by its exact common name leaves the single certificate that
            // load() expects.
            if (commonName(c.get()) != L"Cindervox Test Intermediate") out.push_back(c);
        }
        return out;
    }

    // A test PKI certificate: "name" with its private key (PKCS#12), "name-" without.
    ZtPtr<ZtCertificate> pki(const std::string& name) {
        // operator[] creates a null entry for a name seen for the first time. A load that fails
        // leaves it null, so a later request tries again. The key includes the suffix, which keeps
        // "alice" and "alice-" apart as two certificates.
        ZtPtr<ZtCertificate>& held = loaded[name];
        if (!held) held = load(name);
        return held;
    }
    // The name is taken by value because the suffix is cut off the copy. It must not be empty,
    // since back() is read at once. Example: "plain-" gives withKey false and reads plain.pem,
    // while "alice" exports alice.p12 from alice.key and alice.pem and reads that.
    ZtPtr<ZtCertificate> load(std::string name) {
        const bool withKey = name.back() != '-';
        if (!withKey) name.pop_back();
        if (name == "sales") return sales(withKey);
        std::string bytes;
        if (!withKey) {
            bytes = testPkiBytes(name + ".pem");
        } else {
            const std::string p12 = data.file(name + ".p12");
            // The export runs once per data directory; a later load of the same name reads the
            // file already there.
            if (!cvtest::fileExists(p12)) {
                cvtest::RunResult r = cvtest::run(
                    {"openssl", "pkcs12", "-export", "-inkey", testPki(name + ".key"), "-in",
                     testPki(name + ".pem"), "-certfile", testPki("chain.pem"), "-passout",
                     std::string("pass:") + cvtest::kTestPkiPassphrase, "-out", p12});
                EXPECT_EQ(r.status, 0) << r.err;
            }
            bytes = cvtest::readFile(p12);
        }
        std::vector<ZtPtr<ZtCertificate>> certificates = read(bytes);
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns one. The test for an empty list below then keeps the
        // index from running past the end.
        EXPECT_EQ(certificates.size(), 1u) << name;
        if (certificates.empty()) return nullptr;
        // The choice tests depend on this property: a certificate that lost its key on import
        // would make a row fail or pass for the wrong reason.
        EXPECT_EQ(certificates[0]->hasPrivateKey(), withKey) << name;
        return certificates[0];
    }

    // A self-signed certificate of `openssl req -x509` with OU=Sales, anchored as trusted.
    ZtPtr<ZtCertificate> sales(bool withKey) {
        const std::string key = data.file("sales.key"), pem = data.file("sales.pem"),
                          der = data.file("sales.der"), p12 = data.file("sales.p12");
        // The PKCS#12 file is the last one written, so its presence stands for the whole sequence:
        // key and PEM made, DER converted, anchor added.
        if (!cvtest::fileExists(p12)) {
            // -nodes leaves the key file unencrypted, so the export further down needs no input
            // passphrase. The key usage names both signing and key encipherment, which lets the
            // same certificate serve the strict encryption row and the signing row of ChoiceTable.
            cvtest::RunResult r = cvtest::run(
                {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                 pem, "-days", "3650", "-subj", "/O=Cindervox Tests/OU=Sales/CN=Sales Self",
                 "-addext", "keyUsage=digitalSignature,keyEncipherment"});
            EXPECT_EQ(r.status, 0) << r.err;
            r = cvtest::run({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der});
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string bytes = cvtest::readFile(der);
            // Being self-signed, it does not chain to the PKI's root or intermediate, so it has to
            // be an anchor itself to count as trusted.
            KeyStore::user().addAnchor(bytes.data(), static_cast<u32>(bytes.size()));
            r = cvtest::run({"openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-passout",
                             std::string("pass:") + cvtest::kTestPkiPassphrase, "-out", p12});
            EXPECT_EQ(r.status, 0) << r.err;
        }
        // The PEM holds the certificate alone, because -keyout sent the key to a file of its own.
        // That makes it the variant without a key.
        std::vector<ZtPtr<ZtCertificate>> c = read(cvtest::readFile(withKey ? p12 : pem));
        return c.empty() ? nullptr : c[0];
    }

    // A memory store holding `certificates` in this order.
    ZtPtr<ZtCertificateStore> storeOf(const std::vector<ZtPtr<ZtCertificate>>& certificates) {
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateStore(session.get(), 32, nullptr);
        // An empty list gives an empty store. That differs from setting no personal store at all,
        // the case ThePersonalStoreIsTheKeyStoresIdentities covers.
        for (const ZtPtr<ZtCertificate>& c : certificates) store->add(c.get(), 4, nullptr);
        return store;
    }

    ZtPtr<PassphraseListener> listener{ztNew<PassphraseListener>()};
    std::map<std::string, ZtPtr<ZtCertificate>> loaded;
};

// One call of getDefaultCertificate: the store to choose from, the purpose, the flags and filters,
// and the common name that must come out.
struct Case {
    const char* what;
    std::vector<std::string> store;  // "name" with its key, "name-" without
    bool forEncryption;
    u32 flags;        // the profile's flags: 0x1 strict, 0x2 keep revocation bits
    u32 strictFlags;  // the profile's strict_flags
    const wchar_t* issuer;
    const wchar_t* unit;
    const wchar_t* expected;  // common name, or null for none
};

// Each row builds a store and a fresh option set, then asks for the default certificate. Rows come
// in contrasts that change one thing: "expired" alone is chosen with flags 0 and refused with
// flags 1, and beside "dave" it loses although it stands first in the store.
TEST_F(DefaultCertificateTest, ChoiceTable) {
    const wchar_t* kAlice = L"J\u00fcrgen M\u00fcller";
    // The strict rows rest on what each certificate may do: bob encrypts but does not sign, dave
    // signs but does not encrypt, alice does both, and plain has no usage extension and passes.
    // With strict flags 0x6 instead of 0xFF bob is accepted for signing, so the usage rule lies in
    // a bit outside 0x6.
    const Case cases[] = {
        {"a certificate without a key is never chosen",
         {"plain-"},
         true,
         0,
         0xFF,
         L"",
         L"",
         nullptr},
        {"the one with a key", {"plain-", "alice"}, true, 0, 0xFF, L"", L"", kAlice},
        {"an expired one fails the check",
         {"expired", "dave"},
         false,
         0,
         0xFF,
         L"",
         L"",
         L"Dave DSA"},
        {"an expired one is the last resort",
         {"expired"},
         false,
         0,
         0xFF,
         L"",
         L"",
         L"Expired Leaf"},
        {"but not when checking strictly", {"expired"}, false, 1, 0xFF, L"", L"", nullptr},
        {"strictly without the key-usage rule",
         {"bob"},
         false,
         1,
         0x6,
         L"",
         L"",
         L"Bob Four Thousand"},
        {"no signing usage", {"bob"}, false, 1, 0xFF, L"", L"", nullptr},
        {"encryption usage", {"bob"}, true, 1, 0xFF, L"", L"", L"Bob Four Thousand"},
        {"usage does not count unless strict",
         {"bob"},
         false,
         0,
         0xFF,
         L"",
         L"",
         L"Bob Four Thousand"},
        {"no encryption usage", {"dave"}, true, 1, 0xFF, L"", L"", nullptr},
        {"signing usage", {"dave", "bob"}, false, 1, 0xFF, L"", L"", L"Dave DSA"},
        {"no usage extension passes", {"plain"}, false, 1, 0xFF, L"", L"", L"Plain No Usage"},
        {"both usages", {"alice"}, false, 1, 0xFF, L"", L"", kAlice},
        {"unit filter", {"nocn", "alice"}, true, 1, 0xFF, L"", L"Entwicklung", kAlice},
        {"unit filter other",
         {"alice", "nocn"},
         true,
         1,
         0xFF,
         L"",
         L"Unit Without CN",
         L"Unit Without CN"},
        {"unit filter without a match, strict",
         {"nocn", "alice"},
         true,
         1,
         0xFF,
         L"",
         L"Entw",
         nullptr},
        // (The store's own order decides between several last resorts: one here.)
        {"unit filter without a match, not strict",
         {"nocn"},
         true,
         0,
         0xFF,
         L"",
         L"Entw",
         L"Unit Without CN"},
        {"issuer filter",
         {"sales", "alice"},
         true,
         0,
         0xFF,
         L"Cindervox Test Intermediate",
         L"",
         kAlice},
        {"issuer filter without a match", {"alice"}, true, 1, 0xFF, L"Other CA", L"", nullptr},
        {"self-signed, trusted", {"sales-", "sales"}, true, 1, 0xFF, L"", L"Sales", L"Sales Self"},
        {"self-signed among others",
         {"alice", "sales"},
         false,
         0,
         0xFF,
         L"",
         L"Sales",
         L"Sales Self"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZtPtr<ZtCertificate>> certificates;
        for (const std::string& name : c.store) certificates.push_back(pki(name));
        ZtPtr<ZtCertificateStore> store = storeOf(certificates);

        // A new set for each row keeps the filters and strict flags of one row from reaching the
        // next.
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
        set->setPersonalStore(store.get());
        // Both profiles get the row's strict flags, so it does not matter here which of them the
        // purpose selects.
        set->getEncryptProfile(false).setStrictFlags(c.strictFlags);
        set->getSignProfile(false).setStrictFlags(c.strictFlags);
        // Options 199 and 201 hold issuer and unit for encryption, 200 and 202 the same for
        // signing. Setting the wrong pair would leave the filter without effect on the choice
        // being tested.
        set->setString(c.forEncryption ? 199 : 200, c.issuer);
        set->setString(c.forEncryption ? 201 : 202, c.unit);
        ZtPtr<ZtCertificate> chosen = set->getDefaultCertificate(c.forEncryption, c.flags);
        if (c.expected) {
            // The name is compared before the ASSERT so that a missing certificate is reported as
            // "(none)" against the expected name. The ASSERT then protects the call on chosen;
            // when it fails it ends the whole test, not just this row.
            EXPECT_EQ(commonName(chosen.get()), c.expected);
            ASSERT_TRUE(chosen);
            EXPECT_TRUE(chosen->hasPrivateKey());
        } else {
            EXPECT_EQ(chosen, nullptr) << commonName(chosen.get());
        }
    }
}

TEST_F(DefaultCertificateTest, OpenPGPKeys) {
    ZtPtr<cvtest::FakePgpKey> withKey = cvtest::FakePgpKey::make("K1");
    withKey->privateKey = true;
    ZtPtr<cvtest::FakePgpKey> withoutKey = cvtest::FakePgpKey::make("K2");
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);

    // The usable key stands last, so the X.509 certificate and the key without its private part
    // must both be passed over. The temporary store is released at the end of this statement, so
    // the set has to hold its own reference to it.
    set->setPersonalStore(storeOf({pki("alice"), withoutKey, withKey}).get());
    // Pointers are compared, not names: the answer must be the very object put into the store.
    EXPECT_EQ(set->getDefaultCertificatePGP(true).get(), withKey.get());
    EXPECT_EQ(set->getDefaultCertificatePGP(false).get(), withKey.get());
    // Signing with X.509 skips OpenPGP keys; encrypting considers them.
    set->setPersonalStore(storeOf({withKey}).get());
    EXPECT_EQ(set->getDefaultCertificate(false, 0), nullptr);
    EXPECT_EQ(set->getDefaultCertificate(true, 0).get(), withKey.get());
    // Only keys without their private part, or none at all: nothing.
    set->setPersonalStore(storeOf({pki("alice"), withoutKey}).get());
    EXPECT_EQ(set->getDefaultCertificatePGP(true), nullptr);
    set->setPersonalStore(storeOf({}).get());
    EXPECT_EQ(set->getDefaultCertificatePGP(false), nullptr);
    EXPECT_EQ(set->getDefaultCertificate(true, 0), nullptr);
}

TEST_F(DefaultCertificateTest, ThePersonalStoreIsTheKeyStoresIdentities) {
    // This store is opened with 1, where storeOf uses 32, and the set below is given no personal
    // store. Finding dave there shows that what is added here lands in the store the set falls
    // back on.
    ZtPtr<ZtCertificateStore> my = ztCreateCertificateStore(session.get(), 1, nullptr);
    ASSERT_TRUE(my->add(pki("dave").get(), 6, nullptr));
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    EXPECT_EQ(commonName(set->getDefaultCertificate(false, 1).get()), L"Dave DSA");
    EXPECT_EQ(set->getDefaultCertificate(true, 1), nullptr);  // no encryption usage
}

TEST_F(DefaultCertificateTest, VerifyCertificatesRepairsRecipientsAndSigners) {
    // Product flags 0x46 are 0x02, the bit SigningIsPossibleWithASigner needs for signing, plus
    // 0x44. With them verifyCertificates fills X.509 and OpenPGP entries alike.
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0x02000000, 0x46);
    ZtPtr<ZtCertificate> alice = pki("alice");
    ZtPtr<cvtest::FakePgpKey> key = cvtest::FakePgpKey::make("K1");
    key->privateKey = true;
    set->setPersonalStore(storeOf({alice, key}).get());
    void* object = nullptr;

    // Missing: filled.
    set->setDirty(false);
    set->verifyCertificates();
    EXPECT_TRUE(set->isDirty());
    // 45 and 50 are the X.509 recipient and signer, 184 and 186 their OpenPGP counterparts. The
    // store offers one candidate of each kind, so the expected object is unambiguous.
    EXPECT_EQ(set->getObject(45, &object), ZT_OPTION_ON);
    EXPECT_TRUE(static_cast<ZtCertificate*>(object)->isEqual(alice.get()));
    EXPECT_EQ(set->getObject(50, &object), ZT_OPTION_ON);
    EXPECT_TRUE(static_cast<ZtCertificate*>(object)->isEqual(alice.get()));
    EXPECT_EQ(set->getObject(184, &object), ZT_OPTION_ON);
    // getObject hands out the address of the ZtCertificate part as a void pointer. The key is cast
    // to the same base before comparing, as its own address could differ from that of its base.
    EXPECT_EQ(object, static_cast<ZtCertificate*>(key.get()));
    EXPECT_EQ(set->getObject(186, &object), ZT_OPTION_ON);

    // Kept when it has a key; without one (or failing the strict filters) replaced.
    ZtPtr<ZtCertificate> bob = pki("bob");
    // bob is not in the personal store, so keeping him shows that a recipient is judged by its own
    // key and not by being found there.
    set->setObject(45, bob.get());
    set->setDirty(false);
    set->verifyCertificates();
    EXPECT_FALSE(set->isDirty());
    set->getObject(45, &object);
    EXPECT_TRUE(static_cast<ZtCertificate*>(object)->isEqual(bob.get()));

    set->setObject(45, pki("bob-").get());
    set->verifyCertificates();
    set->getObject(45, &object);
    EXPECT_TRUE(static_cast<ZtCertificate*>(object)->isEqual(alice.get()));

    // bob has a key but not the unit, so under the strict check he gives way to alice, whose unit
    // is Entwicklung.
    set->setObject(45, bob.get());
    set->setInt32(32, 1);  // strict
    set->setString(201, L"Entwicklung");
    set->verifyCertificates();
    set->getObject(45, &object);
    EXPECT_TRUE(static_cast<ZtCertificate*>(object)->isEqual(alice.get()));

    // Nothing found: the recipient stays.
    set->setString(201, L"Nowhere");
    set->setObject(45, bob.get());
    set->verifyCertificates();
    set->getObject(45, &object);
    EXPECT_TRUE(static_cast<ZtCertificate*>(object)->isEqual(bob.get()));
}

TEST_F(DefaultCertificateTest, SigningIsPossibleWithASigner) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0x02000000, 0x02);
    // With an empty personal store the answers below depend on the objects set as 186 and 50.
    set->setPersonalStore(storeOf({}).get());
    EXPECT_FALSE(set->isCreateOptionEnabled(1));
    ZtPtr<cvtest::FakePgpKey> key = cvtest::FakePgpKey::make("K1");
    key->privateKey = true;
    set->setObject(186, key.get());
    // An OpenPGP key stands in only with create flags of 0xBB (ids 2-4 are on by default).
    EXPECT_TRUE(set->isCreateOptionEnabled(1));
    set->setInt32(135, 1);
    EXPECT_FALSE(set->isCreateOptionEnabled(1));  // not in FIPS mode
    // FIPS mode is still on here: the X.509 signer enables signing where the OpenPGP key no longer
    // does.
    set->setObject(50, pki("dave").get());
    EXPECT_TRUE(set->isCreateOptionEnabled(1));
    ZtPtr<CommonOptionData> unsigned_ = makeSet(ZT_OPTION_TYPE_GUI, 0x02000000, 0x04);
    unsigned_->setObject(50, pki("dave").get());
    EXPECT_FALSE(unsigned_->isCreateOptionEnabled(1));  // the product cannot sign
}

}  // namespace
