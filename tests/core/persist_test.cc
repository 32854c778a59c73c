/*
 * Exercises the binary record helpers: readers that take a value from a byte pointer, a
 * length-prefixed string form built on them, and plain byte-order getters and putters. The
 * remaining byte count is passed by reference and falls by what a call consumes, so tests set it
 * again before a call that needs the full record. Errors arrive as ZtException codes, caught
 * directly or turned into a number by cvtest::errorCode, which gives 0 when nothing was thrown.
 */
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

// The length check has to come before the first access: the {data, 7, 8} case claims seven bytes
// although the array holds three, and the {data, 0, 1} case allows no access at all.
TEST(Persist, ShortOrNullRecordThrows104AndChangesNothing) {
    const u8 data[] = {1, 2, 3};
    struct Case {
        const u8* record;
        u32 left;
        int width;
    };
    for (Case c : {Case{data, 3, 4}, Case{data, 1, 2}, Case{data, 0, 1}, Case{nullptr, 8, 8},
                   Case{data, 7, 8}}) {
        // A copy, because the reader takes the count by reference; c.left stays as the value to
        // compare with after the exception.
        u32 left = c.left;
        // Only the eight-byte case passes v to a reader, so the later check for 99 bears on that
        // width alone.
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
            // ADD_FAILURE records the failure and lets the loop go on to the next case.
            ADD_FAILURE() << "no exception for width " << c.width;
        } catch (const ZtException& e) {
            EXPECT_EQ(e.code, 104u);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(v, 99u);
    }
}

// The last argument selects the order: true takes the first byte as the lowest, so 01 02 03 04
// gives 0x04030201, and false gives 0x01020304.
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
    // The last read left 4 of the 8 bytes, too few for a 64-bit value; without this reset the call
    // would throw 104.
    left = 8;
    ztLoadVerifyUINT64(data, left, v64, true);
    EXPECT_EQ(v64, 0x0807060504030201ull);
    u16 v16;
    left = 8;
    ztLoadVerifyUINT16(data, left, v16, false);
    EXPECT_EQ(v16, 0x0102);
}

TEST(Persist, StringLayoutAndRoundTrip) {
    // The 0xEE fill shows that the zero high bytes of the record were really written and were not
    // there before.
    std::vector<u8> out(16, 0xEE);
    u32 left = 16;
    u8* end = ztSaveString(out.data(), left, ZtString(L"abc"));
    EXPECT_EQ(end - out.data(), 8);
    // The length field counts bytes, not characters: three units of two bytes give 6, stored low
    // byte first. No terminator follows, so the record is 2 + 6 = 8 bytes.
    const std::vector<u8> expected = {6, 0, 'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 8), expected);
    EXPECT_EQ(ztPersistStringSize(ZtString(L"abc")), 8u);

    u32 readLeft = 8;
    ZtString back;
    ztLoadVerifyString(out.data(), readLeft, back);
    EXPECT_EQ(back, L"abc");
    EXPECT_EQ(readLeft, 0u);

    ZtString empty;
    // An empty text is the length field alone, so two bytes are enough. The variable back still
    // holds "abc", which the load has to replace.
    left = 2;
    ztSaveString(out.data(), left, empty);
    readLeft = 2;
    ztLoadVerifyString(out.data(), readLeft, back);
    EXPECT_TRUE(back.isEmpty());
}

// Characters above U+FFFF travel as UTF-16 surrogate pairs; units that form no pair (older
// records, and the U+DC80..U+DCFF stand-ins of file-name bytes that are not UTF-8) read back one
// character each, as they always did.
TEST(Persist, StringCarriesCharactersAboveFFFFAsSurrogatePairs) {
    struct Case {
        std::wstring text;
        std::string recordHex;  // length field and units
        std::wstring readBack;
    };
    // For U+1F600, subtracting 0x10000 leaves 0xF600; its upper bits 0x3D give the unit D83D and
    // its low ten bits 0x200 give DE00, stored as 3d d8 00 de. A value above U+10FFFF has no pair
    // and is written as '?'.
    const Case cases[] = {
        {L"a\U0001F600b", "0800 6100 3dd8 00de 6200", L"a\U0001F600b"},
        {L"\U00010000\U0010FFFF", "0800 00d8 00dc ffdb ffdf", L"\U00010000\U0010FFFF"},
        {L"x\xDC80y", "0600 7800 80dc 7900", L"x\xDC80y"},
        {std::wstring(1, wchar_t(0x110000)), "0200 3f00", L"?"},
        {L"\xFFFF", "0200 ffff", L"\xFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordHex);
        ZtString text(c.text.c_str());
        std::vector<u8> expected = cvtest::fromHex(c.recordHex);
        EXPECT_EQ(ztPersistStringSize(text), expected.size());
        std::vector<u8> out(expected.size());
        // The buffer is exactly as large as the expected record, so a count of 0 after saving
        // shows that the computed size and the written size agree.
        u32 left = static_cast<u32>(out.size());
        ztSaveString(out.data(), left, text);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(cvtest::toHex(out), cvtest::toHex(expected));
        u32 readLeft = static_cast<u32>(out.size());
        ZtString back;
        ztLoadVerifyString(out.data(), readLeft, back);
        EXPECT_EQ(back.toWString(), c.readBack);
    }
}

TEST(Persist, UnpairedSurrogateUnitsReadAsTheyStand) {
    struct Case {
        std::string recordHex;
        std::wstring text;
    };
    // In the fourth row the first D800 stands alone because another high unit follows, and that
    // second one must still be free to pair with DC00. The split literal in the first row keeps
    // the letter A from being read as a further hex digit of the escape.
    const Case cases[] = {
        {"0400 00d8 4100",
         L"\xD800"
         L"A"},                               // high surrogate, then no low one
        {"0200 00d8", L"\xD800"},             // high surrogate at the end
        {"0400 00dc 00d8", L"\xDC00\xD800"},  // low before high is no pair
        {"0600 00d8 00d8 00dc", L"\xD800\U00010000"},
        {"0300 4100 42", L"A"},         // an odd length: the last byte is no unit
        {"0600 4100 0000 4200", L"A"},  // a 0 unit ends the text; the bytes are consumed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordHex);
        std::vector<u8> record = cvtest::fromHex(c.recordHex);
        u32 left = static_cast<u32>(record.size());
        ZtString back;
        ztLoadVerifyString(record.data(), left, back);
        EXPECT_EQ(back.toWString(), c.text);
        // The length field decides how much is consumed, not the decoded text: the row with a 0
        // unit yields one character but uses up all 8 bytes.
        EXPECT_EQ(left, 0u);
    }
}

// The 16-bit length field sets the limit: 0x7FFF units take 0xFFFE bytes and fit, while 0x8000
// units take 0x10000 bytes and do not.
TEST(Persist, StringOfMoreThan7FFFUnitsIsRefused) {
    std::wstring pairs(0x4000, L'\U0001F600');  // 0x8000 units
    ZtString text(pairs.c_str());
    // The size function does not apply the limit; it reports the full 65538 bytes, and only saving
    // refuses the text.
    EXPECT_EQ(ztPersistStringSize(text), 2u + 0x10000u);
    std::vector<u8> out(ztPersistStringSize(text));
    u32 left = static_cast<u32>(out.size());
    EXPECT_EQ(cvtest::errorCode([&] { ztSaveString(out.data(), left, text); }), 104u);
    // Dropping one pair removes two units and the letter adds one: 0x8000 - 2 + 1 = 0x7FFF.
    pairs.pop_back();
    pairs += L"z";  // 0x7FFF units fit
    text = ZtString(pairs.c_str());
    left = static_cast<u32>(out.size());
    ztSaveString(out.data(), left, text);
    // The buffer still has its first size, two bytes more than this record, so the reader has to
    // stop where the length field says.
    u32 readLeft = static_cast<u32>(out.size());
    ZtString back;
    ztLoadVerifyString(out.data(), readLeft, back);
    EXPECT_EQ(back, text);
}

TEST(Persist, StringLengthBeyondRecordThrows104) {
    // The length must be compared with what remains after the field itself, 8 - 2 = 6; a
    // comparison with the whole count of 8 would let it pass.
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

// Code 102 stands for a null buffer or a zero count, 104 for a count below the need. A zero count
// is also below 4 yet gives 102, so that test comes first; a count equal to the need passes.
TEST(Persist, SaveAndLoadPreconditions) {
    u8 buf[4];
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(nullptr, 10, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(buf, 0, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(buf, 3, 4); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckSave(buf, 4, 4); }), 0u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckLoad(nullptr, 4); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztPersistCheckLoad(buf, 0); }), 102u);
}

// Every byte lands in its own place in both orders (high bytes set, so no sign or width slip
// passes).
TEST(Persist, ByteOrderReadersAndWriters) {
    const u8 data[] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8};
    EXPECT_EQ(ztGetLE16(data), 0x9281u);
    EXPECT_EQ(ztGetLE32(data), 0xB4A39281u);
    EXPECT_EQ(ztGetLE64(data), 0xF8E7D6C5B4A39281ull);
    EXPECT_EQ(ztGetBE16(data), 0x8192u);
    EXPECT_EQ(ztGetBE32(data), 0x8192A3B4u);
    EXPECT_EQ(ztGetBE64(data), 0x8192A3B4C5D6E7F8ull);
    u8 out[8] = {};
    ztPutLE64(out, 0xF8E7D6C5B4A39281ull);
    EXPECT_EQ(std::vector<u8>(out, out + 8), std::vector<u8>(data, data + 8));
    ztPutBE32(out, 0x8192A3B4u);
    ztPutBE16(out + 4, 0xC5D6u);
    EXPECT_EQ(std::vector<u8>(out, out + 6), std::vector<u8>(data, data + 6));
}

}  // namespace
