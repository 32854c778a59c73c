/*
 * Runs the traditional ZIP stream cipher over three 32-bit keys that the caller owns. A password
 * is first mixed into fixed starting keys; after that each data byte is XORed with a keystream
 * byte drawn from the third key, and the plain byte is fed back into the keys. Encryption and
 * decryption stay in step only when they process the same bytes in the same order.
 */
#include "crypto/talvex_cipher.h"

#include <openssl/rand.h>
#include <zlib.h>

#include "core/zt_error_codes.h"
#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"

namespace {

// The reflected CRC-32 table of 0xEDB88320, made once at compile time.
struct CrcTable {
    u32 entry[256];
    constexpr CrcTable() : entry() {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entry[i] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

inline void updateKeys(TalvexKeys& keys, u8 plain) noexcept {
    keys.key0 = ztcrc32ch(plain, keys.key0);
    keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
    keys.key2 = ztcrc32ch(static_cast<u8>(keys.key1 >> 24), keys.key2);
}

inline u8 keystreamByte(const TalvexKeys& keys) noexcept {
    // Setting bit 1 keeps t at 2 or more, so the product is never zero. The largest product, 65535
    // * 65534 = 4294770690, still fits in 32 bits.
    const u32 t = (keys.key2 & 0xFFFF) | 2;
    return static_cast<u8>((t * (t ^ 1)) >> 8);
}

}  // namespace

u32 ztcrc32ch(u8 byte, u32 crc) noexcept {
    return kCrcTable.entry[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

u32 ztcrc32(const u8* data, u32 length, u32 crc) noexcept {
    // zlib answers a null buffer with its starting value, which would lose the running crc.
    if (!data || length == 0) return crc;
    // zlib inverts before and after; undoing both gives the plain update, computed by zlib's
    // faster word-wise loop.
    return ~static_cast<u32>(::crc32(~crc, data, length));
}

void ztcrypt_reset(const void* password, u32 length, TalvexKeys& keys) noexcept {
    keys.key0 = 0x12345678u;
    keys.key1 = 0x23456789u;
    keys.key2 = 0x34567890u;
    const u8* p = static_cast<const u8*>(password);
    if (!p) return;
    for (u32 i = 0; i < length; ++i) updateKeys(keys, p[i]);
}

void ztcrypt_init(u8* out) {
    if (!out) throw ZtException(ZT_E_BAD_ARGUMENT);
    InitOpenSSL::Init();
    if (RAND_bytes(out, kTalvexHeaderSize - 1) != 1) throw ZtException(ZT_E_CRYPTO);
    out[kTalvexHeaderSize - 1] = 0;
}

u8 ztcrypt_check_byte(u16 generalFlags, u32 crc, u32 dosDateTime) noexcept {
    // With the flag set, 0x5A216C20 gives 0x6C; without it, a CRC-32 of 0xCBF43926 gives 0xCB.
    return (generalFlags & 0x0008) ? static_cast<u8>(dosDateTime >> 8) : static_cast<u8>(crc >> 24);
}

void ztencrypt(const u8* in, u8* out, u32 length, TalvexKeys& keys) noexcept {
    TalvexKeys k = keys;
    for (u32 i = 0; i < length; ++i) {
        // Read before out[i] is written: when working in place, in[i] is already enciphered by the
        // time the keys need the plain byte.
        const u8 plain = in[i];
        out[i] = plain ^ keystreamByte(k);
        updateKeys(k, plain);
    }
    keys = k;
}

void ztdecrypt(const u8* in, u8* out, u32 length, TalvexKeys& keys) noexcept {
    TalvexKeys k = keys;
    for (u32 i = 0; i < length; ++i) {
        const u8 plain = in[i] ^ keystreamByte(k);
        out[i] = plain;
        updateKeys(k, plain);
    }
    keys = k;
}
