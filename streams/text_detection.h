// Whether a byte may occur in text, decided by a fixed table rather than the process locale, so
// that the same data is classified the same way everywhere: the printable and white-space bytes of
// ASCII, form feed and the old end-of-file mark 0x1A, and every byte from 0x80 up (any 8-bit or
// UTF-8 text). The hash stream's text/binary flag and the end-of-line translation's detection use
// it.
#pragma once

#include <array>

#include "core/zt_types.h"

namespace zt_detail {
constexpr std::array<bool, 256> makeTextTable() {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) {
        bool graph = b >= 0x21 && b <= 0x7E;
        bool space = b == 0x20 || (b >= 0x09 && b <= 0x0D);
        table[b] = graph || space || b == 0x1A || b >= 0x80;
    }
    return table;
}
inline constexpr std::array<bool, 256> kTextBytes = makeTextTable();
}  // namespace zt_detail

inline bool ztIsTextByte(u8 b) noexcept { return zt_detail::kTextBytes[b]; }
