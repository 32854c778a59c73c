// Integer to text in bases 2 to 36: digits 0-9 then lower-case a-z, most significant first, no
// leading zeros, terminated by 0. Signed values that are negative get a minus sign in base 10; in
// other bases they are written as the two's-complement bit pattern of their width. The caller
// provides room: 65 characters and the terminator suffice for any 64-bit value in base 2.
// Every form returns `out`, or null for a null `out` (writing nothing). A base outside 2..36
// writes the empty text.
#pragma once

#include "core/zt_types.h"

char* zt_i32toa(i32 value, char* out, int base);
char* zt_i64toa(i64 value, char* out, int base);
char* zt_ui32toa(u32 value, char* out, int base);
char* zt_ui64toa(u64 value, char* out, int base);
wchar_t* zt_i32tow(i32 value, wchar_t* out, int base);
wchar_t* zt_i64tow(i64 value, wchar_t* out, int base);
wchar_t* zt_ui32tow(u32 value, wchar_t* out, int base);
wchar_t* zt_ui64tow(u64 value, wchar_t* out, int base);
