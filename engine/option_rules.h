// The value rules that archive options, item options and the update archive's per-item options
// share: which encryption methods they accept with which key lengths, and which hash algorithms.
#pragma once

#include <optional>

#include "core/zt_types.h"

// Which methods and caller key lengths an options object takes beyond the fixed-length ciphers.
enum class EncryptRules {
    Archive,  // the central directory: no AES of method 99
    Item,     // items: AES of method 99 (AE-1, AE-2) with 0, 128, 192 or 256 bits
};

// The key length stored for `method`: fixed by the method, or the caller's `keyLength` for the
// methods that take it (RC2 and RC4: 0, 40, 64, 128). Nothing for a method or key length the
// rules refuse.
std::optional<u16> ztOptionKeyLength(EncryptRules rules, u32 method, u32 keyLength) noexcept;

// Whether the central directory may be hashed with `hashAlg`: 0, 1 or one of the five digests.
bool ztOptionHashAccepted(u32 hashAlg) noexcept;
