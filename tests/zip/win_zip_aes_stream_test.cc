/*
 * Exercises the WinZip AES stream in both directions: round trips, an independent recomputation of
 * the format with OpenSSL, error codes, and exchange with 7zz and bsdtar. Most tests build stored
 * bytes with encrypt(), which yields salt, verifier, enciphered data and a ten-byte code, then
 * feed them to createDecrypt(), through open() or directly. Decryption has two separate verdicts:
 * a null stream when the verifier does not match the passphrase, and getAuthenticationResult(),
 * which is 0 or 1107 and is final only after the data has been read to its end. The tests share
 * one lazily built session and context, and FIPS mode is switched on only inside a death test's
 * child process.
 */
#include "zip/win_zip_aes_stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zt_session.h"
#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"
#include "engine/archive_context.h"
#include "support/chunked_stream.h"
#include "support/fake_archive.h"
#include "support/fake_certificate.h"
#include "support/stub_cert_store.h"
#include "support/test_support.h"
#include "support/zip_entry.h"
#include "zip/extra_field.h"
#include "zip/zip_archive_item.h"

namespace {
namespace win_zip_aes_stream_test {
namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;

// The space matters where the passphrase goes through a shell: the peer commands built below must
// put it in single quotes.
const std::string kPassword = "correct horse";

// The context is made from the session, so the member order is binding: members are initialised
// from top to bottom and destroyed in reverse.
struct Fixture {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
};

// Built on the first call and then shared by the tests, so settings changed on this session or
// context would carry over into later tests.
Fixture& env() {
    static Fixture f;
    return f;
}

// Half the key length in bytes: 128 bits give 8, 192 give 12 and 256 give 16. With the 2-byte
// verifier the header is thus 10, 14 or 18 bytes.
u32 saltSize(u32 bits) { return bits / 16; }

// `stored` is the whole stored size, so salt, verifier and code count as well as the data. The
// default flags hold only bit 0, the ZIP mark of an encrypted entry; passing 0x0009 adds bit
// 0x0008, with which a size of 0 means "unknown" instead of "too small".
ZtPtr<ZipArchiveItem> aesItem(ZT_ENCRYPT_METHOD method, u32 bits, u64 stored, u16 flags = 1) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setCompressMethodID(ZT_COMPRESS_STORE);
    item->setEncryptMethod(method, bits, 0);
    item->setCompressSize(stored);
    item->setGeneralFlags(flags);
    return item;
}

// Salt, verifier, enciphered data and code of `plain`, made as the ZIP writer makes them: the
// stream prepared without an output, attached later. `counter` starts the keystream elsewhere.
std::string encrypt(const std::string& plain, ZT_ENCRYPT_METHOD method, u32 bits,
                    const std::string& password = kPassword, u64 counter = 0) {
    // The stored size is not known before encryption, so the item starts with 0; callers make a
    // fresh item with the real size for reading.
    ZtPtr<ZipArchiveItem> item = aesItem(method, bits, 0);
    ZtPtr<WinZipAesStream> aes = WinZipAesStream::createEncrypt(
        env().context.get(), nullptr, reinterpret_cast<const u8*>(password.data()),
        u32(password.size()), item.get(), nullptr, 0, 1024);
    EXPECT_EQ(errorCode([&] { aes->write("x", 1); }), 208u);  // not writable before attached
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    // Attaching writes the salt and verifier at once, which the size check below relies on: 10
    // bytes for a 128-bit key, before any data.
    ztSetWinZipAesContainedStreamAndWriteHeader(aes.get(), out.get());
    EXPECT_EQ(out->data().size(), saltSize(bits) + 2);
    // Must come before the first write, because the keystream block for the first byte is made
    // from `counter` + 1.
    if (counter) aes->setBlockCounter(counter);
    // 777 is 48 blocks of 16 bytes plus 9, so the writes end inside a block and the stream has to
    // carry the unused keystream over to the next call.
    for (size_t at = 0; at < plain.size(); at += 777) {
        const u32 n = u32(std::min<size_t>(777, plain.size() - at));
        EXPECT_EQ(aes->write(plain.data() + at, n), n);
    }
    // Closing appends the ten-byte code, so the output may be taken only after this.
    aes->close();
    return out->data();
}

// Keeps the stream together with the inner stream and item it was made from, so a test can hold
// all three for as long as it reads.
struct Opened {
    ZtPtr<WinZipAesStream> stream;
    ZtPtr<ChunkedStream> inner;
    ZtPtr<ZipArchiveItem> item;
};

// Opens `stored` for reading with its exact length as the entry size. The returned `stream` is
// null when the passphrase fails the verifier, so callers assert it before use; malformed input
// throws instead.
Opened open(const std::string& stored, ZT_ENCRYPT_METHOD method, u32 bits,
            const std::string& password = kPassword, std::vector<u32> chunks = {},
            u64 counter = 0) {
    Opened o;
    o.item = aesItem(method, bits, stored.size());
    o.inner = ChunkedStream::create(stored, std::move(chunks));
    // Starts empty, so the salt and verifier are read from the inner stream. A caller that wants
    // several tries on one inner stream has to keep this buffer, as the wrong-password test does.
    ZtBuffer header;
    o.stream = WinZipAesStream::createDecrypt(env().context.get(), o.inner.get(),
                                              reinterpret_cast<const u8*>(password.data()),
                                              u32(password.size()), o.item.get(), header, 1024);
    // The null check covers a refused passphrase. The counter has to be the one used for
    // encrypting and be set before the first read, or the keystream would not line up.
    if (o.stream && counter) o.stream->setBlockCounter(counter);
    return o;
}

// The format computed independently: PBKDF2-HMAC-SHA1 keys from the header's salt, AES-ECB over
// the little-endian counter blocks from `counter` + 1, HMAC-SHA1 over the enciphered data.
void checkAgainstReference(const std::string& stored, const std::string& plain, u32 bits,
                           u64 counter) {
    const u32 k = bits / 8;
    const u32 salt = saltSize(bits);
    // Fixes the layout before anything is cut out by offset: a 128-bit entry of 16 bytes must be 8
    // + 2 + 16 + 10 = 36 bytes. A shorter string would make the offsets below meaningless.
    ASSERT_EQ(stored.size(), salt + 2 + plain.size() + 10);
    // One derivation supplies three values in a row: the AES key, an HMAC key of the same length
    // and the 2-byte verifier. For 128 bits that is 16 + 16 + 2 = 34 bytes.
    std::vector<u8> keys(2 * k + 2);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(kPassword.data(), int(kPassword.size()),
                                reinterpret_cast<const u8*>(stored.data()), int(salt), 1000,
                                EVP_sha1(), int(keys.size()), keys.data()),
              1);
    // The verifier is the tail of the derived bytes, stored in clear right after the salt; that is
    // how a wrong passphrase is noticed before any data is read.
    EXPECT_EQ(u8(stored[salt]), keys[2 * k]);
    EXPECT_EQ(u8(stored[salt + 1]), keys[2 * k + 1]);
    const EVP_CIPHER* cipher = bits == 128   ? EVP_aes_128_ecb()
                               : bits == 192 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, keys.data(), nullptr), 1);
    // Each call must turn 16 bytes into exactly 16 bytes, since only single counter blocks are
    // enciphered; padding has no place here.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string expected = plain;
    for (size_t at = 0; at < plain.size(); at += 16) {
        u8 block[16] = {};
        // The first block uses `counter` + 1, not `counter`: from 0, bytes 0 to 15 use 1 and bytes
        // 16 to 31 use 2.
        const u64 value = counter + 1 + at / 16;
        // Lowest byte first, so 256 becomes 00 01 followed by zeros. OpenSSL's own CTR mode counts
        // big-endian, which is why the blocks are built by hand over ECB.
        for (int i = 0; i < 8; ++i) block[i] = u8(value >> (8 * i));
        u8 stream[16];
        int n = 0;
        ASSERT_EQ(EVP_EncryptUpdate(ctx, stream, &n, block, 16), 1);
        // The last block may be short, and the surplus keystream is dropped: 1000 bytes are 62
        // full blocks and 8 bytes of the 63rd.
        for (size_t i = at; i < std::min(at + 16, plain.size()); ++i)
            expected[i] = char(expected[i] ^ stream[i - at]);
    }
    EVP_CIPHER_CTX_free(ctx);
    const std::string data = stored.substr(salt + 2, plain.size());
    EXPECT_TRUE(data == expected);
    u8 mac[20];
    unsigned macLength = 0;
    // The MAC is keyed with the second part of the derived bytes and covers the enciphered data
    // only, without salt or verifier.
    HMAC(EVP_sha1(), keys.data() + k, int(k), reinterpret_cast<const u8*>(data.data()), data.size(),
         mac, &macLength);
    // Only the first 10 of the 20 SHA-1 bytes are stored.
    EXPECT_EQ(stored.substr(stored.size() - 10), std::string(reinterpret_cast<char*>(mac), 10));
}

TEST(WinZipAesStream, SizesOfTheFormat) {
    // The overhead is salt + 2 + 10, so 192 bits give 12 + 2 + 10 = 24.
    EXPECT_EQ(ztGetOverheadAE(2, 192), 24u);
    EXPECT_EQ(ztGetOverheadAE(3, 128), 20u);
    EXPECT_EQ(ztGetOverheadAE(3, 256), 28u);
    // With a key length of 0 an AES method is given the 256-bit overhead of 28, while a method
    // that is not AES has 0 whatever the length.
    EXPECT_EQ(ztGetOverheadAE(2, 0), 28u);
    EXPECT_EQ(ztGetOverheadAE(1, 0), 0u);
    EXPECT_EQ(ztGetOverheadAE(0x660E, 128), 0u);
    for (u32 bits : {128u, 192u, 256u}) {
        u32 size = 0;
        ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, bits, 0);
        // The mode is the strength number of the extra field: (128 - 64) / 64 = 1, then 2 for 192
        // and 3 for 256. The size is only the header, without the ten-byte code.
        EXPECT_EQ(ztGetModeAndHeaderSize(item.get(), size), (bits - 64) / 64);
        EXPECT_EQ(size, bits / 16 + 2);
    }
    // The AE-2 field of a 256-bit entry: 02 00 "AE" 03 and the method of the data.
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, 256, 0);
    // The leading 01 99 07 00 is the field id 0x9901 and the payload length 7, both little-endian;
    // the closing 00 00 is the stored method.
    EXPECT_EQ(cvtest::toHex(item->getExtraData(), item->getExtraSize()), "0199070002004145030000");
}

TEST(WinZipAesStream, ItemsThatAreNotAesAreRefused) {
    u32 size = 0;
    ZtPtr<ZipArchiveItem> traditional = ZipArchiveItem::create();
    traditional->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 0);
    // A ZIP item with another encryption gives 509, whereas an item that is not a ZIP item at all
    // gives 104 below.
    EXPECT_EQ(errorCode([&] { ztGetModeAndHeaderSize(traditional.get(), size); }), 509u);
    ZtPtr<cvtest::FakeItem> other(ztNew<cvtest::FakeItem>());
    EXPECT_EQ(errorCode([&] { ztGetModeAndHeaderSize(other.get(), size); }), 104u);
    ZtPtr<ChunkedStream> in = ChunkedStream::create(std::string(64, 'x'));
    ZtBuffer header;
    // The missing item is what causes 104: the tests further down pass a null context to
    // createDecrypt without harm, and a null passphrase gives a null stream, not an error.
    EXPECT_EQ(errorCode([&] {
                  WinZipAesStream::createDecrypt(nullptr, in.get(), nullptr, 0, nullptr, header,
                                                 1024);
              }),
              104u);
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE1, 128, 0);
    // Encrypting without a passphrase is an error, unlike decrypting, where it merely yields no
    // stream.
    EXPECT_EQ(errorCode([&] {
                  WinZipAesStream::createEncrypt(env().context.get(), nullptr, nullptr, 0,
                                                 item.get(), nullptr, 0, 1024);
              }),
              104u);
    // Encrypting needs a context, while decrypting works with a null one.
    EXPECT_EQ(errorCode([&] {
                  WinZipAesStream::createEncrypt(nullptr, nullptr, reinterpret_cast<const u8*>("p"),
                                                 1, item.get(), nullptr, 0, 1024);
              }),
              104u);
    EXPECT_EQ(errorCode([] { ztSetWinZipAesContainedStreamAndWriteHeader(nullptr, nullptr); }),
              104u);
}

TEST(WinZipAesStream, RoundTripsEveryStrengthAndSize) {
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_AE1, ZT_ENCRYPT_AE2}) {
        for (u32 bits : {128u, 192u, 256u}) {
            // 15, 16 and 17 surround the AES block, and 1024 and 1025 surround the value 1024
            // given as the last argument when the streams are made. 0 leaves nothing but header
            // and code.
            for (size_t size : {0u, 1u, 15u, 16u, 17u, 1024u, 1025u, 70000u}) {
                SCOPED_TRACE(testing::Message() << method << " " << bits << " " << size);
                const std::string plain = cvtest::randomString(size, u32(size + bits));
                const std::string stored = encrypt(plain, method, bits);
                ASSERT_EQ(stored.size(), size + ztGetOverheadAE(method, bits));
                // The uneven chunk list and the 500-byte reads below do not match the 16-byte
                // blocks, so the result must not depend on how the bytes are divided.
                Opened o = open(stored, method, bits, kPassword, {1, 300, 7, 5000});
                ASSERT_TRUE(o.stream);
                // A zero-length entry's code is checked while the stream is made.
                if (size == 0) {
                    EXPECT_EQ(o.stream->getAuthenticationResult(), 0u);
                }
                EXPECT_TRUE(cvtest::readAll(o.stream.get(), 500) == plain);
                EXPECT_EQ(o.stream->getAuthenticationResult(), 0u);
                char more[4];
                // Reading past the end returns 0 and must not hand out the code as data.
                EXPECT_EQ(o.stream->read(more, 4), 0u);
            }
        }
    }
}

TEST(WinZipAesStream, MatchesTheFormatComputedIndependently) {
    const std::string plain = cvtest::randomString(1000, 77);
    for (u32 bits : {128u, 192u, 256u}) {
        SCOPED_TRACE(bits);
        checkAgainstReference(encrypt(plain, ZT_ENCRYPT_AE2, bits), plain, bits, 0);
    }
    // One block exactly, and nothing.
    checkAgainstReference(encrypt(std::string(16, 'z'), ZT_ENCRYPT_AE1, 128), std::string(16, 'z'),
                          128, 0);
    checkAgainstReference(encrypt("", ZT_ENCRYPT_AE1, 256), "", 256, 0);
}

// Counter carries are reached through the stream's counter instead of 2^32 blocks of data: the
// keystream must go on from counter 2^32 - 1 to 2^32 (a carry into byte 4), and byte 0 to byte 1
// at block 256.
TEST(WinZipAesStream, CounterCarriesPastTwoToTheThirtyTwoBlocks) {
    // 101 bytes need seven keystream blocks, the last for only 5 bytes, which is enough to cross
    // each carry in the list.
    const std::string plain = cvtest::randomString(16 * 6 + 5, 8);
    // Blocks use `counter` + 1 onwards. 0xFFFFFFFC reaches 2^32 at the fourth block, 0xFD reaches
    // 256 at the third, and 0xFFFFFFFFFFFE reaches 2^48 at the second.
    for (u64 counter : {0xFFFFFFFCull, 0xFFull - 2, 0xFFFFFFFFFFFFull - 1}) {
        SCOPED_TRACE(counter);
        const std::string stored = encrypt(plain, ZT_ENCRYPT_AE2, 256, kPassword, counter);
        checkAgainstReference(stored, plain, 256, counter);
        Opened o = open(stored, ZT_ENCRYPT_AE2, 256, kPassword, {3, 50}, counter);
        ASSERT_TRUE(o.stream);
        EXPECT_TRUE(cvtest::readAll(o.stream.get(), 17) == plain);
        // The partly used seventh block counts as a whole one, so the counter ends at `counter` +
        // 7.
        EXPECT_EQ(o.stream->getBlockCounter(), counter + 7);
        EXPECT_EQ(o.stream->getAuthenticationResult(), 0u);
    }
    // The 256th block uses counter 256: 00 01 00 ... 00.
    WinZipAesCounter c;
    const u8 key[16] = {1, 2, 3};
    c.init(key, 16);
    // Applying the keystream to zeros leaves the keystream itself, which can be compared with a
    // directly enciphered counter block.
    std::vector<u8> zeros(256 * 16);
    c.apply(zeros.data(), u32(zeros.size()));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    u8 block[16] = {0, 1};
    u8 expected[16];
    int n = 0;
    EVP_EncryptUpdate(ctx, expected, &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(std::memcmp(zeros.data() + 255 * 16, expected, 16), 0);
    // After init() the counter is 0 and it goes up before each block, so it holds the number last
    // used: 256 blocks leave 256, not 257.
    EXPECT_EQ(c.getCounter(), 256u);
}

TEST(WinZipAesStream, WrongPasswordIsNullAndTheHeaderServesTheNextTry) {
    const std::string stored = encrypt("secret data", ZT_ENCRYPT_AE1, 192);
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE1, 192, stored.size());
    ZtPtr<ChunkedStream> in = ChunkedStream::create(stored);
    // Declared outside the loop on purpose: the first try fills it from `in`, and later tries take
    // salt and verifier from here, since `in` has already moved past them.
    ZtBuffer header;
    for (int i = 0; i < 20; ++i) {
        const std::string wrong = "nope" + std::to_string(i);
        if (!WinZipAesStream::createDecrypt(nullptr, in.get(),
                                            reinterpret_cast<const u8*>(wrong.data()),
                                            u32(wrong.size()), item.get(), header, 1024))
            continue;
        // The 2-byte verifier passes a wrong passphrase once in 65536 tries; the authentication
        // code after the data refuses it then. Judged on a copy, so that `in` stays where it is.
        Opened passed = open(stored, ZT_ENCRYPT_AE1, 192, wrong);
        ASSERT_TRUE(passed.stream) << wrong;
        EXPECT_NE(cvtest::readAll(passed.stream.get()), "secret data") << wrong;
        EXPECT_EQ(passed.stream->getAuthenticationResult(), 1107u) << wrong;
    }
    // For 192 bits the header is 12 + 2 = 14 bytes. After 20 tries the buffer still holds one
    // header and `in` still stands at the first data byte.
    EXPECT_EQ(header.getLength(), 14u);
    EXPECT_EQ(in->position(), 14);
    // No passphrase: no key (certificate recipients do not open entries here).
    EXPECT_FALSE(
        WinZipAesStream::createDecrypt(nullptr, in.get(), nullptr, 0, item.get(), header, 1024));
    // Succeeds only because the saved header is used again; reading a new one from position 14
    // would take data for salt.
    ZtPtr<WinZipAesStream> right = WinZipAesStream::createDecrypt(
        nullptr, in.get(), reinterpret_cast<const u8*>(kPassword.data()), u32(kPassword.size()),
        item.get(), header, 1024);
    ASSERT_TRUE(right);
    EXPECT_EQ(cvtest::readAll(right.get()), "secret data");
    EXPECT_EQ(right->getAuthenticationResult(), 0u);
}

TEST(WinZipAesStream, DamagedDataOrCodeFailsAuthentication) {
    const std::string plain = cvtest::randomString(3000, 2);
    const std::string stored = encrypt(plain, ZT_ENCRYPT_AE2, 128);
    // The header is 10 bytes here, so 10 is the first data byte, size - 11 the last one, and size
    // - 10 and size - 1 bound the code. Bytes 0 to 9 are left out because changing the salt or
    // verifier may already yield a null stream.
    const size_t positions[] = {
        10, 11, 1500, stored.size() - 11, stored.size() - 10, stored.size() - 1};
    for (size_t at : positions) {
        SCOPED_TRACE(at);
        std::string bad = stored;
        // Flips a single bit. In counter mode that changes just one bit of the plaintext, so only
        // the code can reveal it.
        bad[at] = char(bad[at] ^ 0x40);
        Opened o = open(bad, ZT_ENCRYPT_AE2, 128);
        ASSERT_TRUE(o.stream);
        cvtest::readAll(o.stream.get());
        EXPECT_EQ(o.stream->getAuthenticationResult(), 1107u);
    }
    // The code cut short.
    const std::string cut = stored.substr(0, stored.size() - 3);
    // The item still claims the full 3020 bytes while the stream ends after 3017, so the data is
    // complete but just 7 of the 10 code bytes arrive.
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, 128, stored.size());
    ZtPtr<ChunkedStream> in = ChunkedStream::create(cut);
    ZtBuffer header;
    // Creation succeeds, as the header is whole; the shortage shows only when the end of the data
    // is reached, and then as a result code and not as an exception.
    ZtPtr<WinZipAesStream> s = WinZipAesStream::createDecrypt(
        nullptr, in.get(), reinterpret_cast<const u8*>(kPassword.data()), u32(kPassword.size()),
        item.get(), header, 1024);
    ASSERT_TRUE(s);
    cvtest::readAll(s.get());
    EXPECT_EQ(s->getAuthenticationResult(), 1107u);
    // Not read to the end: not authenticated.
    Opened partial = open(stored, ZT_ENCRYPT_AE2, 128);
    char some[100];
    partial.stream->read(some, 100);
    EXPECT_EQ(partial.stream->getAuthenticationResult(), 1107u);
}

TEST(WinZipAesStream, StoredSizeBelowTheOverheadIs1107NeverANegativeLength) {
    for (u32 bits : {128u, 192u, 256u}) {
        const u32 overhead = ztGetOverheadAE(ZT_ENCRYPT_AE1, bits);
        // For 128 bits these are 0, 1, 10 (header only) and 19 (one short of 20). Taking the
        // overhead from such a size would wrap round in unsigned arithmetic. Flag 0x0008 is not
        // set, so 0 counts as a real size here.
        for (u64 stored : {u64(0), u64(1), u64(bits / 16 + 2), u64(overhead - 1)}) {
            ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE1, bits, stored);
            // The stream holds more than the 28 bytes of the largest overhead, so the refusal can
            // come only from the size in the item.
            ZtPtr<ChunkedStream> in = ChunkedStream::create(std::string(64, 'x'));
            ZtBuffer header;
            EXPECT_EQ(errorCode([&] {
                          WinZipAesStream::createDecrypt(nullptr, in.get(),
                                                         reinterpret_cast<const u8*>("p"), 1,
                                                         item.get(), header, 1024);
                      }),
                      1107u)
                << bits << " " << stored;
        }
    }
    // Exactly the overhead: an empty entry.
    const std::string stored = encrypt("", ZT_ENCRYPT_AE1, 128);
    Opened o = open(stored, ZT_ENCRYPT_AE1, 128);
    ASSERT_TRUE(o.stream);
    EXPECT_EQ(o.stream->getAuthenticationResult(), 0u);
    // A header cut short: 502.
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE1, 128, 100);
    ZtPtr<ChunkedStream> in = ChunkedStream::create(std::string(5, 'x'));
    ZtBuffer header;
    EXPECT_EQ(errorCode([&] {
                  WinZipAesStream::createDecrypt(nullptr, in.get(),
                                                 reinterpret_cast<const u8*>("p"), 1, item.get(),
                                                 header, 1024);
              }),
              502u);
}

// An entry known only from its local header (size 0, flag 0x0008): the data runs to the end of
// the window, whose last ten bytes are the code.
TEST(WinZipAesStream, UnknownSizeHoldsTheCodeBack) {
    // 9, 10 and 11 surround the length of the code. With no size to go by, the stream may hand out
    // a byte only once ten more have followed it, since the last ten seen may be the code.
    for (size_t size : {0u, 1u, 9u, 10u, 11u, 4000u}) {
        SCOPED_TRACE(size);
        const std::string plain = cvtest::randomString(size, u32(size) + 3);
        const std::string stored = encrypt(plain, ZT_ENCRYPT_AE2, 256);
        for (std::vector<u32> chunks :
             {std::vector<u32>{}, std::vector<u32>{1}, std::vector<u32>{3, 11, 700}}) {
            // Size 0 together with bit 0x0008 selects the unknown-size path; with flags 1 the same
            // size would throw 1107.
            ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, 256, 0, 0x0009);
            ZtPtr<ChunkedStream> in = ChunkedStream::create(stored, chunks);
            ZtBuffer header;
            ZtPtr<WinZipAesStream> s = WinZipAesStream::createDecrypt(
                nullptr, in.get(), reinterpret_cast<const u8*>(kPassword.data()),
                u32(kPassword.size()), item.get(), header, 64);
            ASSERT_TRUE(s);
            // Five-byte reads are shorter than the code, so the held-back bytes must survive from
            // one call to the next.
            EXPECT_TRUE(cvtest::readAll(s.get(), 5) == plain);
            EXPECT_EQ(s->getAuthenticationResult(), 0u);
        }
        std::string bad = stored;
        // Changes the last byte of the code only, which shows that the held-back bytes really are
        // compared.
        bad.back() = char(bad.back() ^ 1);
        ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, 256, 0, 0x0009);
        ZtPtr<ChunkedStream> in = ChunkedStream::create(bad);
        ZtBuffer header;
        ZtPtr<WinZipAesStream> s = WinZipAesStream::createDecrypt(
            nullptr, in.get(), reinterpret_cast<const u8*>(kPassword.data()), u32(kPassword.size()),
            item.get(), header, 64);
        ASSERT_TRUE(s);
        cvtest::readAll(s.get());
        EXPECT_EQ(s->getAuthenticationResult(), 1107u);
    }
    // Fewer than ten bytes after the header: no code.
    const std::string stored = encrypt("", ZT_ENCRYPT_AE2, 128);
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, 128, 0, 0x0009);
    ZtPtr<ChunkedStream> in = ChunkedStream::create(stored.substr(0, stored.size() - 1));
    ZtBuffer header;
    ZtPtr<WinZipAesStream> s = WinZipAesStream::createDecrypt(
        nullptr, in.get(), reinterpret_cast<const u8*>(kPassword.data()), u32(kPassword.size()),
        item.get(), header, 64);
    ASSERT_TRUE(s);
    EXPECT_EQ(cvtest::readAll(s.get()), "");
    EXPECT_EQ(s->getAuthenticationResult(), 1107u);
}

TEST(WinZipAesStream, DirectionsSeeksAndTheCodeWrittenOnce) {
    const std::string plain = cvtest::randomString(300, 1);
    const std::string stored = encrypt(plain, ZT_ENCRYPT_AE1, 256);
    Opened o = open(stored, ZT_ENCRYPT_AE1, 256);
    ASSERT_TRUE(o.stream);
    char buffer[100];
    ASSERT_EQ(o.stream->read(buffer, 100), 100u);
    // The position counts plaintext bytes handed out; the 18 header bytes are not included.
    EXPECT_EQ(o.stream->tell(), 100);
    // Seeking is refused forwards as well as backwards, even to the start; none of these refused
    // calls is expected to succeed later on the same stream.
    EXPECT_EQ(errorCode([&] { o.stream->seek(5, ZT_SEEK_CURRENT, 0); }), 206u);
    EXPECT_EQ(errorCode([&] { o.stream->seek(0, ZT_SEEK_BEGIN, 0); }), 206u);
    EXPECT_EQ(errorCode([&] { o.stream->write("x", 1); }), 208u);
    EXPECT_EQ(errorCode([&] { o.stream->read(nullptr, 1); }), 104u);
    EXPECT_EQ(o.stream->getStat(nullptr) & 0x17Cu, 0u);
    EXPECT_FALSE(o.stream->clone());
    EXPECT_EQ(o.stream->getInterface(ZT_CID_WIN_ZIP_AES_STREAM),
              static_cast<ZtStream*>(o.stream.get()));
    o.stream->close();
    EXPECT_EQ(errorCode([&] { o.stream->read(buffer, 1); }), 201u);

    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE1, 128, 0);
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    // With an output given at creation the header is written straight away, so the later attach
    // step used in encrypt() is not needed.
    ZtPtr<WinZipAesStream> w = WinZipAesStream::createEncrypt(env().context.get(), out.get(),
                                                              reinterpret_cast<const u8*>("pw"), 2,
                                                              item.get(), nullptr, 0, 1024);
    EXPECT_EQ(errorCode([&] { w->read(buffer, 1); }), 207u);
    w->write("abc", 3);
    EXPECT_EQ(w->getStat(nullptr) & 0x17Au, 0u);
    // The first flush ends the entry by appending the code; the second must add nothing, or the
    // output would hold two codes: 10 + 3 + 10 = 23 bytes in all.
    w->flush();
    w->flush();
    EXPECT_EQ(out->data().size(), 10u + 3 + 10);
    // Data after the code could no longer be covered by it, so writing is refused once the stream
    // has been flushed.
    EXPECT_EQ(errorCode([&] { w->write("more", 4); }), 102u);
    w->close();
    // Closing after a flush finds the code already written and leaves the 23 bytes as they are.
    EXPECT_EQ(out->data().size(), 23u);
    // A stream dropped without close appends nothing.
    ZtPtr<ChunkedStream> out2 = ChunkedStream::create("");
    {
        ZtPtr<WinZipAesStream> dropped = WinZipAesStream::createEncrypt(
            env().context.get(), out2.get(), reinterpret_cast<const u8*>("pw"), 2, item.get(),
            nullptr, 0, 1024);
        dropped->write("abc", 3);
    }
    // Header and data only, 10 + 3: the code comes from flush() or close(), not from destruction,
    // so an abandoned entry remains recognisably unfinished.
    EXPECT_EQ(out2->data().size(), 13u);
}

TEST(WinZipAesStream, EncryptingRemovesARecipientFieldUnlessRecipientsTakeTheKey) {
    ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE2, 128, 0);
    const u8 field[8] = {1, 0};
    item->addExtraField(0x0021, field, sizeof(field));
    // The returned stream is dropped at once, because what matters is the change createEncrypt
    // makes to the item's extra data.
    WinZipAesStream::createEncrypt(env().context.get(), nullptr, reinterpret_cast<const u8*>("pw"),
                                   2, item.get(), nullptr, 0, 1024);
    EXPECT_EQ(cvtest::toHex(item->getExtraData(), item->getExtraSize()), "0199070002004145010000");
    // An empty store must be accepted in the same way as a null one.
    ZtPtr<cvtest::VectorCertStore> empty = cvtest::VectorCertStore::create();
    WinZipAesStream::createEncrypt(env().context.get(), nullptr, reinterpret_cast<const u8*>("pw"),
                                   2, item.get(), empty.get(), 0, 1024);
    // A certificate that cannot take the key is left out (and named in the outcome): with no
    // recipient written the item carries no record.
    ZtPtr<cvtest::VectorCertStore> one = cvtest::VectorCertStore::create();
    one->push(cvtest::fakeCertificate("01").get());
    // The first call removed this field, so it is put back to make its removal visible again.
    item->addExtraField(0x0021, field, sizeof(field));
    WinZipAesStream::RecipientOutcome outcome;
    WinZipAesStream::createEncrypt(env().context.get(), nullptr, reinterpret_cast<const u8*>("pw"),
                                   2, item.get(), one.get(), 0, 1024, &outcome);
    EXPECT_EQ(cvtest::toHex(item->getExtraData(), item->getExtraSize()), "0199070002004145010000");
    // A certificate that cannot be used does not make encryption fail; the caller learns of it
    // only through `outcome`.
    EXPECT_EQ(outcome.refused.size(), 1u);
    EXPECT_TRUE(outcome.written.empty());
}

TEST(WinZipAesStream, FipsModeRefusesBothDirections) {
    // Made before the death test, since encrypting is refused once FIPS mode is on.
    const std::string stored = encrypt("abc", ZT_ENCRYPT_AE1, 128);
    // The block runs in a child process, so the FIPS switch does not reach the other tests. The
    // child exits with 0 only if both directions gave 510; the empty pattern accepts whatever it
    // prints.
    EXPECT_EXIT(
        {
            ztSetFIPS();
            ZtPtr<ZipArchiveItem> item = aesItem(ZT_ENCRYPT_AE1, 128, stored.size());
            ZtPtr<ChunkedStream> in = ChunkedStream::create(stored);
            ZtBuffer header;
            const u32 decrypt = errorCode([&] {
                // The passphrase is not the one used for encrypting, yet 510 is expected and not a
                // null stream, so the mode has to be checked before the verifier.
                WinZipAesStream::createDecrypt(nullptr, in.get(), reinterpret_cast<const u8*>("p"),
                                               1, item.get(), header, 1024);
            });
            const u32 encrypt = errorCode([&] {
                WinZipAesStream::createEncrypt(env().context.get(), nullptr,
                                               reinterpret_cast<const u8*>("p"), 1, item.get(),
                                               nullptr, 0, 1024);
            });
            std::exit(decrypt == 510 && encrypt == 510 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Builds the extra field by hand, so the peers' archives do not depend on the item's own field
// code. AE-2 at 256 bits gives the bytes 01 99 07 00 02 00 41 45 03 00 00.
std::string aesField(ZT_ENCRYPT_METHOD method, u32 bits) {
    const char field[] = {char(0x01),
                          char(0x99),
                          7,
                          0,
                          char(method == ZT_ENCRYPT_AE1 ? 1 : 2),
                          0,
                          'A',
                          'E',
                          char((bits - 64) / 64),
                          0,
                          0};
    // The length is passed explicitly because the field contains zero bytes; from the pointer
    // alone the string would end after three bytes.
    return std::string(field, sizeof(field));
}

// What we encrypt, peers read: AE-1 and AE-2 at every strength.
TEST(WinZipAesStream, PeersReadWhatWeEncrypt) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    cvtest::TempDir tmp;
    const std::string plain = cvtest::randomString(40000, 12) + std::string(5000, 'q');
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_AE1, ZT_ENCRYPT_AE2}) {
        for (u32 bits : {128u, 192u, 256u}) {
            SCOPED_TRACE(testing::Message() << method << " " << bits);
            const std::string zip =
                tmp.file("aes" + std::to_string(method) + "_" + std::to_string(bits) + ".zip");
            // Method 99 marks an AES entry, and the real method stands in the extra field. An AE-2
            // entry stores zero as its CRC and an AE-1 entry the real one, hence the two cases.
            cvtest::writeFile(zip, cvtest::zipWithEntry("e.bin", 99, encrypt(plain, method, bits),
                                                        plain, 1, aesField(method, bits),
                                                        method == ZT_ENCRYPT_AE2 ? 0 : -1));
            cvtest::RunResult r = cvtest::run({"7zz", "t", "-p" + kPassword, zip});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            // The 7zz run above only tests the archive; bsdtar writes the entry to standard
            // output, so the plaintext itself can be compared.
            r = cvtest::run({"bsdtar", "-xOf", zip, "--passphrase", kPassword});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == plain);
            // A wrong passphrase must fail, which shows that the successes above really depended
            // on decryption.
            r = cvtest::run({"7zz", "t", "-pwrong", zip});
            EXPECT_NE(r.status, 0);
        }
    }
}

// What peers encrypt, the stream opens: 7zz at 128, 192 and 256 bits and bsdtar.
TEST(WinZipAesStream, WeReadWhatPeersEncrypt) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    cvtest::TempDir tmp;
    const std::string plain = cvtest::randomString(30000, 6);
    cvtest::writeFile(tmp.file("in.bin"), plain);
    const std::string cd = "cd " + tmp.path() + " && ";
    // Compression is off in all of these commands, because the stream only deciphers: its output
    // is compared with the input file directly, with nothing to inflate.
    std::vector<std::pair<std::string, std::string>> made = {
        {"a128", cd + "7zz a -bd -mx0 -mem=AES128 -p'" + kPassword + "' a128.zip in.bin"},
        {"a192", cd + "7zz a -bd -mx0 -mem=AES192 -p'" + kPassword + "' a192.zip in.bin"},
        {"a256", cd + "7zz a -bd -mx0 -mem=AES256 -p'" + kPassword + "' a256.zip in.bin"},
        {"b128", cd +
                     "bsdtar --format zip --options zip:compression=store,zip:encryption=aes128 "
                     "--passphrase '" +
                     kPassword + "' -cf b128.zip in.bin"},
        {"b256", cd +
                     "bsdtar --format zip --options zip:compression=store,zip:encryption=aes256 "
                     "--passphrase '" +
                     kPassword + "' -cf b256.zip in.bin"},
    };
    for (const auto& [name, command] : made) {
        SCOPED_TRACE(name);
        // This `made` hides the vector of commands inside the loop body; the loop itself already
        // holds its range, so it is unaffected.
        cvtest::RunResult made = cvtest::runShell(command + " > /dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
        const cvtest::ZipEntry e = cvtest::zipEntry(cvtest::readFile(tmp.file(name + ".zip")));
        ASSERT_EQ(e.method, 99);
        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setCompressMethodID(static_cast<ZT_COMPRESS_METHOD>(99));
        u32 size = 0;
        // Version and key strength reach the item only through the peer's own 0x9901 field, not
        // through setEncryptMethod(), so this also tests how the field is read.
        const u8* field = ztGetExtraFieldData(
            0x9901, size, reinterpret_cast<const u8*>(e.extra.data()), u32(e.extra.size()), 2);
        ASSERT_TRUE(field);
        item->addExtraField(0x9901, field, size);
        item->setCompressSize(e.compressedSize);
        // The peer's flags are kept along with its size: bit 0x0008 with a size of 0 would make
        // the stream look for the code at the end of the input.
        item->setGeneralFlags(e.flags);
        ZtPtr<ChunkedStream> in = ChunkedStream::create(e.data);
        ZtBuffer header;
        ZtPtr<WinZipAesStream> s = WinZipAesStream::createDecrypt(
            env().context.get(), in.get(), reinterpret_cast<const u8*>(kPassword.data()),
            u32(kPassword.size()), item.get(), header, 1024);
        ASSERT_TRUE(s);
        EXPECT_TRUE(cvtest::readAll(s.get()) == plain);
        EXPECT_EQ(s->getAuthenticationResult(), 0u);
    }
}

}  // namespace

}  // namespace win_zip_aes_stream_test
}  // namespace
