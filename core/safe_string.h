// Bounded byte-string and wide-string functions. They never throw and never write outside the
// destination's stated size; each returns its result code and also stores it in errno:
// 0 success, 22 (EINVAL) invalid argument, 34 (ERANGE) no room.
#pragma once

#include <cwchar>

#include "core/zt_types.h"

// "All of the source" as the count of ztstrncpy_s, ztwcsncpy_s and ztstrncat_s.
inline constexpr u64 ZT_TRUNCATE = 0xFFFFFFFFFFFFFFFFull;

// Copies at most `count` bytes of `src` (stopping at its 0) into `dst` of `dstSize` bytes and
// terminates. With count ZT_TRUNCATE the copy is cut to fit (success); otherwise `count` must be
// smaller than `dstSize`, else `dst` is emptied and the result is 34.
int ztstrncpy_s(char* dst, u64 dstSize, const char* src, u64 count);
// The same on wide characters; sizes are in characters.
int ztwcsncpy_s(wchar_t* dst, u64 dstSize, const wchar_t* src, u64 count);
// Appends at most `count` bytes of `src` to the text in `dst` of `dstSize` bytes. Fails with 34
// when `dst` holds no terminator within `dstSize` or is full; with a `count` that does not fit,
// `dst` is emptied and the result is 34. ZT_TRUNCATE appends what fits.
int ztstrncat_s(char* dst, u64 dstSize, const char* src, u64 count);
// Length of `s` up to `max`; 0 for null.
u64 ztstrnlen_s(const char* s, u64 max);
u64 ztwcsnlen_s(const wchar_t* s, u64 max);

// Lower-case (upper-case) every character in place with towlower (towupper) of the current locale;
// return the argument. Null is returned as it is.
wchar_t* wcslwr(wchar_t* text);
wchar_t* wcsupr(wchar_t* text);
