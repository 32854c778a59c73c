/*
 * Converts values to and from the text kept in attributes. The table lookups walk rows up to the
 * null name, the number writers share one snprintf room, and the narrow number readers run the
 * 64-bit one and cut its result. Dates go out in a fixed 19-character form and come back through a
 * scanf-like reader built on readInt. The number readers answer false for null text, while the
 * lookups, the writers and ztReadDate throw on it.
 */
#include "core/xml_attribute_text.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/text_convert.h"
#include "core/zt_exception.h"

bool ztFindCodeByName(const NAME_CODE* table, const char* name, u32* code) {
    if (!table || !name || !code) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (; table->name; ++table) {
        if (strcasecmp(table->name, name) == 0) {
            *code = table->code;
            return true;
        }
    }
    return false;
}

bool ztFindNameByCode(const NAME_CODE* table, u32 code, const char** name) {
    if (!table || !name) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (; table->name; ++table) {
        if (table->code == code) {
            *name = table->name;
            return true;
        }
    }
    return false;
}

namespace {

// Room for "0" and the 22 octal digits of a 64-bit value, and the 0.
constexpr size_t kNumberRoom = 24;

}  // namespace

// The largest value takes the most room in octal: the leading 0, 22 digits and the terminator make
// exactly kNumberRoom. The leading 0 or 0x lets ztReadUINT64 find the base again, so 255 in base
// 16 becomes 0xff and reads back as 255.
i32 ztWriteUINT64(char* out, u64 value, i32 base) {
    if (!out) throw ZtException(ZT_E_BAD_ARGUMENT);
    unsigned long long v = value;
    if (base == 8) return std::snprintf(out, kNumberRoom, "0%llo", v);
    if (base == 16) return std::snprintf(out, kNumberRoom, "0x%llx", v);
    return std::snprintf(out, kNumberRoom, "%llu", v);
}

i32 ztWriteUINT32(char* out, u32 value, i32 base) {
    if (!out) throw ZtException(ZT_E_BAD_ARGUMENT);
    unsigned v = value;
    if (base == 8) return std::snprintf(out, kNumberRoom, "0%o", v);
    if (base == 16) return std::snprintf(out, kNumberRoom, "0x%x", v);
    return std::snprintf(out, kNumberRoom, "%u", v);
}

i32 ztWriteUINT16(char* out, u16 value, i32 base) { return ztWriteUINT32(out, value, base); }

bool ztReadUINT64(const char* text, u64& value) {
    if (!text) return false;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    u64 result = 0;
    u64 radix = 10;
    bool read = false;  // a digit or a prefix
    // Traced for 0x1F: the 0 selects radix 8, the x at index 1 raises it to 16, then 1 and F give
    // 1 * 16 + 15 = 31. For 017 the radix stays 8 and the result is 1 * 8 + 7 = 15.
    for (size_t i = 0; text[i]; ++i) {
        char c = text[i];
        if (i == 0 && c == '0') {
            if (radix != 16) radix = 8;
            read = true;
            continue;
        }
        if (i <= 1 && c == 'x') {
            radix = 16;
            read = true;
            continue;
        }
        u64 digit;
        if (c >= '0' && c <= '9')
            digit = u64(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = u64(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = u64(c - 'A' + 10);
        else
            break;
        result = result * radix + digit;
        read = true;
    }
    // A lone 0 or x counts as read and gives 0; empty text or a first character such as - does
    // not.
    if (!read) return false;
    value = result;
    return true;
}

bool ztReadUINT32(const char* text, u32& value) {
    u64 v;
    if (!ztReadUINT64(text, v)) return false;
    // The cast drops the high half: 4294967297 reads as 1 and still returns true.
    value = static_cast<u32>(v);
    return true;
}

bool ztReadUINT16(const char* text, u16& value) {
    u64 v;
    if (!ztReadUINT64(text, v)) return false;
    value = static_cast<u16>(v);
    return true;
}

void ztDecodeUTF8(ZtString& out, const char* text) {
    out.truncate(0);
    if (text && *text) out.append(text, ZT_ALL, ZT_CP_UTF8);
}

void ztEncodeUTF8(ZtBuffer& out, const wchar_t* text) {
    if (!text || !*text) {
        out.zeroMemory();
        return;
    }
    u32 length = 0;
    ztUnicode2Code(out, text, ZT_ALL, &length, ZT_CP_UTF8);
}

i32 ztWriteDate(char* out, const ZtDate& date) {
    if (!out) throw ZtException(ZT_E_BAD_ARGUMENT);
    tm fields{};
    // Years beyond four digits would overrun the caller's room for the fixed-width form.
    if (!date.getGmtTm(&fields) || fields.tm_year < -1900 || fields.tm_year > 9999 - 1900) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    // 20 is 19 characters plus the terminator. The year is padded with blanks, not zeros, so year
    // 5 starts with three blanks; readInt skips them when ztReadDate reads the text back. tm
    // counts years from 1900 and months from 0, hence the additions.
    return std::snprintf(out, 20, "%4d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                         fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                         fields.tm_sec);
}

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
        // Tested after each digit, so a long run of digits is refused before v can grow far past
        // INT_MAX.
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
        // Nothing after the sixth number is looked at, so trailing text does not make the read
        // fail.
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
        // date is assigned once the constructor has returned, so a refused date leaves the
        // caller's value as it was.
        date = ZtDate(i16(f[0]), i16(f[1]), i16(f[2]), i16(f[3]), i16(f[4]), i16(f[5]));
    } catch (const ZtException&) {
        return false;
    }
    return true;
}
