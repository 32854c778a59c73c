/*
 * Tests a stream that hashes the data passing through it and checks or writes the matching digest.
 * It is created from a digest stream and a data stream. If both are the same stream, the digest is
 * a trailer at the end of the data, and the caller asks for the result with checkHash. If they
 * differ, a reader fetches the digest when the data ends, and a writer puts it out once at flush,
 * close or destruction. Expected digests come from hashing the same bytes directly, without the
 * stream.
 */
#include "streams/stream_with_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "api/zt_hash.h"
#include "scripted_stream.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {

// Computes the reference digest in one call. The result is copied by length, because a digest may
// contain zero bytes.
std::string digestOf(ZtSession* session, u32 algorithm, const std::string& data) {
    ZtPtr<ZtHash> hash = ztCreateHash(session, algorithm);
    hash->calculate(data.data(), static_cast<u32>(data.size()));
    ZtBuffer value;
    hash->getHashValue(value);
    return std::string(static_cast<const char*>(value.getData()), value.getLength());
}

std::string hashOf(StreamWithHash* s) {
    ZtBuffer value;
    s->getHash(value);
    return std::string(static_cast<const char*>(value.getData()), value.getLength());
}

class StreamWithHashTest : public ::testing::Test {
protected:
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
};

TEST_F(StreamWithHashTest, InlineTrailerIsHeldBackAtEveryChunking) {
    std::string body = cvtest::randomString(80, 1);
    std::string good = body + digestOf(session.get(), ZT_HASH_SHA1, body);
    // The sizes lie around the 20 bytes of a SHA-1 digest (19, 20, 21), at the end of the body
    // (80) and at the end of the trailer (100), where holding back the right bytes is hardest.
    for (u32 chunk : {1u, 7u, 19u, 20u, 21u, 80u, 100u, 4096u}) {
        for (bool tamper : {false, true}) {
            std::string data = good;
            // Byte 40 lies in the 80-byte body, so the trailer stays as it was and only the
            // computed hash changes.
            if (tamper) data[40] ^= 1;
            auto inner = scripted(data);
            auto s = StreamWithHash::create(inner.get(), inner.get(), ZT_HASH_SHA1, session.get(),
                                            false);
            // The caller gets the trailer as well, 100 bytes in all, while the hash covers only
            // the first 80. A mismatch does not stop the read; it shows in checkHash.
            EXPECT_TRUE(readAll(s.get(), chunk) == data);
            EXPECT_EQ(hashOf(s.get()), digestOf(session.get(), ZT_HASH_SHA1, data.substr(0, 80)));
            EXPECT_EQ(s->checkHash(), !tamper) << chunk;
        }
    }
}

TEST_F(StreamWithHashTest, InlineAdlerTrailerMatchesZlib) {
    REQUIRE_PEER("/usr/bin/python3");
    // A zlib stream ends with the Adler-32 of the uncompressed data, most significant byte first.
    std::string body = cvtest::randomString(3000, 2);
    auto r = cvtest::run({"/usr/bin/python3", "-c",
                          "import sys, zlib\n"
                          "d = sys.stdin.buffer.read()\n"
                          "sys.stdout.buffer.write(zlib.compress(d)[-4:])\n"},
                         body);
    ASSERT_EQ(r.status, 0) << r.err;
    // One less, equal to and one more than the four-byte trailer, and a size that takes several
    // reads to get through the body.
    for (u32 chunk : {3u, 4u, 5u, 999u}) {
        auto inner = scripted(body + r.out);
        auto s = StreamWithHash::create(inner.get(), inner.get(), ZT_HASH_ADLER32, nullptr, false);
        readAll(s.get(), chunk);
        EXPECT_TRUE(s->checkHash()) << chunk;
    }
}

TEST_F(StreamWithHashTest, InlineDataShorterThanTheTrailerHashesNothing) {
    auto inner = scripted("0123456789");
    auto s = StreamWithHash::create(inner.get(), inner.get(), ZT_HASH_SHA1, session.get(), false);
    EXPECT_EQ(readAll(s.get()), "0123456789");
    // Ten bytes might all belong to a 20-byte trailer, so none is hashed and the value is the
    // digest of empty data.
    EXPECT_EQ(hashOf(s.get()), digestOf(session.get(), ZT_HASH_SHA1, ""));
    EXPECT_FALSE(s->checkHash());
}

TEST_F(StreamWithHashTest, InlineDataShorterThanTheTrailerNeverChecks) {
    // Zero bytes padded with zeros to the trailer's size equal the CRC-32 of no bytes (0), yet
    // there is no trailer at all.
    for (size_t size : {1u, 2u, 3u}) {
        const std::string data(size, '\0');
        auto inner = scripted(data);
        auto s = StreamWithHash::create(inner.get(), inner.get(), ZT_HASH_CRC32, nullptr, false);
        EXPECT_TRUE(readAll(s.get()) == data);
        EXPECT_FALSE(s->checkHash()) << size;
    }
}

TEST_F(StreamWithHashTest, SeparateDigestIsReadAtTheEndOfTheData) {
    std::string body = cvtest::randomString(5000, 3);
    std::string adler = digestOf(nullptr, ZT_HASH_ADLER32, body);
    // Bytes behind the digest do not matter, but a wrong digest or one of only three bytes makes
    // the read that reaches the end of the data throw.
    struct Case {
        std::string digest;
        u32 code;
    } cases[] = {{adler, 0},
                 {adler + "more", 0},
                 {"\x01\x02\x03\x04", ZT_E_DATA_CHECK},
                 {adler.substr(0, 3), ZT_E_DATA_CHECK}};
    for (const Case& c : cases) {
        auto data = scripted(body);
        auto digest = scripted(c.digest);
        auto s = StreamWithHash::create(digest.get(), data.get(), ZT_HASH_ADLER32, nullptr, false);
        std::string got;
        EXPECT_EQ(cvtest::errorCode([&] { got = readAll(s.get(), 999); }), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(got == body);
            EXPECT_TRUE(s->checkHash());
            char x;
            EXPECT_EQ(s->read(&x, 1), 0u);  // at the end again: the digest is not read twice
        }
    }
    // A digest stream that already stands after the digest is read from where the digest began.
    auto after = scripted("xx" + adler);
    // Position 6 is the end: two bytes "xx" and four of the digest. Going back by the digest's
    // size leads to 2, whereas starting again at 0 would read the "xx" too.
    after->position = 6;
    auto data2 = scripted(body);
    auto s2 = StreamWithHash::create(after.get(), data2.get(), ZT_HASH_ADLER32, nullptr, false);
    EXPECT_TRUE(readAll(s2.get()) == body);
    EXPECT_TRUE(s2->checkHash());

    // Other algorithms leave the comparison to the caller.
    auto data = scripted(body);
    // Twenty bytes are there, so a digest is found. It is wrong, but for SHA-1 the read does not
    // throw, and only checkHash returns false.
    auto digest = scripted(std::string(20, 'x'));
    auto s = StreamWithHash::create(digest.get(), data.get(), ZT_HASH_SHA1, session.get(), false);
    EXPECT_TRUE(readAll(s.get()) == body);
    EXPECT_FALSE(s->checkHash());
}

TEST_F(StreamWithHashTest, SeparateDigestMissingIs1002WhereTheDigestStreamCannotGoBack) {
    // A digest stream shorter than the digest, or one that only reads forward, holds no digest:
    // the failed attempt to read it from further back is no seek error of the caller's.
    std::string body = cvtest::randomString(100, 4);
    for (u32 algorithm : {u32(ZT_HASH_ADLER32), u32(ZT_HASH_CRC32), u32(ZT_HASH_SHA1)}) {
        for (bool seekable : {true, false}) {
            // Two bytes are fewer than any digest used here (4, 4 and 20), so there is no full
            // digest to go back to. Unlike a wrong digest, a missing one is an error for SHA-1
            // too.
            for (const std::string& stored : {std::string(), std::string("\x01\x02")}) {
                auto data = scripted(body);
                auto digest = cvtest::ChunkedStream::create(stored, {}, seekable);
                auto s = StreamWithHash::create(digest.get(), data.get(), algorithm, session.get(),
                                                false);
                EXPECT_EQ(cvtest::errorCode([&] { readAll(s.get(), 64); }), ZT_E_DATA_CHECK)
                    << algorithm << " " << seekable << " " << stored.size();
            }
        }
    }
}

TEST_F(StreamWithHashTest, WriteModePutsTheDigestOnce) {
    auto data = scripted();
    auto digest = scripted();
    auto s = StreamWithHash::create(digest.get(), data.get(), ZT_HASH_CRC32, nullptr, true);
    EXPECT_EQ(s->write("123456789", 9), 9u);
    // The flush writes the digest, which fixes the hashed data. A later write is therefore
    // refused, and the close below must not add a second digest.
    s->flush();
    EXPECT_EQ(cvtest::errorCode([&] { s->write("x", 1); }), ZT_E_SHORT_WRITE);
    s->close();
    EXPECT_EQ(data->data, "123456789");
    // The check value is 0xCBF43926.
    EXPECT_EQ(digest->data, "\x26\x39\xF4\xCB");  // CRC-32 check value, least significant first
    // After the close the error is a different one: the stream is closed, not merely finished.
    EXPECT_EQ(cvtest::errorCode([&] { s->write("x", 1); }), ZT_E_STREAM_CLOSED);

    auto digest2 = scripted();
    {
        // The pointer to the data stream is a temporary that ends with this statement, so the
        // write below relies on the new stream holding its own reference.
        auto unflushed = StreamWithHash::create(digest2.get(), scripted().get(), ZT_HASH_SHA1,
                                                session.get(), true);
        unflushed->write("abc", 3);
    }  // destruction writes the digest
    EXPECT_EQ(digest2->data, digestOf(session.get(), ZT_HASH_SHA1, "abc"));
}

TEST_F(StreamWithHashTest, RefusesWhatItCannotDo) {
    auto a = scripted("abc");
    auto closed = scripted();
    closed->open = false;
    // Creation needs two streams that are both present and open.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { StreamWithHash::create(nullptr, a.get(), ZT_HASH_CRC32, nullptr, false); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  StreamWithHash::create(a.get(), closed.get(), ZT_HASH_CRC32, nullptr, false);
              }),
              ZT_E_BAD_ARGUMENT);
    auto reader = StreamWithHash::create(a.get(), a.get(), ZT_HASH_CRC32, nullptr, false);
    auto writer =
        StreamWithHash::create(scripted().get(), scripted().get(), ZT_HASH_CRC32, nullptr, true);
    char c;
    // The mode is fixed at creation: a writer refuses reads, and a reader refuses both writes and
    // a flush.
    EXPECT_EQ(cvtest::errorCode([&] { writer->read(&c, 1); }), ZT_E_NOT_READABLE);
    EXPECT_EQ(cvtest::errorCode([&] { reader->write("x", 1); }), ZT_E_NOT_WRITABLE);
    EXPECT_EQ(cvtest::errorCode([&] { reader->flush(); }), ZT_E_NOT_WRITABLE);
    EXPECT_EQ(cvtest::errorCode([&] { reader->read(nullptr, 1); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(ztGetInterface<StreamWithHash>(reader.get(), ZT_CID_STREAM_WITH_HASH), reader.get());
    reader->close();
    EXPECT_EQ(cvtest::errorCode([&] { reader->read(&c, 1); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(cvtest::errorCode([&] { reader->clone(); }), ZT_E_STREAM_CLOSED);
}

TEST_F(StreamWithHashTest, CloneStartsAFreshHashAndStaysInline) {
    std::string body = cvtest::randomString(50, 4);
    auto inner = scripted(body + digestOf(nullptr, ZT_HASH_CRC32, body));
    auto s = StreamWithHash::create(inner.get(), inner.get(), ZT_HASH_CRC32, nullptr, false);
    // The original used one stream for data and digest. The copy has to do the same with its own
    // stream, or the trailer would not be recognized.
    auto copy = s->clone();
    ASSERT_TRUE(copy);
    // Three bytes a read split the four-byte trailer, so the copy has to hold it back across
    // reads.
    readAll(copy.get(), 3);
    // The clone comes back as a plain stream pointer, hence the cast. The check succeeds only if
    // the copy hashed exactly the 50 body bytes.
    EXPECT_TRUE(static_cast<StreamWithHash*>(copy.get())->checkHash());
}

}  // namespace
