/*
 * Checks the digest and HMAC objects made through the default provider against the openssl command
 * line, published vectors and fixed error codes. A test makes an object, feeds it with calculate,
 * and reads the value as hex through hexOf, which the digest table and vectors are written to
 * match. Reading the value closes the message, so a test that goes on with the same object calls
 * reset first. The last test stands apart and checks the table that maps algorithm ids to encoded
 * object identifiers.
 */
#include "crypto/crypto_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "crypto/crypto_hmac.h"
#include "crypto/crypto_provider.h"
#include "support/test_support.h"

namespace {

// Reading through getHashValue finishes the message: data fed afterwards leaves the value as it
// was until reset, which DigestValueLifecycle checks.
std::string hexOf(ZtHash* hash) {
    ZtBuffer value;
    hash->getHashValue(value);
    return cvtest::toHex(value.bytes(), value.getLength());
}

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The byte count is the digest length; the openssl comparisons cut twice that many hex digits from
// the output, for example 40 for SHA1.
struct Digest {
    u32 id;
    const char* opensslName;
    u32 bytes;
};
const Digest kDigests[] = {
    {ZT_HASH_MD5, "MD5", 16},       {ZT_HASH_SHA1, "SHA1", 20},     {ZT_HASH_SHA256, "SHA256", 32},
    {ZT_HASH_SHA384, "SHA384", 48}, {ZT_HASH_SHA512, "SHA512", 64},
};

// Takes the id of the plain digest, not of the HMAC. The object that comes back reports a
// different id, 0x200 higher.
ZtPtr<ZtHash> makeHmac(u32 id, const std::vector<u8>& key) {
    ZtPtr<ZtCryptoAlg> alg = ztGetDefaultProvider()->createAlgorithm(id, 0);
    return ZtPtr<ZtHash>(CryptoHMAC::create(alg.get(), key.data(), u32(key.size())));
}

TEST(CryptoHash, DigestsEqualOpensslOnRandomBuffers) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir tmp;
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    u32 seed = 11;
    for (const Digest& d : kDigests) {
        for (int round = 0; round < 2; ++round) {
            ++seed;
            // A random byte times 37 gives 0 to 9435 bytes in the first round and 5000 to 14435 in
            // the second, so short and long messages both come up and an empty one is possible.
            const size_t size = cvtest::randomBytes(2, seed)[0] * 37 + (round ? 5000 : 0);
            const std::vector<uint8_t> data = cvtest::randomBytes(size, seed);
            const std::string path = tmp.file("d" + std::to_string(seed));
            cvtest::writeFile(path, std::string(data.begin(), data.end()));
            cvtest::RunResult r = cvtest::run(
                {"openssl", "dgst", std::string("-") + lower(d.opensslName), "-r", path});
            ASSERT_EQ(r.status, 0) << r.err;

            ZtPtr<ZtHash> hash = provider->createHash(d.id);
            EXPECT_EQ(hash->getAlgorithmID(), d.id);
            // Feed in two uneven pieces.
            hash->calculate(data.data(), u32(size / 3));
            // The second piece takes the rest, including what the integer division drops: 100
            // bytes are fed as 33 and 67.
            hash->calculate(data.data() + size / 3, u32(size - size / 3));
            // With -r openssl prints the digest first and the file name after it, so the leading
            // hex digits are the whole value.
            EXPECT_EQ(hexOf(hash.get()), r.out.substr(0, d.bytes * 2))
                << d.opensslName << " size " << size;
        }
    }
}

TEST(CryptoHash, HmacsEqualOpensslMacOnRandomBuffers) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir tmp;
    u32 seed = 100;
    for (const Digest& d : kDigests) {
        ++seed;
        // The added 1 keeps the message from being empty; sizes run from 1 to 7396 bytes.
        const size_t size = cvtest::randomBytes(2, seed)[1] * 29 + 1;
        const std::vector<uint8_t> data = cvtest::randomBytes(size, seed);
        // Seeds 101 to 105 give keys of 102 to 106 bytes. That is longer than the 64-byte block of
        // MD5, SHA1 and SHA256, where HMAC hashes the key first, and shorter than the 128-byte
        // block of SHA384 and SHA512, where it is padded with zeros.
        const std::vector<uint8_t> key = cvtest::randomBytes(1 + seed % 150, seed + 1000);
        const std::string path = tmp.file("m" + std::to_string(seed));
        cvtest::writeFile(path, std::string(data.begin(), data.end()));
        cvtest::RunResult r = cvtest::run({"openssl", "mac", "-digest", d.opensslName, "-macopt",
                                           "hexkey:" + cvtest::toHex(key), "-in", path, "HMAC"});
        ASSERT_EQ(r.status, 0) << r.err;
        ZtPtr<ZtHash> hmac = makeHmac(d.id, std::vector<u8>(key.begin(), key.end()));
        EXPECT_EQ(hmac->getAlgorithmID(), d.id + 0x200);
        hmac->calculate(data.data(), u32(size));
        const std::string ours = hexOf(hmac.get());
        // openssl mac prints upper-case hex while hexOf gives lower case, so its output is lowered
        // before the comparison.
        EXPECT_EQ(ours, lower(r.out.substr(0, d.bytes * 2))) << d.opensslName;
        // Reset keeps the key: the same data gives the same value again.
        hmac->reset();
        hmac->calculate(data.data(), u32(size));
        EXPECT_EQ(hexOf(hmac.get()), ours);
    }
}

// Key and data are std::string so that raw bytes and text share one form and carry their own
// length.
struct HmacVector {
    const char* name;
    u32 id;
    std::string key;
    std::string data;
    const char* expected;
};

TEST(CryptoHash, HmacPublishedVectors) {
    const std::string k20(20, '\x0b');
    // 131 bytes exceed the block of both SHA-256 (64) and SHA-512 (128), so both vectors that use
    // this key take the path that hashes the key first.
    const std::string k131(131, '\xaa');
    // Longer than SHA-1's 64-byte block, for the same reason.
    const std::string k80(80, '\xaa');
    const std::string d50(50, '\xdd');
    const std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
    const HmacVector vectors[] = {
        // RFC 4231 test cases 1, 2 and 6.
        {"4231-1 SHA-256", ZT_HASH_SHA256, k20, "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4231-1 SHA-384", ZT_HASH_SHA384, k20, "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b"
         "2fa9cb6"},
        {"4231-1 SHA-512", ZT_HASH_SHA512, k20, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274ea"
         "ea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"4231-2 SHA-256", ZT_HASH_SHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"4231-6 SHA-256", ZT_HASH_SHA256, k131, big,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"4231-6 SHA-512", ZT_HASH_SHA512, k131, big,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215"
         "d6a1e5295e64f73f63f0aec8b915a985d786598"},
        // RFC 2202 test cases 1, 2, 3 and 6 (MD5 and SHA-1).
        {"2202-1 MD5", ZT_HASH_MD5, std::string(16, '\x0b'), "Hi There",
         "9294727a3638bb1c13f48ef8158bfc9d"},
        {"2202-2 MD5", ZT_HASH_MD5, "Jefe", "what do ya want for nothing?",
         "750c783e6ab0b503eaa86e310a5db738"},
        {"2202-3 MD5", ZT_HASH_MD5, std::string(16, '\xaa'), d50,
         "56be34521d144c88dbb8c733f0e8b3f6"},
        {"2202-1 SHA-1", ZT_HASH_SHA1, k20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"2202-2 SHA-1", ZT_HASH_SHA1, "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"2202-3 SHA-1", ZT_HASH_SHA1, k20.substr(0, 0) + std::string(20, '\xaa'), d50,
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"2202-6 SHA-1", ZT_HASH_SHA1, k80,
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const HmacVector& v : vectors) {
        ZtPtr<ZtHash> hmac = makeHmac(v.id, std::vector<u8>(v.key.begin(), v.key.end()));
        hmac->calculate(v.data.data(), u32(v.data.size()));
        EXPECT_EQ(hexOf(hmac.get()), v.expected) << v.name;
    }
}

TEST(CryptoHash, DigestValueLifecycle) {
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    ZtPtr<ZtHash> md5 = provider->createHash(ZT_HASH_MD5);
    EXPECT_EQ(md5->getInterface(ZT_CID_CRYPTO_HASH), md5.get());
    EXPECT_EQ(hexOf(md5.get()), "d41d8cd98f00b204e9800998ecf8427e");  // the empty message
    // Needed because the read above closed the empty message; without it "abc" would be ignored.
    md5->reset();
    md5->calculate("abc", 3);
    EXPECT_EQ(hexOf(md5.get()), "900150983cd24fb0d6963f7d28e17f72");
    // Asked twice: the same; data after the value without reset: still the same.
    md5->calculate("more", 4);
    EXPECT_EQ(hexOf(md5.get()), "900150983cd24fb0d6963f7d28e17f72");
    md5->reset();
    // A call with length 0 adds nothing, so the value is again that of the empty message.
    md5->calculate("", 0);
    EXPECT_EQ(hexOf(md5.get()), "d41d8cd98f00b204e9800998ecf8427e");
    md5->reset();
    md5->calculate("a", 1);
    md5->reset();  // covers only what follows
    md5->calculate("abc", 3);
    EXPECT_EQ(hexOf(md5.get()), "900150983cd24fb0d6963f7d28e17f72");
}

// Both a digest and an HMAC over SHA-1 accept exactly 20 bytes. The null case passes the right
// length, so that the pointer check and not the length check answers.
TEST(CryptoHash, SetHashValueNeedsTheDigestLength) {
    const std::vector<u8> twenty(20, 0x5A);
    ZtPtr<ZtHash> sha1 = ztGetDefaultProvider()->createHash(ZT_HASH_SHA1);
    ZtPtr<ZtHash> hmac = makeHmac(ZT_HASH_SHA1, {1, 2, 3});
    for (ZtHash* h : {sha1.get(), hmac.get()}) {
        EXPECT_EQ(cvtest::errorCode([&] { h->setHashValue(twenty.data(), 19); }), 104u);
        EXPECT_EQ(cvtest::errorCode([&] { h->setHashValue(nullptr, 20); }), 102u);
        // No data was fed: the value set here is what the next read returns.
        h->setHashValue(twenty.data(), 20);
        EXPECT_EQ(hexOf(h), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    }
}

// An errorCode of 0 means that the call threw nothing. The cases tell apart a null pointer (102),
// a wrong kind of algorithm or state (103), a bad length (104) and an id with no digest behind it
// (509).
TEST(CryptoHash, FailureCodes) {
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    EXPECT_EQ(cvtest::errorCode([&] { provider->createHash(0x6610); }),
              103u);  // AES is not a digest
    EXPECT_EQ(cvtest::errorCode([&] { provider->createHash(6); }), 509u);
    EXPECT_EQ(cvtest::errorCode([] { ztCreateHash(nullptr, ZT_HASH_SHA1); }), 102u);
    ZtPtr<ZtHash> sha = provider->createHash(ZT_HASH_SHA256);
    EXPECT_EQ(cvtest::errorCode([&] { sha->calculate(nullptr, 3); }), 102u);
    // Null is accepted when the length is 0, as there is nothing to read.
    EXPECT_EQ(cvtest::errorCode([&] { sha->calculate(nullptr, 0); }), 0u);

    ZtPtr<ZtCryptoAlg> alg = provider->createAlgorithm(ZT_HASH_SHA256, 0);
    const u8 key[1] = {1};
    EXPECT_EQ(cvtest::errorCode([&] { CryptoHMAC::create(alg.get(), nullptr, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { CryptoHMAC::create(alg.get(), key, 0); }), 104u);
    // A missing algorithm answers 104 here, unlike the null key two lines up, which answers 102.
    EXPECT_EQ(cvtest::errorCode([&] { CryptoHMAC::create(nullptr, key, 1); }), 104u);
    ZtPtr<ZtCryptoAlg> aes = provider->createAlgorithm(0x6610, 0);
    EXPECT_EQ(cvtest::errorCode([&] { CryptoHMAC::create(aes.get(), key, 1); }), 103u);

    // A digest that was cleared refuses until reset starts it again.
    ZtPtr<CryptoHash> raw = CryptoHash::create(provider.get(), alg.get());
    raw->clear();
    EXPECT_EQ(cvtest::errorCode([&] { raw->calculate("x", 1); }), 103u);
    ZtBuffer v;
    EXPECT_EQ(cvtest::errorCode([&] { raw->getHashValue(v); }), 103u);
    // One reset makes the cleared object usable again, and the value that follows is the ordinary
    // SHA-256 of "abc".
    raw->reset();
    raw->calculate("abc", 3);
    EXPECT_EQ(hexOf(raw.get()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoHash, HmacDerObjectIdentifiers) {
    // The hex is the content of the identifier without the DER tag and length bytes; an empty
    // string marks an id that has none. A plain digest and its HMAC share one entry, as 0x8004 and
    // 0x8204 do.
    struct Case {
        u32 id;
        std::string hex;
    };
    const Case cases[] = {
        {0x660E, "608648016503040102"},
        {0x660F, "608648016503040116"},
        {0x6610, "60864801650304012a"},
        {0x8004, "2a864886f70d0207"},
        {0x8204, "2a864886f70d0207"},
        {0x800C, "2a864886f70d0209"},
        {0x820C, "2a864886f70d0209"},
        {0x800D, "2a864886f70d020a"},
        {0x820E, "2a864886f70d020b"},
        {0x8003, ""},
        {0x8203, ""},
        {0x6603, ""},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so the lookup has to write the length itself,
        // including 0 for an id without an identifier.
        u32 length = 99;
        const u8* oid = ztGet_HMAC_DER_OID(c.id, length);
        EXPECT_EQ(length, c.hex.size() / 2) << std::hex << c.id;
        EXPECT_EQ(oid == nullptr, c.hex.empty());
        if (oid) {
            EXPECT_EQ(std::vector<u8>(oid, oid + length), cvtest::fromHex(c.hex));
        }
    }
}

}  // namespace
