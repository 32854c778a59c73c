/*
 * Checks the integer-to-text converters, narrow and wide, against one table. Building a row
 * already runs both forms through Conv, and the loop then compares the results. The expected text
 * is stored once as narrow characters and widened for the second comparison.
 */
#include "core/int_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Binds one integer type to its narrow and wide converters. Both helpers check that the converter
// returns the buffer it was given, then copy the text into a string before that local buffer goes
// away.
template <typename Value, char* (*A)(Value, char*, int), wchar_t* (*W)(Value, wchar_t*, int)>
struct Conv {
    static std::string a(Value v, int base) {
        // The longest text is 64 binary digits plus the terminator, 65 characters, so 80 is
        // enough.
        char buf[80];
        EXPECT_EQ(A(v, buf, base), buf);
        return buf;
    }
    static std::wstring w(Value v, int base) {
        wchar_t buf[80];
        EXPECT_EQ(W(v, buf, base), buf);
        return buf;
    }
};

using I32 = Conv<i32, zt_i32toa, zt_i32tow>;
using I64 = Conv<i64, zt_i64toa, zt_i64tow>;
using U32 = Conv<u32, zt_ui32toa, zt_ui32tow>;
using U64 = Conv<u64, zt_ui64toa, zt_ui64tow>;

TEST(IntText, Table) {
    struct Row {
        std::string narrow;
        std::wstring wide;
        std::string expected;
    };
    // The minimum values matter because they have no positive counterpart of the same width, so
    // plain negation would overflow. For "zz", 1295 = 35 * 36 + 35, the largest two-digit number
    // in base 36.
    const Row rows[] = {
        {I32::a(-255, 10), I32::w(-255, 10), "-255"},
        {U32::a(255, 16), U32::w(255, 16), "ff"},
        {U64::a(0, 10), U64::w(0, 10), "0"},
        {I32::a(0, 2), I32::w(0, 2), "0"},
        {I32::a(std::numeric_limits<i32>::min(), 10), I32::w(std::numeric_limits<i32>::min(), 10),
         "-2147483648"},
        {I64::a(std::numeric_limits<i64>::min(), 10), I64::w(std::numeric_limits<i64>::min(), 10),
         "-9223372036854775808"},
        {I64::a(std::numeric_limits<i64>::max(), 36), I64::w(std::numeric_limits<i64>::max(), 36),
         "1y2p0ij32e8e7"},
        {U64::a(~u64(0), 2), U64::w(~u64(0), 2), std::string(64, '1')},
        {U64::a(~u64(0), 10), U64::w(~u64(0), 10), "18446744073709551615"},
        {U32::a(~u32(0), 8), U32::w(~u32(0), 8), "37777777777"},
        {U32::a(1295, 36), U32::w(1295, 36), "zz"},
        // Negative values in other bases: the two's-complement pattern of the value's width.
        {I32::a(-1, 16), I32::w(-1, 16), "ffffffff"},
        {I64::a(-2, 16), I64::w(-2, 16), "fffffffffffffffe"},
        // Bases the digits cannot express give the empty text.
        {I32::a(5, 1), I32::w(5, 1), ""},
        {U64::a(5, 37), U64::w(5, 37), ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.narrow, r.expected);
        // Widening character by character works because the expected texts are plain ASCII.
        EXPECT_EQ(r.wide, std::wstring(r.expected.begin(), r.expected.end()));
    }
}

TEST(IntText, NullOutputWritesNothing) {
    EXPECT_EQ(zt_i32toa(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_i64toa(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_ui32toa(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_ui64toa(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_i32tow(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_i64tow(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_ui32tow(1, nullptr, 10), nullptr);
    EXPECT_EQ(zt_ui64tow(1, nullptr, 10), nullptr);
}

}  // namespace
