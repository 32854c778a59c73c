#include "core/zt_date.h"

#include <openssl/asn1.h>
#include <sys/times.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "core/zt_exception.h"

namespace {

// mktime of local fields (daylight saving left to the zone's rules); false when the system cannot
// convert them. -1 is a valid result (one second before the epoch in UTC), so success is told by
// mktime filling in the week day.
bool localFieldsToSeconds(tm& fields, i64& out) {
    fields.tm_isdst = -1;
    fields.tm_wday = -1;
    time_t t = mktime(&fields);
    if (t == static_cast<time_t>(-1) && fields.tm_wday == -1) return false;
    out = static_cast<i64>(t);
    return true;
}

// The first and the last moment DOS date and time words can hold, as (date << 16 | time):
// 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
constexpr u32 kFirstDosDateTime = (((0u << 9) | (1u << 5) | 1u) << 16) | 0u;
constexpr u32 kLastDosDateTime =
    (((127u << 9) | (12u << 5) | 31u) << 16) | ((23u << 11) | (59u << 5) | 29u);

// Reads `digits` decimal digits at `pos`; false when the text ends or holds anything else.
bool readNumber(const unsigned char* text, int length, int& pos, int digits, int& value) {
    if (pos + digits > length) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        unsigned char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return true;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

ZtDate::ZtDate(i16 year, i16 month, i16 day, i16 hour, i16 minute, i16 second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1900) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    // The fields are UTC: timegm reads them directly (a local-time round trip would be an hour
    // off inside a daylight-saving gap). Hours, minutes and seconds are normalised by the calendar.
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    seconds = static_cast<i64>(timegm(&fields));
}

ZtDate::ZtDate(u16 dosDate, u16 dosTime) {
    // mktime reads the zone's file again on every call (a system call), and a loaded archive
    // converts one stamp per entry, most of them the same few: the conversions are kept per
    // thread by the exact stamp, with the zone (TZ) they were made in, so a process that changes
    // its zone converts afresh. A stamp maps to one instant whatever the stamps around it.
    struct Kept {
        u32 stamp = 0;
        bool valid = false;
        i64 seconds = 0;
    };
    struct Conversions {
        Kept kept[64];
        bool zoneSet = false;
        std::string zone;
    };
    thread_local Conversions conversions;
    const char* zone = std::getenv("TZ");
    if (zone ? !conversions.zoneSet || conversions.zone != zone : conversions.zoneSet) {
        for (Kept& k : conversions.kept) k.valid = false;
        conversions.zoneSet = zone != nullptr;
        conversions.zone = zone ? zone : "";
    }
    const u32 stamp = (u32(dosDate) << 16) | dosTime;
    Kept& slot = conversions.kept[(stamp ^ (stamp >> 11) ^ (stamp >> 16)) % 64];
    if (slot.valid && slot.stamp == stamp) {
        seconds = slot.seconds;
        return;
    }
    tm fields{};
    fields.tm_year = (dosDate >> 9) + 80;
    fields.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    fields.tm_mday = dosDate & 0x1F;
    fields.tm_hour = dosTime >> 11;
    fields.tm_min = (dosTime >> 5) & 0x3F;
    fields.tm_sec = (dosTime & 0x1F) * 2;
    i64 value = 0;
    seconds = localFieldsToSeconds(fields, value) ? value : 0;
    slot = Kept{stamp, true, seconds};
}

u32 ZtDate::getDosDateTime() const {
    tm local{};
    if (!getLocalTm(&local)) {
        // Only instants far outside the calendar fail; clamp them like any other.
        return seconds < 0 ? kFirstDosDateTime : kLastDosDateTime;
    }
    int year = local.tm_year + 1900;
    // DOS words hold 1980 to 2107; earlier dates become the first, later ones the last.
    if (year < 1980) return kFirstDosDateTime;
    if (year > 2107) return kLastDosDateTime;
    u32 date = (u32(year - 1980) << 9) | (u32(local.tm_mon + 1) << 5) | u32(local.tm_mday);
    u32 time = (u32(local.tm_hour) << 11) | (u32(local.tm_min) << 5) | u32(local.tm_sec / 2);
    return (date << 16) | time;
}

i64 ZtDate::shiftToLocal() {
    tm local{};
    if (getLocalTm(&local)) seconds += static_cast<i64>(local.tm_gmtoff);
    return seconds;
}

i64 ZtDate::shiftToGMT() {
    tm utc{};
    i64 value = 0;
    seconds = (getGmtTm(&utc) && localFieldsToSeconds(utc, value)) ? value : 0;
    return seconds;
}

ZtDate ZtDate::currentTime() { return fromSeconds(static_cast<i64>(::time(nullptr))); }

i64 ZtDate::currentTickCount() {
    struct tms t;
    return static_cast<i64>(::times(&t));
}

bool ZtDate::getGmtTm(tm* out) const {
    if (!out) return false;
    time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, out) != nullptr;
}

bool ZtDate::getLocalTm(tm* out) const {
    if (!out) return false;
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

ZtDate ZtDate::convertASN1ToZtDate(const ASN1_STRING* time) {
    if (!time) return ZtDate();
    const unsigned char* text = ASN1_STRING_get0_data(time);
    int length = ASN1_STRING_length(time);
    if (!text || length <= 0) throw ZtException(ZT_E_BAD_ARGUMENT);

    // UTCTime: YYMMDDhhmm[ss]; GeneralizedTime: YYYYMMDDhhmm[ss[.fff]]; then Z, +hhmm, -hhmm or
    // nothing (taken as UTC).
    int pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok;
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        ok = readNumber(text, length, pos, 2, year);
        year += year < 50 ? 2000 : 1900;
    } else {
        ok = readNumber(text, length, pos, 4, year);
    }
    ok = ok && readNumber(text, length, pos, 2, month) && readNumber(text, length, pos, 2, day) &&
         readNumber(text, length, pos, 2, hour) && readNumber(text, length, pos, 2, minute);
    if (ok && pos < length && isDigit(text[pos])) ok = readNumber(text, length, pos, 2, second);
    if (ok && pos < length && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int digits = 0;
        while (pos < length && isDigit(text[pos])) ++pos, ++digits;
        ok = digits > 0;
    }
    int offsetMinutes = 0;
    if (ok && pos < length) {
        unsigned char zone = text[pos++];
        if (zone == '+' || zone == '-') {
            int oh = 0, om = 0;
            ok = readNumber(text, length, pos, 2, oh) && readNumber(text, length, pos, 2, om) &&
                 oh <= 23 && om <= 59;
            offsetMinutes = (zone == '+' ? 1 : -1) * (oh * 60 + om);
        } else {
            ok = zone == 'Z';
        }
        ok = ok && pos == length;
    }
    if (!ok) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (year <= 1969) return ZtDate();
    // The zone offset says how far the written clock is ahead of UTC.
    ZtDate date(static_cast<i16>(year), static_cast<i16>(month), static_cast<i16>(day),
                static_cast<i16>(hour), static_cast<i16>(minute), static_cast<i16>(second));
    date.seconds -= i64(offsetMinutes) * 60;
    return date;
}
