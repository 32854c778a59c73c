// Hash signing and recipient key wrapping of X.509 certificates, checked both ways with openssl.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zt_session.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_provider.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace x509_cert_apple_keys_test {
namespace {

using cvtest::errorCode;
using cvtest::testPki;
using Bytes = std::string;

// Gives a certificate with its public key only. Tests that sign or unwrap take testPkiIdentity
// instead, which brings the private key along.
ZtPtr<X509CertApple> load(const std::string& name) {
    const std::string der = cvtest::testPkiBytes(name + ".der");
    return X509CertApple::createFromDER(reinterpret_cast<const u8*>(der.data()),
                                        static_cast<u32>(der.size()));
}

// Signatures and wrapped keys are stored here least significant byte first, while openssl reads
// and writes them the other way round. Reversing is its own inverse, so one function serves both
// directions.
Bytes reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }
Bytes reversed(const ZtBuffer& b) {
    return reversed(Bytes(static_cast<const char*>(b.getData()), b.getLength()));
}

struct Digest {
    const char* name;
    u16 id;
};
// The names go into openssl's digest: option and the ids into createHash, so both sides of a pair
// must mean the same algorithm.
const Digest kDigests[] = {
    {"sha1", 0x8004}, {"sha256", 0x800C}, {"sha384", 0x800D}, {"sha512", 0x800E}, {"md5", 0x8003}};

class CertKeysTest : public ::testing::Test {
protected:
    // Without openssl the session stays null. Each test therefore calls REQUIRE_PEER first, before
    // it touches the session.
    void SetUp() override {
        if (cvtest::findProgram("openssl").empty()) return;
        session = ztCreateSession(nullptr, nullptr);
    }
    ZtPtr<ZtHash> hashOf(ZtCertificate* cert, u16 id, const std::string& data) {
        ZtPtr<ZtHash> h = cert->createHash(id);
        h->calculate(data.data(), static_cast<u32>(data.size()));
        return h;
    }
    // Returns the raw digest bytes, since pkeyutl signs and verifies a finished digest and does
    // not hash the data itself.
    std::string digestOf(ZtHash* h) {
        ZtBuffer v;
        h->getHashValue(v);
        return std::string(static_cast<const char*>(v.getData()), v.getLength());
    }
    // Exactly 32 bytes are read whatever the length of the string, so a shorter one must not be
    // passed.
    ZtPtr<ZtCryptoKey> aesKey(const std::string& bytes) {
        auto* provider =
            static_cast<CryptoProvider*>(session->getInterface(ZT_CID_CRYPTO_PROVIDER));
        return provider->createKey(0x6610, reinterpret_cast<const u8*>(bytes.data()), 32, 256, 0);
    }

    cvtest::TempDir tmp;
    ZtPtr<ZtSession> session;
};

// Signs with our code and lets openssl check the result against the public key. The signature then
// goes through verifyHash, first intact and then with one bit changed.
TEST_F(CertKeysTest, OurSignaturesVerifyWithOpensslAfterReversal) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    for (const Digest& d : kDigests) {
        SCOPED_TRACE(d.name);
        ZtPtr<ZtHash> h = hashOf(alice.get(), d.id, "signed data");
        ZtBuffer signature;
        ASSERT_TRUE(alice->signHash(session.get(), h.get(), signature, 0));
        // The signature is as long as the RSA modulus: 2048 bits make 256 bytes.
        EXPECT_EQ(signature.getLength(), 256u);
        cvtest::writeFile(tmp.file("digest"), digestOf(h.get()));
        cvtest::writeFile(tmp.file("sig"), reversed(signature));
        auto r = cvtest::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                              testPki("alice.pub.pem"), "-pkeyopt", std::string("digest:") + d.name,
                              "-in", tmp.file("digest"), "-sigfile", tmp.file("sig")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(
            alice->verifyHash(session.get(), h.get(), signature.bytes(), signature.getLength(), 0));
        signature.bytes()[100] ^= 1;
        EXPECT_FALSE(
            alice->verifyHash(session.get(), h.get(), signature.bytes(), signature.getLength(), 0));
    }
}

TEST_F(CertKeysTest, OpensslSignaturesVerifyWithUs) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");  // no private key needed
    for (const Digest& d : kDigests) {
        SCOPED_TRACE(d.name);
        ZtPtr<ZtHash> h = hashOf(alice.get(), d.id, "their data");
        cvtest::writeFile(tmp.file("digest"), digestOf(h.get()));
        auto sig =
            cvtest::run({"openssl", "pkeyutl", "-sign", "-inkey", testPki("alice.key"), "-pkeyopt",
                         std::string("digest:") + d.name, "-in", tmp.file("digest")});
        ASSERT_EQ(sig.status, 0) << sig.err;
        const Bytes stored = reversed(sig.out);
        EXPECT_TRUE(alice->verifyHash(session.get(), h.get(),
                                      reinterpret_cast<const u8*>(stored.data()),
                                      static_cast<u32>(stored.size()), 0));
        // The signature in OpenSSL's own order does not verify.
        EXPECT_FALSE(alice->verifyHash(session.get(), h.get(),
                                       reinterpret_cast<const u8*>(sig.out.data()),
                                       static_cast<u32>(sig.out.size()), 0));
    }
}

// A DSA signature is a DER sequence of two integers, and it is reversed as a whole, tags and
// lengths included. Its length can vary with the integers, so no fixed size is expected.
TEST_F(CertKeysTest, DsaSignaturesBothWays) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> dave = cvtest::testPkiIdentity("dave");
    const std::string data = "dsa signed data";
    // dgst hashes its input itself, so openssl gets the data here and not the digest as in the RSA
    // tests.
    cvtest::writeFile(tmp.file("data"), data);
    ZtPtr<ZtHash> h = hashOf(dave.get(), 0x800C, data);

    ZtBuffer signature;
    ASSERT_TRUE(dave->signHash(session.get(), h.get(), signature, 0));
    cvtest::writeFile(tmp.file("sig"), reversed(signature));  // back to DER
    auto ok = cvtest::run({"openssl", "dgst", "-sha256", "-verify", testPki("dave.pub.pem"),
                           "-signature", tmp.file("sig"), tmp.file("data")});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;

    auto theirs =
        cvtest::run({"openssl", "dgst", "-sha256", "-sign", testPki("dave.key"), tmp.file("data")});
    ASSERT_EQ(theirs.status, 0);
    const Bytes stored = reversed(theirs.out);
    EXPECT_TRUE(dave->verifyHash(session.get(), h.get(), reinterpret_cast<const u8*>(stored.data()),
                                 static_cast<u32>(stored.size()), 0));
    ZtPtr<ZtHash> other = hashOf(dave.get(), 0x800C, "other data");
    EXPECT_FALSE(dave->verifyHash(session.get(), other.get(),
                                  reinterpret_cast<const u8*>(stored.data()),
                                  static_cast<u32>(stored.size()), 0));
}

// Separates two kinds of refusal: false when the signature cannot be made or does not match, 104
// when an argument is wrong.
TEST_F(CertKeysTest, SigningRefusals) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = load("alice");
    ZtPtr<ZtHash> h = hashOf(alice.get(), 0x8004, "x");
    ZtBuffer signature;
    EXPECT_FALSE(alice->signHash(session.get(), h.get(), signature, 0));  // no identity
    // The certificate still has no private key, so 104 instead of false shows that the last
    // argument is checked before the key is looked for.
    EXPECT_EQ(errorCode([&] { alice->signHash(session.get(), h.get(), signature, 1); }), 104u);
    EXPECT_EQ(errorCode([&] { alice->verifyHash(session.get(), h.get(), nullptr, 0, 1); }), 104u);
    EXPECT_EQ(errorCode([&] { alice->signHash(session.get(), nullptr, signature, 0); }), 104u);
    // With 0 as the last argument an absent signature just fails to match; the same call with 1
    // above is an error.
    EXPECT_FALSE(alice->verifyHash(session.get(), h.get(), nullptr, 0, 0));
    const u8 junk[3] = {1, 2, 3};
    EXPECT_FALSE(alice->verifyHash(session.get(), h.get(), junk, 3, 0));
}

// Checks the wrapped key in both directions for two modulus sizes. RSA encryption pads with random
// bytes, so two blobs of one key differ, and the test compares the decrypted key and not the
// block.
TEST_F(CertKeysTest, WrappedKeysDecryptWithOpensslAndTheReverse) {
    REQUIRE_PEER("openssl");
    const std::string keyBytes = "0123456789abcdef0123456789ABCDEF";
    for (const char* name : {"alice", "bob"}) {
        SCOPED_TRACE(name);
        ZtPtr<X509CertApple> cert = cvtest::testPkiIdentity(name);
        ZtBuffer blob;
        cert->exportKey(session.get(), aesKey(keyBytes).get(), blob, 0);
        // The block is as long as the recipient's modulus: 4096 bits for bob make 512 bytes and a
        // blob of 524, 2048 bits for alice make 256 and 268.
        const u32 n = std::string(name) == "bob" ? 512 : 256;
        ASSERT_EQ(blob.getLength(), 12 + n);
        // Bytes 4 to 7, read little-endian, are 0x6610, the algorithm id given to createKey. The
        // header is the same for both recipients and keeps its own order; only the block after it
        // is reversed.
        const u8 header[12] = {1, 2, 0, 0, 0x10, 0x66, 0, 0, 0, 0xA4, 0, 0};
        EXPECT_EQ(std::memcmp(blob.getData(), header, 12), 0);

        const std::string block(static_cast<const char*>(blob.getData()) + 12, n);
        cvtest::writeFile(tmp.file("block"), reversed(block));
        auto plain = cvtest::run({"openssl", "pkeyutl", "-decrypt", "-inkey",
                                  testPki(std::string(name) + ".key"), "-in", tmp.file("block")});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.out, keyBytes);

        // Our own unwrapping gives the key back.
        ZtPtr<ZtCryptoKey> back = cert->importKey(session.get(), blob.bytes(), blob.getLength(), 0);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getAlgorithm()->id(), 0x6610u);
        ZtBuffer raw;
        // This export gives the bare 32 key bytes without a header, so they can be compared
        // directly.
        back->exportKey(raw, nullptr, nullptr, 0);
        EXPECT_EQ(std::string(static_cast<const char*>(raw.getData()), raw.getLength()), keyBytes);

        // A block that openssl encrypted, reversed into a blob.
        cvtest::writeFile(tmp.file("key"), keyBytes);
        auto enc = cvtest::run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey",
                                testPki(std::string(name) + ".pub.pem"), "-in", tmp.file("key")});
        ASSERT_EQ(enc.status, 0) << enc.err;
        std::string theirs(reinterpret_cast<const char*>(header), 12);
        theirs += reversed(enc.out);
        back = cert->importKey(session.get(), reinterpret_cast<const u8*>(theirs.data()),
                               static_cast<u32>(theirs.size()), 0);
        // raw still holds the first key, so this export has to replace its content and not append
        // to it.
        back->exportKey(raw, nullptr, nullptr, 0);
        EXPECT_EQ(std::string(static_cast<const char*>(raw.getData()), raw.getLength()), keyBytes);
    }
}

// The number tells what went wrong: 104 for a wrong argument or header, 505 when the key cannot be
// encrypted, 506 when the blob cannot be opened.
TEST_F(CertKeysTest, KeyWrappingRefusals) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<ZtCryptoKey> key = aesKey(std::string(32, 'k'));
    ZtBuffer blob;
    EXPECT_EQ(errorCode([&] { alice->exportKey(session.get(), key.get(), blob, 0x20000); }), 104u);
    EXPECT_EQ(errorCode([&] { alice->exportKey(nullptr, key.get(), blob, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { alice->exportKey(session.get(), nullptr, blob, 0); }), 104u);
    // 0x40 is answered differently from 0x20000: 505 here and 506 in importKey, not 104.
    EXPECT_EQ(errorCode([&] { alice->exportKey(session.get(), key.get(), blob, 0x40); }), 505u);
    EXPECT_EQ(blob.getLength(), 0u);  // nothing half-written
    EXPECT_EQ(errorCode([&] {
                  cvtest::testPkiIdentity("dave")->exportKey(session.get(), key.get(), blob, 0);
              }),
              505u);  // a DSA key cannot encrypt

    alice->exportKey(session.get(), key.get(), blob, 0);
    const u32 size = blob.getLength();
    // One byte short of 268, and then shorter than the 12-byte header, both give 506. A length of
    // 0 further down is an argument error, 104.
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), size - 1, 0); }), 506u);
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), 5, 0); }), 506u);
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), size, 0x40); }), 506u);
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), size, 0x20000); }),
              104u);
    EXPECT_EQ(errorCode([&] { alice->importKey(nullptr, blob.bytes(), size, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), 0, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { load("alice")->importKey(session.get(), blob.bytes(), size, 0); }),
              506u);  // no private key
    blob.bytes()[0] = 2;
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), size, 0); }), 104u);
    // The first byte is put back so that the next failure comes from the damaged block alone. Byte
    // 40 of the blob is byte 28 of the block, after the 12 header bytes.
    blob.bytes()[0] = 1;
    blob.bytes()[40] ^= 0x55;  // damaged block
    EXPECT_EQ(errorCode([&] { alice->importKey(session.get(), blob.bytes(), size, 0); }), 506u);
    // Another recipient's blob does not open.
    ZtBuffer forBob;
    // Bob's block is 512 bytes long, twice the size of alice's modulus, so the blob fits her key
    // neither by length nor by content.
    cvtest::testPkiIdentity("bob")->exportKey(session.get(), key.get(), forBob, 0);
    EXPECT_EQ(
        errorCode([&] { alice->importKey(session.get(), forBob.bytes(), forBob.getLength(), 0); }),
        506u);
}

}  // namespace

}  // namespace x509_cert_apple_keys_test
}  // namespace
