/*
 * Checks TransformStreamWithHash, which encrypts data, takes an HMAC over the ciphertext and puts
 * a trailer with the digest behind it. writeAll() drives the writing side; the trailer goes out at
 * close or destruction, so the sink is examined after that. A reader returns the plain data, stops
 * before the trailer and then answers isValid(). It is run over a ChunkedStream, whose size is
 * known, and behind NoSizeStream, where the trailer has to be found by its signature.
 * transformFor() and macFor() build new objects from the same Parts, so both sides share the keys
 * but no running state.
 */
#include "streams/transform_stream_with_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "crypto/crypto_hmac.h"
#include "crypto/crypto_provider.h"
#include "support/chunked_stream.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;
using cvtest::errorCode;
using cvtest::toHex;

// A stream that does not tell its size, as a pipe would not.
class NoSizeStream : public cvtest::PassThroughStream {
public:
    explicit NoSizeStream(ZtStream* inner) : PassThroughStream(inner) {}
    u32 getStat(ZtStat* stat) override {
        const u32 word = inner()->getStat(stat);
        // The inner stream has filled in stat by now; clearing the usage mask marks none of its
        // fields as given. A reader above can then not work out where the trailer starts and has
        // to look for its signature.
        if (stat) stat->setUsageMask(0);
        return word;
    }
};

// Pairs one cipher with one HMAC digest; openssl and macDigest are the command-line names of the
// same algorithms.
struct Fixture {
    u32 cipherId;
    int mode;
    const char* openssl;
    u32 keyBytes;
    u32 macId;
    const char* macDigest;
};

struct Parts {
    std::vector<u8> key, iv, macKey;
};

// The IV has 16 bytes whatever the cipher. Triple DES uses the first 8, which is why the tests
// hand openssl a shortened IV.
Parts makeParts(const Fixture& f, u32 seed) {
    return {cvtest::randomBytes(f.keyBytes, seed), cvtest::randomBytes(16, seed + 1),
            cvtest::randomBytes(20, seed + 2)};
}

ZtPtr<ZtDataTransform> transformFor(const Fixture& f, const Parts& p, bool encrypt) {
    CryptoProvider* provider = ztGetDefaultProvider().get();
    ZtPtr<ZtCryptoKey> key =
        provider->createKey(f.cipherId, p.key.data(), u32(p.key.size()), 0, f.mode);
    return provider->createTransform(encrypt, key.get(), p.iv.data(), u32(p.iv.size()));
}

// Makes a new HMAC at each call, because a hash gathers state: a reader must not continue from
// what the writer fed in.
ZtPtr<ZtHash> macFor(const Fixture& f, const Parts& p) {
    ZtPtr<ZtCryptoAlg> alg = ztGetDefaultProvider()->createAlgorithm(f.macId, 0);
    return ZtPtr<ZtHash>(CryptoHMAC::create(alg.get(), p.macKey.data(), u32(p.macKey.size())));
}

// Writes `data` through a new writing stream into `sink`; returns the stream (closed).
void writeAll(const Fixture& f, const Parts& p, ZtStream* sink, const std::string& data) {
    ZtPtr<TransformStreamWithHash> w = TransformStreamWithHash::create(
        true, macFor(f, p).get(), nullptr, transformFor(f, p, true).get(), sink, 1024);
    size_t at = 0;
    while (at < data.size()) {
        // 333 matches neither a cipher block nor the 1024-byte buffer, so pieces straddle both.
        // The empty write after each piece must not count as the end of the data.
        const u32 n = u32(std::min<size_t>(333, data.size() - at));
        w->write(data.data() + at, n);
        w->write(data.data(), 0);
        at += n;
    }
    // The cipher's final call has to come before the trailer, since the digest also covers the
    // last block.
    w->close();
}

const Fixture kAes256Sha256{0x6610, 0, "aes-256-cbc", 32, 0x800C, "sha256"};
const Fixture kAes128CfbSha1{0x660E, 1, "aes-128-cfb", 16, 0x8004, "sha1"};
const Fixture kDes3Sha512{0x6603, 0, "des-ede3-cbc", 24, 0x800E, "sha512"};

TEST(TransformStreamWithHash, DataAndTrailerEqualOpenssl) {
    REQUIRE_PEER("openssl");
    u32 seed = 70;
    for (const Fixture& f : {kAes256Sha256, kAes128CfbSha1, kDes3Sha512}) {
        ++seed;
        Parts p = makeParts(f, seed);
        auto bytes = cvtest::randomBytes(3000 + seed * 13, seed);
        const std::string data(bytes.begin(), bytes.end());
        ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
        writeAll(f, p, sink.get(), data);

        const std::string iv =
            toHex(std::string(p.iv.begin(), p.iv.begin() + (f.cipherId == 0x6603 ? 8 : 16)));
        cvtest::RunResult enc =
            cvtest::run({"openssl", "enc", std::string("-") + f.openssl, "-K",
                         toHex(std::string(p.key.begin(), p.key.end())), "-iv", iv},
                        data);
        ASSERT_EQ(enc.status, 0) << enc.err;
        const u32 trailer = ztGetSizeHMAC(macFor(f, p).get());
        ASSERT_EQ(sink->data().size(), enc.out.size() + trailer) << f.openssl;
        EXPECT_EQ(toHex(sink->data().substr(0, enc.out.size())), toHex(enc.out)) << f.openssl;

        cvtest::TempDir tmp;
        cvtest::writeFile(tmp.file("c"), enc.out);
        // The HMAC is taken over the file with the ciphertext, not over the plain data. With -r
        // the output line begins with the hex digest, so its first (trailer - 6) * 2 characters
        // can be compared directly.
        cvtest::RunResult mac = cvtest::run(
            {"openssl", "dgst", std::string("-") + f.macDigest, "-mac", "HMAC", "-macopt",
             "hexkey:" + toHex(std::string(p.macKey.begin(), p.macKey.end())), "-r",
             tmp.file("c")});
        ASSERT_EQ(mac.status, 0) << mac.err;
        const std::string stored = sink->data().substr(enc.out.size());
        // The trailer opens with six bytes: the signature 50 4B 01 03, the digest length and a
        // zero. With SHA-256 the trailer has 38 bytes, so the length byte is 20 hex and the text
        // is 504b01032000.
        EXPECT_EQ(toHex(stored.substr(0, 6)),
                  "504b0103" + toHex(std::string(1, char(trailer - 6))) + "00");
        EXPECT_EQ(toHex(stored.substr(6)), mac.out.substr(0, (trailer - 6) * 2)) << f.openssl;
    }
}

TEST(TransformStreamWithHash, ReadsBackStopsBeforeTheTrailerAndValidates) {
    u32 seed = 90;
    for (const Fixture& f : {kAes256Sha256, kAes128CfbSha1}) {
        for (bool knownSize : {true, false}) {
            ++seed;
            Parts p = makeParts(f, seed);
            auto bytes = cvtest::randomBytes(2500, seed);
            const std::string data(bytes.begin(), bytes.end());
            ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
            writeAll(f, p, sink.get(), data);
            // These 17 bytes follow the trailer when the size is unknown. The reader has to leave
            // them unread: the raw position must end at stored.size().
            const std::string after = "after the trailer";
            const std::string stored = sink->data();

            // Known size: the trailer is at the very end. Unknown size: more data may follow it.
            ZtPtr<ChunkedStream> raw =
                ChunkedStream::create(knownSize ? stored : stored + after, {5, 700, 1});
            ZtPtr<ZtStream> source =
                knownSize ? ZtPtr<ZtStream>(raw) : ZtPtr<ZtStream>(ztNew<NoSizeStream>(raw.get()));
            ZtPtr<ZtHash> mac = macFor(f, p);
            ZtPtr<TransformStreamWithHash> r = TransformStreamWithHash::create(
                false, mac.get(), nullptr, transformFor(f, p, false).get(), source.get(), 512);
            EXPECT_EQ(r->getHash().get(), mac.get());
            EXPECT_EQ(cvtest::readAll(r.get(), 100), data) << f.openssl << " known " << knownSize;
            EXPECT_TRUE(r->isValid()) << f.openssl << " known " << knownSize;
            // The raw stream stands right after the trailer.
            EXPECT_EQ(raw->position(), i64(stored.size())) << f.openssl << " known " << knownSize;
            char b[4];
            EXPECT_EQ(r->read(b, 4), 0u);
            EXPECT_EQ(errorCode([&] { r->write(b, 1); }), 208u);
            // A reading TransformStream accepts flush(); this one refuses it with 208.
            EXPECT_EQ(errorCode([&] { r->flush(); }), 208u);
        }
    }
}

// Reads everything back; returns isValid, or the code of the exception the read threw.
std::string readBack(const Fixture& f, const Parts& p, const std::string& stored, bool knownSize) {
    ZtPtr<ChunkedStream> raw = ChunkedStream::create(stored);
    ZtPtr<ZtStream> source =
        knownSize ? ZtPtr<ZtStream>(raw) : ZtPtr<ZtStream>(ztNew<NoSizeStream>(raw.get()));
    ZtPtr<TransformStreamWithHash> r = TransformStreamWithHash::create(
        false, macFor(f, p).get(), nullptr, transformFor(f, p, false).get(), source.get(), 256);
    // The data is read to its end before isValid() is asked, as the digest to compare with stands
    // behind it. A nonzero code means that the read itself failed.
    const u32 code = errorCode([&] { cvtest::readAll(r.get(), 64); });
    if (code) return "error " + std::to_string(code);
    return r->isValid() ? "valid" : "invalid";
}

TEST(TransformStreamWithHash, AnyChangedByteIsCaught) {
    const Fixture f = kAes128CfbSha1;
    Parts p = makeParts(f, 5);
    const std::string data(1500, 'q');
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    writeAll(f, p, sink.get(), data);
    const std::string stored = sink->data();
    ASSERT_EQ(readBack(f, p, stored, true), "valid");
    // In this feedback mode 1500 plain bytes are stored as 1500, so the first three offsets are
    // the first, a middle and the last data byte. The fourth is the last digest byte of the
    // 26-byte trailer. None touches the signature, so the trailer can still be found when the size
    // is unknown.
    for (size_t at : {size_t(0), size_t(700), size_t(1499), stored.size() - 1}) {
        std::string changed = stored;
        changed[at] = char(changed[at] ^ 0x20);
        EXPECT_EQ(readBack(f, p, changed, true), "invalid") << at;
        EXPECT_EQ(readBack(f, p, changed, false), "invalid") << at;
    }
    // A padded cipher: a change in the data is caught by the digest or as a failed final step.
    const Fixture g = kAes256Sha256;
    Parts q = makeParts(g, 6);
    ZtPtr<ChunkedStream> sink2 = ChunkedStream::create("");
    writeAll(g, q, sink2.get(), data);
    std::string changed = sink2->data();
    // Byte 100 lies in block 6 (bytes 96 to 111). In CBC mode the change spoils that block and the
    // one after it, so the padding in the last of the 94 blocks stays good and it is the digest
    // that reports the change.
    changed[100] = char(changed[100] ^ 1);
    EXPECT_EQ(readBack(g, q, changed, true), "invalid");
    // No trailer at all: with a known size the trailer's room is taken from the data, which then
    // no longer ends on a block; without one the data is read whole and nothing validates it.
    const std::string bare = sink2->data().substr(0, 1504);
    // 1504 bytes are 94 whole blocks. Taking off 38 for the trailer leaves 1466, or 91 blocks and
    // 10 bytes.
    EXPECT_EQ(readBack(g, q, bare, true), "error 508");
    EXPECT_EQ(readBack(g, q, bare, false), "invalid");
}

TEST(TransformStreamWithHash, KnownSizeNeverSearchesForTheSignatureInTheData) {
    // Feedback mode: choose the plain data so that the stored bytes carry 50 4B 01 03 inside.
    const Fixture f = kAes128CfbSha1;
    Parts p = makeParts(f, 8);
    const std::string zeros(600, '\0');
    ZtPtr<ChunkedStream> keystream = ChunkedStream::create("");
    writeAll(f, p, keystream.get(), zeros);
    std::string data(600, '\0');
    const char sig[4] = {0x50, 0x4B, 0x01, 0x03};
    // Zero plain bytes are stored as the bare keystream, so keystream XOR signature is the plain
    // text that gets stored as the signature. Offsets 300 to 303 lie in one 16-byte block (288 to
    // 303), whose keystream depends on the block before it. Across a block boundary the changed
    // ciphertext would alter the keystream and the later bytes would come out wrong.
    for (int i = 0; i < 4; ++i) data[300 + i] = char(keystream->data()[300 + i] ^ sig[i]);
    ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
    writeAll(f, p, sink.get(), data);
    ASSERT_EQ(sink->data().substr(300, 4), std::string(sig, 4));

    ZtPtr<ChunkedStream> raw = ChunkedStream::create(sink->data());
    ZtPtr<TransformStreamWithHash> r = TransformStreamWithHash::create(
        false, macFor(f, p).get(), nullptr, transformFor(f, p, false).get(), raw.get(), 128);
    // The data length follows from the size, 626 - 26 = 600, so the signature planted at 300 is
    // decrypted like the bytes around it.
    EXPECT_EQ(cvtest::readAll(r.get(), 50), data);
    EXPECT_TRUE(r->isValid());
}

// Empty data still goes through the final call: a padded cipher writes its one padding block (as
// openssl does for empty input), a feedback mode nothing; then the trailer follows.
TEST(TransformStreamWithHash, EmptyDataWritesThePaddingBlockThenTheTrailer) {
    const struct {
        Fixture cipher;
        size_t dataBytes;
    } rows[] = {{kAes256Sha256, 16}, {kDes3Sha512, 8}, {kAes128CfbSha1, 0}};
    u32 seed = 9;
    for (const auto& row : rows) {
        const Fixture& f = row.cipher;
        Parts p = makeParts(f, ++seed);
        ZtPtr<ChunkedStream> sink = ChunkedStream::create("");
        {
            ZtPtr<TransformStreamWithHash> w = TransformStreamWithHash::create(
                true, macFor(f, p).get(), nullptr, transformFor(f, p, true).get(), sink.get(), 64);
            w->write("", 0);
            // The direction came from the first argument of create(), so a read is refused with
            // 207 although no data has been written.
            EXPECT_EQ(errorCode([&] {
                          char b;
                          w->read(&b, 1);
                      }),
                      207u);
        }  // destruction finishes the data and writes the trailer
        const u32 trailer = ztGetSizeHMAC(macFor(f, p).get());
        EXPECT_EQ(sink->data().size(), row.dataBytes + trailer) << f.openssl;
        EXPECT_EQ(readBack(f, p, sink->data(), true), "valid") << f.openssl;
        EXPECT_EQ(readBack(f, p, sink->data(), false), "valid") << f.openssl;
        if (row.dataBytes && cvtest::havePeer("openssl")) {
            // For the padded rows dataBytes is the length of one block, which is also the IV
            // length openssl expects.
            const std::string iv = toHex(std::string(p.iv.begin(), p.iv.begin() + row.dataBytes));
            cvtest::RunResult enc =
                cvtest::run({"openssl", "enc", std::string("-") + f.openssl, "-K",
                             toHex(std::string(p.key.begin(), p.key.end())), "-iv", iv},
                            "");
            ASSERT_EQ(enc.status, 0) << enc.err;
            EXPECT_EQ(toHex(sink->data().substr(0, row.dataBytes)), toHex(enc.out)) << f.openssl;
        }
    }
}

TEST(TransformStreamWithHash, TrailerSizes) {
    CryptoProvider* provider = ztGetDefaultProvider().get();
    const std::vector<u8> k(16, 1);
    const struct {
        u32 id;
        u32 size;
    } rows[] = {{0x8004, 26}, {0x800C, 38}, {0x800D, 54}, {0x800E, 70}};
    for (const auto& r : rows) {
        // The size is the 6 leading bytes plus the digest: 26 for the 20 bytes of SHA-1, 70 for
        // the 64 of SHA-512. A bare hash and an HMAC built on it give the same size.
        EXPECT_EQ(ztGetSizeHMAC(provider->createHash(r.id).get()), r.size);
        ZtPtr<ZtCryptoAlg> alg = provider->createAlgorithm(r.id, 0);
        EXPECT_EQ(ztGetSizeHMAC(CryptoHMAC::create(alg.get(), k.data(), 16).get()), r.size);
    }
    EXPECT_EQ(ztGetSizeHMAC(nullptr), 0u);
    EXPECT_EQ(errorCode([&] { ztGetSizeHMAC(provider->createHash(0x8003).get()); }), 509u);
}

TEST(TransformStreamWithHash, Arguments) {
    const Fixture f = kAes256Sha256;
    Parts p = makeParts(f, 10);
    ZtPtr<ChunkedStream> s = ChunkedStream::create("");
    ZtPtr<ZtHash> mac = macFor(f, p);
    ZtPtr<ZtDataTransform> t = transformFor(f, p, true);
    // Each of the four calls spoils one argument: the hash, the transform, the inner stream, then
    // the buffer size.
    EXPECT_EQ(errorCode([&] {
                  TransformStreamWithHash::create(true, nullptr, nullptr, t.get(), s.get(), 64);
              }),
              104u);
    EXPECT_EQ(errorCode([&] {
                  TransformStreamWithHash::create(true, mac.get(), nullptr, nullptr, s.get(), 64);
              }),
              104u);
    EXPECT_EQ(errorCode([&] {
                  TransformStreamWithHash::create(true, mac.get(), nullptr, t.get(), nullptr, 64);
              }),
              104u);
    EXPECT_EQ(errorCode([&] {
                  TransformStreamWithHash::create(true, mac.get(), nullptr, t.get(), s.get(), 0);
              }),
              104u);
    // A reading stream with a size needs a hash whose trailer size is known.
    ZtPtr<ChunkedStream> full = ChunkedStream::create(std::string(100, 'x'));
    ZtPtr<ZtHash> md5 = ztGetDefaultProvider()->createHash(0x8003);
    // The error comes from create() itself, before any read.
    EXPECT_EQ(errorCode([&] {
                  TransformStreamWithHash::create(false, md5.get(), nullptr, t.get(), full.get(),
                                                  64);
              }),
              509u);
}

}  // namespace
