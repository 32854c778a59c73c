/*
 * The byte and wide copies share one template, as do the two length functions, while the append
 * has its own body built on the same capped length. That length is measured before anything is
 * moved, so a source without a terminator is read no further than the limit. The copies and the
 * append leave through result(), which overwrites errno on success too.
 */
#include "core/safe_string.h"

#include <cerrno>
#include <cstring>
#include <cwctype>

namespace {

int result(int code) {
    errno = code;
    return code;
}

// Tests n before reading s[n], so a result equal to max means no 0 was found within max
// characters.
template <typename Char>
u64 boundedLength(const Char* s, u64 max) {
    if (!s) return 0;
    u64 n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
}

template <typename Char>
int boundedCopy(Char* dst, u64 dstSize, const Char* src, u64 count) {
    if (!dst && dstSize == 0 && count == 0) return result(0);
    if (!dst || !src) {
        if (dst && dstSize > 0) dst[0] = 0;
        return result(EINVAL);
    }
    if (dstSize == 0) return result(EINVAL);
    u64 limit;
    // Must come before the size comparison, which this largest u64 value would fail. With dstSize
    // 4 and "abcdef", both ZT_TRUNCATE and count 3 give "abc"; count 4 is refused, even for a
    // shorter source.
    if (count == ZT_TRUNCATE) {
        limit = dstSize - 1;
    } else if (count < dstSize) {
        limit = count;
    } else {
        dst[0] = 0;
        return result(ERANGE);
    }
    u64 n = boundedLength(src, limit);
    // memmove, so source and destination may overlap.
    if (n) std::memmove(dst, src, n * sizeof(Char));
    dst[n] = 0;
    return result(0);
}

}  // namespace

int ztstrncpy_s(char* dst, u64 dstSize, const char* src, u64 count) {
    return boundedCopy(dst, dstSize, src, count);
}

int ztwcsncpy_s(wchar_t* dst, u64 dstSize, const wchar_t* src, u64 count) {
    return boundedCopy(dst, dstSize, src, count);
}

int ztstrncat_s(char* dst, u64 dstSize, const char* src, u64 count) {
    if (!dst && dstSize == 0 && count == 0) return result(0);
    if (!dst) return result(EINVAL);
    if (dstSize == 0) return result(ERANGE);
    // A null source passes with count 0, as its length is then taken as 0.
    if (count > 0 && !src) {
        dst[0] = 0;
        return result(EINVAL);
    }
    u64 used = boundedLength(dst, dstSize);
    if (used == dstSize) return result(ERANGE);  // no terminator within the destination
    u64 room = dstSize - used;                   // the terminator's byte included
    // Room 1 is only the existing terminator; the text is left as it was, even for count 0.
    if (room < 2) return result(ERANGE);
    u64 limit;
    if (count == ZT_TRUNCATE) {
        limit = room - 1;
    } else if (count >= room) {
        dst[0] = 0;
        return result(ERANGE);
    } else {
        limit = count;
    }
    u64 n = boundedLength(src, limit);
    if (n) std::memmove(dst + used, src, n);
    dst[used + n] = 0;
    if (count == ZT_TRUNCATE) dst[dstSize - 1] = 0;
    return result(0);
}

u64 ztstrnlen_s(const char* s, u64 max) { return boundedLength(s, max); }

u64 ztwcsnlen_s(const wchar_t* s, u64 max) { return boundedLength(s, max); }

wchar_t* wcslwr(wchar_t* text) {
    if (text) {
        // One character replaces one, so the length never changes.
        for (wchar_t* p = text; *p; ++p)
            *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    }
    return text;
}

wchar_t* wcsupr(wchar_t* text) {
    if (text) {
        for (wchar_t* p = text; *p; ++p)
            *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    }
    return text;
}
