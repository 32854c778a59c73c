#include <gtest/gtest.h>

#include "deflate_codec_helpers.h"

namespace {

std::vector<std::pair<std::string, Bytes>> encoderCorpus() {
    Bytes runs(70000, 'a');
    for (size_t i = 0; i < runs.size(); i += 5000) runs[i] = 'b';
    Bytes mixed = textCorpus(50000);
    auto r = cvtest::randomBytes(40000, 3);
    mixed.insert(mixed.end(), r.begin(), r.end());
    return {{"empty", {}},
            {"one", {0x42}},
            {"299", textCorpus(299)},
            {"300", textCorpus(300)},
            {"65537", textCorpus(65537)},
            {"text", textCorpus(300000)},
            {"random", toBytes(cvtest::randomBytes(150000, 7))},
            {"runs", runs},
            {"mixed", mixed}};
}

TEST(DeflateEncoder, EveryLevelDecodesWithZlibAndOurDecoder) {
    for (const auto& [name, data] : encoderCorpus()) {
        for (u32 level = 1; level <= 9; ++level) {
            Bytes packed = ourDeflate(data, level);
            Bytes back;
            ASSERT_TRUE(zlibInflate(packed, &back)) << name << " level " << level;
            EXPECT_EQ(back, data) << name << " level " << level;
            ASSERT_EQ(ourInflate(packed, &back), 0) << name;
            EXPECT_EQ(back, data) << name;
        }
    }
}

TEST(DeflateEncoder, Deflate64RoundTripsAtEveryLevel) {
    for (const auto& [name, data] : encoderCorpus()) {
        for (u32 level = 1; level <= 9; ++level) {
            Bytes packed = ourDeflate(data, level, true);
            Bytes back;
            ASSERT_EQ(ourInflate(packed, &back, true), 0) << name << " level " << level;
            EXPECT_EQ(back, data) << name << " level " << level;
        }
    }
}

TEST(DeflateEncoder, EmptyInputIsTheTwoByteFinalBlock) {
    EXPECT_EQ(ourDeflate({}, 5), (Bytes{0x03, 0x00}));
    EXPECT_EQ(ourDeflate({}, 1, true), (Bytes{0x03, 0x00}));
}

TEST(DeflateEncoder, ChunkingDoesNotChangeTheBytes) {
    Bytes data = textCorpus(250000);
    auto r = cvtest::randomBytes(30000, 9);
    data.insert(data.begin() + 100000, r.begin(), r.end());
    for (u32 level : {1u, 2u, 6u, 9u}) {
        for (bool d64 : {false, true}) {
            Bytes whole = ourDeflate(data, level, d64);
            EXPECT_EQ(ourDeflate(data, level, d64, 1000), whole) << level;
            EXPECT_EQ(ourDeflate(data, level, d64, 65535), whole) << level;
        }
    }
}

}  // namespace

namespace {

TEST(DeflateStreamEncoder, WindowSizesDoNotChangeTheBytes) {
    Bytes data = textCorpus(130000);
    auto r = cvtest::randomBytes(20000, 4);
    data.insert(data.begin() + 50000, r.begin(), r.end());
    for (u32 level : {1u, 5u, 9u}) {
        for (bool d64 : {false, true}) {
            Bytes push = ourDeflate(data, level, d64);
            EXPECT_EQ(ourDeflateRecord(data, level, d64, ZT_ALL, 65536), push) << level;
            EXPECT_EQ(ourDeflateRecord(data, level, d64, 4093, 1), push) << level;
        }
    }
    Bytes small = textCorpus(3000);
    EXPECT_EQ(ourDeflateRecord(small, 6, false, 1, 100), ourDeflate(small, 6));
    EXPECT_EQ(ourDeflateRecord({}, 6, false, 1, 1), (Bytes{0x03, 0x00}));
}

TEST(DeflateStreamEncoder, RefusesMissingRecordPartsAndAllocators) {
    ZtCodecStreamRecord r{};
    EXPECT_EQ(ztDeflateStreamInit(nullptr, 5, 1), -1);
    EXPECT_EQ(ztDeflateStreamInit(&r, 5, 1), -3);
    r.zalloc = _ZtKestrum_zalloc;
    EXPECT_EQ(ztDeflateStreamInit(&r, 5, 1), -3);
    EXPECT_EQ(ztDeflateStream(&r, ZT_CODEC_FINISH), -1);  // next_in null
    u8 b = 0;
    r.next_in = &b;
    EXPECT_EQ(ztDeflateStream(&r, ZT_CODEC_FINISH), -2);  // no state
    EXPECT_EQ(ztDeflateStreamEnd(&r), 0);
    EXPECT_EQ(ztDeflateStreamEnd(nullptr), -1);
}

}  // namespace
