/*
 * Checks the record that holds a compression method with its level and options: its defaults, how
 * the setters adjust values, the per-method table and the six-byte saved form. Setting a method
 * brings level and options to values that method accepts. Saving writes them as compact codes, and
 * loading must give back an equal record. The round trip is tried for each 8-bit method number
 * against lists of boundary levels and options.
 */
#include "core/compress_method.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

TEST(CompressMethod, DefaultRecordIsDeflateFive) {
    ZtCompressMethod m;
    EXPECT_EQ(m.getMethodID(), ZT_COMPRESS_DEFLATE);
    EXPECT_EQ(m.getLevel(), 5);
    EXPECT_EQ(m.getOptions(), 0);
    EXPECT_STREQ(m.getName(), L"Deflate");
    EXPECT_EQ(m.getVersion(), 20);
    EXPECT_EQ(m, ZtCompressMethod(ZT_COMPRESS_DEFLATE));
}

TEST(CompressMethod, SetMethodEdgeList) {
    struct Case {
        u32 id;
        u16 level;
        u16 options;
        u16 wantLevel;
        u16 wantOptions;
    };
    // Level 0 selects the default where a method has one: 5 for Deflate, 9 for BZip2, 16 for PPMd.
    // Implode turns 3000 into 4096, Deflate64 cuts 12 to 9, and PPMd moves 1 and 40 to 2 and 16.
    // Methods 14 and 97 keep the low byte: 300 - 256 = 44, and 513 - 512 = 1. PPMd options of 300
    // become 256, while 255 stays.
    const Case cases[] = {
        {10, 2048, 1, 2048, 1},    {10, 3000, 0, 4096, 0}, {6, 0, 0, 4096, 0},
        {6, 1024, 0, 1024, 0},     {8, 0, 0, 5, 0},        {8, 7, 0, 7, 0},
        {9, 12, 0, 9, 0},          {12, 0, 0, 9, 0},       {12, 3, 0, 3, 0},
        {98, 1, 300, 2, 256},      {98, 40, 255, 16, 255}, {98, 0, 256, 16, 256},
        {98, 6, 0, 6, 0},          {14, 300, 0, 44, 0},    {0, 9, 3, 0, 3},
        {97, 513, 0x1FF, 1, 0xFF}, {0x10000, 5, 0, 5, 0},  // Unix compress keeps only its low 8
                                                           // bits: method 0 (Store)
    };
    for (const Case& c : cases) {
        ZtCompressMethod m;
        m.setMethod(ZT_COMPRESS_METHOD(c.id), c.level, c.options);
        EXPECT_EQ(m.getMethodID(), c.id & 0xFF) << c.id;
        // The 0x10000 row ends up as Store, which has no level, so 0 is expected there and not the
        // 5 in its wantLevel column.
        EXPECT_EQ(m.getLevel(), c.id == 0x10000 ? 0 : c.wantLevel) << c.id << " " << c.level;
        EXPECT_EQ(m.getOptions(), c.wantOptions) << c.id << " " << c.options;
    }
}

TEST(CompressMethod, SetMethodIdKeepsTheCode) {
    ZtCompressMethod m;
    m.setMethodID(ZT_COMPRESS_IMPLODE);
    // Changing only the id keeps the stored code 5 from the default Deflate record. Implode reads
    // that code as KiB: 5 * 1024 = 5120.
    EXPECT_EQ(m.getLevel(), 5120);
    ZtCompressMethod p(ZT_COMPRESS_PPMD);
    p.setOptions(256);
    EXPECT_EQ(p.getLevel(), 16);
    EXPECT_EQ(p.getOptions(), 0x100);
    // A small option value replaces the 256 flag and must leave the order at 16, although the
    // saved form packs flag and order into one byte.
    p.setOptions(7);
    EXPECT_EQ(p.getOptions(), 7);
    EXPECT_EQ(p.getLevel(), 16);
}

TEST(CompressMethod, TableQueries) {
    struct Row {
        u32 id;
        const wchar_t* name;
        u16 version;
        u32 caps;
        u16 defaultLevel;
    };
    // The static queries look at the whole id, so 0x108 is unknown and is not taken for Deflate,
    // whose number is its low byte 8.
    const Row rows[] = {
        {0, L"Store", 10, 0, 0},
        {1, L"Shrunk", 0, 0, 0},
        {2, L"Reduce", 0, 0, 0},
        {5, L"Reduce", 0, 0, 0},
        {6, L"Implode", 10, 2, 4096},
        {7, L"Tokenize", 0, 0, 0},
        {8, L"Deflate", 20, 0xF, 5},
        {9, L"Deflate64", 21, 0xF, 5},
        {10, L"Norl Implode", 25, 0xF, 4096},
        {11, L"Unknown", 0, 0, 0},
        {12, L"BZip2", 46, 0xF, 9},
        {14, L"LZMA", 63, 3, 0},
        {16, L"IBMCMPSC", 64, 0, 0},
        {97, L"WavPack", 63, 0, 0},
        {98, L"PPMd", 63, 3, 16},
        {255, L"Unknown", 0, 0, 0},
        {0x10000, L"Unknown", 0, 0, 0},
        {0x108, L"Unknown", 0, 0, 0},
    };
    for (const Row& r : rows) {
        const auto id = ZT_COMPRESS_METHOD(r.id);
        EXPECT_STREQ(ZtCompressMethod::getName(id), r.name) << r.id;
        EXPECT_EQ(ZtCompressMethod::getVersion(id), r.version) << r.id;
        EXPECT_EQ(ZtCompressMethod::getCapabilities(id), r.caps) << r.id;
        // Wider ids are left out because a record keeps only the low 8 bits: 0x108 would turn into
        // method 8 and no longer fit its row.
        if (r.id <= 0xFF) {
            ZtCompressMethod m(id);
            EXPECT_EQ(m.getLevel(), r.defaultLevel) << r.id;
            EXPECT_EQ(m.getOptions(), 0);
            EXPECT_STREQ(m.getName(), r.name);
        }
    }
}

TEST(CompressMethod, SaveAndLoadEdgeList) {
    ZtCompressMethod m;
    u8 out[8] = {};
    EXPECT_EQ(m.sizeMax(0), 6u);
    // A size that is too small gives 104, while a null pointer or a size of zero gives 102, as if
    // no buffer had been passed.
    EXPECT_EQ(cvtest::errorCode([&] { m.save(out, 5, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { m.save(nullptr, 6, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { m.save(out, 0, 0); }), 102u);
    EXPECT_EQ(m.save(out, sizeof(out), 0), 6u);
    // The record is three 16-bit fields, low byte first: method 8, level 5, options 0.
    EXPECT_EQ(std::vector<u8>(out, out + 6), (std::vector<u8>{8, 0, 5, 0, 0, 0}));

    // Starting from LZMA makes a load that fails halfway visible, because the bytes below name
    // Deflate.
    ZtCompressMethod loaded(ZT_COMPRESS_LZMA);
    const u8 four[4] = {8, 0, 5, 0};
    EXPECT_EQ(cvtest::errorCode([&] { loaded.load(four, 4, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { loaded.load(nullptr, 6, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { loaded.load(four, 0, 0); }), 102u);
    EXPECT_EQ(loaded, ZtCompressMethod(ZT_COMPRESS_LZMA));  // unchanged by failures
    const u8 zeroLevel[6] = {8, 0, 0, 0, 0, 0};
    EXPECT_EQ(loaded.load(zeroLevel, 6, 0), 6u);
    EXPECT_EQ(loaded.getMethodID(), ZT_COMPRESS_DEFLATE);
    EXPECT_EQ(loaded.getLevel(), 5);

    // The record holds codes: KiB for Implode, the order plus the option flag for PPMd.
    ZtCompressMethod implode;
    implode.setMethod(ZT_COMPRESS_NORL_IMPLODE, 2048, 0);
    implode.save(out, 6, 0);
    // 2048 bytes are stored as 2048 / 1024 = 2.
    EXPECT_EQ(std::vector<u8>(out, out + 6), (std::vector<u8>{10, 0, 2, 0, 0, 0}));
    ZtCompressMethod ppmd;
    ppmd.setMethod(ZT_COMPRESS_PPMD, 6, 256);
    ppmd.save(out, 6, 0);
    // The order 6 and the 256 option, stored as bit 0x80, share the level field: 0x06 | 0x80 =
    // 0x86. The options field stays zero.
    EXPECT_EQ(std::vector<u8>(out, out + 6), (std::vector<u8>{98, 0, 0x86, 0, 0, 0}));
}

TEST(CompressMethod, RoundTripsForEveryMethod) {
    const u16 levels[] = {0, 1, 2, 5, 9, 10, 16, 17, 255, 256, 1024, 2048, 3000, 4096, 65535};
    const u16 options[] = {0, 1, 0x7F, 0xFF, 0x100, 0x1FF};
    int checked = 0;
    for (u32 id = 0; id <= 0xFF; ++id) {
        for (u16 level : levels) {
            for (u16 option : options) {
                ZtCompressMethod m;
                m.setMethod(ZT_COMPRESS_METHOD(id), level, option);
                u8 record[6];
                ASSERT_EQ(m.save(record, sizeof(record), 0), 6u);
                // Store is a different starting point from m's default, so equality has to come
                // from the loaded bytes.
                ZtCompressMethod back(ZT_COMPRESS_STORE);
                ASSERT_EQ(back.load(record, sizeof(record), 0), 6u);
                // The comparison is with the adjusted values in m, not with the raw level and
                // option from the lists.
                EXPECT_EQ(back, m)
                    << "method " << id << " level " << level << " options " << option;
                EXPECT_EQ(back.getLevel(), m.getLevel());
                EXPECT_EQ(back.getOptions(), m.getOptions());
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 256 * 15 * 6);
}

TEST(CompressMethod, LoadTakesLevelsInBytesFromOtherWriters) {
    // A record whose level is in bytes (not the code save writes) is read by the setters' rules.
    const u8 bytesLevel[6] = {6, 0, 0x00, 0x08, 0, 0};  // 2048
    ZtCompressMethod m;
    m.load(bytesLevel, 6, 0);
    EXPECT_EQ(m.getLevel(), 2048);
    // save would write this same state as level 0x84 with zero options; load has to accept both
    // forms.
    const u8 ppmdWide[6] = {98, 0, 4, 0, 0x00, 0x01};  // options 256 as a plain value
    m.load(ppmdWide, 6, 0);
    EXPECT_EQ(m.getLevel(), 4);
    EXPECT_EQ(m.getOptions(), 0x100);
}

}  // namespace
