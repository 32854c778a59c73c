/*
 * Checks the conversion of DSA signatures between DER and a stored form, along with byte reversal,
 * PSS verification and the choice of digest by hash id. The stored form is r followed by s in two
 * halves of equal width, each with its least significant byte first. Hand-built DER pins down
 * exact bytes, widths and refusals, and signatures made by the openssl program confirm that real
 * input survives both directions. Conversions run from DER to stored form and back, because
 * padding added in one direction has to vanish in the other.
 */
#include "certificates/signature_format.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace signature_format_test {
namespace {

using cvtest::errorCode;
using Bytes = std::vector<u8>;

ZtBuffer buffer(const Bytes& b) {
    ZtBuffer out;
    // The data() of an empty vector may be null, so an empty input simply leaves the buffer as
    // constructed.
    if (!b.empty()) out.assign(b.data(), static_cast<u32>(b.size()));
    return out;
}
Bytes bytes(const ZtBuffer& b) { return Bytes(b.bytes(), b.bytes() + b.getLength()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SignatureFormatTest, ReverseFunctions) {
    u8 data[] = {1, 2, 3, 4, 5};
    ztInPlaceReverse(data, 5);
    EXPECT_EQ(Bytes(data, data + 5), (Bytes{5, 4, 3, 2, 1}));
    // Reversing one byte changes nothing, so `data` still reads 5, 4, 3, 2, 1 for the copy below.
    // The calls with null pointers pass by returning without a crash.
    ztInPlaceReverse(data, 1);
    ztInPlaceReverse(nullptr, 5);
    u8 out[5] = {};
    ztReverse(out, data, 5);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{1, 2, 3, 4, 5}));
    ztReverse(nullptr, data, 5);
    ztReverse(out, nullptr, 5);
}

// A DER signature with r and s given most significant byte first.
Bytes der(const Bytes& r, const Bytes& s) {
    // The 4 counts a tag and a length byte for each number: two 20-byte numbers give 20 + 20 + 4 =
    // 44, or 0x2C. Lengths take a single byte, so the total must stay below 128. No sign byte is
    // added; a caller whose number starts at 0x80 or above must put the 0x00 in front itself.
    Bytes d = {0x30, static_cast<u8>(r.size() + s.size() + 4), 0x02, static_cast<u8>(r.size())};
    d.insert(d.end(), r.begin(), r.end());
    d.push_back(0x02);
    d.push_back(static_cast<u8>(s.size()));
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

// Counting bytes make a reversed or swapped half visible, which a constant fill would hide. Values
// wrap past 0xFF.
Bytes filled(size_t n, u8 first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(first + i);
    return b;
}

TEST(SignatureFormatTest, DsaDerToStoredForm) {
    // r runs from 0x10 to 0x23 and s from 0x40 to 0x53, so the halves share no byte and neither
    // needs a sign byte.
    const Bytes r = filled(20, 0x10), s = filled(20, 0x40);
    ZtBuffer out;
    ASSERT_TRUE(ztOpenSSL2CAPI_DSA(buffer(der(r, s)), out));
    // Each half is reversed on its own; r stays in front.
    Bytes expected(r.rbegin(), r.rend());
    expected.insert(expected.end(), s.rbegin(), s.rend());
    EXPECT_EQ(bytes(out), expected);

    // r with a sign byte widens both halves to 21 bytes.
    Bytes r21 = {0x00};
    r21.insert(r21.end(), 20, 0x90);
    ASSERT_TRUE(ztOpenSSL2CAPI_DSA(buffer(der(r21, s)), out));
    ASSERT_EQ(out.getLength(), 42u);
    // With the least significant byte first, a leading zero lands at the end of its half: index 20
    // is r's sign byte and index 41 is the padding that brings s from 20 to 21 bytes.
    EXPECT_EQ(out.bytes()[20], 0x00);
    EXPECT_EQ(out.bytes()[41], 0x00);
    EXPECT_EQ(out.bytes()[21], s.back());
}

TEST(SignatureFormatTest, UnevenDsaNumbersWidenBothHalves) {
    // r needs a sign byte and s lost a leading zero byte: both are valid signatures.
    Bytes r21 = {0x00};
    r21.insert(r21.end(), 20, 0xA5);
    const Bytes s19 = filled(19, 0x11);
    ZtBuffer out, back;
    ASSERT_TRUE(ztOpenSSL2CAPI_DSA(buffer(der(r21, s19)), out));
    // The longer number sets the width, here 2 * 21, so s gains two zero bytes at its top.
    EXPECT_EQ(out.getLength(), 42u);
    ztCAPI2OpenSSL_DSA(out.bytes(), out.getLength(), back);
    // Going back drops the padding and restores the sign byte only for r, so the original DER
    // returns exactly.
    EXPECT_EQ(bytes(back), der(r21, s19));

    const Bytes r20 = filled(20, 0x30), s18 = filled(18, 0x40);
    ASSERT_TRUE(ztOpenSSL2CAPI_DSA(buffer(der(r20, s18)), out));
    EXPECT_EQ(out.getLength(), 40u);
    ztCAPI2OpenSSL_DSA(out.bytes(), out.getLength(), back);
    EXPECT_EQ(bytes(back), der(r20, s18));
}

TEST(SignatureFormatTest, MalformedDsaDerIsRefused) {
    const Bytes good = der(filled(20, 1), filled(20, 2));
    // The inputs are small so that each shows its defect plainly. For example, "length past the
    // end" announces 0x2C = 44 bytes but carries 3, and "lengths disagree" announces 7 while the
    // two integers fill 6.
    std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"two bytes", {0x30, 0x00}},
        {"not a sequence", {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}},
        {"length past the end", {0x30, 0x2C, 0x02, 0x14, 0x01}},
        {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0, 0}},
        {"two-byte long form", {0x30, 0x82, 0x00, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}},
        {"content of three", {0x30, 0x03, 0x02, 0x01, 0x01}},
        {"r not an integer", {0x30, 0x06, 0x04, 0x01, 0x01, 0x02, 0x01, 0x01}},
        {"r length with top bit", {0x30, 0x06, 0x02, 0x81, 0x01, 0x02, 0x01, 0x01}},
        {"s not an integer", {0x30, 0x06, 0x02, 0x01, 0x01, 0x04, 0x01, 0x01}},
        {"lengths disagree", {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x00}},
        {"zero-width halves", {0x30, 0x04, 0x02, 0x00, 0x02, 0x00}},
        {"truncated good", Bytes(good.begin(), good.end() - 1)},
    };
    for (auto& [what, input] : cases) {
        ZtBuffer out;
        // Existing content shows that a refusal leaves the output as it was.
        out.assign("keep", 4);
        EXPECT_FALSE(ztOpenSSL2CAPI_DSA(buffer(input), out)) << what;
        EXPECT_EQ(out.getLength(), 4u) << what;
    }
}

TEST(SignatureFormatTest, DsaStoredFormRoundTrips) {
    // Both halves below 0x80: unchanged.
    Bytes stored = filled(40, 0x01);
    // Bytes 19 and 39 are the most significant ones of r and s, since each half is 20 bytes long.
    stored[19] = 0x7F;
    stored[39] = 0x33;
    ZtBuffer d, back;
    ztCAPI2OpenSSL_DSA(stored.data(), 40, d);
    ASSERT_TRUE(ztOpenSSL2CAPI_DSA(d, back));
    EXPECT_EQ(bytes(back), stored);

    // r's most significant byte at 0x80 or above: both halves widen to 21 bytes.
    stored[19] = 0x80;
    ztCAPI2OpenSSL_DSA(stored.data(), 40, d);
    ASSERT_TRUE(ztOpenSSL2CAPI_DSA(d, back));
    // The DER form needs a sign byte for r, and that byte counts towards the width, so 40 bytes
    // went in and 42 come out.
    EXPECT_EQ(back.getLength(), 42u);

    // A half of zeros becomes the INTEGER 0; an odd last byte is ignored.
    Bytes zeros(41, 0);
    zeros[0] = 5;
    // 41 / 2 gives halves of 20 bytes. r is 5 followed by zeros and shrinks to the single byte 05.
    ztCAPI2OpenSSL_DSA(zeros.data(), 41, d);
    EXPECT_EQ(bytes(d), (Bytes{0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x00}));

    // Size 0 leaves the output alone.
    d.assign("x", 1);
    ztCAPI2OpenSSL_DSA(stored.data(), 0, d);
    EXPECT_EQ(d.getLength(), 1u);
}

TEST(SignatureFormatTest, LongHalvesUseLongFormLengths) {
    Bytes stored(400, 0xC1);
    ZtBuffer d, back;
    // Each half has 200 bytes and starts at 0xC1, so its INTEGER holds 201 with the sign byte and
    // takes 204 with its header. Two of them make 408, too much for one length byte, hence 0x82
    // and two bytes.
    ztCAPI2OpenSSL_DSA(stored.data(), 400, d);
    EXPECT_EQ(d.bytes()[0], 0x30);
    EXPECT_EQ(d.bytes()[1], 0x82);
    // OpenSSL reads it as a SEQUENCE of two INTEGERs.
    const unsigned char* p = d.bytes();
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a separate variable. The structure
    // is the same two integers that a DSA signature has.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, d.getLength());
    ASSERT_NE(sig, nullptr);
    ECDSA_SIG_free(sig);
}

TEST(SignatureFormatTest, OpenSslDsaSignaturesSurviveTheStoredForm) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("data"), "signed data");
    // DSA signatures differ from run to run, so repeating gives sign bytes and shortened numbers a
    // chance to occur.
    for (int i = 0; i < 20; ++i) {
        auto signed_ = cvtest::run(
            {"openssl", "dgst", "-sha1", "-sign", cvtest::testPki("dave.key"), tmp.file("data")});
        ASSERT_EQ(signed_.status, 0) << signed_.err;
        const ZtBuffer original = buffer(bytes(signed_.out));
        ZtBuffer stored, back;
        ASSERT_TRUE(ztOpenSSL2CAPI_DSA(original, stored));
        ztCAPI2OpenSSL_DSA(stored.bytes(), stored.getLength(), back);
        EXPECT_EQ(bytes(back), bytes(original));
    }
}

// Returns null if the file cannot be opened or parsed. The caller owns the key and must free it.
// BIO_free accepts null, so the failure path needs no extra check.
EVP_PKEY* readPublicKey(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

TEST(SignatureFormatTest, PssSignaturesFromOpenSslVerify) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir tmp;
    EVP_PKEY* key = readPublicKey(cvtest::testPki("alice.pub.pem"));
    ASSERT_NE(key, nullptr);
    struct Case {
        const char* digest;
        u32 id;
        u32 length;
    };
    for (const Case& c :
         {Case{"sha1", 0x8004, 20}, Case{"sha256", 0x800C, 32}, Case{"sha512", 0x800E, 64}}) {
        // pkeyutl signs the digest as given, so any bytes of the right length will do.
        const Bytes digest = filled(c.length, 0x21);
        cvtest::writeFile(tmp.file("digest"), std::string(digest.begin(), digest.end()));
        auto sig = cvtest::run(
            {"openssl", "pkeyutl", "-sign", "-inkey", cvtest::testPki("alice.key"), "-pkeyopt",
             std::string("digest:") + c.digest, "-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt",
             "rsa_pss_saltlen:digest", "-in", tmp.file("digest")});
        ASSERT_EQ(sig.status, 0) << sig.err;
        const Bytes s = bytes(sig.out);
        EXPECT_TRUE(ztVerifySignaturePSS(key, c.id, digest.data(), c.length, s.data(),
                                         static_cast<u32>(s.size())))
            << c.digest;
        Bytes other = digest;
        // A single flipped bit in the digest must be enough to fail.
        other[0] ^= 1;
        EXPECT_FALSE(ztVerifySignaturePSS(key, c.id, other.data(), c.length, s.data(),
                                          static_cast<u32>(s.size())));
    }
    // A salt of another length does not verify.
    const Bytes digest = filled(32, 3);
    cvtest::writeFile(tmp.file("digest"), std::string(digest.begin(), digest.end()));
    // The salt is 10 bytes here, while the verifier expects one as long as the digest, 32 for this
    // id.
    auto sig = cvtest::run({"openssl", "pkeyutl", "-sign", "-inkey", cvtest::testPki("alice.key"),
                            "-pkeyopt", "digest:sha256", "-pkeyopt", "rsa_padding_mode:pss",
                            "-pkeyopt", "rsa_pss_saltlen:10", "-in", tmp.file("digest")});
    ASSERT_EQ(sig.status, 0);
    const Bytes s = bytes(sig.out);
    EXPECT_FALSE(
        ztVerifySignaturePSS(key, 0x800C, digest.data(), 32, s.data(), static_cast<u32>(s.size())));
    // A digest length that does not fit the hash id gives false, not an error.
    EXPECT_FALSE(
        ztVerifySignaturePSS(key, 0x800C, digest.data(), 20, s.data(), static_cast<u32>(s.size())));
    // An unknown hash id is an error of its own, 509, unlike a missing digest or an empty
    // signature, which give 104.
    EXPECT_EQ(errorCode([&] { ztVerifySignaturePSS(key, 0x1234, digest.data(), 32, s.data(), 4); }),
              509u);
    EXPECT_EQ(errorCode([&] { ztVerifySignaturePSS(key, 0x800C, nullptr, 32, s.data(), 4); }),
              104u);
    EXPECT_EQ(errorCode([&] { ztVerifySignaturePSS(key, 0x800C, digest.data(), 32, s.data(), 0); }),
              104u);
    EVP_PKEY_free(key);
}

TEST(SignatureFormatTest, SignatureDigestOfEachHashIdAndSha1ForTheRest) {
    // The last three ids have no digest of their own and fall back to SHA-1. This lookup therefore
    // cannot tell a caller that an id is unknown, whereas ztVerifySignaturePSS refuses 0x1234.
    const std::pair<u32, int> kDigests[] = {
        {0x8003, NID_md5},    {0x8004, NID_sha1}, {0x800C, NID_sha256}, {0x800D, NID_sha384},
        {0x800E, NID_sha512}, {0, NID_sha1},      {0x6610, NID_sha1},   {0x8204, NID_sha1}};
    for (const auto& [id, nid] : kDigests)
        EXPECT_EQ(EVP_MD_get_type(ztSignatureDigest(id)), nid) << id;
}

}  // namespace

}  // namespace signature_format_test
}  // namespace
