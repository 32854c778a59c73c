// The traditional ZIP encryption of the application note as plain functions: three 32-bit keys
// updated with CRC-32 and a linear congruence, a keystream byte from the third key, and the
// 12-byte encryption header in front of an entry's data. TalvexEncryptStream and
// TalvexDecryptStream run their data through these; the ARJ reader uses ztcrc32 for its CRC-32.
//
// The functions keep no state of their own beyond the keys they are given.
#pragma once

#include "core/zt_types.h"

// The cipher's three keys, kept in this order.
struct TalvexKeys {
    u32 key0 = 0;
    u32 key1 = 0;
    u32 key2 = 0;
};

// The length of the encryption header; its last byte is the check byte.
inline constexpr u32 kTalvexHeaderSize = 12;

// crc updated over the bytes with the reflected CRC-32 table, without inversion before or after
// (callers invert themselves): ztcrc32(data, n, 0xFFFFFFFF) ^ 0xFFFFFFFF is the standard CRC-32.
u32 ztcrc32(const u8* data, u32 length, u32 crc) noexcept;
// One byte of the same: table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
u32 ztcrc32ch(u8 byte, u32 crc) noexcept;

// keys = 0x12345678, 0x23456789, 0x34567890, then updated with each password byte in order (an
// empty password leaves those values).
void ztcrypt_reset(const void* password, u32 length, TalvexKeys& keys) noexcept;
// The 11 unpredictable bytes of an encryption header (out[0..10]) from the OpenSSL random
// generator; out[11] is the caller's, which puts the check byte there. A failing generator: 500.
void ztcrypt_init(u8* out);
// The check byte an entry's header must decrypt to: with general-purpose flag 0x0008 (sizes in a
// data descriptor, the CRC-32 not known when the header is written) bits 8-15 of the DOS
// date-time as stored in the local header, otherwise the top byte of the CRC-32.
u8 ztcrypt_check_byte(u16 generalFlags, u32 crc, u32 dosDateTime) noexcept;

// Encrypts or decrypts `length` bytes with the running keys; `in` and `out` may be the same.
void ztencrypt(const u8* in, u8* out, u32 length, TalvexKeys& keys) noexcept;
void ztdecrypt(const u8* in, u8* out, u32 length, TalvexKeys& keys) noexcept;
