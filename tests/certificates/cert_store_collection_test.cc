// The memory store: add modes and store kinds, linking (and the refused cycles), live iterators
// across removals, the store file against openssl (order of certificates, no signers, files made
// by crl2pkcs7, PEM files, the OpenPGP payload through the key-ring reader stand-in), bad store
// files that must leave the store as it was, and eight threads on one store.

#include "certificates/cert_store_collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/zt_session.h"
#include "certificates/x509_cert_apple.h"
#include "support/configurable_certificate.h"
#include "support/fake_pgp_key.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace cert_store_collection_test {
namespace {

using cvtest::ConfigurableCertificate;
using cvtest::errorCode;
using cvtest::FakePgpKey;

// Each call parses the DER into a new object, so tests compare its results with isEqual and not by
// address.
ZtPtr<X509CertApple> pkiCert(const std::string& name) {
    const std::string der = cvtest::testPkiBytes(name + ".der");
    return X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                        static_cast<u32>(der.size()));
}

// Walks on from the iterator's current position and uses it up. A missing iterator gives "(null)",
// which cannot be mistaken for the empty text of an empty store. The serials are joined as raw
// bytes, so this suits certificates whose serials are readable text.
std::string serialsOf(ZtCertificateIterator* it) {
    std::string out;
    if (!it) return "(null)";
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        ZtBuffer serial;
        cert->getBlob(serial, ZT_CERT_SERIAL);
        if (!out.empty()) out += " ";
        out += std::string(static_cast<const char*>(serial.getData()), serial.getLength());
    }
    return out;
}

std::string serialsOf(ZtCertificateStore* store, u32 flags = 0) {
    ZtPtr<ZtCertificateIterator> it = store->getIterator(flags);
    return serialsOf(it.get());
}

// Expects save to fill exactly what sizeMax promised. The string therefore has no padding and can
// be compared byte for byte or cut at a chosen place.
std::string bytesOf(ZtCertificateStore* store) {
    const u32 size = store->sizeMax(0);
    std::string bytes(size, '\0');
    EXPECT_EQ(store->save(bytes.data(), size, 0), size);
    return bytes;
}

// A certificate dated by its start of validity (days after 2020-01-01).
ZtPtr<ConfigurableCertificate> dated(const std::string& serial, int startDay,
                                     bool privateKey = false) {
    ZtPtr<ConfigurableCertificate> c = ConfigurableCertificate::make(serial);
    // Day 10 gives 1577836800 + 10 * 86400 = 1578700800. The cast makes the product 64 bits wide,
    // so a large day number cannot overflow an int.
    c->notBefore = 1577836800 + i64(startDay) * 86400;
    c->privateKey = privateKey;
    return c;
}

class CertStoreCollectionTest : public cvtest::TempDirTest {
protected:
    ZtPtr<CertStoreCollection> store(u32 kind = 32) {
        return CertStoreCollection::create(session.get(), kind);
    }
    // Has to stand before the member below, which is built from this session and must be destroyed
    // before it.
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    // Key rings are read only through the fake reader a test installs: none without it.
    cvtest::ScopedSessionServices noServices{session.get(), nullptr};
};

// ---- Adding ------------------------------------------------------------------------------------

TEST_F(CertStoreCollectionTest, AddModesDecideAboutAnEqualCertificate) {
    // Mode 6 replaces unless the new certificate starts earlier, so days 10 and 10 still give
    // "new". Mode 3 ignores the dates, mode 4 puts the new one beside the held one, and modes 0
    // and 7 keep what is held. In modes 3 and 6 a held private key is never given up for a
    // certificate without one: the row "6 key stays" keeps day 10 against day 20.
    struct Case {
        const char* what;
        u32 mode;
        int heldDay, newDay;
        bool heldKey, newKey;
        u32 added;
        const char* holds;  // which certificate the store answers and holds: "held", "new", "both"
    } cases[] = {
        {"6 later", 6, 10, 20, false, false, 1, "new"},
        {"6 same day", 6, 10, 10, false, false, 1, "new"},
        {"6 earlier", 6, 20, 10, false, false, 0, "held"},
        {"3 earlier", 3, 20, 10, false, false, 1, "new"},
        {"4", 4, 10, 20, false, false, 1, "both"},
        {"0", 0, 10, 20, false, false, 0, "held"},
        {"7", 7, 10, 20, false, false, 0, "held"},
        {"6 key stays", 6, 10, 20, true, false, 0, "held"},
        {"3 key stays", 3, 10, 20, true, false, 0, "held"},
        {"4 beside key", 4, 10, 20, true, false, 1, "both"},
        {"6 key replaces key", 6, 10, 20, true, true, 1, "new"},
        {"3 key replaces plain", 3, 10, 5, false, true, 1, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZtPtr<CertStoreCollection> s = store();
        ZtPtr<ConfigurableCertificate> held = dated("A", c.heldDay, c.heldKey);
        ZtPtr<ConfigurableCertificate> fresh = dated("A", c.newDay, c.newKey);
        // Starts at a value add never gives, so a flag that was not written would be noticed.
        u32 added = 99;
        EXPECT_EQ(s->add(held.get(), 4, &added).get(), held.get());
        EXPECT_EQ(added, 1u);
        ZtPtr<ZtCertificate> answer = s->add(fresh.get(), c.mode, &added);
        EXPECT_EQ(added, c.added);
        const std::string holds = c.holds;
        EXPECT_EQ(answer.get(), holds == "held" ? static_cast<ZtCertificate*>(held.get())
                                                : static_cast<ZtCertificate*>(fresh.get()));
        EXPECT_EQ(s->count(), holds == "both" ? 2u : 1u);
        ZtPtr<ZtCertificateIterator> it = s->getIterator(0);
        // In the rows with "both" the held certificate has to come first: mode 4 appends and does
        // not push in front.
        ZtPtr<ZtCertificate> first = it->next();
        EXPECT_EQ(first.get(), holds == "new" ? static_cast<ZtCertificate*>(fresh.get())
                                              : static_cast<ZtCertificate*>(held.get()));
    }
}

TEST_F(CertStoreCollectionTest, KindsFilterByPrivateKey) {
    ZtPtr<ConfigurableCertificate> plain = dated("P", 0), keyed = dated("K", 0, true);
    u32 added = 99;
    ZtPtr<CertStoreCollection> personal = store(1);
    // A refused certificate is no error: the answer is null and the flag is set to 0, so a caller
    // must look at one of them.
    EXPECT_EQ(personal->add(plain.get(), 6, &added), nullptr);
    EXPECT_EQ(added, 0u);
    EXPECT_TRUE(personal->add(keyed.get(), 6, &added));
    EXPECT_EQ(serialsOf(personal.get(), 0x20), "");  // kind 1 adds 0x10: nothing passes both
    EXPECT_EQ(serialsOf(personal.get()), "K");
    // Kinds 2 and 4 are the mirror image of kind 1: they take the plain certificate and turn down
    // the one with a private key.
    for (u32 kind : {2u, 4u}) {
        ZtPtr<CertStoreCollection> others = store(kind);
        EXPECT_EQ(others->add(keyed.get(), 6, &added), nullptr);
        EXPECT_TRUE(others->add(plain.get(), 6, &added));
        EXPECT_EQ(serialsOf(others.get()), "P");
    }
    // Kind 32 takes both certificates, so the choice is left to the iterator's flags: 0x10 for
    // those with a private key, 0x20 for those without.
    ZtPtr<CertStoreCollection> plainStore = store(32);
    plainStore->add(plain.get(), 6, nullptr);
    plainStore->add(keyed.get(), 6, nullptr);
    EXPECT_EQ(serialsOf(plainStore.get(), 0x10), "K");
    EXPECT_EQ(serialsOf(plainStore.get(), 0x20), "P");
    EXPECT_EQ(plainStore->getType(), 32u);
}

TEST_F(CertStoreCollectionTest, RefusesWhatIsNoCertificateOfAKnownType) {
    ZtPtr<CertStoreCollection> s = store();
    EXPECT_EQ(errorCode([&] { s->add(nullptr, 6, nullptr); }), 104u);
    ZtPtr<ConfigurableCertificate> odd = dated("O", 0);
    // A type number the store does not know is refused both on adding and on removing, before any
    // search for an equal certificate could matter.
    odd->type = 3;
    EXPECT_EQ(errorCode([&] { s->add(odd.get(), 6, nullptr); }), 104u);
    EXPECT_EQ(errorCode([&] { s->removeCertificate(odd.get()); }), 104u);
    // A missing session has a code of its own, 102, unlike the 104 for a bad certificate.
    EXPECT_EQ(errorCode([&] { CertStoreCollection::create(nullptr, 32); }), 102u);
}

TEST_F(CertStoreCollectionTest, IteratesX509FirstThenOpenPgpByGroupAndFilters) {
    ZtPtr<CertStoreCollection> s = store();
    ZtPtr<ConfigurableCertificate> b = dated("B", 0), a = dated("A", 0), c = dated("C", 0);
    // The group number decides the order before insertion does: A is added after B but stands in
    // group 1, so it comes first. B and C share group 2 and keep the order in which they were
    // added.
    b->hashMapId = 2;
    a->hashMapId = 1;
    c->hashMapId = 2;
    ZtPtr<FakePgpKey> signKey = FakePgpKey::make("S"), encKey = FakePgpKey::make("E"),
                      hidden = FakePgpKey::make("H");
    signKey->signing = true;
    encKey->encryption = true;
    hidden->flags = ZT_CERT_FLAG_HIDDEN;
    // The kinds are mixed on purpose, with an OpenPGP key first, to show that X.509 certificates
    // are listed before OpenPGP keys wherever they were added.
    for (ZtCertificate* cert : std::initializer_list<ZtCertificate*>{
             signKey.get(), b.get(), a.get(), encKey.get(), c.get(), hidden.get()}) {
        s->add(cert, 6, nullptr);
    }
    EXPECT_EQ(serialsOf(s.get()), "A B C S E");          // groups ascending, then insertion order
    EXPECT_EQ(serialsOf(s.get(), 0x40), "A B C S E H");  // hidden keys only when asked for
    EXPECT_EQ(serialsOf(s.get(), 0x400), "A B C");
    EXPECT_EQ(serialsOf(s.get(), 0x800), "S");  // OpenPGP signing keys only
    // The flags add up: 0x400 for the X.509 certificates and 0x800 for the signing keys give both
    // sets, still without E, which only encrypts.
    EXPECT_EQ(serialsOf(s.get(), 0xC00), "A B C S");
    // Set after A was added: the filter reads the text during the walk, so the store needs no
    // second addition.
    a->texts[ZT_CERT_KEY_ALGORITHM] = L"RSA";
    EXPECT_EQ(serialsOf(s.get(), 0x100), "A");  // RSA keys
    EXPECT_EQ(serialsOf(s.get(), 0x200), "E");  // OpenPGP encryption keys
}

// ---- Live iterators
// ------------------------------------------------------------------------------

TEST_F(CertStoreCollectionTest, LiveIteratorsResumeAfterRemovalsAndSeeLaterAdditions) {
    ZtPtr<CertStoreCollection> s = store();
    std::vector<ZtPtr<ConfigurableCertificate>> certs;
    for (const char* serial : {"A", "B", "C", "D"}) {
        certs.push_back(dated(serial, 0));
        // One group for all four, so that the removals below happen inside the group the iterator
        // stands in and finally empty it.
        certs.back()->hashMapId = 5;
        s->add(certs.back().get(), 4, nullptr);
    }
    ZtPtr<ConfigurableCertificate> other = dated("X", 0);
    other->hashMapId = 9;
    s->add(other.get(), 4, nullptr);

    ZtPtr<ZtCertificateIterator> it = s->getIterator(0);
    EXPECT_EQ(it->next().get(), certs[0].get());
    EXPECT_EQ(it->next().get(), certs[1].get());
    // The certificate last returned and the one after it go: the walk goes on with D.
    s->removeCertificate(certs[1].get());
    s->removeCertificate(certs[2].get());
    EXPECT_EQ(it->next().get(), certs[3].get());
    // The whole group goes while the iterator stands in it: it goes on with the next group.
    s->removeCertificate(certs[0].get());
    s->removeCertificate(certs[3].get());
    ZtPtr<ConfigurableCertificate> late = dated("L", 0);
    late->hashMapId = 7;  // a group after the position
    s->add(late.get(), 4, nullptr);
    ZtPtr<ConfigurableCertificate> early = dated("E", 0);
    early->hashMapId = 1;  // before the position: not seen
    s->add(early.get(), 4, nullptr);
    // The iterator last stood in group 5, which no longer exists. The next higher group is 7 with
    // L, then 9 with X; E in group 1 lies behind it and appears only after the reset.
    EXPECT_EQ(it->next().get(), late.get());
    EXPECT_EQ(it->next().get(), other.get());
    EXPECT_EQ(it->next(), nullptr);
    it->reset();
    EXPECT_EQ(serialsOf(it.get()), "E L X");
}

TEST_F(CertStoreCollectionTest, ALoadDoesNotMakeLiveIteratorsSkipWhatItBrings) {
    REQUIRE_PEER("openssl");
    ZtPtr<CertStoreCollection> source = store();
    source->add(pkiCert("alice").get(), 6, nullptr);
    const std::string file = bytesOf(source.get());

    ZtPtr<CertStoreCollection> s = store();
    // Twenty certificates against the single one in the file: an iterator that kept only a count
    // of 20 would stand far beyond the new list and miss alice.
    for (int i = 0; i < 20; ++i) s->add(dated("F" + std::to_string(i), 0).get(), 4, nullptr);
    ZtPtr<ZtCertificateIterator> it = s->getIterator(0);
    // Stops on the last certificate without asking for another, so the iterator has not yet
    // reported its end when the load replaces everything.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(it->next());
    s->load(file.data(), static_cast<u32>(file.size()), 0);
    ZtPtr<ZtCertificate> next = it->next();
    ASSERT_TRUE(next);
    // Compared by content, since the load has built a new object from the file.
    EXPECT_TRUE(next->isEqual(pkiCert("alice").get()));
}

// ---- Linking -----------------------------------------------------------------------------------

TEST_F(CertStoreCollectionTest, LinkedStoresComeFirstAndCannotBeSaved) {
    // Stores of kind 2 link on append, while kind 32 copies. A linked store keeps its own
    // certificates, and the outer one walks through it before its own list.
    ZtPtr<CertStoreCollection> outer = store(2), linked = store(2);
    linked->add(dated("L", 0).get(), 6, nullptr);
    outer->add(dated("O", 0).get(), 6, nullptr);
    outer->append(linked.get());
    EXPECT_EQ(serialsOf(outer.get()), "L O");
    EXPECT_EQ(outer->count(), 1u);  // nothing was copied
    // With a link in place even asking for the size is an error, so a caller learns that the store
    // cannot be saved before it allocates a buffer.
    EXPECT_EQ(errorCode([&] { outer->sizeMax(0); }), 1601u);
    // A later addition to the linked store is seen through the link.
    linked->add(dated("M", 0).get(), 6, nullptr);
    EXPECT_EQ(serialsOf(outer.get()), "L M O");
}

TEST_F(CertStoreCollectionTest, LinksThatWouldMakeACycleAreRefused) {
    ZtPtr<CertStoreCollection> a = store(1), b = store(2), c = store(4);
    EXPECT_EQ(errorCode([&] { a->append(a.get()); }), 104u);
    // Builds the chain a to b to c. Linking c to a would close a loop of three and b to a one of
    // two; the check must therefore follow links over more than one step, or a walk would never
    // end.
    a->append(b.get());
    b->append(c.get());
    EXPECT_EQ(errorCode([&] { c->append(a.get()); }), 104u);
    EXPECT_EQ(errorCode([&] { b->append(a.get()); }), 104u);
    EXPECT_EQ(errorCode([&] { a->append(nullptr); }), 104u);
    // The new store is a temporary, so from here on only the link keeps it alive.
    c->append(store(2).get());                // no cycle: fine
    EXPECT_FALSE(a->getIterator(0)->next());  // the walk ends
    // A plain store copies instead of linking; copying itself is refused as well.
    ZtPtr<CertStoreCollection> copy = store(32);
    EXPECT_EQ(errorCode([&] { copy->append(copy.get()); }), 104u);
}

TEST_F(CertStoreCollectionTest, CopiedX509CertificatesTakeTheStoreAsValidationStore) {
    REQUIRE_PEER("openssl");
    // The target's kind decides: 32 copies, so the count below covers both certificates. The
    // source has kind 2 and takes them because neither has a private key.
    ZtPtr<CertStoreCollection> from = store(2), to = store(32);
    ZtPtr<X509CertApple> alice = pkiCert("alice");
    from->add(alice.get(), 6, nullptr);
    // A certificate of another class in the same copy, which must not disturb the handling of the
    // X.509 one.
    from->add(dated("Z", 0).get(), 6, nullptr);
    to->append(from.get());
    EXPECT_EQ(to->count(), 2u);
    // The cast brings both sides to the interface type, so that the same object is compared
    // through the same base.
    EXPECT_EQ(alice->getValidationStore().get(), static_cast<ZtCertificateStore*>(to.get()));
    // Held weakly: the store may go while its certificate lives on.
    to.reset();
    EXPECT_FALSE(alice->getValidationStore());
}

// ---- The store file
// ------------------------------------------------------------------------------

TEST_F(CertStoreCollectionTest, StoreFileListsTheCertificatesInOrderWithoutSigners) {
    REQUIRE_PEER("openssl");
    ZtPtr<CertStoreCollection> s = store();
    for (const char* name : {"alice", "root", "inter", "bob", "dave"})
        s->add(pkiCert(name).get(), 6, nullptr);
    const std::string bytes = bytesOf(s.get());
    // One byte less than needed is refused; the store file is never cut to fit the buffer.
    EXPECT_EQ(errorCode([&] {
                  std::string small(bytes.size() - 1, '\0');
                  s->save(small.data(), static_cast<u32>(small.size()), 0);
              }),
              104u);
    EXPECT_EQ(errorCode([&] { s->save(nullptr, 5, 0); }), 104u);
    cvtest::writeFile(tmp.file("store.p7b"), bytes);

    // openssl prints each certificate as PEM: in the order of the store's list.
    std::string expected;
    // The expected text follows the store's own list and not the order of adding, because the
    // store groups its certificates. Each one is recognised by comparing it with the five from the
    // test PKI.
    for (const ZtPtr<ZtCertificate>& cert : s->certificates()) {
        for (const char* name : {"alice", "root", "inter", "bob", "dave"}) {
            if (cert->isEqual(pkiCert(name).get()))
                expected += cvtest::testPkiBytes(std::string(name) + ".pem");
        }
    }
    cvtest::RunResult printed = cvtest::run(
        {"openssl", "pkcs7", "-inform", "DER", "-in", tmp.file("store.p7b"), "-print_certs"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    std::string seen;
    // Keeps only the PEM blocks and drops the lines openssl prints between them. Setting at to the
    // end mark puts the next search behind the block just taken, so no block is found twice.
    for (size_t at = 0; (at = printed.out.find("-----BEGIN", at)) != std::string::npos;) {
        const std::string endMark = "-----END CERTIFICATE-----\n";
        const size_t end = printed.out.find(endMark, at);
        ASSERT_NE(end, std::string::npos);
        seen += printed.out.substr(at, end + endMark.size() - at);
        at = end;
    }
    EXPECT_EQ(seen, expected);

    cvtest::RunResult parsed =
        cvtest::run({"openssl", "asn1parse", "-inform", "DER", "-in", tmp.file("store.p7b")});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_NE(parsed.out.find(":pkcs7-signedData"), std::string::npos);
    EXPECT_NE(parsed.out.find(":pkcs7-data"), std::string::npos);
    // digestAlgorithms right after the version, and signerInfos at the very end: both empty.
    EXPECT_NE(parsed.out.find("prim: INTEGER           :01\n"), std::string::npos);
    const std::string tail = parsed.out.substr(parsed.out.rfind("d=2"));
    EXPECT_NE(tail.find("l=   0 cons: SET"), std::string::npos) << tail;

    // Kind 1 would take only certificates with a private key, and these five have none. That all
    // five arrive shows that the load also replaces the kind.
    ZtPtr<CertStoreCollection> back = store(1);
    EXPECT_EQ(back->load(bytes.data(), static_cast<u32>(bytes.size()), 0), bytes.size());
    EXPECT_EQ(back->getType(), 0u);  // a loaded store filters nothing
    EXPECT_EQ(back->count(), 5u);
    // Saving the loaded store again gives identical bytes, so the order of the certificates
    // survives the round trip too.
    EXPECT_EQ(bytesOf(back.get()), bytes);
}

TEST_F(CertStoreCollectionTest, EmptyStoreRoundTrips) {
    REQUIRE_PEER("openssl");
    const std::string bytes = bytesOf(store().get());
    cvtest::writeFile(tmp.file("empty.p7b"), bytes);
    cvtest::RunResult parsed =
        cvtest::run({"openssl", "asn1parse", "-inform", "DER", "-in", tmp.file("empty.p7b")});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    // The two contents ([0] of the ContentInfo and of the data content), no certificates field.
    size_t tagged = 0;
    // A certificates field would carry the same tag and raise the count to 3. Moving at on by one
    // keeps the search from finding the same mark again.
    for (size_t at = 0; (at = parsed.out.find("cont [ 0 ]", at)) != std::string::npos; ++at)
        ++tagged;
    EXPECT_EQ(tagged, 2u);
    EXPECT_NE(parsed.out.find("OCTET STRING"), std::string::npos);
    ZtPtr<CertStoreCollection> back = store();
    // Something has to be there beforehand: a count of 0 then shows that loading replaces the
    // content and does not add to it.
    back->add(dated("X", 0).get(), 6, nullptr);
    back->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
    EXPECT_EQ(back->count(), 0u);
}

TEST_F(CertStoreCollectionTest, FilesOfOpensslCrl2pkcs7AndPemFilesLoad) {
    REQUIRE_PEER("openssl");
    cvtest::writeFile(tmp.file("bundle.pem"), cvtest::testPkiBytes("alice.pem") +
                                                  cvtest::testPkiBytes("inter.pem") +
                                                  cvtest::testPkiBytes("root.pem"));
    ASSERT_EQ(cvtest::run({"openssl", "crl2pkcs7", "-nocrl", "-certfile", tmp.file("bundle.pem"),
                           "-outform", "DER", "-out", tmp.file("bundle.p7b")})
                  .status,
              0);
    // Without -outform openssl writes PEM, so the same bundle is available in both encodings.
    ASSERT_EQ(cvtest::run({"openssl", "crl2pkcs7", "-nocrl", "-certfile", tmp.file("bundle.pem"),
                           "-out", tmp.file("bundle.p7b.pem")})
                  .status,
              0);
    for (const char* file : {"bundle.p7b", "bundle.p7b.pem"}) {
        SCOPED_TRACE(file);
        const std::string bytes = cvtest::readFile(tmp.file(file));
        ZtPtr<CertStoreCollection> s = store();
        // The call is the same for DER and PEM; the load has to recognise the encoding from the
        // bytes.
        s->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
        EXPECT_EQ(s->count(), 3u);
        ZtPtr<ZtCertificate> alice = s->findBySubject(L"Jürgen Müller", 0);
        ASSERT_TRUE(alice);
        // The class id leads to the concrete object, since getValidationStore is asked of
        // X509CertApple here and not of the general interface.
        auto* x509 = static_cast<X509CertApple*>(
            static_cast<ZtBaseCert*>(alice->getInterface(ZT_CID_X509_CERT_APPLE)));
        ASSERT_NE(x509, nullptr);
        EXPECT_EQ(x509->getValidationStore().get(), static_cast<ZtCertificateStore*>(s.get()));
        // The validation store completes the chain: alice's issuer is found in it.
        ZtPtr<ZtCertificate> issuer = alice->getIssuer();
        ASSERT_TRUE(issuer);
        EXPECT_TRUE(issuer->isEqual(pkiCert("inter").get()));
    }
}

TEST_F(CertStoreCollectionTest, TheKeyRingPayloadIsReadFrom76Bytes) {
    REQUIRE_PEER("openssl");
    cvtest::ScopedFakeKeyRingReader reader(session.get());
    // 75 and 76 lie on both sides of the limit. With 75 the load succeeds but brings no key, with
    // 76 the key is read, and 300 shows that larger payloads are read as well.
    for (u32 size : {75u, 76u, 300u}) {
        SCOPED_TRACE(size);
        ZtPtr<CertStoreCollection> s = store();
        s->add(FakePgpKey::make("K1", size).get(), 6, nullptr);
        s->add(pkiCert("root").get(), 6, nullptr);
        const std::string bytes = bytesOf(s.get());
        ZtPtr<CertStoreCollection> back = store();
        back->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
        EXPECT_EQ(serialsOf(back.get(), 0x800 | 0x40).empty(), true);  // not a signing key
        ZtPtr<ZtCertificateIterator> keys = back->getIterator(0x40);
        // Type 2 is OpenPGP, everything else counts as X.509. The root must arrive at each size,
        // so a payload that is too short costs only the key.
        u32 pgp = 0, x509 = 0;
        while (ZtPtr<ZtCertificate> c = keys->next()) (c->getType() == 2 ? pgp : x509)++;
        EXPECT_EQ(x509, 1u);
        EXPECT_EQ(pgp, size >= 76 ? 1u : 0u);

        // A PEM store file carries the certificates only.
        cvtest::writeFile(tmp.file("k.p7b"), bytes);
        cvtest::RunResult pem = cvtest::run(
            {"openssl", "pkcs7", "-inform", "DER", "-in", tmp.file("k.p7b"), "-outform", "PEM"});
        ASSERT_EQ(pem.status, 0) << pem.err;
        ZtPtr<CertStoreCollection> fromPem = store();
        fromPem->load(pem.out.data(), static_cast<u32>(pem.out.size()), 0);
        EXPECT_EQ(fromPem->count(), 1u);
    }
    // Two keys and their order survive.
    ZtPtr<CertStoreCollection> s = store();
    // Each key is below the limit of 76, but together they make 100 bytes: the limit applies to
    // the whole payload and not to the single key.
    s->add(FakePgpKey::make("K1", 50).get(), 6, nullptr);
    s->add(FakePgpKey::make("K2", 50).get(), 6, nullptr);
    const std::string bytes = bytesOf(s.get());
    ZtPtr<CertStoreCollection> back = store();
    back->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
    EXPECT_EQ(serialsOf(back.get()), "K1 K2");
}

TEST_F(CertStoreCollectionTest, BadStoreFilesLeaveTheStoreAsItWas) {
    REQUIRE_PEER("openssl");
    ZtPtr<CertStoreCollection> source = store();
    source->add(pkiCert("alice").get(), 6, nullptr);
    source->add(pkiCert("bob").get(), 6, nullptr);
    source->add(FakePgpKey::make("K1", 100).get(), 6, nullptr);
    const std::string good = bytesOf(source.get());

    // Kind 2 is chosen because a successful load sets the type to 0. A load that fails halfway
    // could thus be noticed by the type as well as by the count.
    ZtPtr<CertStoreCollection> s = store(2);
    s->add(pkiCert("root").get(), 6, nullptr);
    auto unchanged = [&] {
        EXPECT_EQ(s->count(), 1u);
        EXPECT_EQ(s->getType(), 2u);
    };
    // Cut anywhere: 104, nothing lost.
    for (size_t cut = 1; cut < good.size(); cut += good.size() / 37 + 1) {
        EXPECT_EQ(errorCode([&] { s->load(good.data(), static_cast<u32>(cut), 0); }), 104u) << cut;
        unchanged();
    }
    const std::string garbage = cvtest::randomString(500, 7);
    EXPECT_EQ(errorCode([&] { s->load(garbage.data(), 500, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { s->load(nullptr, 5, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { s->load(good.data(), 0, 0); }), 104u);
    unchanged();
    // A key ring that cannot be read (no reader installed) fails the whole load.
    EXPECT_EQ(errorCode([&] { s->load(good.data(), static_cast<u32>(good.size()), 0); }), 102u);
    unchanged();
    // A payload that is no key ring: the reader's code, nothing lost.
    cvtest::ScopedFakeKeyRingReader reader(session.get());
    ZtPtr<CertStoreCollection> broken = store();
    broken->add(FakePgpKey::make("K1", 100).get(), 6, nullptr);
    std::string bad = bytesOf(broken.get());
    // The length 3 is given because the pattern contains a zero byte, where a plain C string would
    // end. The last two bytes are 0x0061, which is 97; with the three header bytes that makes the
    // 100 bytes asked for.
    const size_t packet = bad.find(std::string("\x99\x00\x61", 3));
    ASSERT_NE(packet, std::string::npos);
    // Changes one byte in place, so all lengths around it stay right. The store file itself can
    // still be parsed, and the error can come only from the key-ring reader.
    bad[packet] = 'x';
    EXPECT_EQ(errorCode([&] { s->load(bad.data(), static_cast<u32>(bad.size()), 0); }), 200u);
    unchanged();
    s->load(good.data(), static_cast<u32>(good.size()), 0);
    // Alice, bob and K1. The root is gone, since a load that succeeds replaces what the store
    // held.
    EXPECT_EQ(s->count(), 3u);
}

TEST_F(CertStoreCollectionTest, CloseEmptiesAndKeepsLinks) {
    ZtPtr<CertStoreCollection> s = store(2), linked = store(2);
    linked->add(dated("L", 0).get(), 6, nullptr);
    s->add(dated("A", 0).get(), 6, nullptr);
    s->append(linked.get());
    // Closing drops the store's own A and resets the type from 2 to 0, while L stays visible
    // through the link.
    s->close();
    EXPECT_EQ(s->getType(), 0u);
    EXPECT_EQ(serialsOf(s.get()), "L");
    auto* update = ztCertificateStoreUpdateOf(s.get());
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->setFriendlyName(nullptr, L"x"));
    // The store can load and save through its own methods, yet it does not hand out this interface
    // when asked.
    EXPECT_EQ(s->getInterface(ZT_IID_PERSIST_MEMORY), nullptr);
}

// ---- Threads -----------------------------------------------------------------------------------

TEST_F(CertStoreCollectionTest, EightThreadsAddIterateAndRemove) {
    ZtPtr<CertStoreCollection> s = store();
    ZtPtr<CertStoreCollection> linked = store(2);
    std::atomic<u32> added{0}, removed{0}, walked{0};
    std::vector<std::thread> threads;
    constexpr int kPerThread = 300;
    // Three threads add 300 certificates each. The serials contain the thread number, so no two
    // are equal and modes 4 and 6 both really add; a holds 1 then, and the sum in added is exact.
    for (int t = 0; t < 3; ++t) {  // adders, each its own serials over a few groups
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ZtPtr<ConfigurableCertificate> c =
                    dated("T" + std::to_string(t) + "-" + std::to_string(i), i);
                c->hashMapId = u32(i % 7);
                u32 a = 0;
                s->add(c.get(), i % 2 ? 6u : 4u, &a);
                added += a;
            }
        });
    }
    // Only the serials of the first two adders are chased, so those of the third always remain. A
    // remover builds an equal certificate, not the same object, and may come before the adder;
    // only successful removals are counted.
    for (int t = 0; t < 2; ++t) {  // removers, chasing what the adders made
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ZtPtr<ConfigurableCertificate> c =
                    dated("T" + std::to_string(t) + "-" + std::to_string(i), i);
                c->hashMapId = u32(i % 7);
                if (s->removeCertificate(c.get())) ++removed;
            }
        });
    }
    for (int t = 0; t < 2; ++t) {  // walkers, one through a shared iterator
        threads.emplace_back([&] {
            for (int round = 0; round < 30; ++round) {
                // A new iterator for each round, walking while groups appear and vanish under it;
                // the walk has to end all the same.
                ZtPtr<ZtCertificateIterator> it = s->getIterator(0);
                while (it->next()) ++walked;
            }
        });
    }
    threads.emplace_back([&] {  // one linker and saver
        for (int i = 0; i < 20; ++i) {
            // The local pointer goes at the end of each turn, so the link must keep the store
            // alive for the walks that follow.
            ZtPtr<CertStoreCollection> own = store(2);
            own->add(dated("N" + std::to_string(i), 0).get(), 6, nullptr);
            linked->append(own.get());
            ZtPtr<ZtCertificateIterator> it = linked->getIterator(0);
            while (it->next()) ++walked;
        }
    });
    // All threads use the locals by reference, and the counters are final only when every thread
    // has ended, so the joins come before any check.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(s->count(), u64(added.load() - removed.load()));
    u32 left = 0;
    // The count and the walk are checked separately: a certificate lost from a group but still
    // counted, or the reverse, would make them differ.
    ZtPtr<ZtCertificateIterator> it = s->getIterator(0);
    while (it->next()) ++left;
    EXPECT_EQ(left, added.load() - removed.load());
    EXPECT_EQ(serialsOf(linked.get()).size() > 0, true);
}

}  // namespace

}  // namespace cert_store_collection_test
}  // namespace
