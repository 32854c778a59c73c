// The general-purpose bit flag of the ZIP local and central headers: the bits the ZIP reader,
// writer and item set or test, by name.
#pragma once

#include "core/zt_types.h"

// Bit 0: the entry's data is encrypted (traditional, AES, or with kZipFlagStrong strong).
inline constexpr u16 kZipFlagEncrypted = 0x0001;
// Bits 1 and 2 belong to the compression method. The level of Deflate, Deflate64 and BZip2 entries
// as written: 0x2 maximum, 0x4 fast, 0x6 super fast, none normal. Implode reads 0x2 as its 8 KiB
// dictionary and 0x4 as its three trees; LZMA's 0x2 says the data ends with the end-of-stream
// marker.
inline constexpr u16 kZipFlagMethodOptions = 0x0006;
inline constexpr u16 kZipFlagLevelMaximum = 0x0002;
inline constexpr u16 kZipFlagLevelFast = 0x0004;
inline constexpr u16 kZipFlagLevelSuperFast = 0x0006;
inline constexpr u16 kZipFlagLzmaEndMarker = 0x0002;
// Bit 3: sizes and CRC-32 follow the data in a data descriptor.
inline constexpr u16 kZipFlagDescriptor = 0x0008;
// Bit 5: patched data.
inline constexpr u16 kZipFlagPatched = 0x0020;
// Bit 6: strong encryption, always with kZipFlagEncrypted.
inline constexpr u16 kZipFlagStrong = 0x0040;
inline constexpr u16 kZipFlagStrongEncrypted = kZipFlagEncrypted | kZipFlagStrong;
// Bit 11: name and comment are UTF-8.
inline constexpr u16 kZipFlagUtf8 = 0x0800;
// Bit 13: a masked local header (its values hidden while the central directory is encrypted).
inline constexpr u16 kZipFlagMasked = 0x2000;
// Bit 14: the entry is an alternate stream of another entry (this system's own use).
inline constexpr u16 kZipFlagAltStreams = 0x4000;
