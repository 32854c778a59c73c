// Reading dates from attribute text needs ZtDate's calendar constructor; kept apart from the
// other helpers so that they link without it.
#include <climits>
#include <cstdint>

#include "core/xml_attribute_text.h"
#include "core/zt_exception.h"

namespace {

inline bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One "%d": optional white space, an optional sign and at least one digit. False on overflow.
bool readInt(const char*& p, long& value) {
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

bool ztReadDate(const char* text, ZtDate& date) {
    if (!text) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The fields of "%d-%d-%d %d:%d:%d": a blank in the pattern matches any white space.
    long f[6];
    const char separators[] = {'-', '-', ' ', ':', ':'};
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (!readInt(p, f[i])) return false;
        if (i == 5) break;
        if (separators[i] == ' ') {
            while (isSpace(*p)) ++p;
        } else if (*p++ != separators[i]) {
            return false;
        }
    }
    // The calendar constructor takes 16-bit fields and normalises the time of day; a field that
    // does not fit is refused, not cut to its low bits.
    for (long field : f) {
        if (field < INT16_MIN || field > INT16_MAX) return false;
    }
    try {
        date = ZtDate(i16(f[0]), i16(f[1]), i16(f[2]), i16(f[3]), i16(f[4]), i16(f[5]));
    } catch (const ZtException&) {
        return false;
    }
    return true;
}
