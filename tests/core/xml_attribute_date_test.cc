/*
 * Checks the text form of dates by writing seconds since 1970 and reading them back under several
 * time zones, and by giving the reader irregular text. Unreadable text returns false and leaves
 * the date as it was; a null pointer throws code 104.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/xml_attribute_text.h"
#include "core/zt_exception.h"

namespace {

// Sets TZ for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        // An unset TZ and an empty one differ, so the flag is kept apart from the text.
        hadOld_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (old) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable.
        tzset();
    }
    ~TimeZone() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

TEST(XmlAttributeDate, ReadsTheWrittenFormInEveryTimeZone) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati", "EST5EDT"}) {
        TimeZone tz(zone);
        ZtDate date = ZtDate::fromSeconds(99);
        EXPECT_TRUE(ztReadDate("1970-01-01 00:00:00", date)) << zone;
        EXPECT_EQ(date.getStdTime64(), 0) << zone;
        // The last value, the start of 2100, does not fit in 32 signed bits.
        for (i64 seconds : {i64(0), i64(951782400), i64(1710000000), i64(4102444800)}) {
            // Nineteen characters and the terminator.
            char text[20];
            ztWriteDate(text, ZtDate::fromSeconds(seconds));
            ZtDate back;
            ASSERT_TRUE(ztReadDate(text, back)) << text;
            EXPECT_EQ(back.getStdTime64(), seconds) << zone << " " << text;
        }
    }
}

TEST(XmlAttributeDate, ReadsLikeScanf) {
    // Day 30 of February moves on one day to 951868800, but month 13 or day 32 is refused. Hour
    // 65536 must not wrap to 0 in 16 bits.
    struct Case {
        const char* text;
        bool ok;
        i64 seconds;
    } cases[] = {
        {"2000-02-29 12:30:45", true, 951827445},
        {" 2000-2-29   12:30:45 trailing", true, 951827445},
        {"2000-02-29\t12 : 30 : 45", false, 0},     // ':' follows the number directly
        {"2000-02-29 12: 30: 45", true, 951827445},  // a number may start after white space
        {"2000-02-29 12:30:+45", true, 951827445},
        {"2000-02-30 00:00:00", true, 951868800},    // normalised by the calendar: March 1st
        {"2000-01-01 24:00:00", true, 946771200},    // so is the time of day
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
        // The 7 must survive each refused text.
        ZtDate date = ZtDate::fromSeconds(7);
        EXPECT_EQ(ztReadDate(c.text, date), c.ok) << c.text;
        EXPECT_EQ(date.getStdTime64(), c.ok ? c.seconds : 7) << c.text;
    }
}

TEST(XmlAttributeDate, NullTextThrows104) {
    ZtDate date;
    try {
        ztReadDate(nullptr, date);
        FAIL();
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, 104u);
    }
}

}  // namespace
