/*
 * Runs TransformStream over in-memory streams and compares its output with what the openssl
 * command writes for the same key, IV and data. setup() makes a KeySetup from a table row and a
 * seed, and its transform() then encrypts or decrypts with that one key. A typical test writes
 * plain data into a ChunkedStream, closes or destroys the writer so that the last block goes out,
 * and reads the stored bytes back through a second stream. errorCode() gives the code of a thrown
 * exception, or 0 if there was none.
 */
#include "streams/transform_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;
using cvtest::toHex;

// id, bits and mode go to createKey() unchanged; the rest sizes the random key and IV and names
// the cipher for openssl. Mode 0 with a nonzero ivBytes is treated as a padded cipher whose block
// is as long as its IV.
struct Cipher {
    u32 id;
    u32 bits;
    int mode;
    const char* openssl;
    u32 keyBytes;
    u32 ivBytes;
};
// Several tests use row 0 alone and count on its 16-byte padded blocks, so a new row belongs after
// it. The last row also has mode 0; its missing IV is what marks it as unpadded.
const Cipher kCiphers[] = {
    {0x6610, 0, 0, "aes-256-cbc", 32, 16},
    {0x660E, 0, 1, "aes-128-cfb", 16, 16},
    {0x6603, 0, 0, "des-ede3-cbc", 24, 8},
    {0x6801, 128, 0, "rc4", 16, 0},
};

struct KeySetup {
    std::string key, iv;
    ZtPtr<ZtCryptoKey> cryptoKey;
    ZtPtr<ZtDataTransform> transform(bool encrypt) {
        return ztGetDefaultProvider()->createTransform(
            encrypt, cryptoKey.get(), iv.empty() ? nullptr : iv.data(), u32(iv.size()));
    }
};

KeySetup setup(const Cipher& c, u32 seed) {
    KeySetup s;
    auto k = cvtest::randomBytes(c.keyBytes, seed);
    auto v = cvtest::randomBytes(c.ivBytes, seed + 1);
    s.key.assign(k.begin(), k.end());
    s.iv.assign(v.begin(), v.end());
    s.cryptoKey = ztGetDefaultProvider()->createKey(c.id, k.data(), u32(k.size()), c.bits, c.mode);
    return s;
}

std::string opensslEnc(const Cipher& c, const KeySetup& s, const std::string& data) {
    // -K and -iv pass the raw key and IV, so openssl derives nothing from a password and writes no
    // salt header. Naming the legacy provider, which holds RC4, stops the default one from loading
    // by itself, so both are named.
    std::vector<std::string> argv = {"openssl", "enc",        std::string("-") + c.openssl,
                                     "-K",      toHex(s.key), "-provider",
                                     "legacy",  "-provider",  "default"};
    if (!s.iv.empty()) {
        argv.push_back("-iv");
        argv.push_back(toHex(s.iv));
    }
    cvtest::RunResult r = cvtest::run(argv, data);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Writes `data` in pieces of varying size, with zero-length writes in between.
void writePieces(ZtStream* stream, const std::string& data, u32 seed) {
    // Each size byte is multiplied by 3, so a piece has 0 to 765 bytes. A size of 0 leaves the
    // position alone, but turn still moves on to the next size.
    auto sizes = cvtest::randomBytes(256, seed);
    size_t at = 0;
    size_t turn = 0;
    while (at < data.size()) {
        const size_t n = std::min<size_t>(data.size() - at, sizes[turn++ % sizes.size()] * 3);
        EXPECT_EQ(stream->write(data.data() + at, u32(n)), n);
        EXPECT_EQ(stream->write(data.data(), 0), 0u);
        at += n;
    }
}

TEST(TransformStream, WrittenDataEqualsOpensslAndReadsBack) {
    REQUIRE_PEER("openssl");
    u32 seed = 40;
    for (const Cipher& c : kCiphers) {
        // 1000 bytes stay within one 4096-byte buffer, 12288 fill three exactly, and the last size
        // follows the seed: 5040, 5043, 5046 and 5049 for the four rows.
        for (size_t size : {size_t(1000), size_t(4096 * 3), size_t(5000 + seed)}) {
            ++seed;
            KeySetup s = setup(c, seed);
            auto bytes = cvtest::randomBytes(size, seed);
            const std::string data(bytes.begin(), bytes.end());
            ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
            {
                ZtPtr<TransformStream> t =
                    TransformStream::create(s.transform(true).get(), sink.get(), 4096);
                writePieces(t.get(), data, seed);
                // tell() counts the plain bytes taken in, not the ciphertext: 1000 here, while an
                // AES-CBC sink ends up with 1008.
                EXPECT_EQ(t->tell(), i64(size));
                t->close();
            }
            EXPECT_EQ(toHex(sink->data()), toHex(opensslEnc(c, s, data)))
                << c.openssl << " " << size;

            // Read back through an inner stream that hands out odd pieces.
            ZtPtr<ChunkedStream> source = ChunkedStream::create(sink->data(), {1, 17, 4000, 3});
            ZtPtr<TransformStream> r =
                TransformStream::create(s.transform(false).get(), source.get(), 1000);
            EXPECT_EQ(cvtest::readAll(r.get(), 777), data) << c.openssl << " " << size;
        }
    }
}

TEST(TransformStream, FullBufferWaitsForMoreDataOrTheFlush) {
    KeySetup s = setup(kCiphers[0], 1);
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    ZtPtr<TransformStream> t = TransformStream::create(s.transform(true).get(), sink.get(), 4096);
    const std::string data(4096, 'x');
    // These bytes fill the buffer exactly, yet nothing may go out: they could be the last ones,
    // and the last block needs the final call that adds the padding.
    t->write(data.data(), 4096);
    t->write(data.data(), 0);  // no end of the data
    EXPECT_EQ(sink->data().size(), 0u);
    t->write(data.data(), 1);
    // The extra byte shows that the first 4096 were not the end, so they go out as 256 whole
    // blocks without padding.
    EXPECT_EQ(sink->data().size(), 4096u);
    // flush() makes the final call, which pads the one waiting byte to a 16-byte block. The cipher
    // is then finished, so the next write fails with 102.
    t->flush();
    EXPECT_EQ(sink->data().size(), 4096u + 16u);
    EXPECT_EQ(errorCode([&] { t->write(data.data(), 1); }), 102u);
}

// Empty data of a padded cipher is one padding block, what openssl writes for empty input, and it
// reads back as empty data; a feedback mode or stream cipher writes nothing. A stream of unknown
// direction that was given nothing writes nothing (it may be a reader).
TEST(TransformStream, EmptyDataIsOnePaddingBlockOfAPaddedCipher) {
    u32 seed = 20;
    for (const Cipher& c : kCiphers) {
        KeySetup s = setup(c, ++seed);
        const size_t block = c.mode == 0 && c.ivBytes ? c.ivBytes : 0;
        ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
        // createWriter() fixes the direction up front, so close() makes the final call although
        // nothing was written.
        TransformStream::createWriter(s.transform(true).get(), sink.get(), 512)->close();
        ASSERT_EQ(sink->data().size(), block) << c.openssl;
        if (block && cvtest::havePeer("openssl")) {
            EXPECT_EQ(toHex(sink->data()), toHex(opensslEnc(c, s, ""))) << c.openssl;
        }
        {
            ZtPtr<ChunkedStream> source = ChunkedStream::create(sink->data());
            ZtPtr<TransformStream> r =
                TransformStream::create(s.transform(false).get(), source.get(), 512);
            char b[8];
            EXPECT_EQ(r->read(b, 8), 0u) << c.openssl;
        }
        {
            ZtPtr<ChunkedStream> unused = ChunkedStream::create("");
            TransformStream::create(s.transform(true).get(), unused.get(), 512)->close();
            EXPECT_EQ(unused->data().size(), 0u);
        }
    }
}

// A padded cipher needs at least one whole block: no ciphertext at all, or a part of a block, is
// refused (508), never read as empty data. Feedback modes take any length, none included.
TEST(TransformStream, CiphertextOfNoWholeBlockIsRefused) {
    u32 seed = 30;
    for (const Cipher& c : kCiphers) {
        KeySetup s = setup(c, ++seed);
        const bool padded = c.mode == 0 && c.ivBytes;
        // With a 16-byte block the lengths are 0, 5 and 19: nothing, part of a block, and a whole
        // block with 3 bytes over. Triple DES ends with 11 and RC4, which has no block, with 7.
        for (size_t length : {size_t(0), size_t(5), size_t(c.ivBytes ? c.ivBytes + 3 : 7)}) {
            ZtPtr<ChunkedStream> source = ChunkedStream::create(std::string(length, 'x'));
            ZtPtr<TransformStream> r =
                TransformStream::create(s.transform(false).get(), source.get(), 512);
            EXPECT_EQ(errorCode([&] { cvtest::readAll(r.get(), 64); }), padded ? 508u : 0u)
                << c.openssl << " " << length;
        }
    }
}

TEST(TransformStream, BrokenCiphertextFailsNeverEndsQuietly) {
    KeySetup s = setup(kCiphers[0], 3);
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    ZtPtr<TransformStream> w = TransformStream::create(s.transform(true).get(), sink.get(), 512);
    // 700 bytes are padded to 704, or 44 blocks. Cutting 5 leaves 699, which is 43 blocks and 11
    // bytes, so the last block is incomplete.
    const std::string data(700, 'd');
    w->write(data.data(), 700);
    w->close();
    // Cut inside the last block: the final step fails (508), and so does a wrong key.
    ZtPtr<ChunkedStream> cut =
        ChunkedStream::create(sink->data().substr(0, sink->data().size() - 5));
    ZtPtr<TransformStream> r = TransformStream::create(s.transform(false).get(), cut.get(), 512);
    EXPECT_EQ(errorCode([&] { cvtest::readAll(r.get(), 100); }), 508u);
}

TEST(TransformStream, ArgumentsSeeksAndStatus) {
    KeySetup s = setup(kCiphers[0], 4);
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("");
    ZtPtr<ZtDataTransform> tr = s.transform(true);
    EXPECT_EQ(errorCode([&] { TransformStream::create(nullptr, inner.get(), 16); }), 104u);
    EXPECT_EQ(errorCode([&] { TransformStream::create(tr.get(), nullptr, 16); }), 104u);
    EXPECT_EQ(errorCode([&] { TransformStream::create(tr.get(), inner.get(), 0); }), 104u);
    ZtPtr<TransformStream> t = TransformStream::create(tr.get(), inner.get(), 64);
    t->write("abc", 3);
    // A seek that moves nowhere works as tell() and gives the 3 plain bytes written. A real move
    // fails with 206, even back to the start.
    EXPECT_EQ(t->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 3);
    EXPECT_EQ(errorCode([&] { t->seek(1, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT); }), 206u);
    EXPECT_EQ(errorCode([&] { t->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }), 206u);
    EXPECT_EQ(errorCode([&] { t->write(nullptr, 3); }), 104u);
    EXPECT_EQ(t->getStat(nullptr) & (ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE), 0u);
    EXPECT_EQ(t->clone().get(), nullptr);
    t->close();
    EXPECT_EQ(errorCode([&] { t->write("a", 1); }), 201u);
}

TEST(TransformStream, ReadingStreamNeverWritesToItsInner) {
    KeySetup s = setup(kCiphers[0], 5);
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    ZtPtr<TransformStream> w = TransformStream::create(s.transform(true).get(), sink.get(), 64);
    const std::string data(300, 'r');
    w->write(data.data(), 300);
    w->close();
    const std::string stored = sink->data();
    // Counting the calls as well as comparing the bytes would also reveal an empty write or one
    // that puts back the same bytes.
    const size_t writes = sink->writeCalls.size();
    sink->seek(0, ZT_SEEK_BEGIN, 0);
    {
        ZtPtr<TransformStream> r =
            TransformStream::create(s.transform(false).get(), sink.get(), 64);
        char b[10];
        // This first read settles the direction, so the write after it is refused with 208, while
        // flush() on a reader passes without an error.
        EXPECT_EQ(r->read(b, 10), 10u);
        EXPECT_EQ(errorCode([&] { r->write("x", 1); }), 208u);
        r->flush();
    }  // destroyed half-read
    EXPECT_EQ(sink->data(), stored);
    EXPECT_EQ(sink->writeCalls.size(), writes);
}

TEST(TransformStream, DestructionFinishesWrittenData) {
    KeySetup s = setup(kCiphers[0], 6);
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    const std::string data(100, 'z');
    {
        ZtPtr<TransformStream> t =
            TransformStream::create(s.transform(true).get(), sink.get(), 4096);
        t->write(data.data(), 100);
        EXPECT_EQ(sink->data().size(), 0u);
    }
    // The 100 bytes waited in the buffer until the destructor made the final call: six whole
    // blocks and 4 bytes, padded to seven blocks of 16.
    EXPECT_EQ(sink->data().size(), 112u);
    sink->seek(0, ZT_SEEK_BEGIN, 0);
    ZtPtr<TransformStream> r = TransformStream::create(s.transform(false).get(), sink.get(), 64);
    EXPECT_EQ(cvtest::readAll(r.get(), 7), data);
}

}  // namespace
