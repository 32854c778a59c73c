// Multi-string coding: a list of strings (each ended by 0, the list by an empty string) as one line
// with a separator between the items, and back. The option layer stores item-filter pattern lists
// this way with ';'. A separator inside an item is written twice.
#pragma once

#include <cwchar>

#include "core/zt_types.h"

// Line to list: a doubled separator is one separator, a single one ends an item; two 0 characters
// end the list. Returns the characters written (both zeros included); a null `out` only counts.
// A null `line` or a separator 0 throws 104.
u32 ztMultiStringDecode(wchar_t* out, const wchar_t* line, wchar_t separator);
// List to line: items joined by one separator, separators inside items doubled, except as the
// first character of an item after the first, where it goes out once with the joining separator.
// One 0 ends the line. Returns the characters written (the zero included); a null `out` only
// counts. A null `list` or a separator 0 throws 104.
u32 ztMultiStringEncode(wchar_t* out, const wchar_t* list, wchar_t separator);
