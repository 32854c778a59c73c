#include "streams/zip_data_sub_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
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
    for (size_t at : {size_t(0), size_t(1), size_t(4093), size_t(4096), size_t(9999)}) {
        const std::string data = body.substr(0, at);
        const std::string rest = kSigText + "tail";
        for (const std::vector<u32>& chunks :
             {std::vector<u32>{}, std::vector<u32>{1, 2, 3}, std::vector<u32>{4095, 7}}) {
            ZtPtr<ChunkedStream> inner = ChunkedStream::create(data + rest, chunks);
            ZtPtr<ZipDataSubStream> s = ZipDataSubStream::create(inner.get(), kSig, 4);
            ASSERT_EQ(data.find(kSigText), std::string::npos);
            EXPECT_EQ(cvtest::readAll(s.get(), 333), data) << at;
            EXPECT_TRUE(s->isEnded());
            EXPECT_EQ(s->getDelivered(), at);
            EXPECT_NE(s->getStat(nullptr) & ZT_CAP_AT_END, 0u);
            EXPECT_EQ(cvtest::readAll(inner.get(), 100), rest) << at;
            char b[2];
            EXPECT_EQ(s->read(b, 2), 0u);
        }
    }
}

TEST(ZipDataSubStream, DataWithoutThePatternIsDeliveredWhole) {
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
    const unsigned char long25[25] = {};
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(nullptr, kSig, 4); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(inner.get(), nullptr, 4); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(inner.get(), kSig, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ZipDataSubStream::create(inner.get(), long25, 25); }), 104u);
    ZtPtr<ZipDataSubStream> s = ZipDataSubStream::create(inner.get(), long25, 24);
    EXPECT_EQ(s->write("a", 1), 0u);
    EXPECT_EQ(s->clone().get(), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { s->read(nullptr, 1); }), 104u);
}

}  // namespace
