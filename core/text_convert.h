// Text conversion between the engine's wide strings and byte encodings. Code pages: 0 the
// file-system form (UTF-8 on Linux; bytes that are not valid UTF-8 map to U+DC80..U+DCFF and back,
// so every file name round-trips), 1 DOS Latin US (CP437), 65001 UTF-8. Others throw 104.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

inline constexpr u32 ZT_CP_FILESYSTEM = 0;
inline constexpr u32 ZT_CP_DOS = 1;
inline constexpr u32 ZT_CP_UTF8 = 65001;

// Converts `count` bytes (ZT_ALL: up to the first 0) into NUL-terminated wide text held by `out`.
// Returns out's data, or null (with `out` empty) for null bytes or a zero count.
const wchar_t* ztCode2Unicode(ZtBuffer& out, const char* bytes, u32 count, u32 codePage);
// Converts `count` characters (ZT_ALL: all) into NUL-terminated bytes held by `out`;
// `*byteCount` gets the result's length without its terminator (0 on the early returns).
const char* ztUnicode2Code(ZtBuffer& out, const wchar_t* text, u32 count, u32* byteCount,
                           u32 codePage);
// Repairs `count` bytes in place so that they are UTF-8 in shape; returns the bytes replaced.
u64 ztValidateUTF8(unsigned char* bytes, u64 count);
