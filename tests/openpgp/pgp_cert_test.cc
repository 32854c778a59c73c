// PGPCert over synthetic keys: names of the first user id, the packets kept, expiry and usage from
// self-signatures (the newest decides), blobs, the saved form, identity, clones, and the key
// operations of an unprotected RSA key.
#include "openpgp/pgp_cert.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "engine/archive_context.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

namespace {
namespace pgp_cert_test {
namespace {

using cvtest::pgpKeyBody;

// An empty string gives an unassigned buffer, so assign is not called with a length of zero. The
// bytes are otherwise taken with their explicit size, so embedded NULs survive.
ZtBuffer buffer(const std::string& bytes) {
    ZtBuffer out;
    if (!bytes.empty()) out.assign(bytes.data(), static_cast<u32>(bytes.size()));
    return out;
}

std::string text(const ZtBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.bytes()), b.getLength());
}

// Returns the raw digest, not hex: 20 octets for SHA-1 and 16 for MD5, cut to the length that
// EVP_Digest reports. Comparisons against it must therefore use binary strings.
std::string sha(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), length);
}

// The length octet counts the type octet as well as the data. A creation time of four octets
// becomes 05 02 and then the time. Only the one-octet length form is written, so the data must
// stay under 191 octets.
std::string subpacket(u8 type, const std::string& data) {
    return std::string(1, static_cast<char>(data.size() + 1)) + static_cast<char>(type) + data;
}

// Each cast keeps the low eight bits of the shifted value, most significant octet first:
// 0x01020304 becomes 01 02 03 04.
std::string be32(u32 v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A version 4 self-signature body (not a valid signature: the tests add it as verified).
std::string selfSignature(u8 type, u32 created, u32 expiry, int flags) {
    // The creation time is present in every signature made here, because the tests order
    // signatures by it.
    std::string hashed = subpacket(2, be32(created));
    // Type 9 is the key's expiry, in seconds after the key's creation and not after the
    // signature's. Zero leaves the subpacket out altogether, which is how a test states "no
    // expiry".
    if (expiry) hashed += subpacket(9, be32(expiry));
    // Type 27 carries the key flags. A negative value omits it, since zero is itself a possible
    // set of flags.
    if (flags >= 0) hashed += subpacket(27, std::string(1, static_cast<char>(flags)));
    // Version 4, the signature type, then algorithm 1 (RSA) and hash 8 (SHA-256). The hashed
    // area's length follows in two octets: with creation, expiry and flags it is 6 + 6 + 3 = 15.
    std::string body = std::string("\x04", 1) + static_cast<char>(type) + "\x01\x08";
    body += static_cast<char>(hashed.size() >> 8);
    body += static_cast<char>(hashed.size());
    // The length 7 is given explicitly because the literal starts with NUL octets and would
    // otherwise become an empty string. It holds an empty unhashed area, the two check octets of
    // the hash (AB CD) and a one-bit number as the signature value.
    return body + hashed + std::string("\x00\x00\xAB\xCD\x00\x01\x01", 7);
}

class PgpCertTest : public ::testing::Test {
protected:
    // A function-local static: the key is generated on first use and then shared by all tests in
    // the process. Besides saving time, this lets separately built certificates hold the same
    // modulus, which the equality and fingerprint tests need.
    static const cvtest::RsaNumbers& rsa() {
        static const cvtest::RsaNumbers key = cvtest::makeRsaNumbers(1024);
        return key;
    }
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    // Fixed rather than the current time, because a version 4 fingerprint covers the creation
    // time. Two calls of publicCert() thus give the same key id.
    const u32 created = 1600000000;

    // Adds the key packet first and then the user ids in the order given, all with the last
    // argument true, which marks them as verified. Tag 6 is a public key and tag 5 a secret key;
    // tag 13 is a user id. An empty list gives a certificate with a key but no name.
    ZtPtr<PGPCert> certificate(const std::string& keyBody, u8 tag = 6,
                               std::vector<std::string> userIds = {"Alice <alice@example.org>"}) {
        ZtPtr<PGPCert> cert = PGPCert::create();
        ZtBuffer body = buffer(keyBody);
        cert->addPacket(session.get(), tag, body, false, true);
        for (const std::string& id : userIds) {
            ZtBuffer uid = buffer(id);
            cert->addPacket(session.get(), 13, uid, false, true);
        }
        return cert;
    }
    std::string publicBody() { return pgpKeyBody(4, created, 1, {rsa().n, rsa().e}); }
    ZtPtr<PGPCert> publicCert() { return certificate(publicBody()); }
};

// One user id with the parts expected from it. The name is never null, as a user id without one
// still yields a fallback text.
struct Names {
    const char* userId;
    const wchar_t* name;
    const wchar_t* email;  // null: none
};

class PgpCertNames : public PgpCertTest, public ::testing::WithParamInterface<Names> {};

// The second user id is there to show that it does not influence any result. Subject and issuer
// must both return the first user id untouched, including its outer spaces, while the plain name
// and the email are trimmed parts of it.
TEST_P(PgpCertNames, PartsOfTheFirstUserId) {
    const Names& c = GetParam();
    ZtPtr<PGPCert> cert = certificate(publicBody(), 6, {c.userId, "Second <second@x.org>"});
    ZtString out;
    ASSERT_TRUE(cert->getText(out, 0));
    EXPECT_EQ(out, c.name);
    ASSERT_TRUE(cert->getText(out, ZT_CERT_SUBJECT));
    EXPECT_EQ(out.toUtf8(), c.userId);
    ASSERT_TRUE(cert->getText(out, ZT_CERT_ISSUER));
    EXPECT_EQ(out.toUtf8(), c.userId);
    // The return value itself says whether there is an address: for "single" the call must return
    // false, not true with an empty text.
    EXPECT_EQ(cert->getText(out, ZT_CERT_EMAIL), c.email != nullptr);
    if (c.email) {
        EXPECT_EQ(out, c.email);
    }
}

// The cases cover trimming, an address without a name (which falls back to "PGP Key"), a name
// without an address, brackets whose content is no address (the name still ends before the
// bracket), and UTF-8 decoding.
INSTANTIATE_TEST_SUITE_P(
    UserIds, PgpCertNames,
    ::testing::Values(Names{"  Two Words   <a@b.example>  ", L"Two Words", L"a@b.example"},
                      Names{"<only@addr.example>", L"PGP Key", L"only@addr.example"},
                      Names{"single", L"single", nullptr}, Names{"Name < x >", L"Name", nullptr},
                      Names{"J\xC3\xBCrgen <j@x.de>", L"J\u00fcrgen", L"j@x.de"}));

// The flags choose both the part compared and the rule. With 0 the whole user id is compared
// without regard to case; the common name must match exactly; the email again ignores case. An
// address does not match as a common name. A null name raises 102 instead of returning false.
TEST_F(PgpCertTest, NameMatching) {
    ZtPtr<PGPCert> cert = certificate(publicBody(), 6, {"single"});
    EXPECT_TRUE(cert->hasName(L"SINGLE", 0));
    cert = certificate(publicBody(), 6, {"Alice Example <alice@example.org>"});
    EXPECT_TRUE(cert->hasName(L"Alice Example", ZT_CERT_NAME_CN));
    EXPECT_FALSE(cert->hasName(L"alice example", ZT_CERT_NAME_CN));
    EXPECT_TRUE(cert->hasName(L"ALICE@example.org", ZT_CERT_NAME_EMAIL));
    EXPECT_FALSE(cert->hasName(L"ALICE@example.org", ZT_CERT_NAME_CN));
    EXPECT_TRUE(cert->hasName(L"alice example <ALICE@example.org>", 0));
    EXPECT_EQ(cvtest::errorCode([&] { cert->hasName(nullptr, 0); }), 102u);
}

// A missing key and a missing user id both raise 103, so callers must expect an exception here and
// not a false return. Type, flags, check and getIssuer still answer on a certificate with no
// packets at all.
TEST_F(PgpCertTest, WithoutKeyOrUserId) {
    ZtPtr<PGPCert> empty = PGPCert::create();
    ZtBuffer out;
    ZtDate date;
    ZtString name;
    EXPECT_EQ(cvtest::errorCode([&] { empty->getBlob(out, ZT_CERT_SERIAL); }), 103u);
    EXPECT_EQ(cvtest::errorCode([&] { empty->getDate(date, ZT_CERT_NOT_BEFORE); }), 103u);
    EXPECT_EQ(cvtest::errorCode([&] { empty->getText(name, 0); }), 103u);
    ZtPtr<PGPCert> noId = certificate(publicBody(), 6, {});
    EXPECT_EQ(cvtest::errorCode([&] { noId->getText(name, 0); }), 103u);
    EXPECT_EQ(cvtest::errorCode([&] { noId->getBlob(out, ZT_CERT_SUBJECT); }), 103u);
    CertificateID id;
    EXPECT_EQ(cvtest::errorCode([&] { noId->getCertificateID(id); }), 103u);
    EXPECT_EQ(empty->getType(), 2u);
    EXPECT_EQ(empty->getFlags(), 0x11u);
    EXPECT_EQ(empty->check(0, nullptr) & 0x20, 0x20u);
    EXPECT_FALSE(empty->getIssuer());
    EXPECT_EQ(cvtest::errorCode([&] { empty->addPacket(nullptr, 13, out, true, true); }), 104u);
}

TEST_F(PgpCertTest, KeepsOneKeyAndOnlyVerifiedSignatures) {
    ZtPtr<PGPCert> cert = publicCert();
    const u64 id = cert->getKeyId();
    // The same modulus with a creation time one second later gives a different version 4 key id.
    // If the second key packet replaced the first, the key id comparison below would notice.
    const std::string other = pgpKeyBody(4, created + 1, 1, {rsa().n, rsa().e});
    ZtBuffer body = buffer(other);
    // Tag 14 is a public subkey. The certificate already has its key, so this packet lands among
    // the other packets and does not become a second key.
    cert->addPacket(session.get(), 14, body, false, false);
    EXPECT_EQ(cert->getKeyId(), id);
    EXPECT_EQ(cert->keyPackets().size(), 1u);
    EXPECT_EQ(cert->otherPackets().size(), 1u);
    // This signature would set an expiry of one day and restrict the key to encryption. It is
    // added with the last argument false, so it is only stored with the other packets: the key
    // must still sign and must still have no end date.
    body = buffer(selfSignature(0x13, created + 10, 86400, 0x0C));
    cert->addPacket(session.get(), 2, body, false, false);
    EXPECT_EQ(cert->signatures().size(), 0u);
    EXPECT_EQ(cert->otherPackets().size(), 2u);
    EXPECT_TRUE(cert->isSigningKey());
    EXPECT_TRUE(cert->isEncryptionKey());
    ZtDate until;
    EXPECT_FALSE(cert->getDate(until, ZT_CERT_NOT_AFTER));
}

TEST_F(PgpCertTest, NewestSelfSignatureDecidesExpiryAndUsage) {
    // An older self-signature with a two-year expiry and a newer one with one year: the key
    // expires after one year, in whichever order they were added.
    const u32 year = 365 * 86400;
    // Both orders are needed: an implementation that let the last added signature win would pass
    // one of them and fail the other.
    for (bool newestFirst : {false, true}) {
        ZtPtr<PGPCert> cert = publicCert();
        // Flags 0x03 mean certify and sign, 0x0C means both kinds of encryption. As the two sets
        // do not overlap, the usage checks below show which signature was applied.
        std::string older = selfSignature(0x13, created + 10, 2 * year, 0x03);
        std::string newer = selfSignature(0x13, created + 20, year, 0x0C);
        ZtBuffer a = buffer(newestFirst ? newer : older);
        ZtBuffer b = buffer(newestFirst ? older : newer);
        cert->addPacket(session.get(), 2, a, false, true);
        cert->addPacket(session.get(), 2, b, false, true);
        ZtDate until;
        EXPECT_TRUE(cert->getDate(until, ZT_CERT_NOT_AFTER));
        // The expiry counts from the key's creation: 1600000000 + 31536000 = 1631536000. The
        // signature's own time, 20 seconds later, must not enter into it.
        EXPECT_EQ(until.getStdTime64(), i64{created} + year) << newestFirst;
        EXPECT_TRUE(cert->isEncryptionKey());
        EXPECT_FALSE(cert->isSigningKey());
    }
    // A newer self-signature without expiry drops it; one with only the certify flag leaves the
    // usage that the algorithm gives.
    ZtPtr<PGPCert> cert = publicCert();
    ZtBuffer a = buffer(selfSignature(0x13, created + 10, year, 0x03));
    ZtBuffer b = buffer(selfSignature(0x10, created + 30, 0, 0x01));
    cert->addPacket(session.get(), 2, a, false, true);
    cert->addPacket(session.get(), 2, b, false, true);
    ZtDate until;
    EXPECT_FALSE(cert->getDate(until, ZT_CERT_NOT_AFTER));
    EXPECT_EQ(cert->getFlags() & 0x10, 0x10u);
    EXPECT_TRUE(cert->isEncryptionKey());
    EXPECT_TRUE(cert->isSigningKey());
    // A casual certification is no self-signature for this.
    ZtBuffer c = buffer(selfSignature(0x12, created + 40, year, 0x0C));
    // Type 0x12 is the newest of the three and carries a one-year expiry, so the missing end date
    // shows that its type was looked at before its time.
    cert->addPacket(session.get(), 2, c, false, true);
    EXPECT_FALSE(cert->getDate(until, ZT_CERT_NOT_AFTER));
}

TEST_F(PgpCertTest, Version3ValidityDays) {
    // The last argument is the validity in days, which a version 3 key stores in its own body: 30
    // * 86400 = 2592000 seconds. No self-signature is involved.
    const std::string body = pgpKeyBody(3, created, 1, {rsa().n, rsa().e}, 30);
    ZtPtr<PGPCert> cert = certificate(body);
    ZtDate until;
    ASSERT_TRUE(cert->getDate(until, ZT_CERT_NOT_AFTER));
    EXPECT_EQ(until.getStdTime64(), i64{created} + 2592000);
    // The boundary is inclusive: at exactly creation + 2592000 the key is still valid, and one
    // second later bit 1 is set with detail 8. The same bit also reports a time before the
    // creation.
    ZtDate at(u64{created} + 2592000);
    EXPECT_EQ(cert->checkEx(0, &at, nullptr) & 1, 0u);
    ZtDate after(u64{created} + 2592001);
    u32 detail = 0;
    EXPECT_EQ(cert->checkEx(0, &after, &detail) & 1, 1u);
    EXPECT_EQ(detail, 8u);
    ZtDate before(u64{created} - 1);
    EXPECT_EQ(cert->checkEx(0, &before, nullptr) & 1, 1u);
    // The key id of a version 3 key is the modulus's low 64 bits.
    ZtBuffer id;
    ASSERT_TRUE(cert->getBlob(id, ZT_CERT_PGP_KEY_ID));
    EXPECT_EQ(text(id), rsa().n.substr(rsa().n.size() - 8));
    ZtBuffer fingerprint;
    ASSERT_TRUE(cert->key().getFingerprint(fingerprint));
    // A version 3 fingerprint is the MD5 of the modulus and exponent octets alone, without their
    // length fields, and unlike version 4 it does not cover the creation time.
    EXPECT_EQ(text(fingerprint), sha(EVP_md5(), rsa().n + rsa().e));
}

TEST_F(PgpCertTest, ShortModulusKeyIdIsRightAligned) {
    // The modulus has five octets, fewer than the eight of a key id. They must fill the low end,
    // giving 0x0000000102030405; reading eight octets would run outside the number.
    ZtPtr<PGPCert> cert = certificate(pgpKeyBody(3, created, 1, {"\x01\x02\x03\x04\x05", "\x03"}));
    EXPECT_EQ(cert->getKeyId(), 0x0102030405ull);
}

TEST_F(PgpCertTest, KeyIdAndFingerprintOfVersion4) {
    const std::string body = publicBody();
    // The version 4 fingerprint is the SHA-1 over 0x99, the two-octet body length and the public
    // key body. The key id is its last 8 of 20 octets, hence substr(12) below.
    const std::string fingerprint =
        sha(EVP_sha1(), std::string("\x99", 1) + char(body.size() >> 8) + char(body.size()) + body);
    ZtPtr<PGPCert> pub = publicCert();
    // The secret certificate must give the same fingerprint as the public one, because only the
    // public part of a secret key body is hashed.
    ZtPtr<PGPCert> sec = certificate(cvtest::pgpRsaSecretBody(created, rsa()), 5);
    for (PGPCert* cert : {pub.get(), sec.get()}) {
        ZtBuffer id;
        ASSERT_TRUE(cert->getBlob(id, ZT_CERT_PGP_KEY_ID));
        EXPECT_EQ(text(id), fingerprint.substr(12));
        ZtBuffer fp;
        ASSERT_TRUE(cert->key().getFingerprint(fp));
        EXPECT_EQ(text(fp), fingerprint);
    }
    EXPECT_FALSE(pub->hasPrivateKey());
    EXPECT_TRUE(sec->hasPrivateKey());
    EXPECT_EQ(pub->getHashMapId(), static_cast<u32>(pub->getKeyId()));
}

TEST_F(PgpCertTest, Blobs) {
    ZtPtr<PGPCert> cert = publicCert();
    ZtBuffer b;
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_PGP_KEY_ID));
    const std::string id = text(b);
    // The serial is the key id; with the reverse option the same octets come back in opposite
    // order.
    ASSERT_TRUE(cert->getBlob(b, u32(ZT_CERT_SERIAL) | ZT_CERT_OPT_REVERSE));
    EXPECT_EQ(text(b), std::string(id.rbegin(), id.rend()));
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_KEY_ROLE));
    EXPECT_EQ(*reinterpret_cast<const u32*>(b.bytes()), 3u);
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_TYPE_BLOB));
    EXPECT_EQ(*reinterpret_cast<const u32*>(b.bytes()), 2u);
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_KEY_BITS));
    EXPECT_EQ(*reinterpret_cast<const u32*>(b.bytes()), 1024u);
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_KEY_USAGE));
    EXPECT_EQ(text(b), "\xB0");
    EXPECT_TRUE(cert->getBlob(b, ZT_CERT_KEY_ALGORITHM));
    // Dates and a missing email are refused with a false return, not an exception, so the caller
    // has to test the result before using the buffer.
    EXPECT_FALSE(cert->getBlob(b, ZT_CERT_NOT_BEFORE));
    EXPECT_FALSE(cert->getBlob(b, ZT_CERT_EMAIL));
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_SHA1));
    // The certificate's hash covers the user id followed by the key body, with no packet headers.
    // Two certificates with the same key but other names thus differ, unlike their fingerprints.
    EXPECT_EQ(text(b), sha(EVP_sha1(), "Alice <alice@example.org>" + publicBody()));
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_MD5));
    EXPECT_EQ(text(b), sha(EVP_md5(), "Alice <alice@example.org>" + publicBody()));
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_PUBLIC_KEY));
    // Copied now because b is reused by the later calls, and the key hashes below are taken over
    // exactly these octets.
    const std::string der = text(b);
    // d2i_PUBKEY advances the pointer it is given, so it gets a separate one. The key it returns
    // belongs to the test and has to be freed.
    const unsigned char* at = b.bytes();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &at, static_cast<long>(b.getLength()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);
    EVP_PKEY_free(key);
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_KEY_SHA1));
    EXPECT_EQ(text(b), sha(EVP_sha1(), der));
    ASSERT_TRUE(cert->getBlob(b, ZT_CERT_KEY_MD5));
    EXPECT_EQ(text(b), sha(EVP_md5(), der));
    ZtString t;
    ASSERT_TRUE(cert->getText(t, ZT_CERT_KEY_ALGORITHM));
    EXPECT_EQ(t, L"RSA");
    ASSERT_TRUE(cert->getText(t, ZT_CERT_SERIAL));
    EXPECT_EQ(t.toUtf8().size(), 16u);
    ZtDate from;
    ASSERT_TRUE(cert->getDate(from, ZT_CERT_NOT_BEFORE));
    EXPECT_EQ(from.getStdTime64(), i64{created});
}

TEST_F(PgpCertTest, SaveWritesThePublicKeyAndUserIds) {
    ZtPtr<PGPCert> cert =
        certificate(cvtest::pgpRsaSecretBody(created, rsa()), 5, {"Alice", std::string(300, 'u')});
    const std::string pub = publicBody();
    // Guards the expected bytes: 0x98 is an old-format tag 6 header with a one-octet length, which
    // a longer body would not fit.
    ASSERT_LT(pub.size(), 256u);
    // 0xB4 is tag 13 with a one-octet length, here 5. The second user id has 300 octets, so its
    // header becomes 0xB5 with the two-octet length 01 2C. The input was a secret key, yet only
    // its public body may appear.
    const std::string expected = std::string("\x98", 1) + char(pub.size()) + pub +
                                 std::string("\xB4\x05", 2) + "Alice" +
                                 std::string("\xB5\x01\x2C", 3) + std::string(300, 'u');
    // Here sizeMax gives the exact size, not just an upper bound. A buffer one octet shorter must
    // raise 104 rather than receive a cut-off certificate.
    const u32 size = cert->sizeMax(0);
    EXPECT_EQ(size, expected.size());
    std::string out(size, '\0');
    EXPECT_EQ(cert->save(out.data(), size, 0), size);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(cvtest::errorCode([&] { cert->save(out.data(), size - 1, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { cert->save(nullptr, size, 0); }), 102u);
}

TEST_F(PgpCertTest, EqualityIdAndClones) {
    ZtPtr<PGPCert> a = publicCert();
    ZtPtr<PGPCert> b = publicCert();
    // Same key, other user id: equality covers the name too, so comparing key ids is no substitute
    // for isEqual.
    ZtPtr<PGPCert> other = certificate(publicBody(), 6, {"Someone else"});
    EXPECT_TRUE(a->isEqual(a.get()));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(other.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    CertificateID id;
    a->getCertificateID(id);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.getIssuer()), id.getIssuerSize()),
              "Alice <alice@example.org>");
    EXPECT_EQ(id.getSerialSize(), 8u);

    ZtBuffer sig = buffer(selfSignature(0x13, created + 10, 0, 0x0C));
    a->addPacket(session.get(), 2, sig, false, true);
    a->setFlags(PGPCert::kFlagHidden, 0);
    // User ids are not among the requested parts, so the copy has none. The signature is copied,
    // and its 0x0C flags must still limit the copy to encryption; the hidden flag comes along as
    // well.
    ZtPtr<PGPCert> copy = a->clone(session.get(), PGPCert::kPartKey | PGPCert::kPartSignatures);
    EXPECT_EQ(copy->getKeyId(), a->getKeyId());
    EXPECT_TRUE(copy->userIds().empty());
    EXPECT_EQ(copy->signatures().size(), 1u);
    EXPECT_EQ(copy->getFlags() & PGPCert::kFlagHidden, PGPCert::kFlagHidden);
    EXPECT_TRUE(copy->isEncryptionKey());
    EXPECT_FALSE(copy->isSigningKey());
    ZtBuffer primary;
    ASSERT_TRUE(copy->getBlob(primary, ZT_CERT_PGP_KEY_ID2));
    EXPECT_EQ(primary.getLength(), 8u);
    ZtBuffer own;
    a->getBlob(own, ZT_CERT_PGP_KEY_ID);
    EXPECT_EQ(text(primary), text(own));
    a->setTrustFlags(0x04, 0x20);
    EXPECT_EQ(a->getTrustStatus(), 0x04u);
}

TEST_F(PgpCertTest, UnprotectedRsaSignsAndVerifies) {
    ZtPtr<PGPCert> cert = certificate(cvtest::pgpRsaSecretBody(created, rsa()), 5);
    for (u32 hashId : {0x8004u, 0x800Cu, 0x800Eu}) {
        ZtPtr<ZtHash> hash = ztCreateHash(session.get(), hashId);
        hash->calculate("signed data", 11);
        ZtBuffer signature;
        ASSERT_TRUE(cert->signHash(session.get(), hash.get(), signature, 0));
        EXPECT_TRUE(cert->verifyHash(session.get(), hash.get(), signature.bytes(),
                                     signature.getLength(), 0));
        // Flips one bit but keeps the length, so the signature stays well formed. The result must
        // then be false and not an exception.
        signature.bytes()[signature.getLength() - 1] ^= 1;
        EXPECT_FALSE(cert->verifyHash(session.get(), hash.get(), signature.bytes(),
                                      signature.getLength(), 0));
    }
    ZtPtr<ZtHash> hash = ztCreateHash(session.get(), 0x8004);
    ZtBuffer signature;
    EXPECT_EQ(cvtest::errorCode([&] { cert->signHash(session.get(), hash.get(), signature, 1); }),
              104u);
    // Kind 1 hands out an EVP_PKEY that the caller owns and must free; kind 2 gives null for this
    // key.
    void* data = cert->getPrivateData(session.get(), 1);
    ASSERT_NE(data, nullptr);
    EVP_PKEY_free(static_cast<EVP_PKEY*>(data));
    EXPECT_EQ(cert->getPrivateData(session.get(), 2), nullptr);
    // The key packet stays in the certificate, so hasPrivateKey() must remain true after the call.
    cert->clearPrivateKey();
    EXPECT_TRUE(cert->hasPrivateKey());
    // A public key cannot sign.
    ZtPtr<PGPCert> pub = publicCert();
    EXPECT_EQ(cvtest::errorCode([&] { pub->signHash(session.get(), hash.get(), signature, 0); }),
              500u);
}

TEST_F(PgpCertTest, ModulusOfAnyBitLength) {
    // 1023 bits: not a whole number of octets.
    const cvtest::RsaNumbers odd = cvtest::makeRsaNumbers(1023);
    ZtPtr<PGPCert> cert = certificate(cvtest::pgpRsaSecretBody(created, odd), 5);
    ZtBuffer bits;
    ASSERT_TRUE(cert->getBlob(bits, ZT_CERT_KEY_BITS));
    // The size is reported in whole octets: 1023 bits occupy 128 octets, which gives 1024. Signing
    // and verifying must cope with the unused top bit.
    EXPECT_EQ(*reinterpret_cast<const u32*>(bits.bytes()), 1024u);
    ZtPtr<ZtHash> hash = ztCreateHash(session.get(), 0x800C);
    hash->calculate("x", 1);
    ZtBuffer signature;
    ASSERT_TRUE(cert->signHash(session.get(), hash.get(), signature, 0));
    EXPECT_TRUE(
        cert->verifyHash(session.get(), hash.get(), signature.bytes(), signature.getLength(), 0));
}

TEST_F(PgpCertTest, MalformedKeysAreRefused) {
    const std::string n = rsa().n, e = rsa().e;
    struct Bad {
        const char* name;
        std::string body;
    };
    const Bad bad[] = {
        {"Version5",
         [&] {
             // Only the version octet is changed, so the rest of the body is well formed and the
             // refusal can come from nothing else.
             std::string b = publicBody();
             b[0] = 5;
             return b;
         }()},
        {"Ed25519", pgpKeyBody(4, created, 22, {n, e})},
        {"Ecdh", pgpKeyBody(4, created, 18, {n, e})},
        {"Version3Dsa", pgpKeyBody(3, created, 17, {n, e, n, e})},
        {"Truncated", publicBody().substr(0, 50)},
    };
    // Each body must raise 104 and leave no key behind, so a failed addPacket does not half-fill
    // the certificate. The truncated body ends inside the modulus: 8 octets precede it, so only 42
    // of its 128 octets are left.
    for (const Bad& c : bad) {
        ZtPtr<PGPCert> cert = PGPCert::create();
        ZtBuffer body = buffer(c.body);
        EXPECT_EQ(cvtest::errorCode([&] { cert->addPacket(session.get(), 6, body, false, true); }),
                  104u)
            << c.name;
        EXPECT_TRUE(cert->keyPackets().empty()) << c.name;
    }
}

}  // namespace

}  // namespace pgp_cert_test
}  // namespace
