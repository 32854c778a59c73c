// The option layer spells the words of its encryption and hash methods itself, below the crypto
// layer; these tests hold its word tables to the crypto layer's cipher and digest table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/zt_algorithm_ids.h"
#include "crypto/cipher_table.h"
#include "options/encrypt_profile_data.h"
#include "options/sign_profile_data.h"

namespace {

const u32 kCipherIds[] = {ZT_ALG_DES,     ZT_ALG_RC2_OLD, ZT_ALG_3DES,    ZT_ALG_3DES_112,
                          ZT_ALG_AES_128, ZT_ALG_AES_192, ZT_ALG_AES_256, ZT_ALG_RC2,
                          ZT_ALG_IDEA,    ZT_ALG_CAST5,   ZT_ALG_RC4};
const u32 kDigestIds[] = {ZT_HASH_MD5, ZT_HASH_SHA1, ZT_HASH_SHA256, ZT_HASH_SHA384,
                          ZT_HASH_SHA512};

TEST(AlgorithmWords, EveryCipherWordIsTheCipherTablesName) {
    for (const NAME_CODE* row = tblCryptMethod; row->name; ++row) {
        if (row->code <= ZT_ENCRYPT_AE2) continue;  // none, traditional and the two AES forms
        SCOPED_TRACE(row->name);
        const CipherEntry* cipher = ztFindCipherRow(row->code);
        ASSERT_NE(cipher, nullptr) << row->code;
        EXPECT_STREQ(cipher->name, row->name);
        EXPECT_TRUE(cipher->selectable);
    }
}

TEST(AlgorithmWords, EveryCipherOptionsMayChooseHasAWordAndItsWordFindsItsFirstId) {
    for (u32 id : kCipherIds) {
        SCOPED_TRACE(id);
        const CipherEntry* cipher = ztFindCipherRow(id);
        ASSERT_NE(cipher, nullptr);
        const char* word = nullptr;
        EXPECT_EQ(ztFindNameByCode(tblCryptMethod, id, &word), cipher->selectable);
        if (!cipher->selectable) continue;
        EXPECT_STREQ(word, cipher->name);
        // A word shared by several ids reads as the id with the longest key.
        u32 code = 0;
        ASSERT_TRUE(ztFindCodeByName(tblCryptMethod, cipher->name, &code));
        const CipherEntry* first = ztFindCipherRow(code);
        ASSERT_NE(first, nullptr);
        EXPECT_GE(first->keyBits, cipher->keyBits);
    }
}

TEST(AlgorithmWords, HashWordsNameExactlyTheDigestsOfTheTable) {
    u32 rows = 0;
    for (const NAME_CODE* row = tblHashMethod; row->name; ++row, ++rows)
        EXPECT_NE(ztFindDigest(row->code), nullptr) << row->name;
    for (u32 id : kDigestIds) {
        ASSERT_NE(ztFindDigest(id), nullptr) << id;
        const char* word = nullptr;
        EXPECT_TRUE(ztFindNameByCode(tblHashMethod, id, &word)) << id;
    }
    EXPECT_EQ(rows, sizeof(kDigestIds) / sizeof(kDigestIds[0]));
}

}  // namespace
