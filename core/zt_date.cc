#include "core/zt_date.h"

#include <sys/times.h>
#include <time.h>

// The calendar, DOS and ASN.1 conversions follow with the dates work; these are the basics that
// every caller needs.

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
