/*
 * Pins down how values are turned into attribute text and back: name/code tables, unsigned
 * numbers, UTF-8 and UTC dates. Most tests push a local table of cases through one function, after
 * presetting the output with a marker value, so a failed call is also shown to leave its output
 * alone. What the number and date writers produce is fed back to the matching readers, so both
 * directions must agree on prefixes, field order and time zone. Refused arguments surface as a
 * ZtException with code 104.
 */
#include "core/xml_attribute_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

// The entry with the null name ends the table. "Alias" repeats code 8 after "Deflate", so a lookup
// by code has two candidates and depends on table order.
const NAME_CODE kMethods[] = {{"Stored", 0},    {"Deflate", 8}, {"BZip2", 12},
                              {"Deflate64", 9}, {"Alias", 8},   {nullptr, 0}};

TEST(XmlAttributeText, FindsCodesByNameIgnoringCase) {
    struct Case {
        const char* name;
        bool found;
        u32 code;
    } cases[] = {{"deflate", true, 8}, {"DEFLATE64", true, 9}, {"Stored", true, 0},
                 {"Deflat", false, 0}, {"", false, 0},         {"bzip2 ", false, 0}};
    for (const Case& c : cases) {
        // 77 is no code in the table, so an output of 77 after a failed lookup proves that nothing
        // was written. The failing names show that the whole name must match: "Deflat" is too
        // short and "bzip2 " has a trailing blank.
        u32 code = 77;
        EXPECT_EQ(ztFindCodeByName(kMethods, c.name, &code), c.found) << c.name;
        EXPECT_EQ(code, c.found ? c.code : 77u) << c.name;
    }
}

TEST(XmlAttributeText, FindsTheFirstNameOfACode) {
    const char* name = nullptr;
    EXPECT_TRUE(ztFindNameByCode(kMethods, 8, &name));
    EXPECT_STREQ(name, "Deflate");
    name = "unchanged";
    EXPECT_FALSE(ztFindNameByCode(kMethods, 99, &name));
    EXPECT_STREQ(name, "unchanged");
}

// One argument is null per call while the others are valid, so a dropped check shows up in its own
// line.
TEST(XmlAttributeText, CodeTablesRefuseNullArguments) {
    u32 code;
    const char* name;
    EXPECT_EQ(cvtest::errorCode([&] { ztFindCodeByName(nullptr, "x", &code); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztFindCodeByName(kMethods, nullptr, &code); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztFindCodeByName(kMethods, "x", nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztFindNameByCode(nullptr, 1, &name); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztFindNameByCode(kMethods, 1, nullptr); }), 104u);
}

// The prefix picks the base: "017" is octal, 1*8+7 = 15, and "0x" or a bare "x" means hexadecimal.
// Digits are not held to that base: "08" gives 8, "0a" gives 10 and "ff", read as decimal, gives
// 15*10+15 = 165. Reading stops at the first other character, so "12z" is 12 and "0X10" is 0,
// because the capital X ends it.
TEST(XmlAttributeText, ReadsNumbersInThreeBases) {
    struct Case {
        const char* text;
        bool ok;
        u64 value;
    } cases[] = {
        {"017", true, 15},
        {"0x1F", true, 31},
        {"12", true, 12},
        {"0", true, 0},
        {"12z", true, 12},
        {"", false, 0},
        {"z", false, 0},
        {"   ", false, 0},
        {" \t\n42", true, 42},
        {"0x", true, 0},
        {"x10", true, 16},
        {"0X10", true, 0},
        {"-1", false, 0},
        {"08", true, 8},
        {"0a", true, 10},
        {"ff", true, 165},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", true, 0},  // wraps
        {"0xFFFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFFull * 16 + 15},
    };
    for (const Case& c : cases) {
        // Text without a leading digit or prefix, such as "z" or "-1", fails and must keep this
        // 1234.
        u64 value = 1234;
        EXPECT_EQ(ztReadUINT64(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 1234u) << c.text;
    }
    u32 v32 = 5;
    // The narrower readers keep the low bits instead of failing: the nine hex digits lose their
    // top one here, and 70000 becomes 70000-65536 = 4464 in 16 bits.
    EXPECT_TRUE(ztReadUINT32("0x123456789", v32));
    EXPECT_EQ(v32, 0x23456789u);
    EXPECT_FALSE(ztReadUINT32("", v32));
    EXPECT_EQ(v32, 0x23456789u);
    u16 v16 = 5;
    EXPECT_TRUE(ztReadUINT16("70000", v16));
    EXPECT_EQ(v16, u16(70000));
}

// A base other than 8 or 16 gives plain decimal, so base 2 writes 8 as "8". Octal zero is "00":
// the prefix and one digit.
TEST(XmlAttributeText, WritesNumbersInThreeBases) {
    struct Case {
        u64 value;
        i32 base;
        const char* text;
    } cases[] = {
        {8, 8, "010"},
        {8, 16, "0x8"},
        {8, 10, "8"},
        {8, 2, "8"},
        {0, 8, "00"},
        {0, 16, "0x0"},
        {0xFFFFFFFFFFFFFFFFull, 8, "01777777777777777777777"},
        {0xFFFFFFFFFFFFFFFFull, 16, "0xffffffffffffffff"},
        {0xFFFFFFFFFFFFFFFFull, 10, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        // The longest result is the largest value in octal: prefix 0, then 22 digits, then the
        // terminator, exactly 24 bytes.
        char out[24];
        EXPECT_EQ(ztWriteUINT64(out, c.value, c.base), i32(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
        u64 back = 0;
        // The reader is not told the base; the written prefix alone has to carry it.
        EXPECT_TRUE(ztReadUINT64(out, back));
        EXPECT_EQ(back, c.value);
        // The 32-bit writer must give the same text, but can be asked only where the value fits.
        if (c.value <= 0xFFFFFFFFu) {
            EXPECT_EQ(ztWriteUINT32(out, u32(c.value), c.base), i32(std::strlen(c.text)));
            EXPECT_STREQ(out, c.text);
        }
    }
    char out[24];
    EXPECT_EQ(ztWriteUINT16(out, 0xFFFF, 16), 6);
    EXPECT_STREQ(out, "0xffff");
}

TEST(XmlAttributeText, DecodesAndEncodesUtf8) {
    ZtString text(L"old");
    // Decoding replaces the former content instead of appending to it, and null input empties the
    // string.
    ztDecodeUTF8(text, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
    EXPECT_EQ(text, L"gr\u00FC\u00DF \u20AC");
    ztDecodeUTF8(text, nullptr);
    EXPECT_TRUE(text.isEmpty());

    ZtBuffer bytes;
    ztEncodeUTF8(bytes, L"\u20AC1");
    ASSERT_GE(bytes.getLength(), 4u);
    // This comparison runs to the first zero byte, so the encoder has to put a terminator after
    // the four bytes of text.
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData())),
              "\xE2\x82\xAC"
              "1");

    // Empty text keeps the buffer's length and zeroes its bytes.
    bytes.assign("abcde", 5);
    ztEncodeUTF8(bytes, L"");
    EXPECT_EQ(bytes.getLength(), 5u);
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(bytes.bytes()[i], 0) << i;
    bytes.assign("abcde", 5);
    ztEncodeUTF8(bytes, nullptr);
    EXPECT_EQ(bytes.getLength(), 5u);
    EXPECT_EQ(bytes.bytes()[0], 0);
}

TEST(XmlAttributeText, WritesDatesAsUtcFields) {
    struct Case {
        i64 seconds;
        const char* text;
    } cases[] = {{0, "1970-01-01 00:00:00"},
                 {951782400, "2000-02-29 00:00:00"},
                 {2147483647, "2038-01-19 03:14:07"},
                 {253402300799, "9999-12-31 23:59:59"},
                 {-2208988800, "1900-01-01 00:00:00"}};
    for (const Case& c : cases) {
        // 19 characters and the terminator fill the buffer exactly.
        char out[20];
        EXPECT_EQ(ztWriteDate(out, ZtDate::fromSeconds(c.seconds)), 19) << c.text;
        EXPECT_STREQ(out, c.text);
    }
    char out[20];
    EXPECT_EQ(cvtest::errorCode([] { ztWriteDate(nullptr, ZtDate()); }), 104u);
    // Beyond four-digit years the fixed-width form would not fit.
    EXPECT_EQ(cvtest::errorCode([&] { ztWriteDate(out, ZtDate::fromSeconds(253402300800)); }),
              104u);
}

TEST(XmlAttributeDate, ReadsTheWrittenFormInEveryTimeZone) {
    for (const char* zone :
         {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati", "EST5EDT"}) {
        // The text holds UTC fields, so the local zone, including its summer time, must not shift
        // the result.
        cvtest::ScopedTimeZone tz(zone);
        // The expected result is 0, so the start value must differ from it to show that the date
        // was really set.
        ZtDate date = ZtDate::fromSeconds(99);
        EXPECT_TRUE(ztReadDate("1970-01-01 00:00:00", date)) << zone;
        EXPECT_EQ(date.getStdTime64(), 0) << zone;
        for (i64 seconds : {i64(0), i64(951782400), i64(1710000000), i64(4102444800)}) {
            char text[20];
            ztWriteDate(text, ZtDate::fromSeconds(seconds));
            ZtDate back;
            ASSERT_TRUE(ztReadDate(text, back)) << text;
            EXPECT_EQ(back.getStdTime64(), seconds) << zone << " " << text;
        }
    }
}

// Month, day and year are range-checked before the calendar is applied: day 32 fails, but February
// 30 passes and rolls over to March 1st. 65536 hours must fail too; cut to 16 bits it would turn
// into 0 and look valid. The common result 951827445 is 951782400 for the day plus 45045 for
// 12:30:45.
TEST(XmlAttributeDate, ReadsLikeScanf) {
    struct Case {
        const char* text;
        bool ok;
        i64 seconds;
    } cases[] = {
        {"2000-02-29 12:30:45", true, 951827445},
        {" 2000-2-29   12:30:45 trailing", true, 951827445},
        {"2000-02-29\t12 : 30 : 45", false, 0},      // ':' follows the number directly
        {"2000-02-29 12: 30: 45", true, 951827445},  // a number may start after white space
        {"2000-02-29 12:30:+45", true, 951827445},
        {"2000-02-30 00:00:00", true, 951868800},  // normalised by the calendar: March 1st
        {"2000-01-01 24:00:00", true, 946771200},  // so is the time of day
        {"2000-01-01 00:00", false, 0},
        {"2000/01/01 00:00:00", false, 0},
        {"", false, 0},
        {"2000-13-01 00:00:00", false, 0},
        {"2000-00-01 00:00:00", false, 0},
        {"2000-01-00 00:00:00", false, 0},
        {"2000-01-32 00:00:00", false, 0},
        {"1899-12-31 23:59:59", false, 0},
        {"2000-01-01 99999999999:00:00", false, 0},
        {"2000-01-01 65536:00:00", false, 0},
    };
    for (const Case& c : cases) {
        // A rejected text must leave these 7 seconds in place.
        ZtDate date = ZtDate::fromSeconds(7);
        EXPECT_EQ(ztReadDate(c.text, date), c.ok) << c.text;
        EXPECT_EQ(date.getStdTime64(), c.ok ? c.seconds : 7) << c.text;
    }
}

TEST(XmlAttributeDate, NullTextThrows104) {
    ZtDate date;
    try {
        // Reaching the next statement means that nothing was thrown, which has to count as a
        // failure.
        ztReadDate(nullptr, date);
        FAIL();
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, 104u);
    }
}

}  // namespace
