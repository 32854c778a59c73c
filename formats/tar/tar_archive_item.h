// TarArchiveItem: one entry of a tar archive. For now it holds the header check that type
// detection and the tar reader share (verifyCheckSum); the tar format adds the entry itself.
#pragma once

#include "core/zt_types.h"

class TarArchiveItem {
public:
    // The size of a tar header block.
    static constexpr u32 kBlockSize = 512;

    // True when the 512 bytes at `block` are a tar header whose checksum field (8 bytes at offset
    // 148: octal digits, optionally led by blanks and ended by a NUL or a blank) equals the sum of
    // the block's bytes taken as unsigned, with the checksum field itself counted as eight blanks.
    // `length` is the number of bytes readable at `block`; fewer than 512 give false, and
    // (u32)-1 means the caller vouches for a whole block. A block of zeros (an archive's end
    // marker) has no digits in its field and gives false.
    static bool verifyCheckSum(const u8* block, u32 length) noexcept;
};
