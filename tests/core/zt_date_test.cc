/*
 * Checks ZtDate and ZtDateSpan against fixed numbers and against independent readers: the C
 * library, Python's zipfile and time modules, and OpenSSL. The instants are seconds since 1970 in
 * UTC, and the conversions to and from DOS words, FILETIME and ASN.1 times are each compared with
 * them. DOS words are local time, so those tests run inside a ScopedTimeZone, which must be in
 * force before the expected value is computed as well as before the conversion. Other conversions
 * are repeated under a foreign zone to show that it has no effect on them.
 */
#include "core/zt_date.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {
namespace zt_date_test {
namespace {

const char* const kPython = "/usr/bin/python3";

// Chosen for their different offsets: none, whole hours with daylight saving, a fixed +5:30, and
// +12:45 with daylight saving. A conversion that assumes whole hours or a constant offset fails in
// at least one of them.
const char* const kZones[] = {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"};

// Builds an expected instant without using ZtDate. timegm reads the fields as UTC whatever zone is
// set, so the result can be used inside any ScopedTimeZone. Month and day count from 1 here, while
// struct tm counts months from 0 and years from 1900.
i64 utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<i64>(timegm(&fields));
}

TEST(Date, FieldConstructorReadsUtcFieldsInEveryZone) {
    struct Case {
        int year, month, day, hour, minute, second;
        i64 expected;
    };
    // Hours and days beyond the end of their unit roll over. 24:00 on 2000-01-01 is 946684800 +
    // 86400 = 946771200, hour -1 goes back 3600 seconds, and 31 February 2000 becomes 2 March
    // because that February has 29 days. The two New York rows are times that are missing or
    // doubled on a local clock, so a detour through local time would show.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0, 315532800},
        {1970, 1, 1, 0, 0, 0, 0},
        {1900, 1, 1, 0, 0, 0, -2208988800},
        {2000, 1, 1, 24, 0, 0, 946771200},    // 24:00 is the next day
        {2000, 2, 31, 0, 0, 0, 951955200},    // 2000-03-02
        {2021, 3, 14, 2, 30, 0, 1615689000},  // inside New York's daylight-saving gap
        {2021, 11, 7, 1, 30, 0, 1636248600},  // inside New York's repeated hour
        {2038, 1, 19, 3, 14, 8, 2147483648},
        {2107, 12, 31, 23, 59, 59, 4354819199},
        {2000, 1, 1, -1, 0, 0, 946684800 - 3600},
    };
    for (const char* zone : kZones) {
        cvtest::ScopedTimeZone tz(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.year) + "-" +
                         std::to_string(c.month));
            ZtDate d(static_cast<i16>(c.year), static_cast<i16>(c.month), static_cast<i16>(c.day),
                     static_cast<i16>(c.hour), static_cast<i16>(c.minute),
                     static_cast<i16>(c.second));
            EXPECT_EQ(d.getStdTime64(), c.expected);
        }
    }
}

// Month must be 1 to 12, day 1 to 31 and year at least 1900, or error 104 is raised. The day is
// checked against 31 and not against the length of its month: 31 February is accepted in the test
// above, while day 32 is refused here.
TEST(Date, FieldConstructorRefusesFieldsOutOfRange) {
    struct Case {
        i16 year, month, day;
    };
    const Case cases[] = {{2000, 0, 1},  {2000, 13, 1},  {2000, -1, 1}, {2000, 1, 0},
                          {2000, 1, 32}, {1899, 12, 31}, {-5, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(cvtest::errorCode([&] { ZtDate(c.year, c.month, c.day, 0, 0, 0); }), 104u)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// The instants every zone is checked at: spread over the whole DOS range and beyond, plus every
// quarter hour around the daylight-saving changes of the zones under test.
std::vector<i64> sampleInstants() {
    std::vector<i64> t = {0,
                          -1,
                          315532799,
                          315532800,
                          utc(1979, 12, 31, 12),
                          utc(1980, 1, 1, 12),
                          utc(1975, 6, 1),
                          utc(2107, 12, 31, 0),
                          utc(2107, 12, 31, 23, 59, 59),
                          utc(2108, 1, 1, 12),
                          utc(2150, 1, 1),
                          i64(1) << 33};
    // Four bytes make one instant, so this adds 300 of them.
    std::vector<uint8_t> noise = cvtest::randomBytes(300 * 4, 11);
    i64 first = utc(1979, 6, 1), last = utc(2108, 6, 1);
    for (size_t i = 0; i < noise.size(); i += 4) {
        u32 r = u32(noise[i]) | u32(noise[i + 1]) << 8 | u32(noise[i + 2]) << 16 |
                u32(noise[i + 3]) << 24;
        // The remainder keeps the instant from June 1979 up to June 2108, a little beyond the DOS
        // years at both ends. That span is about 4.07 billion seconds, which fits an unsigned
        // 32-bit number but not a signed one, hence the 64-bit arithmetic.
        t.push_back(first + i64(r) % (last - first));
    }
    // These are the UTC instants at which the clocks change. New York leaves standard time at
    // 02:00 local, which is 07:00 UTC, and leaves daylight time at 02:00 local, which is 06:00
    // UTC.
    const i64 changes[] = {
        utc(2021, 3, 14, 7), utc(2021, 11, 7, 6),
        utc(1987, 4, 5, 7),  utc(1987, 10, 25, 6),  // New York
        utc(2021, 4, 3, 14), utc(2021, 9, 25, 14),  // Chatham
    };
    for (i64 change : changes) {
        // 25 instants per change, 900 seconds apart, reaching three hours to either side.
        for (i64 step = -12; step <= 12; ++step) t.push_back(change + step * 900);
    }
    return t;
}

// Python's answers for the instants ("T t" lines: the DOS words zipfile writes for a file of that
// modification time, and the offset and shift values of time.localtime/time.mktime) and for DOS
// words ("W date time" lines: the instant zipfile's fields give through time.mktime).
const char* const kPythonDates = R"PY(
import os, struct, sys, time, zipfile
path = sys.argv[1]
open(path, 'wb').close()
for line in sys.stdin:
    kind, a, b = line.split()
    if kind == 'T':
        t = int(a)
        os.utime(path, (t, t))
        info = zipfile.ZipInfo.from_file(path, 'x', strict_timestamps=False)
        info.CRC = info.compress_size = 0
        header = info.FileHeader()
        dos_time, dos_date = struct.unpack('<HH', header[10:14])
        shifted = int(time.mktime(time.gmtime(t)[:8] + (-1,)))
        print(dos_date, dos_time, time.localtime(t).tm_gmtoff, shifted)
    else:
        d, t = int(a), int(b)
        fields = ((d >> 9) + 1980, (d >> 5) & 0xF, d & 0x1F, t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2)
        print(int(time.mktime(fields + (0, 0, -1))))
)PY";

class DateZones : public cvtest::TempDirTest {};

// Runs Python twice per zone. The first run turns instants into DOS words and shifted values, and
// the second turns those same words, with some odd ones added, back into instants. The reverse
// direction is compared with Python's answer and not with the starting instant, because DOS words
// lose odd seconds, clamp years and cannot tell the two passes of a repeated hour apart.
TEST_F(DateZones, DosWordsAndShiftsAgreeWithPython) {
    REQUIRE_PEER(kPython);
    std::vector<i64> instants = sampleInstants();
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        cvtest::ScopedTimeZone tz(zone);
        std::ostringstream input;
        // The closing 0 is a filler: the script splits each line into exactly three fields, and a
        // "T" line needs just one number.
        for (i64 t : instants) input << "T " << t << " 0\n";
        cvtest::RunResult r =
            cvtest::run({kPython, "-c", kPythonDates, tmp.file("f")}, input.str());
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream answers(r.out);
        std::vector<std::pair<u16, u16>> words;
        for (i64 t : instants) {
            u32 date = 0, time = 0;
            i64 offset = 0, shifted = 0;
            // The order must match the script's print: date, time, offset, shifted. One answer is
            // read per instant, so both loops have to walk the instants in the same order.
            answers >> date >> time >> offset >> shifted;
            ASSERT_TRUE(answers) << "Python gave no answer for " << t;
            ZtDate d = ZtDate::fromSeconds(t);
            EXPECT_EQ(d.getDosDate(), date) << t;
            EXPECT_EQ(d.getDosTime(), time) << t;
            // The date word is the high half. 1980-01-01 00:00 has the words 0x0021 and 0x0000,
            // which join to 0x00210000.
            EXPECT_EQ(d.getDosDateTime(), date << 16 | time) << t;
            // Each shift gets its own copy, so that one cannot influence the other.
            ZtDate local = d;
            // To local adds the offset valid at that instant; in New York in winter that is -18000
            // seconds.
            EXPECT_EQ(local.shiftToLocal(), t + offset) << t;
            ZtDate gmt = d;
            // To GMT takes the UTC fields of the instant and reads them as local time. In Kolkata,
            // instant 0 has the fields 1970-01-01 00:00, which as local time are 19800 seconds
            // earlier, so the result is -19800.
            EXPECT_EQ(gmt.shiftToGMT(), shifted) << t;
            words.emplace_back(static_cast<u16>(date), static_cast<u16>(time));
        }

        // Reading words back, plus words outside the calendar (month 0, day 0, hour 31...).
        const std::pair<u16, u16> odd[] = {{0x0000, 0x0000}, {0x0021, 0x0000}, {0xFF9F, 0xBF7D},
                                           {0x01FF, 0xFFFF}, {0x3A6E, 0x1000}, {0x5273, 0x0880}};
        // Python's mktime normalises such fields, and ZtDate has to follow. The date word 0x0000
        // holds year 1980, month 0 and day 0: month 0 is December 1979, and its day 0 is 30
        // November 1979. The time word 0xFFFF holds 31:63:62.
        words.insert(words.end(), std::begin(odd), std::end(odd));
        std::ostringstream wordInput;
        for (auto [date, time] : words) wordInput << "W " << date << ' ' << time << '\n';
        r = cvtest::run({kPython, "-c", kPythonDates, tmp.file("f")}, wordInput.str());
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream back(r.out);
        for (auto [date, time] : words) {
            i64 expected = 0;
            back >> expected;
            ASSERT_TRUE(back);
            EXPECT_EQ(ZtDate(date, time).getStdTime64(), expected)
                << std::hex << date << ' ' << time;
        }
    }
}

// Pins both ends of the DOS range. The year has seven bits counted from 1980, so it reaches 1980 +
// 127 = 2107, and instants outside the range take the nearest end.
TEST(Date, DosWordsClampToTheirRange) {
    for (const char* zone : kZones) {
        cvtest::ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        // Local midnight of 1980-01-01.
        tm local{};
        local.tm_year = 80;
        local.tm_mday = 1;
        // A negative value makes mktime find out for itself whether daylight saving applies.
        local.tm_isdst = -1;
        EXPECT_EQ(ZtDate(u16(0x0021), u16(0x0000)).getStdTime64(),
                  static_cast<i64>(mktime(&local)));
        // Before 1980: the first DOS date, never a year wrapped into the next century.
        for (i64 t : {utc(1975, 7, 1), i64(0), i64(-1000000000), utc(1901, 1, 1)}) {
            EXPECT_EQ(ZtDate::fromSeconds(t).getDosDateTime(), 0x00210000u) << t;
        }
        // After 2107: the last DOS date.
        for (i64 t : {utc(2108, 7, 1), utc(2500, 1, 1), i64(1) << 40}) {
            // 0xFF9F is 2107-12-31 and 0xBF7D is 23:59:58. The seconds end at 58 because DOS time
            // stores them halved: 29 in five bits.
            EXPECT_EQ(ZtDate::fromSeconds(t).getDosDateTime(), 0xFF9FBF7Du) << t;
        }
    }
}

TEST(Date, FileTimeConversionsAreExact) {
    struct Case {
        u64 fileTime;
        i64 seconds;
    };
    // A FILETIME counts steps of 100 nanoseconds from 1601, ten million to the second. Values
    // before 1970 give 0, and parts of a second are dropped: 9999999 steps past the epoch are
    // still second 0. The last row takes all 64 bits, so the subtraction and division must be done
    // unsigned.
    const Case cases[] = {
        {0, 0},
        {ZT_FILETIME_EPOCH - 1, 0},
        {ZT_FILETIME_EPOCH, 0},
        {ZT_FILETIME_EPOCH + 9999999, 0},
        {ZT_FILETIME_EPOCH + 10000000, 1},
        {116444736010000000ull, 1},
        {128166372000000000ull, 1172163600},  // 2007-02-22 17:00:00
        {0xFFFFFFFFFFFFFFFFull, 1833029933770},
    };
    for (const Case& c : cases) {
        FILETIME ft;
        ft.dwLowDateTime = static_cast<u32>(c.fileTime);
        ft.dwHighDateTime = static_cast<u32>(c.fileTime >> 32);
        EXPECT_EQ(ZtDate::fileTimeToStdTime64(ft), c.seconds) << c.fileTime;
        // The 32-bit form keeps the low 32 bits of the seconds. Only the last row is large enough
        // for the two forms to differ.
        EXPECT_EQ(ZtDate::fileTimeToStdTime(ft), static_cast<u32>(c.seconds));
        EXPECT_EQ(ZtDate(ft).getStdTime64(), c.seconds);
        ZtDate assigned;
        assigned = ft;
        EXPECT_EQ(assigned.getStdTime64(), c.seconds);
    }
    EXPECT_EQ(ZtDate(u64(0)).getFileTime(), ZT_FILETIME_EPOCH);
    EXPECT_EQ(ZtDate(u64(1172163600)).getFileTime(), 128166372000000000ull);
    // This direction does not stop at 1970: -1 second lands ten million steps below the epoch.
    // Reading that value back would give 0, so the round trip below starts at 0.
    EXPECT_EQ(ZtDate::stdTimeToFileTime(i32(-1)), ZT_FILETIME_EPOCH - 10000000);
    EXPECT_EQ(ZtDate::stdTimeToFileTime(i64(4354819199)), 159992927990000000ull);
    for (i64 s : {i64(0), i64(1), i64(2147483647), i64(4354819199), i64(1) << 36}) {
        u64 v = ZtDate::stdTimeToFileTime(s);
        FILETIME ft{static_cast<u32>(v), static_cast<u32>(v >> 32)};
        EXPECT_EQ(ZtDate::fileTimeToStdTime64(ft), s);
    }
}

TEST(Date, ValuesAndArithmetic) {
    // Needs 33 bits, so getStdTime below returns it without its top bit while getStdTime64 returns
    // it whole.
    ZtDate d(u64(0x1'2345'6789));
    EXPECT_EQ(d.getStdTime64(), 0x123456789);
    EXPECT_EQ(d.getStdTime(), 0x23456789u);
    d = u64(100);
    EXPECT_EQ((d + ZtDateSpan(50)).getStdTime64(), 150);
    // Dates and spans are signed, so a result before 1970 or a negative difference is kept and not
    // clamped to 0.
    EXPECT_EQ((d - ZtDateSpan(150)).getStdTime64(), -50);
    EXPECT_EQ((ZtDate(u64(10)) - ZtDate(u64(25))).getTotalSeconds(), -15);
    d += ZtDateSpan(1);
    d -= ZtDateSpan(3);
    EXPECT_EQ(d.getStdTime64(), 98);
    tm fields{};
    EXPECT_TRUE(ZtDate(u64(315532800)).getGmtTm(&fields));
    EXPECT_EQ(fields.tm_year, 80);
    EXPECT_FALSE(d.getGmtTm(nullptr));
    EXPECT_FALSE(d.getLocalTm(nullptr));
    i64 now = static_cast<i64>(::time(nullptr));
    // The clock may move on between the two readings, hence the tolerance of two seconds.
    EXPECT_LE(std::llabs(ZtDate::currentTime().getStdTime64() - now), 2);
    EXPECT_GE(ZtDate::currentTickCount(), 0);
}

// The totals convert the whole span to one unit, while hours, minutes and seconds are what remains
// below the next larger unit. One day, 2:03:04 is 86400 + 7200 + 180 + 4 = 93784 seconds, or 26
// hours in total with an hours part of 2. Division cuts toward zero, so -90 seconds are -1 minute
// and -30 seconds. The row with 24855 days comes close to the largest signed 32-bit number,
// 2147483647.
TEST(DateSpan, Parts) {
    struct Case {
        ZtDateSpan span;
        i64 total, minutes, hours, days;
        i16 partHours, partMinutes, partSeconds;
    };
    const Case cases[] = {
        {ZtDateSpan(i16(1), i16(2), i16(3), i16(4)), 93784, 1563, 26, 1, 2, 3, 4},
        {ZtDateSpan(i64(-90)), -90, -1, 0, 0, 0, -1, -30},
        {ZtDateSpan(i16(-1), i16(-2), i16(0), i16(0)), -93600, -1560, -26, -1, -2, 0, 0},
        {ZtDateSpan(i16(24855), i16(0), i16(0), i16(0)), 2147472000, 35791200, 596520, 24855, 0, 0,
         0},
        {ZtDateSpan(), 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.span.getTotalSeconds(), c.total);
        EXPECT_EQ(c.span.getTotalMinutes(), c.minutes);
        EXPECT_EQ(c.span.getTotalHours(), c.hours);
        EXPECT_EQ(c.span.getDays(), c.days);
        EXPECT_EQ(c.span.getHours(), c.partHours);
        EXPECT_EQ(c.span.getMinutes(), c.partMinutes);
        EXPECT_EQ(c.span.getSeconds(), c.partSeconds);
    }
    ZtDateSpan s;
    // The four arguments are days, hours, minutes and seconds, so this is 3600 + 1.
    s.setSpan(i16(0), i16(1), i16(0), i16(1));
    EXPECT_EQ(s.getTotalSeconds(), 3601);
    s.setSpan(i64(7));
    EXPECT_EQ(s, ZtDateSpan(i64(7)));
}

// ASN.1 times made by the openssl program (`openssl asn1parse -genstr`), which also prints the
// type it encoded; the expected instants are computed by OpenSSL's own parser where it accepts
// the text, and by Python's datetime otherwise.
struct Asn1Deleter {
    void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};
using Asn1Time = std::unique_ptr<ASN1_TIME, Asn1Deleter>;

class Asn1Times : public cvtest::TempDirTest {
protected:
    // Has the openssl program encode `genstr` into a DER file, checks that its printout names the
    // expected type, and decodes the file with the library. The result belongs to the caller and
    // is null if decoding fails, which the caller has to check before use.
    Asn1Time fromOpenssl(const std::string& genstr, const char* expectedType) {
        std::string der = tmp.file("t.der");
        cvtest::RunResult r = cvtest::run({"openssl", "asn1parse", "-genstr", genstr, "-out", der});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(expectedType), std::string::npos) << r.out;
        std::string bytes = cvtest::readFile(der);
        // d2i_ASN1_TIME moves this pointer past what it read, so it is a separate variable and
        // `bytes` must outlive the call.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        return Asn1Time(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(bytes.size())));
    }
};

TEST_F(Asn1Times, AgreeWithOpenssl) {
    REQUIRE_PEER("openssl");
    struct Case {
        const char* genstr;
        const char* type;
        i64 expected;
    };
    // Two-digit years from 50 on mean 19xx and those below 50 mean 20xx, so 49 is 2049 and 50 is
    // 1950. Times before 1970 give 0. An offset is subtracted to reach UTC: 15:30 at +0200 is
    // 13:30 UTC, 7200 seconds less. Fractions of a second are dropped.
    const Case cases[] = {
        {"UTCTIME:491231235959Z", "UTCTIME", 2524607999},
        {"UTCTIME:500101000000Z", "UTCTIME", 0},  // 1950
        {"UTCTIME:700101000000Z", "UTCTIME", 0},
        {"UTCTIME:991231235959Z", "UTCTIME", 946684799},
        {"UTCTIME:000229120000Z", "UTCTIME", 951825600},
        {"UTCTIME:2107061530Z", "UTCTIME", 1625585400},  // no seconds
        {"UTCTIME:210706153000+0200", "UTCTIME", 1625585400 - 7200},
        {"GENTIME:20140102030405.123Z", "GENERALIZEDTIME", 1388631845},
        {"GENTIME:20140102030405Z", "GENERALIZEDTIME", 1388631845},
        {"GENTIME:20140102030405+0530", "GENERALIZEDTIME", 1388631845 - 19800},
        {"GENTIME:20140102030405-0800", "GENERALIZEDTIME", 1388631845 + 28800},
        {"GENTIME:19691231235959Z", "GENERALIZEDTIME", 0},
        {"GENTIME:21071231235959Z", "GENERALIZEDTIME", 4354819199},
        {"GENTIME:99991231235959Z", "GENERALIZEDTIME", 253402300799},
    };
    cvtest::ScopedTimeZone tz("America/New_York");  // the fields are UTC whatever the zone
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genstr);
        Asn1Time t = fromOpenssl(c.genstr, c.type);
        ASSERT_TRUE(t);
        EXPECT_EQ(ZtDate::convertASN1ToZtDate(t.get()).getStdTime64(), c.expected);
        tm fields{};
        // Rows that expect 0 are left out because OpenSSL returns the real fields of a time before
        // 1970 and not the clamped value. Texts that ASN1_TIME_to_tm does not accept rest on the
        // expected number alone.
        if (c.expected != 0 && ASN1_TIME_to_tm(t.get(), &fields) == 1) {
            EXPECT_EQ(static_cast<i64>(timegm(&fields)), c.expected)
                << "OpenSSL reads it otherwise";
        }
    }
}

TEST(Asn1Time, RoundTripsWhatOpensslWrites) {
    // ASN1_TIME_set writes UTCTime for 1950-2049 and GeneralizedTime otherwise.
    std::vector<uint8_t> noise = cvtest::randomBytes(200 * 4, 5);
    for (size_t i = 0; i < noise.size(); i += 4) {
        u32 r = u32(noise[i]) | u32(noise[i + 1]) << 8 | u32(noise[i + 2]) << 16 |
                u32(noise[i + 3]) << 24;
        i64 t = i64(r) * 59;  // up to about 2977
        Asn1Time a(ASN1_TIME_set(nullptr, static_cast<time_t>(t)));
        ASSERT_TRUE(a);
        EXPECT_EQ(ZtDate::convertASN1ToZtDate(a.get()).getStdTime64(), t);
    }
    // One object holds two neighbouring seconds in turn: the last one written with a two-digit
    // year and the first of 2050, which needs four digits. The expected values differ by exactly
    // 1.
    Asn1Time s(ASN1_TIME_new());
    ASSERT_EQ(ASN1_TIME_set_string(s.get(), "491231235959Z"), 1);
    EXPECT_EQ(ZtDate::convertASN1ToZtDate(s.get()).getStdTime64(), 2524607999);
    ASSERT_EQ(ASN1_TIME_set_string(s.get(), "20500101000000Z"), 1);
    EXPECT_EQ(ZtDate::convertASN1ToZtDate(s.get()).getStdTime64(), 2524608000);
}

TEST(Asn1Time, RefusesMalformedText) {
    struct Case {
        int type;
        const char* text;
    };
    // The rows cover texts cut short, letters, signs or blanks in place of digits, fields out of
    // range, text after the Z, an unknown or incomplete zone, and a decimal point without digits.
    const Case cases[] = {
        {V_ASN1_UTCTIME, ""},
        {V_ASN1_UTCTIME, "4912"},
        {V_ASN1_UTCTIME, "49123123"},
        {V_ASN1_UTCTIME, "49123123595XZ"},
        {V_ASN1_UTCTIME, "491331235959Z"},  // month 13
        {V_ASN1_UTCTIME, "491200235959Z"},  // day 0
        {V_ASN1_UTCTIME, "491232235959Z"},  // day 32
        {V_ASN1_UTCTIME, "491231235959Zjunk"},
        {V_ASN1_UTCTIME, "491231235959+05"},
        {V_ASN1_UTCTIME, "491231235959Y"},
        {V_ASN1_UTCTIME, "-91231235959Z"},
        {V_ASN1_GENERALIZEDTIME, "2014010203"},
        {V_ASN1_GENERALIZEDTIME, "20140102030405.Z"},
        {V_ASN1_GENERALIZEDTIME, "20140002030405Z"},
        {V_ASN1_GENERALIZEDTIME, "201401020304 5Z"},
        {V_ASN1_GENERALIZEDTIME, "20140102030405+2400"},
    };
    for (const Case& c : cases) {
        // Built as a plain ASN1_STRING because ASN1_STRING_set stores the bytes without looking at
        // them, whereas ASN1_TIME_set_string would refuse such text before the conversion could
        // see it.
        ASN1_STRING* s = ASN1_STRING_type_new(c.type);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(ASN1_STRING_set(s, c.text, static_cast<int>(std::strlen(c.text))), 1);
        EXPECT_EQ(cvtest::errorCode([&] { ZtDate::convertASN1ToZtDate(s); }), 104u) << c.text;
        ASN1_STRING_free(s);
    }
    // A null time is no error: it gives instant 0.
    EXPECT_EQ(ZtDate::convertASN1ToZtDate(nullptr).getStdTime64(), 0);
}

}  // namespace

// DOS stamps are local time: each one converts as mktime converts its fields, also on the days a
// zone changes its offset and when many stamps in one hour follow each other.
TEST(ZtDate, DosStampsConvertAsMktimeAcrossOffsetChanges) {
    // The days are in 2024 (1980 + 44): 31 March, when the clocks skip from 02:00 to 03:00, 27
    // October, when the hour from 02:00 is repeated, and 15 June as an ordinary day. Hours 0 to 4
    // cover both sides of each change.
    cvtest::ScopedTimeZone zone("Europe/Berlin");
    int checked = 0;
    for (const int day :
         {(44 << 9) | (3 << 5) | 31, (44 << 9) | (10 << 5) | 27, (44 << 9) | (6 << 5) | 15}) {
        for (int hour = 0; hour < 5; ++hour) {
            for (const int minute : {0, 1, 29, 59}) {
                for (const int second : {0, 2, 58}) {
                    // Hour, minute and half seconds take 5, 6 and 5 bits. The seconds tested are
                    // even because an odd one could not be stored: 58 becomes 29.
                    const u16 time = static_cast<u16>((hour << 11) | (minute << 5) | (second / 2));
                    std::tm fields{};
                    // DOS years count from 1980 and struct tm years from 1900: 44 + 80 = 124,
                    // which is 2024.
                    fields.tm_year = (day >> 9) + 80;
                    fields.tm_mon = ((day >> 5) & 0x0F) - 1;
                    fields.tm_mday = day & 0x1F;
                    fields.tm_hour = hour;
                    fields.tm_min = minute;
                    fields.tm_sec = second;
                    fields.tm_isdst = -1;
                    const i64 expected = static_cast<i64>(std::mktime(&fields));
                    EXPECT_EQ(ZtDate(static_cast<u16>(day), time).getStdTime64(), expected)
                        << day << " " << hour << ":" << minute << ":" << second;
                    ++checked;
                }
            }
        }
    }
    // 3 days, 5 hours, 4 minutes and 3 seconds give 180 combinations, which shows that no loop was
    // skipped.
    EXPECT_EQ(checked, 180);
}

// A process that changes its zone converts the same stamp in the new zone, not from the hour it
// kept from the old one.
TEST(ZtDate, DosStampsFollowAChangeOfZone) {
    const u16 day = (44 << 9) | (3 << 5) | 15;     // 15 March 2024
    const u16 time = (13 << 11) | (45 << 5) | 10;  // 13:45:20
    // The zone lasts as long as the call, so each conversion starts after a fresh change of zone.
    auto convert = [&](const char* name) {
        cvtest::ScopedTimeZone zone(name);
        return ZtDate(day, time).getStdTime64();
    };
    const i64 utc = convert("UTC");
    EXPECT_EQ(utc, 1710510320);
    // The same clock reading is a later instant west of Greenwich: 13:45:20 in New York is
    // 17:45:20 UTC.
    EXPECT_EQ(convert("America/New_York") - utc, 4 * 3600);  // daylight time, UTC-4
    // Going back to the first zone must not return the New York result either.
    EXPECT_EQ(convert("UTC"), utc);
}

}  // namespace zt_date_test
}  // namespace
