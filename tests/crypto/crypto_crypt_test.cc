/*
 * Checks the encrypting and decrypting transforms that the provider creates from a key, mainly by
 * comparing their output with the openssl command line tool. The pump helper drives a transform
 * through a stream in uneven pieces, and the table test runs it in both directions for each row.
 * Other tests cover error codes, reported capabilities, the IV stored on the key, use after the
 * final call and key copying. Feedback ciphers that the tool lacks are rebuilt block by block in
 * the last test.
 */
#include "crypto/crypto_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "crypto/crypto_key_apple.h"
#include "crypto/crypto_provider.h"
#include "support/test_support.h"

namespace {
namespace crypto_crypt_test {
namespace {

using Bytes = std::vector<u8>;

using cvtest::toHex;

// One provider is created on first use and kept for the rest of the process. The pointer returned
// does not own it, so callers must not release it.
CryptoProvider* provider() {
    static ZtPtr<CryptoProvider> p = ztGetDefaultProvider();
    return p.get();
}

// Runs a whole data stream through a new transform in pieces of varying size, with an output
// buffer just large enough for each piece (input + one block).
Bytes pump(bool encrypt, ZtCryptoKey* key, const Bytes& iv, const Bytes& data, u32 seed) {
    ZtPtr<ZtDataTransform> t =
        provider()->createTransform(encrypt, key, iv.empty() ? nullptr : iv.data(), u32(iv.size()));
    const Bytes sizes = cvtest::randomBytes(64, seed);
    Bytes out;
    size_t at = 0;
    size_t turn = 0;
    // Gives an empty piece a valid address, since data.data() may be null for an empty vector.
    u8 none = 0;
    for (;;) {
        // Pieces are 0 to 69 bytes long, so calls without input occur in the middle of a stream
        // too. The list of 64 sizes starts over when it is used up.
        const size_t want = sizes[turn++ % sizes.size()] % 70;
        const u32 n = u32(std::min(want, data.size() - at));
        // The final call is the one that reaches the end of the data. Empty data therefore still
        // gets one call, with n = 0 and last set, which is where padding is written.
        const bool last = at + n == data.size();
        // The last piece gets room for a second block, for the padding. With 16-byte blocks a
        // piece of 5 bytes has 21 bytes of output space, or 37 if it is the last.
        Bytes chunk(n + t->outputBlockSize() + (last ? t->outputBlockSize() : 0));
        const u32 got =
            t->transform(n ? data.data() + at : &none, n, chunk.data(), u32(chunk.size()), last);
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        at += n;
        if (last) return out;
    }
}

struct Row {
    u32 id;
    // Key length for the ids that leave it open, such as RC2 and RC4. Rows whose id fixes the
    // length pass 0.
    u32 bits;
    // 0 is block chaining with padding and 1 is cipher feedback. RC4 is a stream cipher and is
    // expected to give the same kind of stream under either value.
    int mode;
    const char* opensslCipher;  // null: no openssl enc form (short-key RC2 feedback, checked below)
    bool doubledKey;            // openssl runs a 16-byte key that repeats the 8-byte one
};

// Every cipher row and mode of the table. RC4's key schedule repeats the key, so a 64-bit key K
// runs as the 128-bit key K || K; openssl enc has no 40- or 64-bit RC2 feedback cipher.
const Row kRows[] = {
    {0x6610, 0, 0, "aes-256-cbc", false},  {0x6610, 0, 1, "aes-256-cfb", false},
    {0x660F, 0, 0, "aes-192-cbc", false},  {0x660F, 0, 1, "aes-192-cfb", false},
    {0x660E, 0, 0, "aes-128-cbc", false},  {0x660E, 0, 1, "aes-128-cfb", false},
    {0x6603, 0, 0, "des-ede3-cbc", false}, {0x6603, 0, 1, "des-ede3-cfb", false},
    {0x6609, 0, 0, "des-ede-cbc", false},  {0x6609, 0, 1, "des-ede-cfb", false},
    {0x6601, 0, 0, "des-cbc", false},      {0x6601, 0, 1, "des-cfb", false},
    {0x6702, 128, 0, "rc2-cbc", false},    {0x6702, 128, 1, "rc2-cfb", false},
    {0x6702, 64, 0, "rc2-64-cbc", false},  {0x6602, 40, 0, "rc2-40-cbc", false},
    {0x6602, 64, 1, nullptr, false},       {0x6702, 40, 1, nullptr, false},
    {0x6801, 128, 0, "rc4", false},        {0x6801, 64, 1, "rc4", true},
    {0x6801, 40, 0, "rc4-40", false},      {0x6706, 0, 0, "cast5-cbc", false},
    {0x6706, 0, 1, "cast5-cfb", false},
};

TEST(CryptoCrypt, EveryCipherEqualsOpensslEnc) {
    REQUIRE_PEER("openssl");
    u32 seed = 500;
    for (const Row& row : kRows) {
        for (int round = 0; round < 2; ++round) {
            ++seed;
            // The cast selects the overload that takes a hash. Its result serves just as a source
            // of random key bytes of the right length; the key is then built again from those
            // bytes because this overload takes no mode.
            ZtPtr<ZtCryptoKey> key =
                provider()->createKey(row.id, static_cast<ZtHash*>(nullptr), row.bits, false);
            // Same random bytes in the row's mode.
            ZtBuffer raw;
            key->exportKey(raw, nullptr, nullptr, 0);
            const Bytes keyBytes(raw.bytes(), raw.bytes() + raw.getLength());
            key = provider()->createKey(row.id, keyBytes.data(), u32(keyBytes.size()), row.bits,
                                        row.mode);
            // RC4 has no IV, so the vector is empty there, and neither getRandom nor the -iv
            // argument is used.
            Bytes iv(key->getIVSize());
            if (!iv.empty()) provider()->getRandom(iv.data(), u32(iv.size()));
            // The first round takes 0 to 39 bytes, which covers empty and partial blocks. The
            // second takes 200 to 1985, in steps of seven.
            const size_t size = round == 0 ? cvtest::randomBytes(1, seed)[0] % 40
                                           : 200 + cvtest::randomBytes(2, seed)[1] * 7;
            const Bytes data = cvtest::randomBytes(size, seed);
            const std::string label =
                std::string(row.opensslCipher ? row.opensslCipher : "rc2-cfb") + " " +
                std::to_string(row.bits) + " size " + std::to_string(size);

            const Bytes ours = pump(true, key.get(), iv, data, seed);
            if (row.opensslCipher) {
                Bytes opensslKey = keyBytes;
                if (row.doubledKey)
                    opensslKey.insert(opensslKey.end(), keyBytes.begin(), keyBytes.end());
                // The older ciphers live in the legacy provider. Naming a provider stops OpenSSL
                // from loading the default one by itself, so that has to be named as well.
                std::vector<std::string> argv = {
                    "openssl",   "enc",    std::string("-") + row.opensslCipher,
                    "-e",        "-K",     toHex(opensslKey),
                    "-provider", "legacy", "-provider",
                    "default"};
                if (!iv.empty()) {
                    argv.push_back("-iv");
                    argv.push_back(toHex(iv));
                }
                cvtest::RunResult r = cvtest::run(argv, std::string(data.begin(), data.end()));
                ASSERT_EQ(r.status, 0) << label << ": " << r.err;
                EXPECT_EQ(toHex(ours), toHex(Bytes(r.out.begin(), r.out.end()))) << label;
            }
            if (row.mode == 0 && key->getBlockSize() > 1) {
                // Padding adds between one byte and a full block. With 16-byte blocks, 5 bytes
                // become 16 and 32 become 48.
                EXPECT_EQ(ours.size(), (size / key->getBlockSize() + 1) * key->getBlockSize())
                    << label;
            } else {
                EXPECT_EQ(ours.size(), size) << label;
            }
            // The other seed cuts the ciphertext into different pieces than the encryption used,
            // so the result must not depend on where the calls divide the stream. This is also the
            // check for rows without an openssl name.
            EXPECT_EQ(pump(false, key.get(), iv, ours, seed + 1), data) << label;
        }
    }
}

TEST(CryptoCrypt, CapabilitiesAndBlockSizes) {
    // The temporary key array is gone at the end of the statement, so createKey has to copy the
    // bytes.
    ZtPtr<ZtCryptoKey> cbc = provider()->createKey(0x660E, Bytes(16, 1).data(), 16, 0, 0);
    ZtPtr<ZtCryptoKey> cfb = provider()->createKey(0x660E, Bytes(16, 1).data(), 16, 0, 1);
    ZtPtr<ZtCryptoKey> rc4 = provider()->createKey(0x6801, Bytes(16, 1).data(), 16, 128, 0);
    // Decryption in chaining mode is the one case here that reports 5; encryption, feedback and
    // RC4 report 1.
    EXPECT_EQ(provider()->createTransform(false, cbc.get(), nullptr, 0)->capabilities(), 5u);
    EXPECT_EQ(provider()->createTransform(true, cbc.get(), nullptr, 0)->capabilities(), 1u);
    EXPECT_EQ(provider()->createTransform(false, cfb.get(), nullptr, 0)->capabilities(), 1u);
    EXPECT_EQ(provider()->createTransform(false, rc4.get(), nullptr, 0)->capabilities(), 1u);
    ZtPtr<ZtDataTransform> t = provider()->createTransform(true, cbc.get(), nullptr, 0);
    EXPECT_EQ(t->inputBlockSize(), 16u);
    EXPECT_EQ(t->outputBlockSize(), 16u);
    EXPECT_NE(t->getInterface(ZT_IID_DATA_TRANSFORM), nullptr);
    EXPECT_EQ(cvtest::errorCode([] { provider()->createTransform(true, nullptr, nullptr, 0); }),
              102u);
    EXPECT_EQ(cvtest::errorCode([] { CryptoDecrypt::create(nullptr); }), 102u);
    // Unlike CryptoDecrypt::create, this accepts a null key, and the failure comes at the first
    // use. Asking for capabilities then gives 102, while block sizes and transform give 103.
    ZtPtr<CryptoEncrypt> keyless = CryptoEncrypt::create(nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { keyless->capabilities(); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { keyless->inputBlockSize(); }), 103u);
    u8 buf[32];
    EXPECT_EQ(cvtest::errorCode([&] { keyless->transform(buf, 0, buf, 32, true); }), 103u);
}

TEST(CryptoCrypt, TransformIvIsSetOnTheKey) {
    ZtPtr<ZtCryptoKey> key = provider()->createKey(0x660E, Bytes(16, 1).data(), 16, 0, 0);
    const Bytes iv = cvtest::randomBytes(16, 1);
    // The transform is dropped at once, yet the IV stays on the key. Transforms made from one key
    // thus share that state.
    provider()->createTransform(true, key.get(), iv.data(), 16);
    EXPECT_EQ(Bytes(key->getIV().bytes(), key->getIV().bytes() + 16), iv);
}

TEST(CryptoCrypt, SecondCallNeverBeginsAgain) {
    ZtPtr<ZtCryptoKey> key = provider()->createKey(0x660E, Bytes(16, 1).data(), 16, 0, 0);
    ZtPtr<ZtDataTransform> t = provider()->createTransform(true, key.get(), nullptr, 0);
    const Bytes block(16, 0x42);
    u8 out[64];
    // Sixteen bytes fill a block exactly, so the padding takes a whole block of its own and 32
    // bytes come out.
    EXPECT_EQ(t->transform(block.data(), 16, out, 64, true), 32u);
    // The run is over: the next call is not a new run with the same IV (which would repeat the
    // first block) but a step of the finished one.
    u8 again[64];
    u32 got = 0;
    const u32 code =
        cvtest::errorCode([&] { got = t->transform(block.data(), 16, again, 64, false); });
    // An error, no output or a different first block are all accepted. Since got keeps its 0 when
    // the call throws, the comparison is reached only if bytes were really produced.
    EXPECT_TRUE(code != 0 || got == 0 || std::memcmp(again, out, 16) != 0);
}

TEST(CryptoCrypt, ConvertKeyCopiesBytesAndModeButNotTheIv) {
    const std::vector<u8> bytes = cvtest::randomBytes(24, 3);
    ZtPtr<ZtCryptoKey> key = provider()->createKey(0x6603, bytes.data(), 24, 0, 1);
    const std::vector<u8> iv(8, 0x77);
    // A nonzero IV is set so that the zero byte found in the copy's IV shows it was not carried
    // over.
    key->setIV(iv.data(), 8);
    ZtPtr<ZtCryptoKey> copy = provider()->convertKey(key.get(), 0, false);
    EXPECT_NE(copy.get(), key.get());
    ZtBuffer a;
    copy->exportKey(a, nullptr, nullptr, 0);
    EXPECT_EQ(std::vector<u8>(a.bytes(), a.bytes() + a.getLength()), bytes);
    EXPECT_EQ(copy->getMode(), 1u);
    EXPECT_EQ(copy->getIV().bytes()[0], 0u);
    EXPECT_EQ(cvtest::errorCode([] { provider()->convertKey(nullptr, 0, false); }), 102u);
}

// openssl enc has no 40- or 64-bit RC2 feedback cipher; full-block feedback is built here from
// its one-block chaining form with a zero IV (the plain block cipher): C[i] = P[i] ^ E(C[i-1]).
TEST(CryptoCrypt, Rc2ShortKeyFeedbackEqualsOpensslBlockCipher) {
    REQUIRE_PEER("openssl");
    for (u32 bits : {40u, 64u}) {
        const Bytes keyBytes = cvtest::randomBytes(bits / 8, bits);
        const Bytes iv = cvtest::randomBytes(8, bits + 1);
        const Bytes data = cvtest::randomBytes(20, bits + 2);  // two blocks and a partial one
        ZtPtr<ZtCryptoKey> key =
            provider()->createKey(0x6702, keyBytes.data(), u32(keyBytes.size()), bits, 1);
        const Bytes ours = pump(true, key.get(), iv, data, bits);
        Bytes expected;
        // Holds the ciphertext block that is encrypted next, and the IV stands in for it before
        // the first block.
        Bytes previous = iv;
        for (size_t at = 0; at < data.size(); at += 8) {
            // With a zero IV, chaining one block is the plain block encryption. Without -nopad the
            // tool would add a padding block and return 16 bytes instead of 8.
            cvtest::RunResult r =
                cvtest::run({"openssl", "enc", bits == 40 ? "-rc2-40-cbc" : "-rc2-64-cbc", "-nopad",
                             "-K", toHex(keyBytes), "-iv", "0000000000000000", "-provider",
                             "legacy", "-provider", "default"},
                            std::string(previous.begin(), previous.end()));
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(r.out.size(), 8u);
            previous.clear();
            // For 20 bytes the third pass starts at 16 and uses just four bytes of keystream. The
            // short previous block it leaves is not used again, because the loop ends there.
            for (size_t i = 0; i < 8 && at + i < data.size(); ++i) {
                const u8 c = u8(data[at + i] ^ u8(r.out[i]));
                expected.push_back(c);
                previous.push_back(c);
            }
        }
        EXPECT_EQ(toHex(ours), toHex(expected)) << bits;
    }
}

}  // namespace

}  // namespace crypto_crypt_test
}  // namespace
