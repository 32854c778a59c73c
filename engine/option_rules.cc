#include "engine/option_rules.h"

#include "api/zt_crypto_provider.h"
#include "crypto/cipher_table.h"

std::optional<u16> ztOptionKeyLength(EncryptRules rules, u32 method, u32 keyLength) noexcept {
    switch (method) {
        case ZT_ENCRYPT_NONE: return 0;
        case ZT_ENCRYPT_TRADITIONAL: return 96;
        case ZT_ENCRYPT_AE1:
        case ZT_ENCRYPT_AE2:
            if (rules != EncryptRules::Item) return std::nullopt;
            if (keyLength == 0 || keyLength == 128 || keyLength == 192 || keyLength == 256)
                return static_cast<u16>(keyLength);
            return std::nullopt;
        default: break;
    }
    // Every other method is a cipher id: the id fixes its key length, except that RC2 and RC4 take
    // the caller's (0, 40, 64 or 128).
    const CipherEntry* cipher = ztFindCipherRow(method);
    if (!cipher || !cipher->selectable) return std::nullopt;
    if (cipher->keyBits != 0) return static_cast<u16>(cipher->keyBits);
    if (keyLength == 0 || keyLength == 40 || keyLength == 64 || keyLength == 128)
        return static_cast<u16>(keyLength);
    return std::nullopt;
}

bool ztOptionHashAccepted(u32 hashAlg) noexcept {
    return hashAlg == 0 || hashAlg == 1 || ztFindDigest(hashAlg) != nullptr;
}
