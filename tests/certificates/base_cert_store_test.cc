// The store base: trust score, best-certificate choice, criteria (text or DER names, key ids,
// e-mail addresses), the iterator filter, and the searches by subject, key id, public-key hash
// and issuer with serial, over a memory store of configurable certificates and over the test PKI.

#include "certificates/base_cert_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_session.h"
#include "certificates/cert_store_collection.h"
#include "certificates/x509_cert_apple.h"
#include "support/configurable_certificate.h"
#include "support/fake_pgp_key.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace base_cert_store_test {
namespace {

using cvtest::ConfigurableCertificate;
using cvtest::errorCode;
using cvtest::FakePgpKey;
using Select = ZtCertificateStore::ZtSelect;

// In seconds, the unit of getStdTime64; validity in these tests is given in whole days around the
// current time.
constexpr i64 kDay = 86400;

i64 now() { return ZtDate::currentTime().getStdTime64(); }

// Both bounds are day offsets from the current time, negative for the past: (-10, 200) is valid
// today, (-400, -10) expired ten days ago and (10, 900) starts in ten days. Offsets other than 0
// are at least a day, so no verdict changes while a test runs.
ZtPtr<ConfigurableCertificate> cert(const std::string& serial, i64 fromDays, i64 toDays,
                                    bool encryption = false, bool signing = false, u32 status = 0) {
    ZtPtr<ConfigurableCertificate> c = ConfigurableCertificate::make(serial);
    c->notBefore = now() + fromDays * kDay;
    c->notAfter = now() + toDays * kDay;
    c->encryption = encryption;
    c->signing = signing;
    c->status = status;
    return c;
}

// Certificates are told apart by serial so that expectations can compare plain strings; a search
// without a result reads as "null" instead of being dereferenced.
std::string serialOf(const ZtPtr<ZtCertificate>& c) {
    if (!c) return "null";
    ZtBuffer serial;
    c->getBlob(serial, ZT_CERT_SERIAL);
    return std::string(static_cast<const char*>(serial.getData()), serial.getLength());
}

// Runs the iterator to its end, so a caller who wants the certificates again must ask for a new
// one. "null" stands for no iterator at all, the empty string for one that holds no certificates.
std::string serialsOf(ZtCertificateIterator* it) {
    if (!it) return "null";
    std::string out;
    while (ZtPtr<ZtCertificate> c = it->next()) out += (out.empty() ? "" : " ") + serialOf(c);
    return out;
}

// Parses the file again on each call, so two results for one name are compared with isEqual, not
// by pointer.
ZtPtr<X509CertApple> pkiCert(const std::string& name) {
    const std::string der = cvtest::testPkiBytes(name + ".der");
    return X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                        static_cast<u32>(der.size()));
}

// The score is a sum over status bits: 0x28 is 0x8 (10000) plus 0x20 (100), 0x84 is 0x4 and 0x80
// at 1000 each, 0xFF00 is eight bits at 100. Bits 0x1 and 0x2 count only when sel asks for them:
// 0x1 adds 100 under 0x20000, taking 0x21 from 100 to 200, and 0x2 adds 10 under 0x40000, taking
// 0x12 from 10 to 20.
TEST(BaseCertStore, TrustScores) {
    struct Case {
        u32 status, sel, score;
    } cases[] = {
        {0x21, 0x20000, 200}, {0x21, 0, 100},      {0x12, 0x40000, 20}, {0x12, 0, 10},
        {0x0, 0, 0},          {0x8, 0, 10000},     {0x28, 0, 10100},    {0x4, 0, 1000},
        {0x84, 0, 2000},      {0x100, 0, 100},     {0x40, 0, 10},       {0x1000000, 0, 10},
        {0x20000, 0, 10},     {0x3, 0x60000, 110}, {0xFF00, 0, 800},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseCertStore::calcTrustScore(c.status, c.sel), c.score)
            << std::hex << c.status << " " << c.sel;
}

// The low digit of sel is the mode; 0x10100 asks for encryption, 0x10200 for signing, 0x10300 for
// both. Modes 1 to 4 go by position in the list and 5 and 6 by the end of validity, so both the
// order and the dates below matter.
TEST(BaseCertStore, BestCertificateByMode) {
    // expired (encryption, ends earliest), valid signing-only, valid encryption, not yet valid.
    ZtCertificateList certs = {cert("expired", -400, -10, true),
                               cert("sign", -10, 300, false, true), cert("enc", -10, 200, true),
                               cert("future", 10, 900, true)};
    auto pick = [&](u32 sel) { return serialOf(ztSelectBestCert(certs, sel)); };
    EXPECT_EQ(pick(1), "expired");  // the first, even expired
    EXPECT_EQ(pick(2), "sign");     // the first valid
    EXPECT_EQ(pick(3), "future");   // the last
    EXPECT_EQ(pick(4), "enc");      // the last valid
    EXPECT_EQ(pick(5), "future");   // no usage asked: the latest end
    // Of the two valid ones, "sign" ends on day 300 and "enc" on day 200; "future" ends on day 900
    // but has not begun.
    EXPECT_EQ(pick(6), "sign");     // a valid one is never given up for an invalid one
    EXPECT_EQ(pick(5 | 0x10100), "future");
    // "sign" would win on dates, 300 days against 200, but it cannot encrypt.
    EXPECT_EQ(pick(6 | 0x10100), "enc");  // usage first among the valid ones
    EXPECT_EQ(pick(6 | 0x10200), "sign");
    EXPECT_EQ(pick(6 | 0x10300), "sign");  // no usage match at all: validity, then the end
    // Mode 2 with nothing valid: the last.
    ZtCertificateList old = {cert("a", -400, -10), cert("b", -300, -20)};
    // "b" ends ten days before "a", so this fallback goes by position and not by date.
    EXPECT_EQ(serialOf(ztSelectBestCert(old, 2)), "b");
    // Mode 4 falls back the other way, to the first of the list.
    EXPECT_EQ(serialOf(ztSelectBestCert(old, 4)), "a");
    // An empty list is an ordinary miss, while a null entry raises 102, even behind a valid
    // certificate.
    EXPECT_EQ(ztSelectBestCert({}, 6), nullptr);
    ZtCertificateList withNull = {cert("a", 0, 1), nullptr};
    EXPECT_EQ(errorCode([&] { ztSelectBestCert(withNull, 6); }), 102u);
}

// Mode 0 takes the lowest score but refuses 1000 and above. These three score 10100, 1000 and
// 1000, so there is no answer although each is within its dates and can encrypt.
TEST(BaseCertStore, TrustScoreModeNeverTakesScoresOfAThousand) {
    ZtCertificateList bad = {cert("eval", -1, 9, true, false, 0x28),
                             cert("four", -1, 9, true, false, 0x4),
                             cert("eighty", -1, 9, true, false, 0x80)};
    EXPECT_EQ(ztSelectBestCert(bad, 0), nullptr);
    // With sel 0 "untrusted" scores 100 for its 0x20 and the other three score 0, since 0x1 is not
    // counted without 0x20000. The end on day 50 breaks the tie.
    ZtCertificateList mixed = {
        cert("untrusted", -1, 9, true, false, 0x20), cert("expired", -9, -1, true, false, 0x1),
        cert("good-short", -1, 5, false, true, 0), cert("good-long", -1, 50, false, true, 0)};
    EXPECT_EQ(serialOf(ztSelectBestCert(mixed, 0)), "good-long");  // equal scores: later end
    // Asking for encryption adds 1 to the signing keys: the expired encryption key (0) wins.
    EXPECT_EQ(serialOf(ztSelectBestCert(mixed, 0x10100)), "expired");
    // Counting validity puts the expired one at 100: then the signing keys (1) win.
    EXPECT_EQ(serialOf(ztSelectBestCert(mixed, 0x30100)), "good-long");
}

// For kinds 0x10000 and 0x20000 the data counts as DER when its header accounts for exactly the
// given length: der has 2 header bytes and 3 of content, 5 in all. Other kinds are fixed: 0x10001,
// 0x20010 and 0xC0000 are text even with DER bytes, 0x30000 is not text even with a wide string.
TEST(BaseCertStore, CriteriaAsTextOrBytes) {
    const u8 der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    std::vector<u8> longDer(2 + 2 + 200, 0);
    longDer[0] = 0x30;
    longDer[1] = 0x81;
    longDer[2] = 202;
    longDer[3] = 0x04;  // whatever follows
    // DER demands the shortest length form and 3 fits in a single byte, so this is text although 3
    // + 3 matches the 6 bytes given.
    std::vector<u8> notMinimal = {0x30, 0x81, 0x03, 0x02, 0x01, 0x05};
    // The header announces 2 + 3 = 5 bytes, one fewer than the 6 given.
    std::vector<u8> trailing = {0x30, 0x03, 0x02, 0x01, 0x05, 0x00};
    // L'0' is 0x30, so on a little-endian machine the bytes start 0x30 0x00, which reads as an
    // empty SEQUENCE of 2 bytes. The given length of 16 contradicts that, and the string stays
    // text.
    const wchar_t text[] = L"0abc";
    struct Case {
        u32 kind;
        const void* data;
        u32 length;
        bool asText;
    } cases[] = {
        {0x10000, der, sizeof(der), false},
        {0x20000, der, sizeof(der), false},
        {0x10000, longDer.data(), 205, false},
        {0x10000, notMinimal.data(), 6, true},
        {0x10000, trailing.data(), 6, true},
        {0x10000, text, 16, true},  // wide text: its first byte is not 0x30
        {0x10000, der, 3, true},    // below 4 bytes
        {0x10001, der, sizeof(der), true},
        {0x20010, der, sizeof(der), true},
        {0xC0000, der, sizeof(der), true},
        {0x30000, text, 16, false},
        {0x60000, der, sizeof(der), false},
        {0x10000, nullptr, 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseCertStore::shouldCompareAsText(Select{c.kind, c.length, c.data}), c.asText)
            << std::hex << c.kind << " " << c.length;
}

// Criterion lengths are in bytes and a wchar_t takes 4 here, so "Alice" is 20 and 16 leaves
// "Alic". Values must match as a whole; a prefix such as serial "S" for "S1" does not.
TEST(BaseCertStore, CompareDataByKind) {
    ZtPtr<ConfigurableCertificate> c = ConfigurableCertificate::make("S1");
    c->texts[ZT_CERT_EMAIL] = L"Alice@Example.com";
    c->texts[ZT_CERT_SUBJECT_CN] = L"Alice";
    c->blobs[ZT_CERT_PGP_KEY_ID] = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    const wchar_t email[] = L"alice@example.COM";
    const wchar_t cnExact[] = L"Alice";
    const wchar_t cnCase[] = L"alice";
    // Eight characters and the closing 0 make 36 bytes, but the comparison ends at the first 0,
    // after "Alice".
    const wchar_t cnPadded[] = L"Alice\0zz";  // ends early at its 0
    const u8 keyId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Also matches ZT_CERT_PGP_KEY_ID2, which this test never sets on the certificate.
    const u8 zeros[8] = {};
    const u8 otherId[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    struct Case {
        u32 kind;
        const void* data;
        u32 length;
        bool match;
    } cases[] = {
        {ZT_CERT_EMAIL, email, sizeof(email) - 4, true},  // e-mail: letter case ignored
        {ZT_CERT_SUBJECT_CN, cnExact, 20, true},
        {ZT_CERT_SUBJECT_CN, cnCase, 20, false},  // names: exact
        {ZT_CERT_SUBJECT_CN, cnPadded, sizeof(cnPadded), true},
        {ZT_CERT_SUBJECT_CN, cnExact, 16, false},  // "Alic"
        {ZT_CERT_PGP_KEY_ID, keyId, 8, true},
        {ZT_CERT_PGP_KEY_ID, zeros, 8, true},  // wildcard
        {ZT_CERT_PGP_KEY_ID, otherId, 8, false},
        {ZT_CERT_PGP_KEY_ID, keyId, 7, false},
        {ZT_CERT_PGP_KEY_ID2, zeros, 8, true},
        {ZT_CERT_SERIAL, "S1", 2, true},
        {ZT_CERT_SERIAL, "S", 1, false},
        {ZT_CERT_SHA1, "x", 1, false},        // a piece the certificate lacks
        {ZT_CERT_SHA1, nullptr, 0, true},     // length 0 matches
        {ZT_CERT_SERIAL, nullptr, 2, false},  // null data does not
    };
    for (const Case& k : cases)
        EXPECT_EQ(BaseCertStore::compareData(c.get(), Select{k.kind, k.length, k.data}), k.match)
            << std::hex << k.kind << " " << k.length;
}

// 0x10 passes the certificate with a private key, 0x800 wants a signing key and 0x40 admits hidden
// ones, so the hidden signer passes 0x840 but not 0x800. 0x100 passes the RSA certificate and
// 0x200 the PGP key; combined as 0x300 they pass either.
TEST(BaseCertStore, IteratorFilter) {
    ZtPtr<ConfigurableCertificate> rsa = ConfigurableCertificate::make("r");
    rsa->texts[ZT_CERT_KEY_ALGORITHM] = L"RSA";
    ZtPtr<ConfigurableCertificate> dsa = ConfigurableCertificate::make("d");
    dsa->texts[ZT_CERT_KEY_ALGORITHM] = L"DSA";
    dsa->privateKey = true;
    ZtPtr<FakePgpKey> enc = FakePgpKey::make("e"), sign = FakePgpKey::make("s");
    enc->encryption = true;
    sign->signing = true;
    sign->flags = ZT_CERT_FLAG_HIDDEN;
    struct Case {
        // Borrowed from the ZtPtr variables above, which must outlive the loop.
        ZtCertificate* cert;
        u32 filter;
        bool pass;
    } cases[] = {
        {rsa.get(), 0, true},      {rsa.get(), 0x10, false},  {dsa.get(), 0x10, true},
        {dsa.get(), 0x20, false},  {rsa.get(), 0x400, true},  {rsa.get(), 0x800, false},
        {enc.get(), 0x800, false}, {sign.get(), 0x840, true}, {sign.get(), 0x800, false},
        {rsa.get(), 0x100, true},  {dsa.get(), 0x100, false}, {enc.get(), 0x100, false},
        {enc.get(), 0x200, true},  {rsa.get(), 0x200, false}, {rsa.get(), 0x300, true},
        {enc.get(), 0x300, true},  {sign.get(), 0, false},    {sign.get(), 0x40, true},
        {nullptr, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseCertStore::shouldInclude(c.cert, c.filter), c.pass)
            << serialOf(ZtPtr<ZtCertificate>(c.cert)) << " " << std::hex << c.filter;
}

// GoogleTest builds a new fixture for each TEST_F, so no test sees certificates added by another.
class StoreSearchTest : public ::testing::Test {
protected:
    void add(ZtCertificate* c) { store->add(c, 4, nullptr); }
    // Must stay above store: members are initialised in declaration order and store is created
    // from this session. Destruction runs the other way, store first.
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<CertStoreCollection> store = CertStoreCollection::create(session.get(), 32);
};

TEST_F(StoreSearchTest, SubjectByCommonNameRanksSeveralMatches) {
    ZtPtr<ConfigurableCertificate> expired = cert("expired", -400, -10, true);
    ZtPtr<ConfigurableCertificate> valid = cert("valid", -10, 100, true);
    ZtPtr<ConfigurableCertificate> later = cert("later", -10, 200, true);
    ZtPtr<ConfigurableCertificate> signing = cert("signing", -10, 900, false, true);
    // One name for all four leaves only dates and usage to decide.
    for (ConfigurableCertificate* c : {expired.get(), valid.get(), later.get(), signing.get()})
        c->texts[ZT_CERT_SUBJECT_CN] = L"Erika";
    add(expired.get());
    add(valid.get());
    EXPECT_EQ(serialOf(store->findBySubject(L"Erika", 0)), "valid");
    store->close();
    add(valid.get());
    add(expired.get());
    EXPECT_EQ(serialOf(store->findBySubject(L"Erika", 0)), "valid");  // whichever comes first
    add(later.get());
    add(signing.get());
    // "signing" ends on day 900 yet loses for lack of encryption; "later" then beats "valid", 200
    // days against 100.
    EXPECT_EQ(serialOf(store->findBySubject(L"Erika", 0)), "later");  // encryption preferred
    EXPECT_EQ(serialOf(store->findBySubject(L"Erika", 0x2010000)), "signing");
    EXPECT_EQ(serialOf(store->findBySubject(L"erika", 0)), "null");
    EXPECT_EQ(errorCode([&] { store->findBySubject(nullptr, 0); }), 104u);
    // A name that matches nothing gives null, as above, so this 104 comes from the flag value.
    EXPECT_EQ(errorCode([&] { store->findBySubject(L"x", 0x1000000); }), 104u);
}

// 0x40000 reads the subject as a hexadecimal key id, 0x20000 as an e-mail address. Sixteen digits
// are compared with the whole id, eight with its last eight.
TEST_F(StoreSearchTest, SubjectByKeyIdAndEmail) {
    ZtPtr<FakePgpKey> a = FakePgpKey::make("a"), b = FakePgpKey::make("b");
    a->texts[ZT_CERT_PGP_KEY_ID] = L"0123456789ABCDEF";
    // Both keys are valid today but end on day 1 and day 9, which gives the wildcard searches
    // below a definite winner.
    a->notBefore = now() - kDay;
    a->notAfter = now() + kDay;
    b->texts[ZT_CERT_PGP_KEY_ID2] = L"FEDCBA9876543210";
    b->texts[ZT_CERT_EMAIL] = L"Bob@Example.org";
    b->notBefore = now() - kDay;
    b->notAfter = now() + 9 * kDay;
    add(a.get());
    add(b.get());
    EXPECT_EQ(serialOf(store->findBySubject(L"0123456789abcdef", 0x40000)), "a");
    EXPECT_EQ(serialOf(store->findBySubject(L"89abcdef", 0x40000)), "a");  // low half, any case
    EXPECT_EQ(serialOf(store->findBySubject(L"76543210", 0x40000)), "b");  // the second id
    EXPECT_EQ(serialOf(store->findBySubject(L"01234567", 0x40000)), "null");
    // The wildcard ids match every key: the best by mode 6 (the later end).
    EXPECT_EQ(serialOf(store->findBySubject(L"0000000000000000", 0x40000)), "b");
    EXPECT_EQ(serialOf(store->findBySubject(L"00000000", 0x40000)), "b");
    EXPECT_EQ(serialOf(store->findBySubject(L"bob@example.ORG", 0x20000)), "b");
}

TEST_F(StoreSearchTest, ByIdIgnoresHiddenKeysByPublicKeyHashDoesNot) {
    ZtPtr<ConfigurableCertificate> hidden = ConfigurableCertificate::make("H");
    hidden->flags = ZT_CERT_FLAG_HIDDEN;
    hidden->blobs[ZT_CERT_KEY_SHA1] = std::string(20, 'h');
    hidden->blobs[ZT_CERT_KEY_MD5] = std::string(16, 'm');
    add(hidden.get());
    // The issuer and serial do fit the stored certificate, so the null is due to the hidden flag;
    // the search for "V" at the end is the counterpart with a visible one.
    EXPECT_EQ(store->findByID(reinterpret_cast<const u8*>("CN=Issuer"), 9,
                              reinterpret_cast<const u8*>("H"), 1),
              nullptr);
    const std::string sha1(20, 'h'), md5(16, 'm');
    auto bytes = [](const std::string& s) { return reinterpret_cast<const u8*>(s.data()); };
    // Compared by pointer: the store hands back the very object that was added.
    EXPECT_EQ(store->findByPublicKeyHash(bytes(sha1), 20, ZT_HASH_SHA1).get(), hidden.get());
    EXPECT_EQ(store->findByPublicKeyHash(bytes(md5), 16, ZT_HASH_MD5).get(), hidden.get());
    // A hash of the wrong length is a plain miss, while SHA-256 as the algorithm or a null pointer
    // raises 104.
    EXPECT_EQ(store->findByPublicKeyHash(bytes(sha1), 19, ZT_HASH_SHA1), nullptr);
    EXPECT_EQ(errorCode([&] { store->findByPublicKeyHash(bytes(sha1), 20, ZT_HASH_SHA256); }),
              104u);
    EXPECT_EQ(errorCode([&] { store->findByPublicKeyHash(nullptr, 20, ZT_HASH_SHA1); }), 104u);
    EXPECT_EQ(errorCode([&] { store->findByID(nullptr, 1, bytes(sha1), 1); }), 104u);

    ZtPtr<ConfigurableCertificate> shown = ConfigurableCertificate::make("V");
    add(shown.get());
    EXPECT_EQ(store
                  ->findByID(reinterpret_cast<const u8*>("CN=Issuer"), 9,
                             reinterpret_cast<const u8*>("V"), 1)
                  .get(),
              shown.get());
}

TEST_F(StoreSearchTest, SelectByAllOrAnyCriterion) {
    ZtPtr<ConfigurableCertificate> a = ConfigurableCertificate::make("A"),
                                   b = ConfigurableCertificate::make("B");
    a->texts[ZT_CERT_EMAIL] = L"a@x";
    b->texts[ZT_CERT_EMAIL] = L"b@x";
    add(a.get());
    add(b.get());
    const wchar_t aMail[] = L"a@x";
    // The address fits only A and the serial only B, so requiring both finds nothing and
    // 0x80000000, which accepts either, finds the two. The 12 is three characters of 4 bytes.
    Select both[] = {{ZT_CERT_EMAIL, 12, aMail}, {ZT_CERT_SERIAL, 1, "B"}};
    EXPECT_EQ(serialsOf(store->select(2, both, 0).get()), "");  // the memory store's empty chain
    EXPECT_EQ(serialsOf(store->select(2, both, 0x80000000u).get()), "A B");
    // A count of 1 applies the first criterion alone. A count of 0 applies none, which is why a
    // null array is allowed there but raises 102 with a count of 1.
    EXPECT_EQ(serialsOf(store->select(1, both, 0).get()), "A");
    EXPECT_EQ(serialsOf(store->select(0, nullptr, 0).get()), "A B");
    EXPECT_EQ(errorCode([&] { store->select(1, nullptr, 0); }), 102u);
    // The static selection answers null when nothing passes, and the iterator itself for count 0.
    ZtPtr<ZtCertificateIterator> all = store->getIterator(0);
    EXPECT_EQ(ztSelectIter(all.get(), 2, both, 0), nullptr);
    EXPECT_EQ(ztSelectIter(all.get(), 0, nullptr, 0).get(), all.get());
    EXPECT_EQ(ztSelectIter(nullptr, 1, both, 0), nullptr);
    EXPECT_EQ(errorCode([&] { ztSelectIter(all.get(), 1, nullptr, 0); }), 102u);
}

TEST_F(StoreSearchTest, X509NamesSelectByDerBytesOrRenderedText) {
    REQUIRE_PEER("openssl");
    // The temporary pointer is released at the end of the statement, so the store has to hold its
    // own reference.
    for (const char* name : {"alice", "bob", "root"}) add(pkiCert(name).get());
    ZtBuffer issuer;
    ASSERT_TRUE(pkiCert("alice")->getBlob(issuer, ZT_CERT_ISSUER));
    // Points into the buffer of issuer, which therefore has to outlive the search.
    Select byDer{ZT_CERT_ISSUER, issuer.getLength(), issuer.getData()};
    ZtPtr<ZtCertificateIterator> it = store->select(1, &byDer, 0);
    std::vector<std::string> found;
    while (ZtPtr<ZtCertificate> c = it->next()) {
        ZtString cn;
        c->getText(cn, ZT_CERT_SUBJECT_CN);
        found.push_back(cn.toUtf8());
    }
    std::sort(found.begin(), found.end());  // the store's order is by key
    // The root is absent: its issuer name differs from the one that the other two share.
    EXPECT_EQ(found, (std::vector<std::string>{"Bob Four Thousand", "Jürgen Müller"}));
    ZtString rendered;
    ASSERT_TRUE(pkiCert("root")->getText(rendered, ZT_CERT_ISSUER));
    // getLength counts characters and the criterion wants bytes, hence the factor 4.
    Select byText{ZT_CERT_ISSUER, rendered.getLength() * 4, rendered.c_str()};
    EXPECT_EQ(serialsOf(store->select(1, &byText, 0).get()).empty(), false);
    // Searched again because serialsOf has used up the previous iterator.
    ZtPtr<ZtCertificateIterator> roots = store->select(1, &byText, 0);
    ZtPtr<ZtCertificate> root = roots->next();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isEqual(pkiCert("root").get()));
    EXPECT_FALSE(roots->next());
    // getIssuer reports the status at the current time and the issuer from the chain.
    u32 status = 0xFFFF;
    store->getIssuer(pkiCert("alice").get(), &status, nullptr);
    EXPECT_NE(status, 0xFFFFu);
}

}  // namespace

}  // namespace base_cert_store_test
}  // namespace
