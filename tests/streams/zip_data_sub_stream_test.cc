/*
 * Checks ZipDataSubStream, which delivers the data of an inner stream up to a terminator and
 * leaves the inner stream standing at it. The terminator is either a given byte pattern or a Zip
 * data descriptor, with or without signature and with 4-byte or 8-byte sizes. For descriptors,
 * byteWise() works out the expected result by a slow search at each position, while blockWise()
 * runs the real stream and then drains the inner one to see what was left. The random test feeds
 * the same input to both and wants equal results for several read sizes.
 */
#include "streams/zip_data_sub_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;

const unsigned char kSig[4] = {0x50, 0x4B, 0x01, 0x03};
const std::string kSigText(reinterpret_cast<const char*>(kSig), 4);

TEST(ZipDataSubStream, EndsBeforeThePatternAndLeavesTheInnerStreamAtIt) {
    const auto noise = cvtest::randomBytes(10000, 3);
    std::string body(noise.begin(), noise.end());
    // Near misses of the pattern stay in the data.
    body.replace(100, 3, kSigText.substr(0, 3));
    body.replace(5000, 4, "PK\x01\x04");
    // With the cut at 4093 and inner reads of 4095 and 7 bytes, the first read ends two bytes into
    // the pattern, so a match has to carry over from one read to the next.
    for (size_t at : {size_t(0), size_t(1), size_t(4093), size_t(4096), size_t(9999)}) {
        const std::string data = body.substr(0, at);
        const std::string rest = kSigText + "tail";
        for (const std::vector<u32>& chunks :
             {std::vector<u32>{}, std::vector<u32>{1, 2, 3}, std::vector<u32>{4095, 7}}) {
            ZtPtr<ChunkedStream> inner = ChunkedStream::create(data + rest, chunks);
            ZtPtr<ZipDataSubStream> s = ZipDataSubStream::create(inner.get(), kSig, 4);
            // Random data could hold the pattern by chance, which would make the expected result
            // wrong, so that is ruled out first.
            ASSERT_EQ(data.find(kSigText), std::string::npos);
            EXPECT_EQ(cvtest::readAll(s.get(), 333), data) << at;
            EXPECT_TRUE(s->isEnded());
            EXPECT_EQ(s->getDelivered(), at);
            EXPECT_NE(s->getStat(nullptr) & ZT_CAP_AT_END, 0u);
            // Reading the inner stream directly gives the pattern first: it is found but not
            // consumed.
            EXPECT_EQ(cvtest::readAll(inner.get(), 100), rest) << at;
            char b[2];
            EXPECT_EQ(s->read(b, 2), 0u);
        }
    }
}

TEST(ZipDataSubStream, DataWithoutThePatternIsDeliveredWhole) {
    // The third string ends in the first three bytes of the pattern, which must still be delivered
    // once the inner stream ends. In the last one a match could start at each byte.
    for (const std::string& data :
         {std::string(), std::string("abc"), std::string("xyzPK\x01", 6), std::string(9000, 'P')}) {
        ZtPtr<ChunkedStream> inner = ChunkedStream::create(data, {5});
        ZtPtr<ZipDataSubStream> s = ZipDataSubStream::create(inner.get(), kSig, 4);
        EXPECT_EQ(cvtest::readAll(s.get(), 64), data);
        EXPECT_TRUE(s->isEnded());
    }
}

TEST(ZipDataSubStream, Arguments) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create("x");
    // 24 bytes is the longest pattern accepted; 25 is refused with 104.
    const unsigned char long25[25] = {};
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(nullptr, kSig, 4); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(inner.get(), nullptr, 4); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(inner.get(), kSig, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(inner.get(), long25, 25); }), 104u);
    ZtPtr<ZipDataSubStream> s = ZipDataSubStream::create(inner.get(), long25, 24);
    EXPECT_EQ(s->write("a", 1), 0u);
    EXPECT_EQ(s->clone().get(), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { s->read(nullptr, 1); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(nullptr, false); }), 104u);
}

// ---- The data-descriptor form ------------------------------------------------------------------

std::string le(u64 value, int bytes) {
    std::string out;
    // Lowest byte first: le(100, 4) gives 64 00 00 00 in hex.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

u32 crcOf(const std::string& data) {
    return static_cast<u32>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The descriptor of `data` in one of the four forms.
std::string descriptor(const std::string& data, bool signature, bool zip64) {
    std::string d = signature ? std::string("PK\x07\x08", 4) : std::string();
    // Both size fields hold data.size(), as nothing is compressed here. The whole is 12 bytes
    // long, or 16 with the signature; with 8-byte sizes it is 20 or 24.
    d += le(crcOf(data), 4) + le(data.size(), zip64 ? 8 : 4) + le(data.size(), zip64 ? 8 : 4);
    return d;
}

// The form's results taken a byte at a time, as its description reads: at each position, with
// the 24 bytes from there on (fewer at the end of the data), the first descriptor that records
// the count so far ends the data; a stored-data check also wants its CRC-32 and the next "PK"
// (or the end). Returns the delivered bytes and where the terminator starts (npos: none).
std::pair<std::string, size_t> byteWise(const std::string& in, bool zip64, bool stored) {
    for (size_t p = 0; p < in.size(); ++p) {
        // 24 bytes hold the longest form, the signed one with 8-byte sizes. Near the end of the
        // input the window is shorter, so each form checks available before its fields are read.
        const size_t available = std::min<size_t>(24, in.size() - p);
        const std::string w = in.substr(p, available);
        auto u32At = [&](size_t o) { return ztGetLE32(reinterpret_cast<const u8*>(w.data()) + o); };
        auto u64At = [&](size_t o) { return ztGetLE64(reinterpret_cast<const u8*>(w.data()) + o); };
        const bool sig = available >= 4 && w.compare(0, 4, "PK\x07\x08", 4) == 0;
        std::vector<std::pair<size_t, u32>> forms;  // length, CRC-32
        if (!zip64) {
            // The first size field stands at offset 4, behind the CRC-32, or at 8 with a
            // signature; the second one is not compared. If both forms match at one position, the
            // unsigned one is tried first.
            if (available >= 12 && u32At(4) == static_cast<u32>(p)) forms.push_back({12, u32At(0)});
            if (sig && available >= 16 && u32At(8) == static_cast<u32>(p))
                forms.push_back({16, u32At(4)});
        } else {
            if (available >= 20 && u64At(4) == p) forms.push_back({20, u32At(0)});
            if (sig && available >= 24 && u64At(8) == p) forms.push_back({24, u32At(4)});
            // This descriptor records sizes of zero whatever came before it, so the count cannot
            // confirm it; the header signature behind its 20 bytes does that instead.
            if (available >= 24 && w.compare(0, 20, std::string(20, '\0')) == 0 &&
                (w.compare(20, 4, "PK\x01\x02", 4) == 0 || w.compare(20, 4, "PK\x03\x04", 4) == 0))
                forms.push_back({20, 0});
        }
        for (auto [length, crc] : forms) {
            if (stored) {
                if (crc != crcOf(in.substr(0, p))) continue;
                // A descriptor that ends exactly with the window needs no "PK" behind it. That
                // happens at the end of the input, and also with the 24-byte form, which fills the
                // window, so there the CRC-32 alone decides. A single byte left over cannot be
                // "PK" and rejects the match.
                if (length != available) {
                    if (length + 2 > available) {
                        if (length + 2 <= 24) continue;
                    } else if (w.compare(length, 2, "PK") != 0) {
                        continue;
                    }
                }
            }
            return {in.substr(0, p), p};
        }
    }
    return {in, std::string::npos};
}

struct Reading {
    std::string delivered;
    bool found = false;
    std::string rest;  // what the inner stream gives afterwards
};

Reading blockWise(const std::string& in, bool zip64, bool stored, std::vector<u32> chunks,
                  u32 readSize) {
    ZtPtr<ChunkedStream> inner = ChunkedStream::create(in, std::move(chunks));
    ZtPtr<ZipDataSubStream> s = ZipDataSubStream::create(inner.get(), zip64, stored);
    Reading r;
    r.delivered = cvtest::readAll(s.get(), readSize);
    r.found = s->foundTerminator();
    EXPECT_TRUE(s->isEnded());
    EXPECT_EQ(s->getDelivered(), r.delivered.size());
    // Must come after the data has been read to its end: what is left then starts at the
    // terminator, or is empty when none was found.
    r.rest = cvtest::readAll(inner.get(), 4096);
    return r;
}

TEST(ZipDataSubStreamDescriptor, EachFormEndsTheDataAndLeavesTheStreamAtIt) {
    const auto noise = cvtest::randomBytes(6000, 5);
    const std::string data(noise.begin(), noise.end());
    for (bool zip64 : {false, true}) {
        for (bool signature : {false, true}) {
            SCOPED_TRACE(std::to_string(zip64) + std::to_string(signature));
            const std::string tail = descriptor(data, signature, zip64) + "PK\x03\x04next";
            for (bool stored : {false, true}) {
                Reading r = blockWise(data + tail, zip64, stored, {}, 1000);
                EXPECT_EQ(r.delivered, data);
                EXPECT_TRUE(r.found);
                EXPECT_EQ(r.rest, tail);
            }
        }
    }
    // The all-zero Zip64 descriptor before the next header.
    const std::string tail = std::string(20, '\0') + "PK\x01\x02rest";
    Reading r = blockWise(data + tail, true, false, {7}, 100);
    EXPECT_EQ(r.delivered, data);
    EXPECT_EQ(r.rest, tail);
}

TEST(ZipDataSubStreamDescriptor, DataThatLooksLikeADescriptorIsCutThereUnlessStored) {
    // At offset 100 a plain descriptor for 100 bytes.
    std::string data(300, 'x');
    data.replace(104, 4, le(100, 4));
    const std::string tail = descriptor(data, true, false) + "PK\x01\x02";
    // At position 100 the count is looked up at byte 104, where the planted 100 equals the number
    // of bytes before it.
    EXPECT_EQ(blockWise(data + tail, false, false, {}, 64).delivered, data.substr(0, 100));
    // The stored check finds its CRC-32 wrong and the next record missing.
    EXPECT_EQ(blockWise(data + tail, false, true, {}, 64).delivered, data);
    // Eight zero bytes at the start: a descriptor for nothing, unless stored.
    const std::string zeros(100, '\0');
    const std::string zeroTail = descriptor(zeros, true, false) + "PK\x03\x04";
    EXPECT_EQ(blockWise(zeros + zeroTail, false, false, {}, 64).delivered, "");
    // The CRC-32 of no data is 0, so the zero bytes at the start pass that check; the position is
    // rejected because no "PK" stands 12 bytes further on.
    EXPECT_EQ(blockWise(zeros + zeroTail, false, true, {}, 64).delivered, zeros);
}

TEST(ZipDataSubStreamDescriptor, BlockWiseGivesTheByteWiseResults) {
    // Random data with descriptors planted at random places (some right, some with a wrong CRC
    // or count), in every form, read with inner reads and caller reads of many sizes.
    u32 ended = 0;
    u32 early = 0;  // ended before the last planted descriptor
    for (u32 seed = 1; seed <= 60; ++seed) {
        const auto noise = cvtest::randomBytes(200 + seed * 97, seed);
        std::string in(noise.begin(), noise.end());
        const bool zip64 = seed % 2 == 0;
        const bool stored = seed % 3 == 0;
        for (u32 k = 0; k < 4; ++k) {
            // A later plant may land before an earlier one and change the data that one was
            // computed from. So the expected result is not assumed here but taken from byteWise()
            // on the finished bytes.
            const size_t at = (seed * 131 + k * 577) % in.size();
            std::string d = descriptor(in.substr(0, at), (seed + k) % 2 == 0, zip64);
            if (k == 1) d[d.size() - 1] ^= 1;      // a wrong count
            if (k == 2) d[zip64 ? 1 : 2] ^= 0x40;  // a damaged CRC or signature
            // "QQ" behind the last descriptor makes the stored check turn it down, except in the
            // 24-byte form.
            const std::string next = k == 3 ? "QQ" : "PK";
            in.replace(at, std::min(d.size() + 2, in.size() - at), d + next);
            in.resize(std::max(in.size(), at + d.size() + 2));
        }
        if (seed % 5 == 0) in += std::string(21, '\0');  // a zero run at the end
        const auto [want, end] = byteWise(in, zip64, stored);
        if (end != std::string::npos) ++ended;
        if (end != std::string::npos && end < (seed * 131 + 3 * 577) % in.size()) ++early;
        for (const std::vector<u32>& chunks :
             {std::vector<u32>{}, std::vector<u32>{1}, std::vector<u32>{23, 5, 4096}}) {
            // The caller's reads are smaller than, equal to and far larger than the 24 bytes of
            // the longest descriptor.
            for (u32 readSize : {1u, 24u, 4097u}) {
                SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(readSize));
                Reading r = blockWise(in, zip64, stored, chunks, readSize);
                EXPECT_EQ(r.delivered, want);
                EXPECT_EQ(r.found, end != std::string::npos);
                if (end != std::string::npos) {
                    EXPECT_EQ(r.rest, in.substr(end));
                }
            }
        }
    }
    // The cases cover both outcomes.
    EXPECT_GT(ended, 30u);
    // Without these bounds, a change to the generated data could leave the comparison passing on
    // inputs that rarely end at a descriptor.
    EXPECT_GT(early, 10u);
}

TEST(ZipDataSubStreamDescriptor, AStreamCutAfterItsLastDescriptorStillEndsThere) {
    const std::string data = "last entry's data";
    for (bool zip64 : {false, true}) {
        for (bool stored : {false, true}) {
            const std::string d = descriptor(data, true, zip64);
            // The descriptor ends together with the input, so the stored check has no next record
            // to look for and accepts the CRC-32 alone.
            Reading r = blockWise(data + d, zip64, stored, {}, 100);
            EXPECT_EQ(r.delivered, data);
            EXPECT_TRUE(r.found);
            EXPECT_EQ(r.rest, d);
        }
    }
    // Without any descriptor everything is delivered.
    Reading r = blockWise("no descriptor here", false, false, {3}, 5);
    EXPECT_EQ(r.delivered, "no descriptor here");
    EXPECT_FALSE(r.found);
}

}  // namespace
