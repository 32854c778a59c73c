// Text conversion between the engine's wide strings and byte encodings. Code pages:
//  0     the file-system form: UTF-8 on Linux. A byte at which no valid UTF-8 sequence starts maps
//  to
//        U+DC80..U+DCFF on the way in and back to the same byte on the way out, so every Linux file
//        name survives a round trip through ZtString byte for byte.
//  1     DOS Latin US (code page 437), the historic encoding of ZIP entry names.
//  65001 UTF-8; malformed input is repaired to '?' (one per byte that starts no valid sequence).
// Any other code page throws 104. The converters write straight into the caller's buffer and use
// no other heap storage, so converting a secret into a ZtSimpleSecureBuffer leaves no copy behind.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

inline constexpr u32 ZT_CP_FILESYSTEM = 0;
inline constexpr u32 ZT_CP_DOS = 1;
inline constexpr u32 ZT_CP_UTF8 = 65001;

// Converts `count` bytes (ZT_ALL: up to the first 0) into NUL-terminated wide text held by `out`.
// Returns out's data, or null (with `out` empty) for null bytes or a zero count. Code page 0 stops
// at an embedded 0 byte (a path ends there); the others convert it to a 0 character.
const wchar_t* ztCode2Unicode(ZtBuffer& out, const char* bytes, u32 count, u32 codePage);
// Converts `count` characters (ZT_ALL: all) into NUL-terminated bytes held by `out`;
// `*byteCount` gets the result's length without its terminator (0 on the early returns).
// Code pages 1 and 65001 write '?' for characters they cannot hold; code page 0 throws 107 for them
// (surrogates outside U+DC80..U+DCFF, values above U+10FFFF), since a guessed file name could
// collide with another.
const char* ztUnicode2Code(ZtBuffer& out, const wchar_t* text, u32 count, u32* byteCount,
                           u32 codePage);
// Writes the scalar value `cp` as UTF-8 at `out`, which has room for 4 bytes; returns the bytes
// written.
u32 ztEncodeUtf8(char32_t cp, u8* out) noexcept;
// Repairs `count` bytes in place so that they are UTF-8 in shape (lead bytes followed by the right
// number of continuation bytes; nothing else is checked); returns the number of bytes replaced by
// '?'.
u64 ztValidateUTF8(unsigned char* bytes, u64 count);
// Sets the C library's locale for all categories from the environment. The argument is unused.
int ztInitLocale(bool unused);
