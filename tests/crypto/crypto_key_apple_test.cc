/*
 * Checks the symmetric key object from creation to use: making it from raw bytes, a password, a
 * digest or the random generator, then enciphering, wrapping, cloning and relabelling it. Keys
 * come mostly from one shared provider through makeKey, and keyBytes exports them again for
 * comparison. Cipher runs go through runTransform, which feeds a transform in pieces and marks the
 * last one, or straight through encrypt and decrypt with begin and end flags. Results are held
 * against published vectors, a python peer and fixed error codes. The IV set on a key also serves
 * as the initial value for key wrapping, so the order of setIV and wrap matters.
 */
#include "crypto/crypto_key_apple.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "crypto/crypto_crypt.h"
#include "crypto/crypto_hash.h"
#include "crypto/crypto_provider.h"
#include "support/test_support.h"

namespace {
namespace crypto_key_apple_test {
namespace {

using Bytes = std::vector<u8>;

// Copies the bytes out, so the result stays valid after the buffer is gone and can be compared
// with ==.
Bytes bytesOf(const ZtBuffer& buffer) {
    return Bytes(buffer.bytes(), buffer.bytes() + buffer.getLength());
}

// With null for the other arguments the export gives the bare key bytes, the same ones that
// makeKey was given.
Bytes keyBytes(ZtCryptoKey* key) {
    ZtBuffer out;
    key->exportKey(out, nullptr, nullptr, 0);
    return bytesOf(out);
}

// The static pointer is filled on the first call and keeps the provider alive for the later tests,
// which is why a raw pointer can be handed out.
CryptoProvider* provider() {
    static ZtPtr<CryptoProvider> p = ztGetDefaultProvider();
    return p.get();
}

// Mode 0 is CBC with padding and mode 1 is cipher feedback, as the vector table shows. With bits
// at 0 the algorithm's own key length applies, so 0x660E then wants 16 bytes.
ZtPtr<ZtCryptoKey> makeKey(u32 id, const Bytes& key, u32 bits = 0, int mode = 0) {
    return provider()->createKey(id, key.data(), u32(key.size()), bits, mode);
}

// The tests reach wrap, unwrap, switchAlgorithm, encrypt and decrypt through this pointer, and
// hold the key in a ZtPtr for as long as they use it.
BaseCryptoKey* base(ZtCryptoKey* key) {
    return ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
}

// One whole cipher run through a transform, the input fed in one call per piece size.
Bytes runTransform(bool encrypt, ZtCryptoKey* key, const Bytes& iv, const Bytes& data,
                   u32 piece = 0) {
    // An empty vector's data() need not be null, so the missing IV is turned into a null pointer
    // by hand. The clone test uses this after it has set the IV on the key itself.
    ZtPtr<ZtDataTransform> t =
        provider()->createTransform(encrypt, key, iv.empty() ? nullptr : iv.data(), u32(iv.size()));
    // A piece size of 0 stands for the whole input in one call. Left at 0, the loop would never
    // move forward on non-empty data; one more than the size is cut down by std::min below and is
    // nonzero even for empty data.
    if (piece == 0) piece = u32(data.size()) + 1;
    Bytes out;
    size_t at = 0;
    // Gives transform a non-null input pointer when the data is empty.
    u8 in0 = 0;
    // The body runs at least once, so empty input still gets a final call, in which a padded mode
    // can write its padding block.
    do {
        const u32 n = u32(std::min<size_t>(piece, data.size() - at));
        // Worked out before the call because the final piece has to carry the flag that ends the
        // run. For 64 bytes in pieces of 7 there are nine calls that take 63 bytes, then a final
        // one with the last byte.
        const bool last = at + n == data.size();
        // A call can return more than it was given: bytes held back from earlier pieces, and a
        // padding block at the end. The 32 spare bytes are two blocks of AES, the largest block
        // used here.
        Bytes chunk(n + 32);
        const u32 got =
            t->transform(n ? data.data() + at : &in0, n, chunk.data(), u32(chunk.size()), last);
        // Just the count that transform returned is kept, since the chunk is larger than the
        // output.
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        at += n;
        if (last) break;
    } while (true);
    return out;
}

// ---- Published vectors --------------------------------------------------------------------------

const char* const kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

// The cipher field holds the published output without padding, so in mode 0 it is shorter than
// what a run really produces.
struct BlockVector {
    const char* name;
    u32 id;
    int mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

TEST(CryptoKeyApple, PublishedCipherVectors) {
    const BlockVector vectors[] = {
        // NIST SP 800-38A F.2.1, F.2.3, F.2.5 (CBC) and F.3.13, F.3.15, F.3.17 (CFB128).
        {"CBC-AES128", 0x660E, 0, "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
         "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
        {"CBC-AES192", 0x660F, 0, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
         "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
        {"CBC-AES256", 0x6610, 0,
         "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {"CFB128-AES128", 0x660E, 1, "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
         "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"CFB128-AES192", 0x660F, 1, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
         "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
         "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
        {"CFB128-AES256", 0x6610, 1,
         "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", kSp80038aPlain,
         "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
         "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
        // RFC 2268 section 5, the vectors whose effective key bits equal 8 x key bytes (one block,
        // zero IV: the chaining mode's first block is the plain block cipher).
        {"RC2 64/64 ones", 0x6702, 0, "ffffffffffffffff", "0000000000000000", "ffffffffffffffff",
         "278b27e42e2f0d49"},
        {"RC2 64/64", 0x6702, 0, "3000000000000000", "0000000000000000", "1000000000000001",
         "30649edf9be7d2c2"},
        {"RC2 128/128", 0x6602, 0, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
         "0000000000000000", "2269552ab0f85ca6"},
        // RFC 2144 appendix B.1, 128-bit key.
        {"CAST5-128", 0x6706, 0, "0123456712345678234567893456789a", "0000000000000000",
         "0123456789abcdef", "238b4fe5847e44b2"},
    };
    for (const BlockVector& v : vectors) {
        const Bytes key = cvtest::fromHex(v.key);
        // The hex of the longer vectors has a space in the middle of each row, which fromHex has
        // to skip.
        const Bytes plain = cvtest::fromHex(v.plain);
        const Bytes expected = cvtest::fromHex(v.cipher);
        // The bit length is spelled out as 8 times the key bytes. This matters for RC2, whose
        // result depends on the effective key bits as well as on the key: 8 bytes give 64 and 16
        // bytes give 128.
        ZtPtr<ZtCryptoKey> k = makeKey(v.id, key, u32(key.size() * 8), v.mode);
        const Bytes iv = cvtest::fromHex(v.iv);
        // Neither 7 here nor 5 on the way back divides a block of 8 or 16 bytes, so the transform
        // has to carry partial blocks from call to call.
        Bytes encrypted = runTransform(true, k.get(), iv, plain, 7);
        if (v.mode == 0) {
            // Padding adds one whole block after block-aligned data.
            ASSERT_EQ(encrypted.size(), plain.size() + k->getBlockSize()) << v.name;
            EXPECT_EQ(Bytes(encrypted.begin(), encrypted.begin() + plain.size()), expected)
                << v.name;
        } else {
            EXPECT_EQ(encrypted, expected) << v.name;
        }
        // The whole output goes back in, padding block included, and the result must have lost
        // that padding: 80 bytes of AES in CBC return to 64.
        EXPECT_EQ(runTransform(false, k.get(), iv, encrypted, 5), plain) << v.name;
    }
}

TEST(CryptoKeyApple, Rfc3394KeyWrapVectors) {
    const Bytes kek =
        cvtest::fromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    const Bytes data =
        cvtest::fromHex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
    // One row pairs a wrapping key length with a wrapped key length. Both keys are cut from the
    // front of the two 32-byte strings above, and the wrapped form is 8 bytes longer than the
    // data.
    struct Case {
        u32 kekBytes, dataBytes;
        const char* wrapped;
    } cases[] = {
        {16, 16, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
        {24, 16, "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
        {32, 16, "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
        {24, 24, "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
        {32, 24, "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
        {32, 32,
         "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    };
    // Picks the AES id from the key length in bytes. A length other than 16 or 24 falls through to
    // the 256-bit id, which suits this table because 32 is the one value left.
    auto aesId = [](u32 bytes) { return bytes == 16 ? 0x660Eu : bytes == 24 ? 0x660Fu : 0x6610u; };
    // RFC 3394 defines eight bytes of 0xA6 as its default initial value, and the expected results
    // depend on it.
    const Bytes rfcInitialValue(8, 0xA6);
    for (const Case& c : cases) {
        ZtPtr<ZtCryptoKey> wrapping =
            makeKey(aesId(c.kekBytes), Bytes(kek.begin(), kek.begin() + c.kekBytes));
        ZtPtr<ZtCryptoKey> inner =
            makeKey(aesId(c.dataBytes), Bytes(data.begin(), data.begin() + c.dataBytes));
        // The wrapping key's IV is the initial value; setIV pads the 8 bytes to the AES IV size.
        wrapping->setIV(rfcInitialValue.data(), 8);
        ZtBuffer out;
        // wrap returns the number of bytes written: a 16-byte key gives 24, as the algorithm adds
        // one 8-byte block for the integrity check.
        EXPECT_EQ(base(wrapping.get())->wrap(inner.get(), out), c.dataBytes + 8);
        EXPECT_EQ(bytesOf(out), cvtest::fromHex(c.wrapped)) << c.kekBytes << "/" << c.dataBytes;

        // The wrapped bytes do not say what kind of key they hold, so the caller has to name the
        // algorithm. The wrapping key still has the same IV, which unwrap needs to find again.
        ZtPtr<ZtCryptoAlg> alg = provider()->createAlgorithm(aesId(c.dataBytes), 0);
        ZtPtr<BaseCryptoKey> back =
            base(wrapping.get())->unwrap(provider(), alg.get(), out.bytes(), out.getLength(), 0);
        EXPECT_EQ(keyBytes(back.get()), keyBytes(inner.get()));
    }
}

// RFC 3394 section 2.2.1 computed by a plain AES of the python peer, for a chosen initial value.
std::string pythonWrap(const Bytes& kek, const Bytes& plain, const Bytes& initialValue) {
    // With 32 bytes of key data n is 4, so the counter t runs from 1 to 24 over the six rounds. It
    // is mixed into the first half of each AES output, and the second half replaces the data
    // block.
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "k,p,a=[bytes.fromhex(x) for x in sys.argv[1:4]]\n"
        "e=Cipher(algorithms.AES(k),modes.ECB()).encryptor()\n"
        "r=[p[i:i+8] for i in range(0,len(p),8)]; n=len(r)\n"
        "for j in range(6):\n"
        "  for i in range(n):\n"
        "    b=e.update(a+r[i]); t=n*j+i+1\n"
        "    a=(int.from_bytes(b[:8],'big')^t).to_bytes(8,'big'); r[i]=b[8:]\n"
        "print((a+b''.join(r)).hex())\n";
    // The three hex arguments follow the order in which the script reads them: wrapping key, data,
    // initial value.
    cvtest::RunResult r = cvtest::run({"/usr/bin/python3", "-c", script, cvtest::toHex(kek),
                                       cvtest::toHex(plain), cvtest::toHex(initialValue)});
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. If
    // python fails, the caller's comparison fails as well.
    EXPECT_EQ(r.status, 0) << r.err;
    // Drops the newline that print adds.
    return r.out.substr(0, r.out.find('\n'));
}

TEST(CryptoKeyApple, WrapUsesTheWrappingKeyIvAsInitialValue) {
    const Bytes kek = cvtest::randomBytes(32, 7);
    const Bytes plain = cvtest::randomBytes(32, 8);
    ZtPtr<ZtCryptoKey> wrapping = makeKey(0x6610, kek);
    ZtPtr<ZtCryptoKey> inner = makeKey(0x6610, plain);
    const Bytes itemIv = cvtest::randomBytes(16, 9);
    // The round without an IV has to come first: both rounds share the wrapping key, and an IV
    // once set stays on it.
    for (bool withIv : {false, true}) {
        // Without an IV set the initial value is the zero IV; with the item IV its first 8 bytes.
        if (withIv) wrapping->setIV(itemIv.data(), u32(itemIv.size()));
        // The AES IV has 16 bytes but the wrap takes an 8-byte initial value, so the second half
        // of the item IV plays no part in the expected result.
        const Bytes initialValue = withIv ? Bytes(itemIv.begin(), itemIv.begin() + 8) : Bytes(8, 0);
        ZtBuffer out;
        // 32 bytes of key plus the 8-byte check block.
        ASSERT_EQ(base(wrapping.get())->wrap(inner.get(), out), 40u);
        EXPECT_EQ(cvtest::toHex(bytesOf(out)), pythonWrap(kek, plain, initialValue));
        ZtPtr<ZtCryptoAlg> alg = provider()->createAlgorithm(0x6610, 0);
        ZtPtr<BaseCryptoKey> back =
            base(wrapping.get())->unwrap(provider(), alg.get(), out.bytes(), 40, 0);
        EXPECT_EQ(keyBytes(back.get()), plain);
        // Another wrapping key fails the integrity check.
        ZtPtr<ZtCryptoKey> other = makeKey(0x6610, cvtest::randomBytes(32, 10));
        // In the first round neither wrapping key has an IV, so the refusal comes from the key
        // alone. In the second the other key also lacks the item IV.
        EXPECT_EQ(cvtest::errorCode([&] {
                      base(other.get())->unwrap(provider(), alg.get(), out.bytes(), 40, 0);
                  }),
                  506u);
    }
}

// Wrapping is between AES keys: DES is turned away both as the wrapped key and as the wrapping
// key, with the same code as a null key.
TEST(CryptoKeyApple, WrapRefusals) {
    ZtPtr<ZtCryptoKey> aes = makeKey(0x660E, Bytes(16, 1));
    ZtPtr<ZtCryptoKey> des = makeKey(0x6601, Bytes(8, 2));
    ZtBuffer out;
    EXPECT_EQ(cvtest::errorCode([&] { base(aes.get())->wrap(des.get(), out); }), 500u);
    EXPECT_EQ(cvtest::errorCode([&] { base(des.get())->wrap(aes.get(), out); }), 500u);
    EXPECT_EQ(cvtest::errorCode([&] { base(aes.get())->wrap(nullptr, out); }), 500u);
    ZtPtr<ZtCryptoAlg> alg = provider()->createAlgorithm(0x660E, 0);
    // 24 bytes is the right length for a wrapped AES-128 key, 16 plus 8, so at full length the
    // data gets as far as the integrity check and fails there. Cut to 16 bytes it would leave just
    // 8 for the key.
    const Bytes wrapped(24, 3);
    EXPECT_EQ(
        cvtest::errorCode([&] { base(aes.get())->unwrap(provider(), alg.get(), nullptr, 24, 0); }),
        104u);
    // A null algorithm answers 102, while null data in the case before answers 104.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { base(aes.get())->unwrap(provider(), nullptr, wrapped.data(), 24, 0); }),
              102u);
    // A wrapped form of the wrong length for the algorithm, and garbage, both fail as unwrap
    // errors.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { base(aes.get())->unwrap(provider(), alg.get(), wrapped.data(), 16, 0); }),
              506u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { base(aes.get())->unwrap(provider(), alg.get(), wrapped.data(), 24, 0); }),
              506u);
    ZtPtr<CryptoKeyApple> empty = CryptoKeyApple::create();
    // Sets the provider and algorithm but no key bytes. That is a legal state, yet such a key
    // cannot wrap.
    empty->init(provider(), alg.get(), 0);
    EXPECT_EQ(cvtest::errorCode([&] { empty->wrap(aes.get(), out); }), 103u);
}

TEST(CryptoKeyApple, Pbkdf2Rfc6070AndOtherDigests) {
    const std::string password = "passwordPASSWORDpassword";
    const std::string salt = "saltSALTsaltSALTsaltSALTsaltSALTsalt";
    // The size of the extra buffer on entry decides how many bytes are derived beyond the key;
    // they come from the same PBKDF2 output, directly after it.
    auto derive = [&](u32 id, u32 prf, ZtBuffer* extra) {
        return provider()->createKey(id, reinterpret_cast<const u8*>(password.data()),
                                     u32(password.size()), reinterpret_cast<const u8*>(salt.data()),
                                     u32(salt.size()), 4096, prf, 0, 0, extra);
    };
    // RFC 6070 test 5 (25 bytes): a 16-byte AES key plus 9 extra bytes.
    const Bytes rfc = cvtest::fromHex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    ZtBuffer extra;
    extra.allocate(9, true);
    ZtPtr<ZtCryptoKey> key = derive(0x660E, 0x8004, &extra);
    EXPECT_EQ(keyBytes(key.get()), Bytes(rfc.begin(), rfc.begin() + 16));
    // The extra bytes are numbers 16 to 24 of the output. SHA-1 makes blocks of 20, so this slice
    // crosses from the first block into the second.
    EXPECT_EQ(bytesOf(extra), Bytes(rfc.begin() + 16, rfc.end()));
    // Without extra bytes only the key is made: the same prefix.
    ZtBuffer none;
    // PBKDF2 makes its output block by block from the front, so asking for less leaves the key
    // bytes unchanged. The empty buffer must stay empty.
    EXPECT_EQ(keyBytes(derive(0x660E, 0x8004, &none).get()), Bytes(rfc.begin(), rfc.begin() + 16));
    EXPECT_TRUE(none.isEmpty());

    // The SHA-2 functions against python's hashlib: AES-256 with 16 extra bytes is 48 bytes split
    // 32 + 16.
    const struct {
        u32 prf;
        const char* expected;
    } sha2[] = {
        {0x800C,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e94561f2686"
         "056e5fc"},
        {0x800D,
         "819143ad66df9a552559b9e131c52ae6c5c1b0eed18f4d283b8c5c9eaeb92b392c147cc2d2869d58ffe2f7da1"
         "3d15f8d"},
        {0x800E,
         "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71115b59f9e60cd9532fa33e0f7"
         "5aefe30"},
    };
    for (const auto& c : sha2) {
        ZtBuffer more;
        more.allocate(16, true);
        const Bytes all = cvtest::fromHex(c.expected);
        // 48 bytes are derived in all. For 0x800C, SHA-256 with 32-byte blocks, the key is exactly
        // the first block and the extra bytes open the second.
        ZtPtr<ZtCryptoKey> k = derive(0x6610, c.prf, &more);
        EXPECT_EQ(keyBytes(k.get()), Bytes(all.begin(), all.begin() + 32)) << c.prf;
        EXPECT_EQ(bytesOf(more), Bytes(all.begin() + 32, all.end())) << c.prf;
    }
}

// Sets the lower limits: 7 bytes of salt or 0 iterations are refused, while 8 bytes and 1
// iteration pass in the two creations at the end.
TEST(CryptoKeyApple, Pbkdf2Refusals) {
    const Bytes salt(8, 's');
    const u8 pw[] = {'p'};
    ZtPtr<ZtCryptoAlg> aes = provider()->createAlgorithm(0x660E, 0);
    ZtPtr<ZtCryptoAlg> md5 = provider()->createAlgorithm(0x8003, 0);
    // Returns the error code and not the key, so one valid set of arguments can be spoiled in one
    // place per call.
    auto derive = [&](CryptoProvider* p, const u8* s, u32 sl, u32 it, ZtCryptoAlg* prf) {
        return cvtest::errorCode(
            [&] { CryptoKeyApple::create(p, aes.get(), pw, 1, s, sl, it, prf, 0, nullptr); });
    };
    EXPECT_EQ(derive(provider(), salt.data(), 7, 1, nullptr), 104u);
    EXPECT_EQ(derive(provider(), salt.data(), 8, 0, nullptr), 104u);
    EXPECT_EQ(derive(provider(), nullptr, 8, 1, nullptr), 102u);
    EXPECT_EQ(derive(nullptr, salt.data(), 8, 1, nullptr), 102u);
    // MD5 is known to the provider as an algorithm but is not accepted as the PBKDF2 function.
    EXPECT_EQ(derive(provider(), salt.data(), 8, 1, md5.get()), 509u);
    // The default function is HMAC-SHA1, and an empty password is allowed.
    ZtPtr<CryptoKeyApple> k = CryptoKeyApple::create(provider(), aes.get(), nullptr, 0, salt.data(),
                                                     8, 1, nullptr, 0, nullptr);
    ZtPtr<ZtCryptoAlg> sha1 = provider()->createAlgorithm(0x8004, 0);
    ZtPtr<CryptoKeyApple> k2 = CryptoKeyApple::create(provider(), aes.get(), nullptr, 0,
                                                      salt.data(), 8, 1, sha1.get(), 0, nullptr);
    // A null function and an explicit SHA-1 must give the same key; both creations also use a null
    // password of length 0.
    EXPECT_EQ(keyBytes(k.get()), keyBytes(k2.get()));
}

// ---- DeriveKey ----------------------------------------------------------------------------------

TEST(CryptoKeyApple, DeriveKeyFromDigest) {
    // SHA-1("abc") and its two pad digests, computed by python's hashlib.
    const Bytes h = cvtest::fromHex("a9993e364706816aba3e25717850c26c9cd0d89d");
    // The two pad digests are 20 bytes each, so H1 followed by H2 gives 40 bytes before the
    // sequence starts over with H1.
    const Bytes h1 = cvtest::fromHex("d6149aa6dc73c57f300e5e86175c3c3e731024ad");
    const Bytes h2 = cvtest::fromHex("6dcd8a68ad523cb0de34b3203921b71586260256");
    // Makes a fresh digest for each derivation, so that none depends on what an earlier one did to
    // the object. The temporary lives until the end of the full expression, long enough for the
    // call that takes its raw pointer.
    auto digest = [] {
        ZtPtr<ZtHash> d = provider()->createHash(0x8004);
        d->calculate("abc", 3);
        return d;
    };
    u8 out[48] = {};
    // AES-256: 20 bytes of H1 then 12 of H2.
    ASSERT_TRUE(ztDeriveKeyFromHash(out, digest().get(), 32, false));
    Bytes expected(h1);
    expected.insert(expected.end(), h2.begin(), h2.begin() + 12);
    EXPECT_EQ(Bytes(out, out + 32), expected);
    // 48 bytes go on with H1 again.
    ASSERT_TRUE(ztDeriveKeyFromHash(out, digest().get(), 48, false));
    // The expected bytes grow from the 32 above: the remaining 8 of H2 bring them to 40, then the
    // first 8 of H1 to 48.
    expected.insert(expected.end(), h2.begin() + 12, h2.end());
    expected.insert(expected.end(), h1.begin(), h1.begin() + 8);
    EXPECT_EQ(Bytes(out, out + 48), expected);
    // 16 bytes without expansion: the digest itself; with expansion: H1.
    ASSERT_TRUE(ztDeriveKeyFromHash(out, digest().get(), 16, false));
    EXPECT_EQ(Bytes(out, out + 16), Bytes(h.begin(), h.begin() + 16));
    // The last argument forces the expansion even though the 20-byte digest would cover 16 bytes
    // by itself.
    ASSERT_TRUE(ztDeriveKeyFromHash(out, digest().get(), 16, true));
    EXPECT_EQ(Bytes(out, out + 16), Bytes(h1.begin(), h1.begin() + 16));
    // A null output is reported by the return value, not by an exception.
    EXPECT_FALSE(ztDeriveKeyFromHash(nullptr, digest().get(), 16, true));

    // Through the provider: AES-128 expands (H1), 3DES-168 takes H1 + H2, SHA-256 covers AES-256
    // itself.
    EXPECT_EQ(keyBytes(provider()->createKey(0x660E, digest().get(), 0, false).get()),
              Bytes(h1.begin(), h1.begin() + 16));
    // 24 bytes are needed: the 20 of H1 and the first 4 of H2.
    Bytes des3(h1);
    des3.insert(des3.end(), h2.begin(), h2.begin() + 4);
    EXPECT_EQ(keyBytes(provider()->createKey(0x6603, digest().get(), 0, false).get()), des3);
    ZtPtr<ZtHash> sha256 = provider()->createHash(0x800C);
    sha256->calculate("abc", 3);
    EXPECT_EQ(keyBytes(provider()->createKey(0x6610, sha256.get(), 0, false).get()),
              cvtest::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Without a digest the key is random.
    ZtPtr<ZtCryptoKey> r1 = provider()->createKey(0x6610, static_cast<ZtHash*>(nullptr), 0, false);
    // The cast selects the createKey overload that takes a digest; a bare nullptr would not say
    // which pointer type is meant.
    ZtPtr<ZtCryptoKey> r2 = provider()->createKey(0x6610, static_cast<ZtHash*>(nullptr), 0, false);
    EXPECT_EQ(keyBytes(r1.get()).size(), 32u);
    EXPECT_NE(keyBytes(r1.get()), keyBytes(r2.get()));
}

// ---- Key set-up and IV --------------------------------------------------------------------------

// IDEA runs through libgcrypt, in cipher feedback only. The first block of its feedback is the
// block cipher of the IV: the vector of the IDEA paper (key 0001 0002 ... 0008, block
// 0000 0001 0002 0003 enciphers to 11FB ED2B 0198 6DE5).
TEST(CryptoKeyApple, IdeaInCipherFeedback) {
    // The key is the eight 16-bit words 1 to 8 written as big-endian bytes, and the IV holds the
    // words 0 to 3 in the same way.
    const Bytes key = cvtest::fromHex("00010002000300040005000600070008");
    const Bytes iv = cvtest::fromHex("0000000100020003");
    ZtPtr<ZtCryptoKey> k = makeKey(0x6705, key, 0, ZT_MODE_CFB);
    // Feedback mode works byte by byte towards the caller, so the block size is 1 although the IV
    // keeps the cipher's 8 bytes.
    EXPECT_EQ(k->getBlockSize(), 1u);
    EXPECT_EQ(k->getIVSize(), 8u);
    // Feedback mode XORs the enciphered IV with the data, so eight zero bytes of input show the
    // enciphered IV itself.
    EXPECT_EQ(cvtest::toHex(runTransform(true, k.get(), iv, Bytes(8, 0))), "11fbed2b01986de5");
    const Bytes data = cvtest::randomBytes(1000, 7);
    // 1000 bytes in pieces of 37 leave a last piece of one byte, and the pieces do not line up
    // with the 8-byte cipher block.
    const Bytes sealed = runTransform(true, k.get(), iv, data, 37);
    EXPECT_EQ(sealed.size(), data.size());
    ZtPtr<ZtCryptoKey> copy = k->clone();
    // Deciphering with the clone shows that it carries the same key and mode, and that it works
    // without a run on the original.
    EXPECT_EQ(runTransform(false, copy.get(), iv, sealed, 5), data);
    // Chaining with padding is not offered for IDEA.
    EXPECT_EQ(cvtest::errorCode([&] { makeKey(0x6705, key, 0, ZT_MODE_CBC); }), 509u);
}

// A key length or mode that does not fit the algorithm answers 104. An algorithm that cannot serve
// at all, such as IDEA in CBC or the digest id 0x8004, answers 509.
TEST(CryptoKeyApple, InitChecksLengthsAndModes) {
    EXPECT_EQ(cvtest::errorCode([] { makeKey(0x660E, Bytes(20, 1)); }), 104u);
    EXPECT_EQ(cvtest::errorCode([] { makeKey(0x660E, Bytes(16, 1), 0, 2); }), 104u);
    EXPECT_EQ(cvtest::errorCode([] { makeKey(0x6705, Bytes(16, 1)); }), 509u);
    EXPECT_EQ(cvtest::errorCode([] { makeKey(0x8004, Bytes(20, 1)); }), 509u);
    EXPECT_EQ(cvtest::errorCode([] { provider()->createKey(0x660E, nullptr, 16, 0, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode([] { provider()->createKey(0x660E, Bytes(1).data(), 0, 0, 0); }),
              104u);
    // Mode 1 rows have block size 1 but keep the full IV length. The stream cipher 0x6801 has
    // block size 1 and no IV, and 0x6702 at 40 bits takes a 5-byte key.
    const struct {
        u32 id, bits, keyBytes;
        int mode;
        u32 block, ivSize;
    } rows[] = {
        {0x6609, 0, 16, 0, 8, 8},   {0x6603, 0, 24, 0, 8, 8},  {0x6601, 0, 8, 1, 1, 8},
        {0x6610, 0, 32, 0, 16, 16}, {0x660E, 0, 16, 1, 1, 16}, {0x6702, 40, 5, 0, 8, 8},
        {0x6801, 64, 8, 0, 1, 0},   {0x6706, 0, 16, 0, 8, 8},
    };
    for (const auto& r : rows) {
        // An additional bit above the mode is passed in and must not show up in getMode: 0x101
        // reads back as 1.
        ZtPtr<ZtCryptoKey> k = makeKey(r.id, Bytes(r.keyBytes, 5), r.bits, r.mode | 0x100);
        EXPECT_EQ(k->getMode(), u32(r.mode)) << r.id;
        EXPECT_EQ(k->getBlockSize(), r.block) << r.id;
        EXPECT_EQ(k->getIVSize(), r.ivSize) << r.id;
        EXPECT_EQ(k->getEngine(), 256u);
        // The IV buffer has its full length before setIV is called; for the cipher without an IV
        // it is empty.
        EXPECT_EQ(k->getIV().getLength(), r.ivSize);
    }
    // A key that has not been through init has no algorithm, so it can neither allocate nor import
    // key bytes.
    ZtPtr<CryptoKeyApple> empty = CryptoKeyApple::create();
    EXPECT_FALSE(empty->getAlgorithm());
    EXPECT_EQ(cvtest::errorCode([&] { empty->allocateKey(); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { empty->importKey(nullptr, 0, nullptr, nullptr, 0); }), 105u);
    ZtPtr<ZtCryptoAlg> aes = provider()->createAlgorithm(0x660E, 0);
    const Bytes sixteen(16, 1);
    EXPECT_EQ(cvtest::errorCode([&] { empty->init(provider(), aes.get(), 0, sixteen.data(), 0); }),
              104u);
    // Key pointer and length have to agree: both given or both absent. A null pointer with a
    // length answers 104 here, while createKey above answers 102 for it.
    EXPECT_EQ(cvtest::errorCode([&] { empty->init(provider(), aes.get(), 0, nullptr, 16); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { empty->init(provider(), nullptr, 0); }), 102u);
}

TEST(CryptoKeyApple, InterfacesAnswerTheSameObject) {
    ZtPtr<ZtCryptoKey> k = makeKey(0x660E, Bytes(16, 1));
    EXPECT_EQ(k->getInterface(ZT_IID_KEY_MATERIAL), k->getInterface(ZT_IID_CRYPTO_KEY));
    EXPECT_NE(k->getInterface(ZT_CID_BASE_CRYPTO_KEY), nullptr);
    EXPECT_NE(k->getInterface(ZT_CID_CRYPTO_KEY_APPLE), nullptr);
    // An interface that the key does not have gives null and no exception.
    EXPECT_EQ(k->getInterface(ZT_IID_HASH), nullptr);
}

TEST(CryptoKeyApple, SetIvPadsCutsAndIgnores) {
    ZtPtr<ZtCryptoKey> aes = makeKey(0x660E, Bytes(16, 1));
    const Bytes eight = cvtest::fromHex("0102030405060708");
    aes->setIV(eight.data(), 8);
    // The 8 bytes stay at the front and zeros fill the rest up to 16. The key wrap vectors rely on
    // this when they set an 8-byte initial value.
    Bytes expected(eight);
    expected.resize(16, 0);
    EXPECT_EQ(bytesOf(aes->getIV()), expected);
    const Bytes long20(20, 0xEE);
    aes->setIV(long20.data(), 20);
    // Of the 20 bytes the first 16 are kept.
    EXPECT_EQ(bytesOf(aes->getIV()), Bytes(16, 0xEE));
    EXPECT_EQ(cvtest::errorCode([&] { aes->setIV(nullptr, 8); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { aes->setIV(eight.data(), 0); }), 104u);

    // RC4 has no IV, so setIV does nothing and raises no error. Its key also refuses to be cloned.
    ZtPtr<ZtCryptoKey> rc4 = makeKey(0x6801, Bytes(16, 1), 128);
    rc4->setIV(eight.data(), 8);
    EXPECT_TRUE(rc4->getIV().isEmpty());
    EXPECT_EQ(cvtest::errorCode([&] { rc4->clone(); }), 104u);
}

TEST(CryptoKeyApple, SwitchAlgorithmRelabelsRc2Only) {
    // The temporary algorithm object stays alive for the whole statement in which its raw pointer
    // is used.
    auto alg = [](u32 id, u32 bits) { return provider()->createAlgorithm(id, bits); };
    ZtPtr<ZtCryptoKey> k = makeKey(0x6602, Bytes(16, 9), 128);
    // The switch changes the label and leaves the key bytes alone. It returns the former
    // algorithm, here 0x6602, while the key now reports 0x6702.
    ZtPtr<ZtCryptoAlg> old = base(k.get())->switchAlgorithm(alg(0x6702, 128).get());
    EXPECT_EQ(old->id(), 0x6602u);
    EXPECT_EQ(k->getAlgorithm()->id(), 0x6702u);
    EXPECT_EQ(keyBytes(k.get()), Bytes(16, 9));
    // A 40-bit key is refused although the new algorithm has the same length, so matching lengths
    // are not enough.
    ZtPtr<ZtCryptoKey> k40 = makeKey(0x6602, Bytes(5, 9), 40);
    EXPECT_EQ(cvtest::errorCode([&] { base(k40.get())->switchAlgorithm(alg(0x6702, 40).get()); }),
              104u);
    // The reverse case: the key has 128 bits and the target 64.
    EXPECT_EQ(cvtest::errorCode([&] { base(k.get())->switchAlgorithm(alg(0x6702, 64).get()); }),
              104u);
    ZtPtr<ZtCryptoKey> aes = makeKey(0x660E, Bytes(16, 9));
    EXPECT_EQ(cvtest::errorCode([&] { base(aes.get())->switchAlgorithm(alg(0x6702, 128).get()); }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] { base(k.get())->switchAlgorithm(nullptr); }), 104u);
    // Without an algorithm there is nothing to switch from, which counts as a wrong state (103)
    // and not as a bad argument.
    ZtPtr<CryptoKeyApple> empty = CryptoKeyApple::create();
    EXPECT_EQ(cvtest::errorCode([&] { empty->switchAlgorithm(alg(0x6702, 128).get()); }), 103u);
}

// ---- Cipher runs --------------------------------------------------------------------------------

TEST(CryptoKeyApple, PaddedBlockRunEdges) {
    ZtPtr<ZtCryptoKey> k = makeKey(0x6610, cvtest::randomBytes(32, 3));
    BaseCryptoKey* b = base(k.get());
    const Bytes plain = cvtest::randomBytes(16, 4);
    u8 out[64];
    // Both flags together make a single call a complete run: it starts from the IV and handles the
    // padding.
    const u32 both = BaseCryptoKey::TRANSFORM_BEGIN | BaseCryptoKey::TRANSFORM_END;
    // Block-aligned input gains a full padding block, so 16 bytes become 32.
    EXPECT_EQ(b->encrypt(plain.data(), 16, out, 64, both), 32u);
    u8 back[64];
    EXPECT_EQ(b->decrypt(out, 32, back, 64, both), 16u);
    EXPECT_EQ(Bytes(back, back + 16), plain);
    // No room for the padding block.
    EXPECT_EQ(cvtest::errorCode([&] { b->encrypt(plain.data(), 16, out, 16, both); }), 500u);
    // An output smaller than the input is refused as a bad argument. In the case before, 16 bytes
    // hold the data but not the padding, which fails later and with another code.
    EXPECT_EQ(cvtest::errorCode([&] { b->encrypt(plain.data(), 16, out, 15, both); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { b->encrypt(nullptr, 16, out, 64, both); }), 102u);
    // A wrong key: the padding check fails like any other decryption failure.
    ZtPtr<ZtCryptoKey> wrong = makeKey(0x6610, cvtest::randomBytes(32, 5));
    u32 failures = 0;
    for (int i = 0; i < 4; ++i) {
        u8 c[32];
        const Bytes p = cvtest::randomBytes(16, 20 + i);
        b->encrypt(p.data(), 16, c, 32, both);
        // Adds 1 when the wrong key is reported as 508. A wrong key is noticed through the padding
        // alone, so one pass out of four is tolerated below.
        failures +=
            cvtest::errorCode([&] { base(wrong.get())->decrypt(c, 32, back, 64, both); }) == 508u;
    }
    EXPECT_GE(failures, 3u);  // a random last byte can pass as padding 0x01 once in 256
    // A run that was never begun.
    ZtPtr<ZtCryptoKey> fresh = makeKey(0x6610, Bytes(32, 1));
    // The flags are 0, neither begin nor end. A new key is needed for this, as the one above has
    // already been through runs.
    EXPECT_EQ(cvtest::errorCode([&] { base(fresh.get())->encrypt(plain.data(), 16, out, 64, 0); }),
              508u);
}

TEST(CryptoKeyApple, FeedbackModeKeepsLengths) {
    ZtPtr<ZtCryptoKey> k = makeKey(0x660E, Bytes(16, 7), 0, 1);
    EXPECT_EQ(k->getBlockSize(), 1u);
    EXPECT_EQ(k->getIVSize(), 16u);
    // 37 is two blocks of 16 and 5 bytes more, so equal lengths show that no padding was added.
    const Bytes plain = cvtest::randomBytes(37, 1);
    const Bytes iv = cvtest::randomBytes(16, 2);
    const Bytes c = runTransform(true, k.get(), iv, plain, 5);
    EXPECT_EQ(c.size(), plain.size());
    EXPECT_EQ(runTransform(false, k.get(), iv, c, 11), plain);
}

TEST(CryptoKeyApple, CloneBeginsItsOwnRunFromTheSameIv) {
    ZtPtr<ZtCryptoKey> k = makeKey(0x660F, cvtest::randomBytes(24, 1));
    const Bytes iv = cvtest::randomBytes(16, 2);
    k->setIV(iv.data(), 16);
    const Bytes plain = cvtest::randomBytes(100, 3);
    // Begin a run on the original, then clone it in the middle.
    ZtPtr<ZtDataTransform> t = provider()->createTransform(true, k.get(), nullptr, 0);
    u8 first[64];
    // Not the final call: 40 bytes are two whole blocks and 8 bytes over, so the original is in
    // the middle of a run when it is cloned.
    t->transform(plain.data(), 40, first, sizeof(first), false);
    ZtPtr<ZtCryptoKey> copy = k->clone();
    // The clone has to carry the IV that was set, not the chaining state that the unfinished run
    // has reached.
    EXPECT_EQ(bytesOf(copy->getIV()), iv);
    EXPECT_EQ(keyBytes(copy.get()), keyBytes(k.get()));
    // The empty IV leaves the choice to the keys, and both start a new run, so the 40 bytes fed
    // earlier must not affect either result.
    EXPECT_EQ(runTransform(true, copy.get(), {}, plain), runTransform(true, k.get(), {}, plain));
    EXPECT_EQ(cvtest::errorCode([] { CryptoKeyApple::create()->clone(); }), 102u);
}

TEST(CryptoKeyApple, RandomKeysComeFromTheGenerator) {
    ZtPtr<CryptoKeyApple> a = CryptoKeyApple::create();
    ZtPtr<ZtCryptoAlg> alg = provider()->createAlgorithm(0x6603, 0);
    // A bit length of 0 gives the full key of the algorithm, 24 bytes for 0x6603.
    a->generateRandomKey(provider(), alg.get(), 0);
    ZtPtr<CryptoKeyApple> b = CryptoKeyApple::create();
    b->generateRandomKey(provider(), alg.get(), 0);
    EXPECT_EQ(keyBytes(a.get()).size(), 24u);
    // Two random 24-byte keys could in theory be equal, but the chance is far too small to matter.
    EXPECT_NE(keyBytes(a.get()), keyBytes(b.get()));
    EXPECT_EQ(cvtest::errorCode([&] { a->generateRandomKey(nullptr, alg.get(), 0); }), 102u);
}

}  // namespace

}  // namespace crypto_key_apple_test
}  // namespace
