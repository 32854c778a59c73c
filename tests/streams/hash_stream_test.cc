/*
 * Runs a HashStream over random chunks and compares its results with digests that Python's zlib
 * and hashlib compute for the same prefixes. Bytes pass through the hash stream to or from a
 * scripted inner stream, so a test can check both the forwarded data and the hashes. With a null
 * inner stream the object acts as a sink that only hashes and classifies. The remaining tests
 * cover the text or binary decision, which needs a reset first, the end-of-line stream that
 * depends on that decision, and the order of closing.
 */
#include "streams/hash_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "api/zt_hash.h"
#include "scripted_stream.h"
#include "streams/eol_translation_stream.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {

std::string hex(const ZtBuffer& b) { return cvtest::toHex(b.bytes(), b.getLength()); }

// Reference values for one prefix of `size` bytes. The hash is kept as lower-case hex digits so
// that it compares directly with hex().
struct Expected {
    size_t size;
    u32 crc;
    u32 adler;
    std::string sha1;
};

// zlib and hashlib over the prefixes of `data`.
std::vector<Expected> pythonDigests(const std::string& data, const std::vector<size_t>& sizes) {
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("data"), data);
    std::string list;
    // The sizes travel as a single argument, "0 1 2 ...", which the script splits again; the
    // output rows keep that order.
    for (size_t s : sizes) list += std::to_string(s) + " ";
    auto r =
        cvtest::run({"/usr/bin/python3", "-c",
                     "import sys, zlib, hashlib\n"
                     "d = open(sys.argv[1], 'rb').read()\n"
                     "for n in map(int, sys.argv[2].split()):\n"
                     "    p = d[:n]\n"
                     "    print(n, zlib.crc32(p), zlib.adler32(p), hashlib.sha1(p).hexdigest())\n",
                     tmp.file("data"), list});
    // An ASSERT cannot be used in a function that returns a value. After a failed run the rows
    // come back short, and the caller's check on their number stops the test.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Expected> out;
    std::istringstream in(r.out);
    Expected e;
    while (in >> e.size >> e.crc >> e.adler >> e.sha1) out.push_back(e);
    return out;
}

TEST(HashStream, ChecksumsAndSha1EqualZlibAndHashlibOverRandomChunkings) {
    REQUIRE_PEER("/usr/bin/python3");
    // The fixed seed makes the sizes and the chunk lengths below repeat on each run, so a failure
    // can be reproduced.
    std::mt19937 rng(7);
    std::vector<size_t> sizes = {0, 1, 2, 3, 4, 5551, 5552, 5553, 65536};
    // The remainder is at most 199999, so each prefix lies inside the 200000 bytes of data.
    for (int i = 0; i < 8; ++i) sizes.push_back(rng() % 200000);
    std::string data = cvtest::randomString(200000, 11);
    auto expected = pythonDigests(data, sizes);
    ASSERT_EQ(expected.size(), sizes.size());
    auto session = cvtest::fakeSession();
    for (const Expected& e : expected) {
        for (bool writing : {true, false}) {
            // When writing, the inner stream starts empty and collects the output; when reading,
            // it holds exactly the prefix.
            auto inner = scripted(writing ? std::string() : data.substr(0, e.size));
            auto hs = HashStream::create(session.get(), inner.get(), ZT_HASH_CRC32);
            hs->createHash(ZT_HASH_ADLER32);
            try {
                hs->createHash(ZT_HASH_SHA1);
            } catch (const ZtException& x) {
                FAIL() << "createHash(SHA-1): " << x.code;
            }
            size_t at = 0;
            std::string buffer;
            while (at < e.size) {
                // A chunk is 1 to 9000 bytes, cut to what remains, so it is never 0 and the loop
                // comes to an end.
                size_t n = std::min<size_t>(e.size - at, 1 + rng() % 9000);
                if (writing) {
                    ASSERT_EQ(hs->write(data.data() + at, static_cast<u32>(n)), n);
                } else {
                    // The read asks for 9000 bytes but the inner stream is scripted to give n. The
                    // hashes must cover the n bytes delivered, not the size requested.
                    inner->readSizes.push_back(n);
                    buffer.resize(9000);
                    ASSERT_EQ(hs->read(buffer.data(), 9000), n);
                }
                at += n;
            }
            if (writing) {
                EXPECT_TRUE(inner->data == data.substr(0, e.size));
            }
            EXPECT_EQ(hs->getCheckSum(ZT_HASH_CRC32), e.crc) << e.size;
            // Adler-32's value is most significant byte first (as in zlib's trailer); the
            // checksum word reads any 4-byte value least significant byte first.
            ZtBuffer adler;
            hs->getHash(ZT_HASH_ADLER32)->getHashValue(adler);
            char be[9];
            // Zero padding keeps all four bytes visible. For the empty prefix Adler-32 is 1, so
            // the text is "00000001", while the checksum word below is 0x01000000.
            std::snprintf(be, sizeof be, "%08x", e.adler);
            EXPECT_EQ(hex(adler), be) << e.size;
            EXPECT_EQ(hs->getCheckSum(ZT_HASH_ADLER32), __builtin_bswap32(e.adler)) << e.size;
            ZtBuffer sha1;
            hs->getHash(ZT_HASH_SHA1)->getHashValue(sha1);
            EXPECT_EQ(hex(sha1), e.sha1) << e.size;
            // A SHA-1 value has 20 bytes and does not fit the checksum word, which reads as 0.
            EXPECT_EQ(hs->getCheckSum(ZT_HASH_SHA1), 0u);
        }
    }
}

TEST(HashStream, SinkWithoutInnerStreamHashesWhatIsWritten) {
    auto hs = HashStream::create(nullptr, nullptr, ZT_HASH_CRC32);
    EXPECT_EQ(hs->write("123456789", 9), 9u);
    EXPECT_EQ(hs->getCheckSum(ZT_HASH_CRC32), 0xCBF43926u);  // the CRC-32 check value
    // Asking for an algorithm that was not added gives 0 and does not throw.
    EXPECT_EQ(hs->getCheckSum(ZT_HASH_ADLER32), 0u);
    EXPECT_EQ(hs->getStat(nullptr), 0x00Cu);
    EXPECT_EQ(hs->seek(5, ZT_SEEK_BEGIN, 0), 0);
    EXPECT_FALSE(hs->isOpen());
    EXPECT_EQ(hs->getSegmentCount(), 1u);
    char c;
    EXPECT_EQ(cvtest::errorCode([&] { hs->read(&c, 1); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(cvtest::errorCode([&] { hs->flush(); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(cvtest::errorCode([&] { hs->setSize(1); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(hs->write("x", 0), 0u);
    // A reset starts the hash over, and the CRC-32 of no bytes is 0.
    hs->reset();
    EXPECT_EQ(hs->getCheckSum(ZT_HASH_CRC32), 0u);
}

TEST(HashStream, OneHashPerAlgorithm) {
    auto hs = HashStream::create(nullptr, nullptr, ZT_HASH_CRC32);
    ZtPtr<ZtHash> first = hs->getHash(ZT_HASH_CRC32);
    ZtPtr<ZtHash> second = ztCreateHash(nullptr, ZT_HASH_CRC32);
    // A second hash for an algorithm already present does not replace the first, so pointers
    // handed out earlier stay the ones in use.
    hs->addHash(second.get());
    EXPECT_EQ(hs->getHash(ZT_HASH_CRC32).get(), first.get());
    EXPECT_EQ(hs->createHash(ZT_HASH_CRC32).get(), first.get());
    EXPECT_FALSE(hs->getHash(ZT_HASH_ADLER32));
    EXPECT_EQ(cvtest::errorCode([&] { hs->addHash(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { hs->createHash(ZT_HASH_SHA1); }),
              ZT_E_NO_OBJECT);  // no session
}

TEST(HashStream, DecidesTextOrBinary) {
    std::string text(8192, 'a');
    // The sizes in `pieces` must add up to no more than the length of `data`, because the loop
    // below steps through the string by them.
    struct Case {
        std::string data;
        std::vector<size_t> pieces;  // sizes of the writes
        ZT_CONTENT_TYPE type;
    } cases[] = {
        {text, {8192}, ZT_CONTENT_TEXT},
        {text, {1000, 7000, 192}, ZT_CONTENT_TEXT},
        {text.substr(0, 100) + std::string(1, '\0') + text.substr(101), {8192}, ZT_CONTENT_BINARY},
        {std::string(8192, '\f') + std::string(1, '\0'), {8193}, ZT_CONTENT_TEXT},  // decided first
        {std::string(4096, '\x1A') + std::string(4096, '\xE9'), {8192}, ZT_CONTENT_TEXT},
        {std::string("\r\n\t\v\f "), {6}, ZT_CONTENT_TEXT},
        {std::string("abc\x7F"), {4}, ZT_CONTENT_BINARY},
        {std::string("abc\x1B"), {4}, ZT_CONTENT_BINARY},
    };
    for (const Case& c : cases) {
        auto hs = HashStream::create(nullptr, nullptr, ZT_HASH_CRC32);
        // Detection is off in a new stream, so without this call the text cases would be reported
        // as binary.
        hs->reset();
        size_t at = 0;
        for (size_t n : c.pieces) {
            hs->write(c.data.data() + at, static_cast<u32>(n));
            at += n;
        }
        EXPECT_EQ(hs->getContentType(), c.type) << c.data.size();
    }
    // 8191 text bytes leave the type undecided (reported as text): a binary byte still counts.
    auto hs = HashStream::create(nullptr, nullptr, 0);
    EXPECT_EQ(hs->getContentType(), ZT_CONTENT_BINARY);  // detection off until reset
    hs->reset();
    hs->write(text.data(), 8191);
    EXPECT_EQ(hs->getContentType(), ZT_CONTENT_TEXT);
    // This is byte 8192, the last one that can still change the verdict; in the table above a NUL
    // at byte 8193 comes too late.
    hs->write("\0", 1);
    EXPECT_EQ(hs->getContentType(), ZT_CONTENT_BINARY);
}

TEST(HashStream, EndOfLineTranslationTellsTheHashStreamBelow) {
    for (bool binary : {false, true}) {
        auto sink = scripted();
        auto hs = HashStream::create(nullptr, sink.get(), ZT_HASH_CRC32);
        auto eol = EOLTranslationStream::create(hs.get(), ZT_EOL_CRLF, 8192);
        // The explicit length keeps the trailing NUL, which a plain C string constructor would
        // drop.
        std::string data = binary ? std::string("a\nb\0", 4) : std::string("a\nb\n");
        eol->write(data.data(), 4);
        EXPECT_EQ(hs->getContentType(), binary ? ZT_CONTENT_BINARY : ZT_CONTENT_TEXT);
        // Binary data must pass unchanged, while the text grows from 4 to 6 bytes as each LF
        // becomes CR LF.
        EXPECT_EQ(sink->data, binary ? data : std::string("a\r\nb\r\n"));
    }
}

TEST(HashStream, ForwardsToTheInnerStream) {
    auto inner = scripted("abcdef");
    inner->caps = 0x3FF;
    auto hs = HashStream::create(nullptr, inner.get(), ZT_HASH_CRC32);
    // The hash stream masks bits out of the inner stream's capabilities: 0x3FF without 0x170
    // leaves 0x28F.
    EXPECT_EQ(hs->getStat(nullptr), 0x3FFu & ~0x170u);
    EXPECT_EQ(hs->seek(2, ZT_SEEK_BEGIN, 0), 2);
    EXPECT_EQ(readAll(hs.get()), "cdef");
    EXPECT_TRUE(hs->setSize(3));
    EXPECT_EQ(inner->data, "abc");
    EXPECT_EQ(ztGetInterface<ZtHashStream>(hs.get(), ZT_IID_HASH_STREAM), hs.get());
    EXPECT_FALSE(hs->clone());
    // Only the difference counts, since earlier calls may have flushed too; closing must add
    // exactly one flush.
    int flushes = inner->flushes;
    hs->close();
    EXPECT_EQ(inner->flushes, flushes + 1);
    EXPECT_FALSE(hs->isOpen());
}

// The inner stream's owner may close it first (extraction closes the file, then the hashing
// stream goes): closing or dropping the hash stream then flushes nothing and throws nothing.
TEST(HashStream, ClosingAfterItsInnerStreamClosedIsQuiet) {
    auto inner = scripted("");
    auto hs = HashStream::create(nullptr, inner.get(), ZT_HASH_CRC32);
    ztStreamWriteAll(hs.get(), "abc", 3);
    inner->close();
    // Taken after the inner close, so that a flush made by that close is not charged to the hash
    // stream.
    int flushes = inner->flushes;
    EXPECT_NO_THROW(hs->close());
    EXPECT_EQ(inner->flushes, flushes);
    EXPECT_FALSE(hs->isOpen());
    // The hash can still be read after both streams are closed.
    EXPECT_EQ(hs->getCheckSum(ZT_HASH_CRC32), 0x352441C2u);
}

}  // namespace
