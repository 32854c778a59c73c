/*
 * Loads certificates of a test PKI from DER and compares what the wrapper reports with the output
 * of openssl or with fixed values. Much of it goes through getText and getBlob, which pick a field
 * by a numeric kind: 0x10000 is the subject, 0x20000 the issuer, 0x30000 the serial number, and
 * low bits choose the format. Helpers turn both sides into plain strings for the comparison. Later
 * tests cover name matching, equality, saving, empty objects, the issuer search and first use from
 * several threads. The issuer test adds an anchor to the user's key store and therefore sets a
 * temporary data directory first.
 */
#include "certificates/x509_cert_apple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "certificates/certificate_id.h"
#include "core/text_convert.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace x509_cert_apple_test {
namespace {

using cvtest::errorCode;
using cvtest::testPki;

const char* const kAllCerts[] = {"root", "inter",   "alice",    "bob",    "dave",    "plain",
                                 "nocn", "expired", "badinter", "nested", "selfleaf"};

ZtPtr<X509CertApple> load(const std::string& name) {
    const std::string der = cvtest::testPkiBytes(name + ".der");
    return X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                        static_cast<u32>(der.size()));
}

std::string utf8(const ZtString& s) { return s.toUtf8(); }

std::string text(ZtCertificate* cert, u32 kind) {
    ZtString out;
    EXPECT_TRUE(cert->getText(out, kind)) << std::hex << kind;
    return utf8(out);
}

// Writes a missing blob as "absent", which hex digits can never spell, so it stays distinct from a
// blob that exists but is empty.
std::string blobHex(ZtCertificate* cert, u32 kind) {
    ZtBuffer out;
    if (!cert->getBlob(out, kind)) return "absent";
    return cvtest::toHex(out.getData(), out.getLength());
}

std::string openssl(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    cvtest::RunResult r = cvtest::run(argv, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// openssl's "label=value" line with the label and the line end taken off; a multi-line name loses
// the four blanks openssl puts before each line.
std::string valueOf(const std::string& out, const std::string& label) {
    // The first '=' ends the label, so a value such as CN=x keeps its own. Without any '=', find
    // gives npos and npos + 1 wraps to 0, which keeps the whole text; the calls for dgst -r rely
    // on that.
    std::string v = out.substr(out.find('=') + 1);
    while (!v.empty() && v.back() == '\n') v.pop_back();
    // A line end right after the '=' marks the multi-line form. at starts at 1 to step over it.
    if (!v.empty() && v[0] == '\n') {
        std::string lines;
        size_t at = 1;
        while (at < v.size()) {
            size_t end = v.find('\n', at);
            std::string line =
                v.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind("    ", 0) == 0) line = line.substr(4);
            lines += (lines.empty() ? "" : "\n") + line;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return lines;
    }
    (void)label;
    return v;
}

// Turns a fingerprint such as AB:0C into AB0C. The cast to unsigned char is needed because toupper
// is undefined for negative values other than EOF.
std::string upperNoColons(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == ':' || c == '\n') continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

TEST(X509CertAppleTest, NamesSerialsThumbprintsAndKeyHashesEqualOpenssl) {
    REQUIRE_PEER("openssl");
    const std::string multi = "sep_multiline,dn_rev,utf8,dump_unknown";
    const std::string oneLine = "sep_semi_plus_space,dn_rev,utf8,dump_unknown";
    for (const char* name : kAllCerts) {
        SCOPED_TRACE(name);
        const std::string pem = testPki(std::string(name) + ".pem");
        ZtPtr<X509CertApple> cert = load(name);
        EXPECT_EQ(text(cert.get(), 0x10000),
                  valueOf(openssl({"x509", "-in", pem, "-noout", "-subject", "-nameopt", multi}),
                          "subject"));
        EXPECT_EQ(text(cert.get(), 0x20000),
                  valueOf(openssl({"x509", "-in", pem, "-noout", "-issuer", "-nameopt", multi}),
                          "issuer"));
        EXPECT_EQ(text(cert.get(), 0x10080),
                  valueOf(openssl({"x509", "-in", pem, "-noout", "-subject", "-nameopt", oneLine}),
                          "subject"));

        // The serial as stored in the certificate (sign byte included) and least significant
        // byte first with the sign byte last.
        const std::string serial =
            valueOf(openssl({"x509", "-in", pem, "-noout", "-serial"}), "serial");
        std::string stored = text(cert.get(), 0x30040);
        // openssl prints the number without the sign byte. For alice the stored text is 18 digits
        // starting with 008F and openssl's is 16, so the leading 00 comes off. With equal lengths
        // nothing is cut.
        if (stored.size() > serial.size() && stored.rfind("00", 0) == 0) stored = stored.substr(2);
        EXPECT_EQ(stored, serial);
        ZtBuffer le, be;
        ASSERT_TRUE(cert->getBlob(le, 0x30000));
        ASSERT_TRUE(cert->getBlob(be, 0x30040));
        ASSERT_EQ(le.getLength(), be.getLength());
        for (u32 i = 0; i < le.getLength(); ++i)
            EXPECT_EQ(le.bytes()[i], be.bytes()[le.getLength() - 1 - i]);

        EXPECT_EQ(text(cert.get(), 0x60000),
                  upperNoColons(valueOf(
                      openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"}), "")));
        EXPECT_EQ(text(cert.get(), 0x70000),
                  upperNoColons(valueOf(
                      openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-md5"}), "")));
        // The key hashes run over the whole SubjectPublicKeyInfo in DER, not just over the key
        // bits, so openssl converts the public key to that form first.
        const std::string spki = openssl(
            {"pkey", "-pubin", "-in", testPki(std::string(name) + ".pub.pem"), "-outform", "DER"});
        // dgst -r prints the digest before the file name. 40 hex digits are the 20 bytes of SHA-1,
        // and the 32 below are the 16 of MD5.
        EXPECT_EQ(blobHex(cert.get(), 0x90000),
                  valueOf(openssl({"dgst", "-sha1", "-r"}, spki), "").substr(0, 40));
        EXPECT_EQ(blobHex(cert.get(), 0xA0000),
                  valueOf(openssl({"dgst", "-md5", "-r"}, spki), "").substr(0, 32));
        // The subjectPublicKey BIT STRING contents end the SubjectPublicKeyInfo.
        const std::string key = blobHex(cert.get(), 0x80000);
        const std::string spkiHex = cvtest::toHex(spki);
        EXPECT_EQ(spkiHex.substr(spkiHex.size() - key.size()), key);
    }
}

// The serial 8F1E2D3C4B5A6978 has 8 bytes. With a first byte of 0x80 or more DER would read it as
// negative, so a zero byte goes in front and makes 9.
TEST(X509CertAppleTest, SerialWithTopBitSetGetsASignByte) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    EXPECT_EQ(blobHex(alice.get(), 0x30000), "78695a4b3c2d1e8f00");
    EXPECT_EQ(blobHex(alice.get(), 0x30040), "008f1e2d3c4b5a6978");
    // The bits 0x4, 0x8 and 0x20 group the digits by one, two and four bytes; 0x40 puts the most
    // significant byte first. Groups are counted from the left, so 9 bytes end in a short group in
    // the last two forms.
    EXPECT_EQ(text(alice.get(), 0x30044), "00 8F 1E 2D 3C 4B 5A 69 78");
    EXPECT_EQ(text(alice.get(), 0x30048), "008F 1E2D 3C4B 5A69 78");
    EXPECT_EQ(text(alice.get(), 0x30060), "008F1E2D 3C4B5A69 78");
    ZtPtr<X509CertApple> root = load("root");
    EXPECT_EQ(blobHex(root.get(), 0x30000), "0010");  // 0x1000
}

TEST(X509CertAppleTest, BlobCopyChecksTheCallersSize) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    u32 size = 0;
    EXPECT_TRUE(alice->getBlob(nullptr, &size, 0x60000));
    EXPECT_EQ(size, 20u);
    u8 buffer[20];
    u32 small = 19;
    EXPECT_FALSE(alice->getBlob(buffer, &small, 0x60000));
    // When the buffer is too small the call fails and leaves the size as the caller set it. The
    // needed size comes from the call with a null buffer above.
    EXPECT_EQ(small, 19u);
    u32 exact = 20;
    EXPECT_TRUE(alice->getBlob(buffer, &exact, 0x60000));
    EXPECT_FALSE(alice->getBlob(buffer, nullptr, 0x60000));
    u32 any = 20;
    EXPECT_FALSE(alice->getBlob(buffer, &any, 0x440000));  // no such kind
}

TEST(X509CertAppleTest, CommonNameAndItsFallbacks) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    EXPECT_EQ(text(alice.get(), 0x10001), "Jürgen Müller");
    // Kind 0 gives the same name as 0x10001 here. It falls back to another part of the subject
    // when there is no common name, as the nocn certificate shows.
    EXPECT_EQ(text(alice.get(), 0), "Jürgen Müller");
    EXPECT_EQ(text(alice.get(), 0x10011), "Jürgen Müller");
    EXPECT_EQ(text(alice.get(), 0x20001), "Cindervox Test Intermediate");
    EXPECT_EQ(text(alice.get(), 0xC0000), "juergen@example.com");
    EXPECT_EQ(text(load("nocn").get(), 0), "Unit Without CN");
    EXPECT_EQ(text(load("nocn").get(), 0xC0000), "nocn@example.com");
    // No mail address is not a failure: getText still returns true, as the helper checks, and
    // gives an empty text.
    EXPECT_EQ(text(load("bob").get(), 0xC0000), "");
    EXPECT_EQ(text(alice.get(), 0x100000), "RSA");
    EXPECT_EQ(text(load("dave").get(), 0x100000), "DSA");
}

// Each row ties the key usage to what the methods derive from it. The a000 of alice has the
// signature bit 0x80 and the encipherment bit 0x20 and gives role 3; 0x20 alone gives 1 and 0x80
// alone gives 2. The usage 0600 for signing certificates and revocation lists counts as neither,
// and a certificate without a usage gets role 0 as well.
TEST(X509CertAppleTest, KeyPiecesByCertificate) {
    REQUIRE_PEER("openssl");
    struct Row {
        const char* name;
        const char* usage;  // 0xB0000 blob
        u32 role;
        bool encrypt, sign;
        u32 bits;
        const char* oid;
        u32 flags;
    };
    const Row rows[] = {
        {"alice", "a000", 3, true, true, 2048, "1.2.840.113549.1.1.1", 0x2},
        {"bob", "2000", 1, true, false, 4096, "1.2.840.113549.1.1.1", 0x2},
        {"dave", "8000", 2, false, true, 1024, "1.2.840.10040.4.1", 0x2},
        {"plain", "absent", 0, false, false, 2048, "1.2.840.113549.1.1.1", 0x2},
        {"root", "0600", 0, false, false, 2048, "1.2.840.113549.1.1.1", 0x1},
        {"inter", "0600", 0, false, false, 2048, "1.2.840.113549.1.1.1", 0x0},
        {"selfleaf", "8000", 2, false, true, 2048, "1.2.840.113549.1.1.1", 0x3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ZtPtr<X509CertApple> cert = load(r.name);
        EXPECT_EQ(blobHex(cert.get(), 0xB0000), r.usage);
        ZtBuffer b;
        ASSERT_TRUE(cert->getBlob(b, 0xD0000));
        EXPECT_EQ(b.getLength(), 4u);
        EXPECT_EQ(b.bytes()[0], r.role);
        EXPECT_EQ(cert->isEncryptionKey(), r.encrypt);
        EXPECT_EQ(cert->isSigningKey(), r.sign);
        ASSERT_TRUE(cert->getBlob(b, 0x300000));
        // The bit count is little-endian: 2048 is 0x0800, stored as 00 08.
        EXPECT_EQ(b.bytes()[0] | (b.bytes()[1] << 8), static_cast<int>(r.bits));
        ASSERT_TRUE(cert->getBlob(b, 0x100000));
        // The terminating zero is part of the blob and of its length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getData()), b.getLength()),
                  std::string(r.oid) + '\0');
        ASSERT_TRUE(cert->getBlob(b, 0xE0000));
        EXPECT_EQ(b.bytes()[0], 1);
        EXPECT_EQ(cert->getFlags(), r.flags);
        EXPECT_EQ(cert->getType(), 1u);
        EXPECT_FALSE(cert->hasPrivateKey());
    }
}

TEST(X509CertAppleTest, DatesOfTheCertificate) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    ZtDate start, end, other;
    ASSERT_TRUE(alice->getDate(start, 0x40000));
    ASSERT_TRUE(alice->getDate(end, 0x50000));
    EXPECT_EQ(start, ZtDate(2020, 1, 1, 0, 0, 0));
    // 2090 lies beyond 2049, the last year that UTCTime can hold, so this date too is read from a
    // GeneralizedTime.
    EXPECT_EQ(end, ZtDate(2090, 1, 1, 0, 0, 0));
    EXPECT_FALSE(alice->getDate(other, 0x60000));
    ZtPtr<X509CertApple> root = load("root");
    ASSERT_TRUE(root->getDate(end, 0x50000));
    EXPECT_EQ(end, ZtDate(2099, 12, 31, 23, 59, 59));  // GeneralizedTime
}

TEST(X509CertAppleTest, NameMatching) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    struct Case {
        const wchar_t* name;
        u32 flags;
        bool found;
    };
    // The flags choose where to look: 0x1 the common name, 0x2 mail addresses, 0x4 DNS names,
    // while 0x1000 turns from the subject to the issuer. Several may be set, as in 0x6, and 0
    // finds nothing. Case is ignored, but the whole name must match, so the first name alone
    // fails.
    const Case cases[] = {
        {L"Jürgen müller", 0x1, true},
        {L"Jürgen", 0x1, false},
        {L"juergen@EXAMPLE.com", 0x2, true},
        {L"alice@example.com", 0x2, true},
        {L"alice.second@example.org", 0x2, true},
        {L"alice.example.net", 0x2, false},
        {L"alice.example.net", 0x6, true},
        {L"alice.example.net", 0x4, true},
        {L"alice@example.com", 0x1, false},
        {L"Cindervox Test Intermediate", 0x1001, true},
        {L"Cindervox Test Intermediate", 0x1, false},
        {L"Jürgen Müller", 0x0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alice->hasName(c.name, c.flags), c.found)
            << ZtString(c.name).toUtf8() << " " << std::hex << c.flags;
}

TEST(X509CertAppleTest, AttributeValuesCannotBeForgedInsideOtherValues) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir tmp;
    const std::string pem = tmp.file("forged.pem");
    // openssl splits -subj at the slashes, so the text with CN= inside is part of one organization
    // value and the subject has no common name.
    auto made = cvtest::run({"openssl", "req", "-x509", "-key", testPki("plain.key"), "-subj",
                             "/O=Victim CN=evil.example.com/OU=Unit", "-days", "30", "-out", pem});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string der = openssl({"x509", "-in", pem, "-outform", "DER"});
    ZtPtr<X509CertApple> cert = X509CertApple::createFromDER(
        reinterpret_cast<const u8*>(der.data()), static_cast<u32>(der.size()));
    // A search in the printed subject would find the name here, so the attributes have to be read
    // one by one.
    EXPECT_FALSE(cert->hasName(L"evil.example.com", 0x1));
    EXPECT_EQ(text(cert.get(), 0x10001), "Unit");
}

TEST(X509CertAppleTest, EqualityAndCertificateId) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice"), again = load("alice"), bob = load("bob");
    EXPECT_TRUE(alice->isEqual(alice.get()));
    EXPECT_TRUE(alice->isEqual(again.get()));
    EXPECT_FALSE(alice->isEqual(bob.get()));
    EXPECT_FALSE(alice->isEqual(nullptr));

    CertificateID id;
    alice->getCertificateID(id);
    ZtBuffer issuer, serial;
    alice->getBlob(issuer, 0x20000);
    alice->getBlob(serial, 0x30000);
    // The id is made of the issuer in DER and the serial with the least significant byte first.
    // Its serial size of 9 includes the sign byte.
    EXPECT_TRUE(id.isEqual(issuer.bytes(), issuer.getLength(), serial.bytes(), serial.getLength()));
    EXPECT_EQ(id.getSerialSize(), 9u);
    // The issuer DER is the inter certificate's subject DER.
    ZtBuffer interSubject;
    load("inter")->getBlob(interSubject, 0x10000);
    EXPECT_EQ(cvtest::toHex(interSubject.getData(), interSubject.getLength()),
              cvtest::toHex(issuer.getData(), issuer.getLength()));

    ZtBuffer keyHash;
    alice->getBlob(keyHash, 0x90000);
    // The map id is the first four bytes of the SHA-1 key hash, taken in the machine's own byte
    // order.
    u32 expected;
    std::memcpy(&expected, keyHash.getData(), 4);
    EXPECT_EQ(alice->getHashMapId(), expected);
}

TEST(X509CertAppleTest, SavedFormIsTheDer) {
    REQUIRE_PEER("openssl");
    const std::string der = cvtest::testPkiBytes("bob.der");
    ZtPtr<X509CertApple> bob = load("bob");
    EXPECT_EQ(bob->sizeMax(0), der.size());
    // A null buffer asks for the size. A real buffer with length 0 is not such a question and
    // gives 104 below, as does one of 10 bytes.
    EXPECT_EQ(bob->save(nullptr, 0, 0), der.size());
    std::string out(der.size(), '\0');
    EXPECT_EQ(bob->save(out.data(), static_cast<u32>(out.size()), 0), der.size());
    EXPECT_EQ(out, der);
    EXPECT_EQ(errorCode([&] { bob->save(out.data(), 0, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { bob->save(out.data(), 10, 0); }), 104u);
}

TEST(X509CertAppleTest, InterfacesAnsweredAndSharedCount) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> cert = load("plain");
    ZtObject* self = cert->getInterface(ZT_IID_CERTIFICATE);
    for (u32 id : {7u, 218u, 242u, 219u, 226u}) EXPECT_EQ(cert->getInterface(id), self) << id;
    auto* provider = ztGetInterface<ZtCryptoProvider>(static_cast<ZtBaseCert*>(cert.get()),
                                                      ZT_IID_CRYPTO_PROVIDER);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(cert->getInterface(ZT_CID_CRYPTO_PROVIDER), static_cast<ZtObject*>(provider));
    EXPECT_EQ(cert->getInterface(ZT_IID_SESSION), nullptr);
    // The provider part shares the certificate's count.
    const u32 before = cert->addRef();
    EXPECT_EQ(provider->addRef(), before + 1);
    provider->release();
    cert->release();
    // Hashing through the certificate needs no session.
    ZtPtr<ZtHash> sha = cert->createHash(0x800C);
    ASSERT_TRUE(sha);
    EXPECT_EQ(sha->getAlgorithmID(), 0x800Cu);
}

TEST(X509CertAppleTest, BytesThatAreNoCertificateGiveAnEmptyObject) {
    // This is well-formed DER, a sequence holding the integer 1, but no certificate. createFromDER
    // still returns an object, and the failure comes as 103 when the object is used. getHashMapId
    // differs and gives 0.
    const u8 junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    ZtPtr<X509CertApple> cert = X509CertApple::createFromDER(junk, sizeof(junk));
    ZtBuffer out;
    ZtString s;
    EXPECT_EQ(errorCode([&] { cert->getBlob(out, 0x10000); }), 103u);
    EXPECT_EQ(errorCode([&] { cert->getText(s, 0); }), 103u);
    EXPECT_EQ(errorCode([&] { cert->sizeMax(0); }), 103u);
    EXPECT_EQ(errorCode([&] { cert->checkEx(0, nullptr, nullptr); }), 103u);
    EXPECT_EQ(errorCode([&] { cert->getIssuer(); }), 103u);
    EXPECT_EQ(cert->getHashMapId(), 0u);
    ZtPtr<X509CertApple> empty = X509CertApple::createFromDER(nullptr, 0);
    EXPECT_EQ(errorCode([&] { empty->getFlags(); }), 103u);
}

TEST(X509CertAppleTest, CreateFromOpenSslObjectKeepsACopy) {
    REQUIRE_PEER("openssl");
    const std::string der = cvtest::testPkiBytes("alice.der");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    ZtPtr<X509CertApple> cert = X509CertApple::create(x);
    // The test's own X509 is freed before the certificate is first used, so the certificate must
    // not depend on the caller keeping it.
    X509_free(x);
    EXPECT_NE(cert->getX509(), nullptr);
    EXPECT_EQ(text(cert.get(), 0), "Jürgen Müller");
    EXPECT_EQ(cert->sizeMax(0), der.size());
}

TEST(X509CertAppleTest, IssuerFromTheValidationStore) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir data;
    // Points the user's data at an empty directory, so that no root found there can complete a
    // chain before the test adds one.
    cvtest::ScopedEnv xdg("XDG_DATA_HOME", data.path());
    ZtPtr<X509CertApple> alice = load("alice"), inter = load("inter"), root = load("root");
    EXPECT_FALSE(alice->getIssuer());  // nothing to build a chain from

    ZtPtr<cvtest::VectorCertStore> store = cvtest::VectorCertStore::create();
    store->push(alice.get());  // the certificate itself is passed over
    store->push(inter.get());
    alice->setValidationStore(store.get());
    EXPECT_EQ(alice->getValidationStore().get(), static_cast<ZtCertificateStore*>(store.get()));
    ZtPtr<ZtCertificate> issuer = alice->getIssuer();
    ASSERT_TRUE(issuer);
    EXPECT_TRUE(issuer->isEqual(inter.get()));

    // The root as an anchor completes the intermediate's chain; the root has no issuer.
    KeyStore::user().addAnchor(cvtest::testPkiBytes("root.der").data(),
                               static_cast<u32>(cvtest::testPkiBytes("root.der").size()));
    // inter has no validation store of its own, so the anchor alone must be enough.
    ZtPtr<ZtCertificate> rootAgain = inter->getIssuer();
    ASSERT_TRUE(rootAgain);
    EXPECT_TRUE(rootAgain->isEqual(root.get()));
    EXPECT_FALSE(root->getIssuer());
    alice->setValidationStore(nullptr);
    EXPECT_FALSE(alice->getValidationStore());
}

// The threads start on an object that has not been asked for anything, so its first use happens in
// several at once. The expected thumbprint comes from a second object; taking it from alice would
// fill that cache beforehand.
TEST(X509CertAppleTest, ConcurrentFirstUseFillsEachCacheOnce) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    const std::string thumbprint = blobHex(load("alice").get(), 0x60000);
    std::vector<std::thread> threads;
    // The vector gets its full size beforehand and each thread writes just its own element, so no
    // lock is needed.
    std::vector<std::string> seen(8);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            ZtString cn;
            alice->getText(cn, 0);
            ZtBuffer hash;
            alice->getBlob(hash, 0x60000);
            alice->getHashMapId();
            alice->getFlags();
            seen[t] = cn.toUtf8() + "/" + cvtest::toHex(hash.getData(), hash.getLength());
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, "Jürgen Müller/" + thumbprint);
}

}  // namespace

}  // namespace x509_cert_apple_test
}  // namespace
