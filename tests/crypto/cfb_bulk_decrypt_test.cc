// Cipher-feedback decryption in bulk against OpenSSL's own CFB mode: every cipher that takes the
// road, calls of every length (partial blocks carried across calls, in-place output), and the key
// and IV of a run.
#include "crypto/cfb_bulk_decrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/crypto_provider.h"
#include "support/test_support.h"

namespace {

// Produces the reference ciphertext with OpenSSL's own feedback mode. If the cipher cannot be
// fetched it returns an empty string, and the caller's size check then stops the test.
std::string cfbEncrypt(const char* cfbName, const std::string& key, const std::string& iv,
                       const std::string& plain) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cfbName, nullptr);
    EXPECT_NE(cipher, nullptr) << cfbName;
    if (!cipher) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Feedback mode gives as many bytes as it takes, so the 32 extra bytes are spare room, cut off
    // again by the resize to n + f.
    std::string out(plain.size() + 32, '\0');
    int n = 0;
    int f = 0;
    EVP_EncryptInit_ex2(ctx, cipher, reinterpret_cast<const u8*>(key.data()),
                        reinterpret_cast<const u8*>(iv.data()), nullptr);
    EVP_EncryptUpdate(ctx, reinterpret_cast<u8*>(out.data()), &n,
                      reinterpret_cast<const u8*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<u8*>(out.data()) + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(static_cast<size_t>(n + f));
    return out;
}

TEST(CfbBulkDecrypt, MatchesCipherFeedbackInCallsOfEveryLength) {
    InitOpenSSL::Init();  // the legacy provider, for CAST5
    struct Case {
        const char* cfb;
        const char* ecb;
        u32 keyLength;
        u32 block;
    } cases[] = {{"AES-128-CFB", "AES-128-ECB", 16, 16},
                 {"AES-256-CFB", "AES-256-ECB", 32, 16},
                 {"DES-EDE3-CFB", "DES-EDE3-ECB", 24, 8},
                 {"CAST5-CFB", "CAST5-ECB", 16, 8}};
    // 300001 is one more than a multiple of 16 and of 8, so the data ends in a partial block for
    // each cipher in the table.
    const std::string plain = cvtest::randomString(300001, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfb);
        const std::string key = cvtest::randomString(c.keyLength, 3);
        const std::string iv = cvtest::randomString(c.block, 4);
        const std::string cipher = cfbEncrypt(c.cfb, key, iv, plain);
        ASSERT_EQ(cipher.size(), plain.size());
        EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, c.ecb, nullptr);
        ASSERT_NE(ecb, nullptr);
        // Whole, then in calls of lengths that straddle blocks and the bulk chunk, in place.
        for (std::vector<u32> lengths :
             {std::vector<u32>{static_cast<u32>(plain.size())},
              std::vector<u32>{1, 2, 3, 5, 7, 15, 16, 17, 31, 33, 65535, 65536, 65537, 100}}) {
            CfbBulkDecrypt run;
            // The run takes the ECB form because feedback decryption needs just the block
            // encryption: P[i] = C[i] ^ E(C[i-1]). The whole ciphertext is known beforehand, so
            // many blocks can go through the cipher at once.
            ASSERT_TRUE(run.begin(ecb, reinterpret_cast<const u8*>(key.data()), c.keyLength,
                                  reinterpret_cast<const u8*>(iv.data()), c.block));
            std::string buffer = cipher;
            size_t at = 0;
            for (size_t i = 0; at < buffer.size(); ++i) {
                // The list of lengths is repeated until the buffer is used up, and the minimum
                // shortens the last call to what remains.
                const u32 n = static_cast<u32>(
                    std::min<size_t>(lengths[i % lengths.size()], buffer.size() - at));
                u8* p = reinterpret_cast<u8*>(buffer.data()) + at;
                // Input and output are the same memory, so the run must keep the ciphertext it
                // still needs for the next block before plaintext overwrites it.
                ASSERT_TRUE(run.run(p, n, p));
                at += n;
            }
            run.end();
            EXPECT_FALSE(run.running());
            // Comparing inside EXPECT_TRUE keeps a failure from printing both 300001-byte strings.
            EXPECT_TRUE(buffer == plain) << lengths.size() << " lengths";
        }
        EVP_CIPHER_free(ecb);
    }
}

TEST(CfbBulkDecrypt, RefusesWhatItCannotRun) {
    InitOpenSSL::Init();
    EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    ASSERT_NE(ecb, nullptr);
    const u8 key[16] = {};
    const u8 iv[16] = {};
    CfbBulkDecrypt run;
    // The IV length must equal the cipher's block: 8 is refused for AES, whose block is 16.
    EXPECT_FALSE(run.begin(ecb, key, 16, iv, 8));  // not the cipher's block
    EXPECT_FALSE(run.begin(nullptr, key, 16, iv, 16));
    EXPECT_FALSE(run.run(iv, 16, const_cast<u8*>(iv)));  // no run begun
    // The refused calls leave the object usable, and a valid begin on it still succeeds.
    EXPECT_TRUE(run.begin(ecb, key, 16, iv, 16));
    EVP_CIPHER_free(ecb);
}

}  // namespace
