// ZtDate: a point in time as seconds since 1970-01-01 00:00:00 UTC (0 also means "no date"), with
// every conversion the archive formats and certificates need: DOS date and time words (local
// time), Windows FILETIME counts, broken-down fields and ASN.1 times. ZtDateSpan: signed seconds.
#pragma once

#include <compare>
#include <ctime>

#include "core/zt_types.h"

// Repeats OpenSSL's own typedef, which C++ allows, so users of this header need not include the
// OpenSSL headers.
typedef struct asn1_string_st ASN1_STRING;

// 100-nanosecond units since 1601-01-01, as two 32-bit halves.
struct FILETIME {
    u32 dwLowDateTime = 0;
    u32 dwHighDateTime = 0;
};

// 1970-01-01 as a FILETIME count: 11644473600 seconds after 1601, times 10000000.
inline constexpr u64 ZT_FILETIME_EPOCH = 116444736000000000ull;
inline constexpr u64 ZT_FILETIME_PER_SECOND = 10000000ull;

class ZtDateSpan {
public:
    ZtDateSpan() noexcept = default;
    // Implicit on purpose of use: date + 3600 works with a plain number of seconds. ZtDate's
    // one-argument constructors are explicit, so date - 60 can only mean a span.
    ZtDateSpan(i64 seconds) noexcept : span(seconds) {}  // NOLINT
    ZtDateSpan(i16 days, i16 hours, i16 minutes, i16 seconds) noexcept {
        setSpan(days, hours, minutes, seconds);
    }
    void setSpan(i64 seconds) noexcept { span = seconds; }
    void setSpan(i16 days, i16 hours, i16 minutes, i16 seconds) noexcept {
        span = static_cast<i64>(i32(days) * 86400 + i32(hours) * 3600 + i32(minutes) * 60 +
                                i32(seconds));
    }
    i64 getTotalSeconds() const noexcept { return span; }
    i64 getTotalMinutes() const noexcept { return span / 60; }
    i64 getTotalHours() const noexcept { return span / 3600; }
    i64 getDays() const noexcept { return span / 86400; }
    // This and the next two give what is left after the larger units: 93784 seconds is 1 day, 2
    // hours, 3 minutes, 4 seconds. Division truncates toward zero, so in a negative span the parts
    // are negative or zero: -3661 gives -1, -1, -1.
    i16 getHours() const noexcept { return static_cast<i16>(span / 3600 - (span / 86400) * 24); }
    i16 getMinutes() const noexcept { return static_cast<i16>(span / 60 - (span / 3600) * 60); }
    i16 getSeconds() const noexcept { return static_cast<i16>(span % 60); }
    bool operator==(const ZtDateSpan&) const = default;

    i64 span = 0;
};

class ZtDate {
public:
    ZtDate() noexcept = default;
    explicit ZtDate(u64 value) noexcept : seconds(static_cast<i64>(value)) {}
    // UTC calendar fields (month 1-12, day 1-31, year 1900 or later; time normalised).
    ZtDate(i16 year, i16 month, i16 day, i16 hour, i16 minute, i16 second);
    // DOS date and time words, read as local time.
    ZtDate(u16 dosDate, u16 dosTime);
    explicit ZtDate(const FILETIME& fileTime) noexcept : seconds(fileTimeToStdTime64(fileTime)) {}
    ZtDate& operator=(u64 value) noexcept {
        seconds = static_cast<i64>(value);
        return *this;
    }
    ZtDate& operator=(const FILETIME& fileTime) noexcept {
        seconds = fileTimeToStdTime64(fileTime);
        return *this;
    }

    i64 getStdTime64() const noexcept { return seconds; }
    // Keeps the low 32 bits only, so a date before 1970 comes out as a large number: -1 gives
    // 4294967295.
    u32 getStdTime() const noexcept { return static_cast<u32>(seconds); }
    u64 getFileTime() const noexcept { return stdTimeToFileTime(seconds); }
    // Date word in the high half, time word in the low: 1980-01-01 00:00:00 local time gives
    // 0x00210000. Seconds are stored halved, so an odd second is lost.
    u32 getDosDateTime() const;
    u16 getDosDate() const { return static_cast<u16>(getDosDateTime() >> 16); }
    u16 getDosTime() const { return static_cast<u16>(getDosDateTime()); }
    bool getGmtTm(tm* out) const;
    bool getLocalTm(tm* out) const;
    // Adds the zone's offset at this instant, so one hour ahead of UTC turns 0 into 3600. The
    // result is a local clock reading, no longer a UTC instant, and a second call would shift it
    // again.
    i64 shiftToLocal();
    // Reads the UTC fields of `seconds` as local time, which undoes shiftToLocal (3600 back to 0)
    // except around clock changes. A failed conversion sets 0.
    i64 shiftToGMT();

    ZtDateSpan operator-(const ZtDate& other) const noexcept {
        return ZtDateSpan(seconds - other.seconds);
    }
    ZtDate operator-(const ZtDateSpan& span) const noexcept {
        return fromSeconds(seconds - span.span);
    }
    ZtDate operator+(const ZtDateSpan& span) const noexcept {
        return fromSeconds(seconds + span.span);
    }
    ZtDate& operator+=(const ZtDateSpan& span) noexcept {
        seconds += span.span;
        return *this;
    }
    ZtDate& operator-=(const ZtDateSpan& span) noexcept {
        seconds -= span.span;
        return *this;
    }
    auto operator<=>(const ZtDate&) const = default;

    static ZtDate fromSeconds(i64 value) noexcept {
        ZtDate d;
        d.seconds = value;
        return d;
    }
    static ZtDate currentTime();
    // Clock ticks from an arbitrary starting point, so only differences between two calls mean
    // anything.
    static i64 currentTickCount();
    static u32 fileTimeToStdTime(const FILETIME& fileTime) noexcept {
        return static_cast<u32>(fileTimeToStdTime64(fileTime));
    }
    static i64 fileTimeToStdTime64(const FILETIME& fileTime) noexcept {
        u64 v = (u64(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
        // An earlier count would wrap in the unsigned subtraction, so it becomes 0, "no date".
        // Fractions of a second are dropped.
        return v < ZT_FILETIME_EPOCH
                   ? 0
                   : static_cast<i64>((v - ZT_FILETIME_EPOCH) / ZT_FILETIME_PER_SECOND);
    }
    static u64 stdTimeToFileTime(const i32& value) noexcept {
        return stdTimeToFileTime(i64(value));
    }
    static u64 stdTimeToFileTime(const i64& value) noexcept {
        // Negative seconds work because the unsigned wrap cancels out: -1 gives the epoch less
        // 10000000. This holds back to 1601.
        return static_cast<u64>(value) * ZT_FILETIME_PER_SECOND + ZT_FILETIME_EPOCH;
    }
    // Null and years up to 1969 give 0; malformed text throws. An offset is subtracted, so
    // 12:00+0200 becomes 10:00 UTC.
    static ZtDate convertASN1ToZtDate(const ASN1_STRING* time);

    i64 seconds = 0;
};
