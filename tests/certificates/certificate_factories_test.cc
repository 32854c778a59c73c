// The certificate and store factories: DER, DER sequences, PEM bundles, saved stores and PKCS#12
// files made by openssl (with and without -legacy) with the key-password listener answering,
// cancelling, giving nothing or a wrong passphrase; garbage; the key-ring fallback through the
// reader stand-in; the strict check, the look-up in a store, and the export that is not offered.

#include "certificates/certificate_factories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/zt_password_listener.h"
#include "api/zt_session.h"
#include "certificates/cert_store_collection.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_stat.h"
#include "platform/key_store.h"
#include "support/fake_pgp_key.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;
using cvtest::testPkiBytes;

// Answers with a fixed code and passphrase, recording what it was asked.
class FixedKeyListener : public ZtSmartObject<ZtPasswordListener> {
public:
    FixedKeyListener(u32 answer, std::string passphrase)
        : answer(answer), passphrase(std::move(passphrase)) {}
    // Only the key-password listener interface is answered; for any other id the result is null.
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    // Records the request before answering, so asked grows by one on each call, whatever the
    // answer. The tests rely on this to tell "asked and refused" from "not asked".
    u32 onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request, u32 method,
                       u32 attempt, ZtBuffer& out, ZtPtr<ZtCertificateStore>* recipients) override {
        // The record reads name, request, method, attempt: "keys.p12 513 1 0" is request 513,
        // method 1, attempt 0 for keys.p12. A non-null root or recipients adds " extra", so an
        // exact match on the text also checks that both were null.
        asked.push_back(ZtString(item.getName()).toUtf8() + " " + std::to_string(request) + " " +
                        std::to_string(method) + " " + std::to_string(attempt) +
                        (root || recipients ? " extra" : ""));
        // An empty passphrase leaves out untouched, which makes the "answered 0 but gave nothing"
        // case. The size is passed along, so a passphrase with a zero byte in it arrives whole.
        if (!passphrase.empty()) out.assign(passphrase.data(), static_cast<u32>(passphrase.size()));
        return answer;
    }
    u32 answer;
    std::string passphrase;
    // One entry per call, oldest first; a test that expects a single request checks the size
    // before it reads entry 0.
    std::vector<std::string> asked;
};

// Each test gets its own session, its own data directory and no key-ring reader. The helpers below
// turn bytes into a store and a store into something that can be compared.
class CertificateFactoriesTest : public cvtest::TempDirTest {
protected:
    // Makes the test PKI ahead of the test body, and does nothing when openssl is not found:
    // GarbageGivesAnEmptyStoreAndKeyRingsTheirKeys uses none of those files and runs either way.
    void SetUp() override {
        if (cvtest::findProgram("openssl").empty()) return;
        cvtest::testPkiDir();
    }
    // Calls CreateCertificate directly, where a PKCS#12 file that was not opened shows as a null
    // store. The name is what a passphrase request reports. The length comes from the string, so
    // zero bytes in DER data do not cut it short.
    ZtPtr<ZtCertificateStore> fromBytes(const std::string& bytes, u32 options = 0,
                                        const wchar_t* name = nullptr) {
        return CreateCertificate(session.get(), reinterpret_cast<const u8*>(bytes.data()),
                                 static_cast<u32>(bytes.size()), nullptr, 0, name, options);
    }
    // Goes through ztCreateCertificate instead, which adds the key-ring fallback: for a PKCS#12
    // file that was not opened, fromBytes gives null while this ends in an error code.
    ZtPtr<ZtCertificateStore> created(const std::string& bytes) {
        return ztCreateCertificate(session.get(), reinterpret_cast<const u8*>(bytes.data()),
                                   static_cast<u32>(bytes.size()), nullptr, 0);
    }
    // Puts a new listener with an empty record into the session in place of the one before, so a
    // loop that calls this in each round can expect exactly one request per round. The returned
    // pointer is for reading asked afterwards.
    ZtPtr<FixedKeyListener> listen(u32 answer, const std::string& passphrase) {
        ZtPtr<FixedKeyListener> l(ztNew<FixedKeyListener>(answer, passphrase));
        session->setKeyPasswordListener(l.get());
        return l;
    }
    // Copies the iterator's certificates into a vector of owning pointers, in store order; a null
    // from next() ends the walk. An empty store gives an empty vector, so index it only after
    // checking the size or when the content is known.
    static std::vector<ZtPtr<ZtCertificate>> all(ZtCertificateStore* store) {
        std::vector<ZtPtr<ZtCertificate>> out;
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0x40);
        while (ZtPtr<ZtCertificate> c = it->next()) out.push_back(c);
        return out;
    }
    // Ends each common name with ";" and puts " (key)" before it, as in "A (key);B;". Searching
    // for " (key);" therefore finds any certificate with a private key, and searching for "B;"
    // matches B only if it has none.
    static std::string namesOf(ZtCertificateStore* store) {
        std::string out;
        for (const ZtPtr<ZtCertificate>& c : all(store)) {
            ZtString cn;
            c->getText(cn, ZT_CERT_SUBJECT_CN);
            out += cn.toUtf8() + (c->hasPrivateKey() ? " (key)" : "") + ";";
        }
        return out;
    }
    // True only if the certificate is an X509CertApple whose validation store is this very object,
    // compared by pointer. A certificate without that interface gives a null x, and so false.
    static bool validatedBy(ZtCertificate* cert, ZtCertificateStore* store) {
        auto* x = static_cast<X509CertApple*>(
            static_cast<ZtBaseCert*>(cert->getInterface(ZT_CID_X509_CERT_APPLE)));
        return x && x->getValidationStore().get() == store;
    }

    // The order of these members matters: xdg takes its value from data, the session is created
    // once the variable is set, and noServices needs the session. Destruction runs the other way,
    // so the services are put back while the session still exists.
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    // Key rings are read only through the fake reader a test installs: none without it.
    cvtest::ScopedSessionServices noServices{session.get(), nullptr};
};

TEST_F(CertificateFactoriesTest, DerPemAndStoreFiles) {
    REQUIRE_PEER("openssl");
    struct Case {
        const char* what;
        std::string bytes;
        const char* names;
    } cases[] = {
        {"DER", testPkiBytes("alice.der"), "Jürgen Müller;"},
        {"DER sequence", testPkiBytes("bob.der") + testPkiBytes("inter.der"),
         "Cindervox Test Intermediate;Bob Four Thousand;"},
        {"PEM bundle with a key between",
         testPkiBytes("root.pem") + testPkiBytes("alice.key") + testPkiBytes("inter.pem") +
             testPkiBytes("alice.pem"),
         "Cindervox Test Root;Jürgen Müller;Cindervox Test Intermediate;"},
        // End entities are always added (mode 4), authorities once (mode 6).
        {"PEM duplicates",
         testPkiBytes("alice.pem") + testPkiBytes("alice.pem") + testPkiBytes("inter.pem") +
             testPkiBytes("inter.pem"),
         "Jürgen Müller;Jürgen Müller;Cindervox Test Intermediate;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZtPtr<ZtCertificateStore> store = fromBytes(c.bytes);
        ASSERT_TRUE(store);
        const std::string names = namesOf(store.get());
        // The store's order is by key group; compare as sets of names.
        auto split = [](const std::string& text) {
            // Cuts at each ";" and sorts: "B;A;" gives B with at moving to 2, then A, and ends as
            // A, B. Text after the last ";" would be dropped. Duplicates are kept, so the PEM
            // duplicates case must yield Jürgen Müller exactly twice.
            std::vector<std::string> parts;
            size_t at = 0, next;
            while ((next = text.find(';', at)) != std::string::npos) {
                parts.push_back(text.substr(at, next - at));
                at = next + 1;
            }
            std::sort(parts.begin(), parts.end());
            return parts;
        };
        EXPECT_EQ(split(names), split(c.names));
        for (const ZtPtr<ZtCertificate>& cert : all(store.get()))
            EXPECT_TRUE(validatedBy(cert.get(), store.get()));
    }

    // A saved store comes back as a store; the chain is found through it.
    ZtPtr<ZtCertificateStore> bundle =
        fromBytes(testPkiBytes("alice.pem") + testPkiBytes("inter.pem"));
    // The buffer is sized by sizeMax and goes back to fromBytes at its full length; anything save
    // does not write stays zero.
    std::string saved(bundle->sizeMax(0), '\0');
    bundle->save(saved.data(), static_cast<u32>(saved.size()), 0);
    ZtPtr<ZtCertificateStore> again = fromBytes(saved);
    ZtPtr<ZtCertificate> alice = again->findBySubject(L"Jürgen Müller", 0);
    ASSERT_TRUE(alice);
    u32 status = 0xFFFF;
    ZtPtr<ZtCertificate> issuer = ztCertificateGetIssuer(alice.get(), 0, nullptr, &status, nullptr);
    ASSERT_TRUE(issuer);
    // Compares by content with isEqual, so the issuer need not be the same object as the one in
    // the store.
    EXPECT_TRUE(issuer->isEqual(again->findBySubject(L"Cindervox Test Intermediate", 0).get()));
    EXPECT_EQ(status & 0x20, 0x20u);  // the root is no anchor here
}

// OpenSSL reads a certificate whose outer signature algorithm is malformed (an odd identifier, a
// parameter of tag 0x20) but not the encoding it then writes of it: such a certificate is left
// out, and the others of the same bytes stay.
TEST_F(CertificateFactoriesTest, ACertificateWhoseEncodingDoesNotReadBackIsLeftOut) {
    REQUIRE_PEER("openssl");
    std::string odd = testPkiBytes("alice.der");
    // The length is given because the literal ends in a zero byte, which a plain C string would
    // lose.
    const std::string sha256WithRsa("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00",
                                    15);
    // A certificate carries its signature algorithm twice, first inside the signed part and then
    // outside it. Searching from the end finds the outer one, the one to be spoiled.
    const size_t at = odd.rfind(sha256WithRsa);
    ASSERT_NE(at, std::string::npos);
    // The new bytes are also 15 long, so the length in the enclosing DER header still fits and
    // only the algorithm is malformed.
    odd.replace(at, 15,
                std::string("\x30\x0d\x06\x09\x2a\x2d\x2d\x2d\x2d\x2d\x45\x4e\x44\x20\x00", 15));
    // Leaving the only certificate out is no failure: the result is an empty store, not null.
    ZtPtr<ZtCertificateStore> alone = fromBytes(odd);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(all(alone.get()).empty());
    // The odd certificate sits in the middle, so the count of 2 shows that reading goes on behind
    // it and still reaches the intermediate.
    ZtPtr<ZtCertificateStore> among =
        fromBytes(testPkiBytes("bob.der") + odd + testPkiBytes("inter.der"));
    ASSERT_TRUE(among);
    EXPECT_EQ(all(among.get()).size(), 2u);
    EXPECT_FALSE(among->findBySubject(L"Jürgen Müller", 0));
}

TEST_F(CertificateFactoriesTest, Pkcs12WithTheListenerAnswering) {
    REQUIRE_PEER("openssl");
    for (const char* file : {"alice.p12", "alice-legacy.p12", "dave.p12"}) {
        SCOPED_TRACE(file);
        ZtPtr<FixedKeyListener> listener = listen(0, cvtest::kTestPkiPassphrase);
        ZtPtr<ZtCertificateStore> store = fromBytes(testPkiBytes(file), 0, L"keys.p12");
        ASSERT_TRUE(store);
        // One request is enough to open the whole file, the key as well as the certificates.
        ASSERT_EQ(listener->asked.size(), 1u);
        EXPECT_EQ(listener->asked[0], "keys.p12 513 1 0");
        const std::string names = namesOf(store.get());
        EXPECT_NE(names.find(" (key);"), std::string::npos) << names;
        EXPECT_NE(names.find("Cindervox Test Intermediate;"), std::string::npos) << names;
        for (const ZtPtr<ZtCertificate>& cert : all(store.get()))
            EXPECT_TRUE(validatedBy(cert.get(), store.get()));
        // The identity stays in memory: nothing reached the key store.
        EXPECT_TRUE(KeyStore::user().list(KeyStore::IDENTITIES).empty());
        EXPECT_TRUE(KeyStore::user().list(KeyStore::CERTIFICATES).empty());
        // The key works: it signs.
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0x10);
        // The first certificate given for 0x10 has to be the one with the key, since signHash is
        // called on it below.
        ZtPtr<ZtCertificate> identity = it->next();
        ASSERT_TRUE(identity);
        ZtPtr<ZtHash> hash = identity->createHash(ZT_HASH_SHA256);
        hash->calculate("x", 1);
        ZtBuffer signature;
        EXPECT_TRUE(identity->signHash(session.get(), hash.get(), signature, 0));
    }
}

TEST_F(CertificateFactoriesTest, Pkcs12WithoutAnAnswerGivesNoStore) {
    REQUIRE_PEER("openssl");
    const std::string p12 = testPkiBytes("alice.p12");
    EXPECT_EQ(fromBytes(p12), nullptr);  // no listener at all
    // With 4 or 1 the right passphrase is supplied and still not used, so the answer alone
    // decides. With 0 the passphrase decides: nothing, two bytes starting with a zero (hence the
    // explicit length), or a wrong one.
    struct Case {
        u32 answer;
        std::string passphrase;
    } cases[] = {{4, cvtest::kTestPkiPassphrase},
                 {1, cvtest::kTestPkiPassphrase},
                 {0, ""},
                 {0, std::string("\0x", 2)},
                 {0, "wrong"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + " '" + c.passphrase + "'");
        ZtPtr<FixedKeyListener> listener = listen(c.answer, c.passphrase);
        EXPECT_EQ(fromBytes(p12), nullptr);
        // A wrong passphrase is not asked for again: there is no second request with attempt 1.
        EXPECT_EQ(listener->asked.size(), 1u);
    }
    // The file factory then reads it as a key ring: without a reader that fails (102), with the
    // OpenPGP reader the ring's own refusal (200) is the answer.
    listen(4, "");
    cvtest::writeFile(tmp.file("alice.p12"), p12);
    const ZtString path(tmp.file("alice.p12").c_str(), ZT_ALL, 0);
    EXPECT_EQ(errorCode([&] { ztCreateCertificateFromFile(session.get(), path.c_str(), nullptr); }),
              102u);
    // Stays installed until the test ends, so the file call and the in-memory call below both
    // reach the reader.
    cvtest::ScopedFakeKeyRingReader reader(session.get());
    EXPECT_EQ(errorCode([&] { ztCreateCertificateFromFile(session.get(), path.c_str(), nullptr); }),
              200u);
    EXPECT_EQ(errorCode([&] { created(p12); }), 200u);
}

TEST_F(CertificateFactoriesTest, DirectoryValuesNeverAskForAPassphrase) {
    REQUIRE_PEER("openssl");
    ZtPtr<FixedKeyListener> listener = listen(0, cvtest::kTestPkiPassphrase);
    // The listener would give the right passphrase, so the empty record shows that the option
    // stops PKCS#12 handling before any request. The result is an empty store, where a refused
    // passphrase gives null.
    ZtPtr<ZtCertificateStore> store =
        fromBytes(testPkiBytes("alice.p12"), ZT_CREATE_CERT_NO_PKCS12);
    ASSERT_TRUE(store);
    EXPECT_TRUE(all(store.get()).empty());
    EXPECT_TRUE(listener->asked.empty());
}

TEST_F(CertificateFactoriesTest, GarbageGivesAnEmptyStoreAndKeyRingsTheirKeys) {
    for (bool withReader : {false, true}) {
        SCOPED_TRACE(withReader);
        // Held by pointer so that only the second round installs a reader; it is removed again at
        // the end of that round.
        std::unique_ptr<cvtest::ScopedFakeKeyRingReader> reader;
        if (withReader) reader = std::make_unique<cvtest::ScopedFakeKeyRingReader>(session.get());
        // Random bytes, a PEM header with no end line, a DER header that announces 0xFFFF = 65535
        // bytes with none following, and a single zero byte. Each must give an empty store, with a
        // reader and without.
        for (const std::string& garbage :
             {cvtest::randomString(1000, 3), std::string("-----BEGIN CERTIFICATE-----\nAAAA\n"),
              std::string("\x30\x82\xFF\xFF", 4), std::string(1, '\0')}) {
            ZtPtr<ZtCertificateStore> store = created(garbage);
            ASSERT_TRUE(store);
            EXPECT_TRUE(all(store.get()).empty());
        }
    }
    // OpenPGP key bytes give their keys.
    cvtest::ScopedFakeKeyRingReader reader(session.get());
    ZtPtr<cvtest::FakePgpKey> a = cvtest::FakePgpKey::make("ka", 40),
                              b = cvtest::FakePgpKey::make("kb", 40);
    // Each fake key saves to 40 bytes, so two back to back make a ring of 80, with the second
    // starting at offset 40.
    std::string ring(80, '\0');
    a->save(ring.data(), 40, 0);
    b->save(ring.data() + 40, 40, 0);
    ZtPtr<ZtCertificateStore> keys = created(ring);
    ASSERT_EQ(all(keys.get()).size(), 2u);
    EXPECT_EQ(all(keys.get())[0]->getType(), 2u);
    // Empty input is an argument error, unlike the single zero byte above, which gives an empty
    // store.
    EXPECT_EQ(errorCode([&] { created(""); }), 104u);
    EXPECT_EQ(errorCode([&] {
                  ztCreateCertificate(nullptr, reinterpret_cast<const u8*>("x"), 1, nullptr, 0);
              }),
              104u);
    const u8 one = 1;
    // A second buffer with a pointer but length 0 is refused, while null with 0, as fromBytes
    // passes it, means there is none.
    EXPECT_EQ(errorCode([&] { CreateCertificate(session.get(), &one, 1, &one, 0, nullptr); }),
              104u);
}

TEST_F(CertificateFactoriesTest, FilesAndStoreKinds) {
    REQUIRE_PEER("openssl");
    cvtest::writeFile(tmp.file("chain.pem"), testPkiBytes("alice.pem") + testPkiBytes("inter.pem"));
    const ZtString path(tmp.file("chain.pem").c_str(), ZT_ALL, 0);
    // Kind 33 with a path reads the certificates from that file.
    ZtPtr<ZtCertificateStore> file = ztCreateCertificateStore(session.get(), 33, path.c_str());
    EXPECT_EQ(all(file.get()).size(), 2u);
    const ZtString missing(tmp.file("missing.pem").c_str(), ZT_ALL, 0);
    EXPECT_EQ(
        errorCode([&] { ztCreateCertificateFromFile(session.get(), missing.c_str(), nullptr); }),
        302u);
    EXPECT_EQ(errorCode([&] { ztCreateCertificateFromFile(session.get(), nullptr, nullptr); }),
              104u);
    // The second file is read and named in a passphrase request, its contents unused.
    cvtest::writeFile(tmp.file("alice.p12"), testPkiBytes("alice.p12"));
    cvtest::writeFile(tmp.file("second.bin"), "whatever");
    ZtPtr<FixedKeyListener> listener = listen(0, cvtest::kTestPkiPassphrase);
    const ZtString p12(tmp.file("alice.p12").c_str(), ZT_ALL, 0);
    const ZtString second(tmp.file("second.bin").c_str(), ZT_ALL, 0);
    ZtPtr<ZtCertificateStore> withKey =
        ztCreateCertificateFromFile(session.get(), p12.c_str(), second.c_str());
    ASSERT_EQ(listener->asked.size(), 1u);
    EXPECT_EQ(listener->asked[0], tmp.file("second.bin") + " 513 1 0");
    // The identity and the intermediate, the same as without a second file.
    EXPECT_EQ(all(withKey.get()).size(), 2u);

    EXPECT_EQ(errorCode([&] { ztCreateCertificateStore(nullptr, 2, nullptr); }), 104u);
    ZtPtr<ZtCertificateStore> mem = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    EXPECT_EQ(mem->getType(), 32u);
    // Bit 31 links the session's store of the kind.
    ZtPtr<ZtCertificateStore> linked =
        ztCreateCertificateMemStore(session.get(), nullptr, 0x80000002u);
    EXPECT_EQ(linked->getType(), 2u);
    EXPECT_EQ(errorCode([&] { linked->sizeMax(0); }), 1601u);
    // Compared by pointer: kind 2 and the name "addressbook" lead to one and the same store
    // object.
    EXPECT_EQ(ztCreateCertificateStore(session.get(), 2, nullptr).get(),
              ztCreateCertificateStore(session.get(), 0, L"addressbook").get());
}

TEST_F(CertificateFactoriesTest, FindStrictCheckAndNoExport) {
    REQUIRE_PEER("openssl");
    ZtPtr<ZtCertificateStore> store =
        fromBytes(testPkiBytes("alice.pem") + testPkiBytes("bob.pem") + testPkiBytes("plain.pem"));
    ZtPtr<ZtCertificate> bob = store->findBySubject(L"Bob Four Thousand", 0);
    ASSERT_TRUE(bob);
    EXPECT_EQ(ztFindCertificate(store.get(), bob.get(), 0), bob.get());
    ZtPtr<ZtCertificateStore> other = fromBytes(testPkiBytes("bob.der"));
    // A separate object read from the DER file, so finding it in the first store has to go by
    // content; the result is that store's own object, not the one passed in.
    ZtPtr<ZtCertificate> bobAgain = all(other.get())[0];
    EXPECT_EQ(ztFindCertificate(store.get(), bobAgain.get(), 0),
              bob.get());  // by issuer and serial
    ZtPtr<ZtCertificateStore> roots = fromBytes(testPkiBytes("root.der"));
    // Not finding a certificate gives null and is no error; a non-zero last argument or a null
    // store is one.
    EXPECT_EQ(ztFindCertificate(store.get(), all(roots.get())[0].get(), 0), nullptr);
    EXPECT_EQ(errorCode([&] { ztFindCertificate(store.get(), bob.get(), 1); }), 104u);
    EXPECT_EQ(errorCode([&] { ztFindCertificate(nullptr, bob.get(), 0); }), 104u);

    ZtPtr<ZtCertificate> plain = store->findBySubject(L"Plain No Usage", 0);
    ZtPtr<ZtCertificate> alice = store->findBySubject(L"Jürgen Müller", 0);
    struct Case {
        // Not owning: bob, alice and plain above keep these certificates alive through the loop.
        ZtCertificate* cert;
        // Option 0x2 keeps status bit 0x1 and option 0x4 keeps bit 0x2; without them the bits are
        // dropped. So 0x3 becomes 0x1 with 0x2, and 0x2 with 0x4. Option 0x1 turns on the usage
        // check: for bob 0x3 loses both low bits and gains 0x10, as the asked 0x80 is missing.
        u32 status, usage, options, result;
    } cases[] = {
        {bob.get(), 0x3, 0x80, 0x1, 0x10},     // keyEncipherment only: digitalSignature missing
        {alice.get(), 0x3, 0x80, 0x1, 0x0},    // has it
        {alice.get(), 0x13, 0xA0, 0x1, 0x10},  // both asked, both there: 0x10 stays as given
        {plain.get(), 0x13, 0x80, 0x1, 0x0},   // no key usage: 0x10 cleared
        {bob.get(), 0x13, 0x80, 0x6, 0x3},     // without 0x1 0x10 is cleared, 0x2 and 0x4 keep
        {bob.get(), 0x3, 0x80, 0x2, 0x1},     {bob.get(), 0x3, 0x80, 0x4, 0x2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ztCertificateStrictCheck(session.get(), c.cert, c.status, c.usage, c.options),
                  c.result)
            << std::hex << c.status << " " << c.usage << " " << c.options;
    EXPECT_EQ(errorCode([&] { ztCertificateStrictCheck(nullptr, bob.get(), 0, 0, 0); }), 104u);

    // Export is not offered, and touches nothing at the path.
    const ZtString target(tmp.file("out.p12").c_str(), ZT_ALL, 0);
    // The export functions return their code, so these calls need no errorCode. The path is tried
    // first with no file there, then with one whose content must survive.
    EXPECT_EQ(ztExportCertificatePKCS12(session.get(), bob.get(), target.c_str(), L"pw", 0), 104u);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("out.p12")));
    cvtest::writeFile(tmp.file("out.p12"), "keep me");
    EXPECT_EQ(ztExportCertificatePKCS12(session.get(), bob.get(), target.c_str(), L"pw", 0), 104u);
    EXPECT_EQ(cvtest::readFile(tmp.file("out.p12")), "keep me");
    EXPECT_EQ(ztExportCertificatePKCS12(nullptr, nullptr, nullptr, nullptr, 0), 104u);
    EXPECT_EQ(ztExportCertificatePKCS12Stream(session.get(), bob.get(), nullptr, L"pw", 0), 104u);
    EXPECT_EQ(errorCode([&] { ztCertificateGetIssuer(nullptr, 0, nullptr, nullptr, nullptr); }),
              104u);
}

}  // namespace
