#include "engine/option_rules.h"

#include "api/zt_hash.h"

std::optional<u16> ztOptionKeyLength(EncryptRules rules, u32 method, u32 keyLength) noexcept {
    switch (method) {
        case 0: return 0;
        case 1: return 96;  // traditional ZIP encryption
        case 2:             // AES, AE-1 form (method 99)
        case 3:             // AES, AE-2 form (method 99)
            if (rules != EncryptRules::Item) return std::nullopt;
            if (keyLength == 0 || keyLength == 128 || keyLength == 192 || keyLength == 256)
                return static_cast<u16>(keyLength);
            return std::nullopt;
        case 0x6601: return 56;   // DES
        case 0x6603: return 168;  // 3DES-168
        case 0x6609: return 112;  // 3DES-112
        case 0x660E: return 128;  // AES-128
        case 0x660F: return 192;  // AES-192
        case 0x6610: return 256;  // AES-256
        case 0x6702:              // RC2
        case 0x6801:              // RC4
            if (keyLength == 0 || keyLength == 40 || keyLength == 64 || keyLength == 128)
                return static_cast<u16>(keyLength);
            return std::nullopt;
        case 0x6705:  // IDEA
        case 0x6706:  // CAST5
            return 128;
        default: return std::nullopt;
    }
}

bool ztOptionHashAccepted(u32 hashAlg) noexcept {
    switch (hashAlg) {
        case 0:
        case 1:
        case ZT_HASH_MD5:
        case ZT_HASH_SHA1:
        case ZT_HASH_SHA256:
        case ZT_HASH_SHA384:
        case ZT_HASH_SHA512: return true;
        default: return false;
    }
}
