#include <gtest/gtest.h>

#include <vector>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "support/test_support.h"

namespace {

TEST(Persist, ByteReaderTakesLastByte) {
    const u8 data[] = {0x2A};
    u32 left = 1;
    u8 v = 0;
    const u8* next = ztLoadVerifyBYTE(data, left, v);
    EXPECT_EQ(v, 0x2A);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(next, data + 1);
}

TEST(Persist, ShortOrNullRecordThrows104AndChangesNothing) {
    const u8 data[] = {1, 2, 3};
    struct Case {
        const u8* record;
        u32 left;
        int width;
    };
    for (Case c : {Case{data, 3, 4}, Case{data, 1, 2}, Case{data, 0, 1}, Case{nullptr, 8, 8},
                   Case{data, 7, 8}}) {
        u32 left = c.left;
        u64 v = 99;
        try {
            switch (c.width) {
                case 1: {
                    u8 x;
                    ztLoadVerifyBYTE(c.record, left, x);
                    break;
                }
                case 2: {
                    u16 x;
                    ztLoadVerifyUINT16(c.record, left, x);
                    break;
                }
                case 4: {
                    u32 x;
                    ztLoadVerifyUINT32(c.record, left, x);
                    break;
                }
                case 8: ztLoadVerifyUINT64(c.record, left, v); break;
            }
            ADD_FAILURE() << "no exception for width " << c.width;
        } catch (const ZtException& e) {
            EXPECT_EQ(e.code, 104u);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(v, 99u);
    }
}

TEST(Persist, ByteOrders) {
    const u8 data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    u32 left = 8;
    u32 le, be;
    ztLoadVerifyUINT32(data, left, le, true);
    left = 8;
    ztLoadVerifyUINT32(data, left, be, false);
    EXPECT_EQ(le, 0x04030201u);
    EXPECT_EQ(be, 0x01020304u);
    u64 v64;
    left = 8;
    ztLoadVerifyUINT64(data, left, v64, true);
    EXPECT_EQ(v64, 0x0807060504030201ull);
    u16 v16;
    left = 8;
    ztLoadVerifyUINT16(data, left, v16, false);
    EXPECT_EQ(v16, 0x0102);
}

TEST(Persist, StringLayoutAndRoundTrip) {
    std::vector<u8> out(16, 0xEE);
    u32 left = 16;
    u8* end = ztSaveString(out.data(), left, ZtString(L"abc"));
    EXPECT_EQ(end - out.data(), 8);
    const std::vector<u8> expected = {6, 0, 'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 8), expected);
    EXPECT_EQ(ztPersistStringSize(ZtString(L"abc")), 8u);

    u32 readLeft = 8;
    ZtString back;
    ztLoadVerifyString(out.data(), readLeft, back);
    EXPECT_EQ(back, L"abc");
    EXPECT_EQ(readLeft, 0u);

    ZtString empty;
    left = 2;
    ztSaveString(out.data(), left, empty);
    readLeft = 2;
    ztLoadVerifyString(out.data(), readLeft, back);
    EXPECT_TRUE(back.isEmpty());
}

TEST(Persist, StringLengthBeyondRecordThrows104) {
    const u8 data[] = {8, 0, 'a', 0, 'b', 0, 'c', 0};
    u32 left = 8;  // the length says 8, but only 6 bytes follow
    ZtString s;
    try {
        ztLoadVerifyString(data, left, s);
        FAIL();
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, 104u);
    }
}

TEST(Persist, SaveAndLoadPreconditions) {
    u8 buf[4];
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(nullptr, 10, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(buf, 0, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(buf, 3, 4); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(buf, 4, 4); }), 0u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckLoad(nullptr, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckLoad(buf, 0); }), 102u);
}

}  // namespace
