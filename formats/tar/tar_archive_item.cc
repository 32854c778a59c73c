#include "formats/tar/tar_archive_item.h"

namespace {

constexpr u32 kCheckSumOffset = 148;
constexpr u32 kCheckSumLength = 8;

}  // namespace

bool TarArchiveItem::verifyCheckSum(const u8* block, u32 length) noexcept {
    if (!block || length < kBlockSize) return false;
    const u8* field = block + kCheckSumOffset;
    u32 i = 0;
    while (i < kCheckSumLength && field[i] == ' ') ++i;
    u32 stored = 0;
    u32 digits = 0;
    for (; i < kCheckSumLength && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        stored = stored * 8 + static_cast<u32>(field[i] - '0');
    }
    if (digits == 0) return false;
    // What follows the digits may only end the number.
    if (i < kCheckSumLength && field[i] != 0 && field[i] != ' ') return false;

    u32 sum = kCheckSumLength * ' ';
    for (u32 k = 0; k < kBlockSize; ++k) {
        if (k < kCheckSumOffset || k >= kCheckSumOffset + kCheckSumLength) sum += block[k];
    }
    return sum == stored;
}
