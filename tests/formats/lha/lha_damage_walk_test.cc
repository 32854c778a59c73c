// The damage walk (support/damage_walk.h) over a tree jlha packs with level-2 headers; through a
// pipe it is refused.
#include <gtest/gtest.h>

#include "core/zt_error_codes.h"
#include "support/damage_walk.h"

namespace {

size_t le(const std::string& bytes, size_t at, int width) {
    size_t value = 0;
    for (int i = width; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Each member's start, a cut inside its header and just before the header's end, the start and
// the last byte of its data, and the end mark; a flip in every header byte (the header CRC
// covers them all). A level-2 header states its own length and its data's.
cvtest::DamageLayout lhaDamageLayout(const std::string& archive) {
    cvtest::DamageLayout layout;
    size_t at = 0;
    while (at + 22 <= archive.size() && archive[at] != 0) {
        const size_t header = le(archive, at, 2), data = le(archive, at + 7, 4);
        for (size_t cut : {at, at + 1, at + 10, at + header - 1, at + header})
            layout.cuts.push_back(cut);
        if (data > 0) layout.cuts.push_back(at + header + data - 1);
        for (size_t i = 0; i < header; ++i) layout.flips.push_back(at + i);
        at += header + data;
    }
    layout.cuts.push_back(at);
    layout.flips.push_back(at);
    return layout;
}

}  // namespace

CINDERVOX_DAMAGE_WALK(LhaDamageWalk, "jlha", "jlha a2q ARCH a.txt dir >/dev/null", "sample.lzh",
                      lhaDamageLayout, false);

CINDERVOX_ONE_PASS_REFUSED(LhaDamageWalk, ZT_E_SEEK, "jlha", "jlha a2q ARCH a.txt dir >/dev/null",
                           "sample.lzh", nullptr, false);
