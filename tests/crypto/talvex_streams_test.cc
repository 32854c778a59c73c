/*
 * Tests a zip password cipher at two levels: the bare functions for CRC-32, key setup, check byte
 * and header bytes, then an encrypt and a decrypt stream over in-memory streams. Creating the
 * encrypt stream writes a 12-byte header, and ciphertext as long as the data follows. Creating the
 * decrypt stream takes that header from the inner stream or from a buffer filled earlier, and
 * gives null when the check byte does not match. Password, check byte and header must therefore
 * belong together on both sides. Two tests exchange zip files with outside programs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_decrypt_stream.h"
#include "crypto/talvex_encrypt_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "support/zip_entry.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;

const std::string kPassword = "s3cret passphrase";

// ztcrc32 works on the bare register, without the inversions of the standard CRC-32, so the start
// value and the final inversion are supplied here. Empty input shows it: the register stays
// 0xFFFFFFFF and the last step turns it into 0.
u32 standardCrc(const std::string& s) {
    return ztcrc32(reinterpret_cast<const u8*>(s.data()), u32(s.size()), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

// Header and ciphertext of `plain` under `password`, as an encrypt stream writes them.
std::string encrypt(const std::string& plain, const std::string& password, u8 check,
                    u32 bufferSize = 1024) {
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    ZtPtr<TalvexEncryptStream> stream = TalvexEncryptStream::create(
        out.get(), password.data(), u32(password.size()), check, bufferSize);
    EXPECT_EQ(out->data().size(), 12u);
    if (!plain.empty()) EXPECT_EQ(stream->write(plain.data(), u32(plain.size())), plain.size());
    stream->close();
    return out->data();
}

TEST(TalvexCipher, Crc32IsTheStandardOneAndEqualsTheByteStep) {
    EXPECT_EQ(standardCrc("123456789"), 0xCBF43926u);
    EXPECT_EQ(standardCrc(""), 0u);
    // Lengths below four, of exactly four, and with a remainder of three (7 = 4 + 3, 4099 = 4096 +
    // 3) would show up a bulk loop that mishandles its tail. The start value is arbitrary; both
    // ways just have to begin with the same one.
    for (size_t size : {1u, 3u, 4u, 7u, 64u, 1000u, 4099u}) {
        const std::vector<uint8_t> data = cvtest::randomBytes(size, u32(size));
        u32 bytewise = 0x12345678;
        for (u8 b : data) bytewise = ztcrc32ch(b, bytewise);
        EXPECT_EQ(ztcrc32(data.data(), u32(size), 0x12345678), bytewise) << size;
    }
}

TEST(TalvexCipher, EmptyPasswordLeavesTheStartKeysAndCiphersWorkInPlace) {
    TalvexKeys keys;
    // A null password is accepted here because its length is zero. The keys then hold the cipher's
    // start constants, not yet stirred by a password byte.
    ztcrypt_reset(nullptr, 0, keys);
    EXPECT_EQ(keys.key0, 0x12345678u);
    EXPECT_EQ(keys.key1, 0x23456789u);
    EXPECT_EQ(keys.key2, 0x34567890u);

    const std::vector<uint8_t> plain = cvtest::randomBytes(777, 9);
    TalvexKeys a;
    TalvexKeys b;
    ztcrypt_reset("pw", 2, a);
    b = a;
    std::vector<uint8_t> data = plain;
    ztencrypt(data.data(), data.data(), u32(data.size()), a);
    EXPECT_NE(data, plain);
    ztdecrypt(data.data(), data.data(), u32(data.size()), b);
    EXPECT_EQ(data, plain);
    // Both directions advance the keys by the plaintext byte, so after the same 777 bytes they
    // must stand at the same point.
    EXPECT_EQ(a.key0, b.key0);
    EXPECT_EQ(a.key2, b.key2);
}

TEST(TalvexCipher, CheckByteComesFromTheTimeWithADescriptorElseFromTheCrc) {
    // With 0x0008 set the byte is bits 8 to 15 of the time, 0x33 of 0x11223344; otherwise it is
    // the top byte of the CRC, 0xAA of 0xAABBCCDD. A writer that streams does not know the CRC yet
    // when the header goes out.
    EXPECT_EQ(ztcrypt_check_byte(0x0008, 0xAABBCCDD, 0x11223344), 0x33);
    EXPECT_EQ(ztcrypt_check_byte(0x0001, 0xAABBCCDD, 0x11223344), 0xAA);
}

TEST(TalvexCipher, HeaderBytesAreRandom) {
    u8 a[12];
    u8 b[12];
    ztcrypt_init(a);
    ztcrypt_init(b);
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 11),
              std::string(reinterpret_cast<char*>(b), 11));
}

TEST(TalvexStreams, RoundTripsWhateverTheChunkSizes) {
    // Sizes sit around the header length (11, 12), around 1024 and above 65536, and include no
    // data at all. The buffers of 100 and 64 bytes and the reads of 333 do not line up, so key
    // state has to carry over between blocks.
    for (size_t size : {0u, 1u, 11u, 12u, 1023u, 1024u, 1025u, 70000u}) {
        const std::string plain = cvtest::randomString(size, u32(size) + 1);
        const std::string stored = encrypt(plain, kPassword, 0x5A, 100);
        ASSERT_EQ(stored.size(), size + 12);
        // The first pieces hold 1 and 5 bytes, fewer than the 12 of the header, so the header has
        // to be gathered over several reads.
        ZtPtr<ChunkedStream> in = ChunkedStream::create(stored, {1, 5, 4096, 13});
        ZtBuffer header;
        ZtPtr<TalvexDecryptStream> stream = TalvexDecryptStream::create(
            in.get(), kPassword.data(), u32(kPassword.size()), 0x5A, header, 64);
        ASSERT_TRUE(stream) << size;
        EXPECT_EQ(cvtest::readAll(stream.get(), 333), plain) << size;
    }
}

TEST(TalvexStreams, WrongPasswordsGiveNullAndNoErrorWithTheSameHeader) {
    const std::string stored = encrypt("data", kPassword, 0xC3);
    ZtPtr<ChunkedStream> in = ChunkedStream::create(stored);
    ZtBuffer header;
    int opened = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string wrong = "wrong" + std::to_string(i);
        ZtPtr<TalvexDecryptStream> stream;
        // A wrong password is an ordinary outcome, reported by a null stream; code 0 means that
        // nothing was thrown.
        EXPECT_EQ(errorCode([&] {
                      stream = TalvexDecryptStream::create(in.get(), wrong.data(),
                                                           u32(wrong.size()), 0xC3, header, 1024);
                  }),
                  0u);
        if (stream) ++opened;
    }
    // One byte is compared: about 4 in 1000 pass by chance.
    EXPECT_LT(opened, 20);
    // The header was read once; the right password still opens with it.
    EXPECT_EQ(in->position(), 12);
    // The streams opened by chance were not read from, so the inner stream still stands at the
    // first ciphertext byte. One read through any of them would have moved it on.
    ZtPtr<TalvexDecryptStream> right = TalvexDecryptStream::create(
        in.get(), kPassword.data(), u32(kPassword.size()), 0xC3, header, 1024);
    ASSERT_TRUE(right);
    EXPECT_EQ(cvtest::readAll(right.get()), "data");
}

TEST(TalvexStreams, GivenHeaderIsUsedWithoutReading) {
    const std::string stored = encrypt("abc", kPassword, 1);
    ZtBuffer header;
    header.assign(stored.data(), 12);
    ZtPtr<ChunkedStream> in = ChunkedStream::create(stored.substr(12));
    ZtPtr<TalvexDecryptStream> stream = TalvexDecryptStream::create(
        in.get(), kPassword.data(), u32(kPassword.size()), 1, header, 1024);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(in->readRequests.empty());
    EXPECT_EQ(cvtest::readAll(stream.get()), "abc");
}

TEST(TalvexStreams, ShortHeaderAndBadArgumentsFail) {
    ZtPtr<ChunkedStream> eleven = ChunkedStream::create(std::string(11, 'x'));
    ZtBuffer header;
    EXPECT_EQ(
        errorCode([&] { TalvexDecryptStream::create(eleven.get(), "p", 1, 0, header, 1024); }),
        502u);
    // Forty bytes are enough for a header, so the failures below come from the arguments alone. An
    // empty password is refused by the streams although ztcrypt_reset accepts one.
    ZtPtr<ChunkedStream> any = ChunkedStream::create(std::string(40, 'x'));
    EXPECT_EQ(errorCode([&] { TalvexDecryptStream::create(nullptr, "p", 1, 0, header, 1024); }),
              104u);
    EXPECT_EQ(errorCode([&] { TalvexDecryptStream::create(any.get(), "p", 0, 0, header, 1024); }),
              104u);
    EXPECT_EQ(errorCode([&] { TalvexDecryptStream::create(any.get(), "p", 1, 0, header, 0); }),
              104u);
    EXPECT_EQ(errorCode([&] { TalvexEncryptStream::create(any.get(), nullptr, 1, 0, 1024); }),
              104u);
    EXPECT_EQ(errorCode([&] { TalvexEncryptStream::create(any.get(), "p", 0, 0, 1024); }), 104u);
    EXPECT_EQ(errorCode([&] { TalvexEncryptStream::create(nullptr, "p", 1, 0, 1024); }), 104u);
}

TEST(TalvexStreams, ShortWriteOfTheHeaderOrDataIs202) {
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    out->capacity = 5;
    EXPECT_EQ(errorCode([&] { TalvexEncryptStream::create(out.get(), "p", 1, 0, 1024); }), 202u);
    ZtPtr<ChunkedStream> full = ChunkedStream::create("");
    // Twenty bytes take the header and eight of data. With a buffer of 4 the ten bytes go out as
    // 4, 4 and 2, and the last piece no longer fits.
    full->capacity = 20;
    ZtPtr<TalvexEncryptStream> stream = TalvexEncryptStream::create(full.get(), "p", 1, 0, 4);
    EXPECT_EQ(errorCode([&] { stream->write("0123456789", 10); }), 202u);
}

TEST(TalvexStreams, DirectionsAndSeeks) {
    const std::string plain = cvtest::randomString(300, 4);
    const std::string stored = encrypt(plain, kPassword, 7);
    ZtPtr<ChunkedStream> in = ChunkedStream::create("prefix" + stored);
    // The stream starts at offset 6, so the rewind below must go back to 6 + 12 = 18. A stream
    // that assumed offset 0 or 12 would decrypt the wrong bytes.
    in->seek(6, ZT_SEEK_BEGIN, 0);
    ZtBuffer header;
    ZtPtr<TalvexDecryptStream> stream = TalvexDecryptStream::create(
        in.get(), kPassword.data(), u32(kPassword.size()), 7, header, 1024);
    ASSERT_TRUE(stream);
    std::string first(100, '\0');
    ASSERT_EQ(stream->read(first.data(), 100), 100u);
    EXPECT_EQ(first, plain.substr(0, 100));
    EXPECT_EQ(stream->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 100);
    // Rewinding has to restore the keys as they were after the header as well as the inner
    // position; otherwise the second read would not repeat the first.
    EXPECT_EQ(stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    EXPECT_EQ(stream->tell(), 0);
    std::string again(100, '\0');
    ASSERT_EQ(stream->read(again.data(), 100), 100u);
    EXPECT_EQ(again, first);
    // Reaching another position would mean decrypting everything before it, as the keys depend on
    // all earlier plaintext; such seeks are refused with 206.
    EXPECT_EQ(errorCode([&] { stream->seek(5, ZT_SEEK_BEGIN, 0); }), 206u);
    EXPECT_EQ(errorCode([&] { stream->seek(0, ZT_SEEK_END, 0); }), 206u);
    EXPECT_EQ(errorCode([&] { stream->seek(0, ZT_SEEK_BEGIN, 1); }), 206u);
    EXPECT_EQ(errorCode([&] { stream->write("x", 1); }), 208u);
    EXPECT_EQ(errorCode([&] { stream->read(nullptr, 1); }), 104u);
    EXPECT_EQ(stream->getStat(nullptr) & (ZT_CAP_WRITE | ZT_CAP_RANDOM), 0u);
    EXPECT_FALSE(stream->clone());
    stream->close();
    EXPECT_EQ(errorCode([&] { stream->read(first.data(), 1); }), 201u);

    // A forward-only inner stream cannot be rewound.
    ZtPtr<ChunkedStream> pipe = ChunkedStream::create(stored, {}, false);
    // A fresh buffer is needed: the other one is filled by now, so create would skip reading and
    // take the 12 header bytes of this stream for ciphertext.
    ZtBuffer pipeHeader;
    ZtPtr<TalvexDecryptStream> once = TalvexDecryptStream::create(
        pipe.get(), kPassword.data(), u32(kPassword.size()), 7, pipeHeader, 1024);
    ASSERT_TRUE(once);
    EXPECT_EQ(errorCode([&] { once->seek(0, ZT_SEEK_BEGIN, 0); }), 206u);

    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    ZtPtr<TalvexEncryptStream> writer = TalvexEncryptStream::create(out.get(), "p", 1, 0, 1024);
    EXPECT_EQ(errorCode([&] { writer->read(first.data(), 1); }), 207u);
    EXPECT_EQ(writer->write("abc", 0), 0u);
    EXPECT_EQ(errorCode([&] { writer->write(nullptr, 3); }), 104u);
    EXPECT_EQ(writer->getStat(nullptr) & (ZT_CAP_READ | ZT_CAP_READ2 | ZT_CAP_RANDOM), 0u);
}

TEST(TalvexStreams, EncryptRewindWritesTheDataAgainAfterTheHeader) {
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    ZtPtr<TalvexEncryptStream> stream =
        TalvexEncryptStream::create(out.get(), kPassword.data(), u32(kPassword.size()), 9, 1024);
    stream->write("first try", 9);
    const std::string once = out->data();
    EXPECT_EQ(stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    stream->write("first try", 9);
    // The rewind goes back to offset 12 and to the keys after the header, and does not write a new
    // header, whose random bytes would change the output. The result is again 12 + 9 = 21 bytes.
    EXPECT_EQ(out->data(), once);
}

// What the streams write, peers read: a stored entry and a compressed one, with the check byte
// from the CRC-32 and, under flag 0x0008, from the DOS time.
TEST(TalvexStreams, PeersReadWhatWeEncrypt) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("python3");
    cvtest::TempDir tmp;
    const std::string plain = cvtest::randomString(5000, 31) + std::string(3000, 'a');
    for (int flags : {0x0001, 0x0009}) {
        const u8 check =
            ztcrypt_check_byte(u16(flags), standardCrc(plain), cvtest::kZipEntryDosDateTime);
        const std::string raw = encrypt(plain, kPassword, check);
        const std::string zip = tmp.file("t" + std::to_string(flags) + ".zip");
        cvtest::writeFile(zip, cvtest::zipWithEntry("e.bin", 0, raw, plain, flags));
        cvtest::RunResult r = cvtest::run({"unzip", "-p", "-P", kPassword, zip, "e.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == plain) << flags;
        r = cvtest::run({"python3", "-c",
                         "import sys,zipfile;sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                         ".read('e.bin',pwd=sys.argv[2].encode()))",
                         zip, kPassword});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == plain) << flags;
    }
}

// What peers encrypt, the decrypt stream opens: zip -P to a file and through a pipe (the check
// byte then comes from the DOS time), and 7zz's ZipCrypto.
TEST(TalvexStreams, WeReadWhatPeersEncrypt) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("7zz");
    cvtest::TempDir tmp;
    const std::string plain = cvtest::randomString(20000, 5);
    cvtest::writeFile(tmp.file("in.bin"), plain);
    std::vector<std::pair<std::string, std::string>> made = {
        {"file", "cd " + tmp.path() + " && zip -q -0 -P '" + kPassword + "' file.zip in.bin"},
        {"pipe",
         "cd " + tmp.path() + " && cat in.bin | zip -q -0 -P '" + kPassword + "' - - > pipe.zip"},
        {"7zz", "cd " + tmp.path() + " && 7zz a -bd -mx0 -mem=ZipCrypto -p'" + kPassword +
                    "' 7zz.zip in.bin > /dev/null"},
    };
    for (const auto& [name, command] : made) {
        ASSERT_EQ(cvtest::runShell(command).status, 0) << command;
        const cvtest::ZipEntry e = cvtest::zipEntry(cvtest::readFile(tmp.file(name + ".zip")));
        ASSERT_EQ(e.method, 0) << name;
        ASSERT_TRUE(e.flags & 1) << name;
        if (name == "pipe") EXPECT_TRUE(e.flags & 0x0008);
        const u8 check = ztcrypt_check_byte(e.flags, e.crc, e.dosDateTime);
        ZtPtr<ChunkedStream> in = ChunkedStream::create(e.data);
        // Declared inside the loop, because a buffer filled by one archive would be used as the
        // header of the next.
        ZtBuffer header;
        ZtPtr<TalvexDecryptStream> stream = TalvexDecryptStream::create(
            in.get(), kPassword.data(), u32(kPassword.size()), check, header, 1024);
        ASSERT_TRUE(stream) << name;
        EXPECT_TRUE(cvtest::readAll(stream.get()) == plain) << name;
    }
}

TEST(TalvexStreams, FipsModeRefusesEncryption) {
    // The mode is switched on in the child process that EXPECT_EXIT starts, so the other tests can
    // still encrypt. The child turns the expected code 510 into exit status 0 and anything else
    // into 1.
    EXPECT_EXIT(
        {
            ztSetFIPS();
            ZtPtr<ChunkedStream> out = ChunkedStream::create("");
            u32 code = errorCode([&] { TalvexEncryptStream::create(out.get(), "p", 1, 0, 1024); });
            std::exit(code == 510 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
